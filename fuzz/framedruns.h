#ifndef ORV_FUZZ_FRAMEDRUNS_H
#define ORV_FUZZ_FRAMEDRUNS_H

// Random bytes rarely pass a CRC-24: cut the input into runs (a length byte,
// then the run) and wrap each into an RTCM 3 frame with a valid CRC, its
// first byte choosing a message number of the given table.

#include "RTCM3/rtcm3parser.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

template <size_t N> std::string framedRuns(const uint8_t* data, size_t size, const int (&types)[N])
{
    std::string out;
    size_t pos = 0;
    while (pos < size) {
        size_t len = size_t(data[pos++]) * 4 + 1;
        len = std::min(len, size - pos);
        std::vector<uint8_t> frame(data + pos, data + pos + std::min<size_t>(len, 1023));
        pos += len;
        if (frame.size() >= 2) {
            const int type = types[frame[0] % N];
            frame[0] = uint8_t(type >> 4);
            frame[1] = uint8_t(((type & 0x0F) << 4) | (frame[1] & 0x0F));
        }
        const size_t n = frame.size();
        frame.insert(frame.begin(), {0xD3, uint8_t(n >> 8), uint8_t(n & 0xFF)});
        const int crc = CRC24(long(frame.size()), frame.data());
        frame.insert(frame.end(), {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
        out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    return out;
}

#endif
