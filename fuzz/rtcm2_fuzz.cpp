// RTCM 2 decoder under arbitrary bytes: the input is split into an optional
// GPS ephemeris image, a GLONASS ephemeris image and stream chunks.
#include "decoders/RTCM2Decoder.h"

#include "RTCM3/ephemeris.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Messages 3 and 22 of a reference station, so that corrections 20/21 in
// the input reach the range computation.
const unsigned char stationMessages[] = {
    0x40, 0x40, 0x40, 0x40, 0x40, 0x66, 0x41, 0x43, 0x40, 0x61, 0x47, 0x6F, 0x7F, 0x7E, 0x57, 0x57, 0x5C,
    0x7F, 0x75, 0x64, 0x6A, 0x5D, 0x5D, 0x48, 0x48, 0x53, 0x55, 0x4B, 0x5A, 0x52, 0x54, 0x48, 0x68, 0x55,
    0x44, 0x66, 0x69, 0x41, 0x40, 0x48, 0x78, 0x50, 0x40, 0x44, 0x71, 0x79, 0x40, 0x78, 0x78, 0x6B};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RTCM2Decoder dec("FUZZ");
    std::vector<std::string> errmsg;
    std::string station(reinterpret_cast<const char*>(stationMessages), sizeof(stationMessages));
    dec.Decode(&station[0], int(station.size()), errmsg);

    size_t pos = 0;
    // First byte: bit 0 takes a GPS record from the input, bit 1 a GLONASS one.
    unsigned flags = size > 0 ? data[pos++] : 0;
    if ((flags & 1) && size - pos >= sizeof(gpsephemeris)) {
        gpsephemeris g;
        std::memcpy(&g, data + pos, sizeof(g));
        pos += sizeof(g);
        std::string prn;
        std::vector<int> iods;
        dec.storeEph(g, prn, iods);
        t_ephGPS eph;
        eph.set(&g);
        double xc[4], vv[3];
        eph.position(g.GPSweek, g.TOE + 100.0, xc, vv);
    }
    if ((flags & 2) && size - pos >= sizeof(glonassephemeris)) {
        glonassephemeris r;
        std::memcpy(&r, data + pos, sizeof(r));
        pos += sizeof(r);
        t_ephGlo eph;
        eph.set(&r);
        double xc[4], vv[3];
        eph.position(eph.GPSweek(), eph.GPSweeks() + 900.0, xc, vv);
        eph.IOD();
    }

    // The rest as stream chunks; the chunk length comes from the input too.
    while (pos < size) {
        size_t len = 1 + data[pos] % 64;
        ++pos;
        if (len > size - pos)
            len = size - pos;
        std::string chunk(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        if (chunk.empty())
            break;
        dec.Decode(&chunk[0], int(chunk.size()), errmsg);
        for (p_obs& o : dec.obsList)
            delete o.data();
        dec.obsList.clear();
    }
    for (p_obs& o : dec.obsList)
        delete o.data();
    return 0;
}
