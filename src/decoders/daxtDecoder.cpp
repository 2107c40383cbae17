/*
 * Cuts a byte stream into DAXT frames and extracts observations and GPS ephemerides. Decode seeks
 * a start byte, takes the layout from the type byte, waits for the full frame and compares its
 * checksum with cal_crc. Payloads are copied bytewise into the program's structs, so the sender
 * must use the same struct layout and byte order. Observations go to obsList; ephemerides pass
 * through nearestWeekOfToe and leave by signal. An unfinished frame waits in buffer for the next
 * call.
 */
#include "decoders/daxtDecoder.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvconst.h"

#include <cstring>

namespace
{

const char startByte = 0x02;
const int obsHeaderBytes = 18; // start, type, 12 unread, count
const int obsTrailerBytes = 5; // CRC field and one unread byte
// The checksum covers bytes 0..197 and fills 198..201; one more byte ends the frame.
const int ephFrameBytes = 203;
const int ephOffset = 6;
const int ephCrcOffset = 198;

// Goes through unsigned char so that bytes from 0x80 on are not sign-extended; 34 12 00 00 (hex)
// gives 0x1234.
uint32_t readU32LE(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

// toe and toc take the week that puts them nearest the reception time (a
// sender may give the week of transmission); a known transmission time
// keeps counting seconds of the record's week.
void nearestWeekOfToe(gpsephemeris& ep)
{
    int week;
    double sow;
    currentGPSWeeks(week, sow);
    // If week 2199 with toe 0 is moved to 2200, shift is 1 and a TOW of 604000 becomes -800, the
    // same instant.
    const int shift = ephemerisWeek(ep.GPSweek, ep.TOE, week, sow) - ep.GPSweek;
    if (shift == 0)
        return;
    ep.GPSweek += shift;
    // A TOW of 0 counts as unknown and stays 0.
    if (ep.TOW != 0)
        ep.TOW -= shift * t_CST::secPerWeek;
}

} // namespace

daxtDecoder::daxtDecoder()
{
    if (auto* app = orvApp::instance())
        hasReceiver = bool(connect(this, &daxtDecoder::newGPSEph, app, &orvApp::slotNewGPSEph));
}

daxtDecoder::~daxtDecoder() = default;

// Works low bit first with the reversed polynomial 0x8408, start value 0 and no final inversion;
// the ASCII digits 1 to 9 give 0x2189.
int daxtDecoder::cal_crc(unsigned char* data, int len)
{
    unsigned int crc = 0;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return int(crc & 0xffff);
}

int daxtDecoder::Decode(char* chunk, int size, std::vector<std::string>& errmsg)
{
    errmsg.clear();
    buffer.append(chunk, size);
    bool decoded = false;

    for (;;) {
        int start = buffer.indexOf(startByte);
        if (start < 0) {
            buffer.clear();
            break;
        }
        buffer.remove(0, start);
        if (buffer.size() < 2)
            break; // the frame type has not arrived yet

        char type = buffer.at(1);
        if (type == 0) {
            if (buffer.size() < obsHeaderBytes)
                break;
            int32_t n = int32_t(readU32LE(buffer.constData() + 14));
            // Limits the frame length computed next, and so how long a false start can hold back
            // the stream.
            if (n < 0 || n > maxObsPerFrame) {
                buffer.remove(0, 1); // no frame: try the next start byte
                continue;
            }
            int frameLen = obsHeaderBytes + int(sizeof(t_obsInternal)) * n + obsTrailerBytes;
            if (buffer.size() < frameLen)
                break; // keep the frame for the next chunk
            int crcAt = frameLen - obsTrailerBytes;
            uint32_t crc = readU32LE(buffer.constData() + crcAt);
            // cal_crc gives 16 bits, so the upper half of the 32-bit field must be 0 to match.
            if (crc == uint32_t(cal_crc(reinterpret_cast<unsigned char*>(buffer.data()), crcAt))) {
                for (int i = 0; i < n; ++i) {
                    t_obs* obs = new t_obs();
                    std::memcpy(static_cast<void*>(&obs->record),
                                buffer.constData() + obsHeaderBytes + i * int(sizeof(t_obsInternal)),
                                sizeof(t_obsInternal));
                    // The copied bytes need not contain a terminator, so one is forced.
                    obs->record.StatID[sizeof(obs->record.StatID) - 1] = '\0';
                    obsList.push_back(p_obs(obs));
                    decoded = true;
                }
            }
            buffer.remove(0, frameLen); // a damaged frame is dropped whole
        } else if (type == 1) {
            if (buffer.size() < ephFrameBytes)
                break;
            uint32_t crc = readU32LE(buffer.constData() + ephCrcOffset);
            if (crc == uint32_t(cal_crc(reinterpret_cast<unsigned char*>(buffer.data()), ephCrcOffset))) {
                gpsephemeris* ep = new gpsephemeris;
                std::memcpy(static_cast<void*>(ep), buffer.constData() + ephOffset, sizeof(gpsephemeris));
                nearestWeekOfToe(*ep);
                // The receiver takes over ep; without one it is deleted here.
                if (hasReceiver)
                    emit newGPSEph(ep);
                else
                    delete ep;
                decoded = true;
            }
            buffer.remove(0, ephFrameBytes);
        } else {
            // Drops just the start byte, as a real frame may begin right after it.
            buffer.remove(0, 1);
        }
    }
    return decoded ? 0 : -1;
}
