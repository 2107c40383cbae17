/*
 * Builds a whole RTCM 3 frame in one buffer, so that CRC24 can run over the header and payload
 * already in place.
 */
#include "bitwriter.h"

#include "RTCM3/rtcm3parser.h"

std::string frameRtcm3(const std::vector<uint8_t>& payload)
{
    std::string frame;
    frame.push_back(char(0xD3));
    // Ten length bits fit at most 1023 payload bytes.
    frame.push_back(char((payload.size() >> 8) & 0x03));
    frame.push_back(char(payload.size() & 0xff));
    frame.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    int crc = CRC24(long(frame.size()), reinterpret_cast<const unsigned char*>(frame.data()));
    frame.push_back(char((crc >> 16) & 0xff));
    frame.push_back(char((crc >> 8) & 0xff));
    frame.push_back(char(crc & 0xff));
    return frame;
}
