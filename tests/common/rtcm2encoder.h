#ifndef ORV_TEST_RTCM2ENCODER_H
#define ORV_TEST_RTCM2ENCODER_H

// Test-side RTCM 2.3 encoder: words with the parity equations of IS-GPS-200
// (table 20-XIV), the 6-of-8 byte format, the two-word header and the data
// blocks of messages 3 and 18 to 24. Values are passed in their raw wire
// units; the tests do the scaling, so a wrong scale in the decoder shows.

#include "common/bitwriter.h"

#include <cstdint>
#include <string>
#include <vector>

class Rtcm2Encoder
{
  public:
    // One 30-bit word from 24 data bits (d1 in bit 23), chained to the parity
    // bits of the word sent before; as five bytes of the 6-of-8 format.
    std::string word(uint32_t data24);
    // Header words and the data bits (padded with zero bits to whole words).
    std::string message(int type, int modZ, const BitWriter& data, int stationID = 0, int seq = 0,
                        int health = 0);
    // A header announcing nWords data words, followed by exactly the given words.
    std::string messageWithCount(int type, int modZ, int nWords, const std::vector<uint32_t>& words,
                                 int stationID = 0);
    // A word, then messageWithCount: the parity chains through both.
    std::string leadAndCount(int type, int modZ, int nWords, const std::vector<uint32_t>& words)
    {
        std::string out = word(0);
        out += messageWithCount(type, modZ, nWords, words);
        return out;
    }

    int D29 = 0; // last parity bits sent
    int D30 = 0;
};

// Satellite block of messages 18 to 21; the fields each message uses.
struct Rtcm2Sat {
    int id = 1; // 5 bits; 0 stands for 32
    bool multiple = false;
    bool pcode = false;
    bool glonass = false;
    int quality = 0; // 3 bits
    int loss = 0;    // 5 bits, cumulative loss-of-continuity indicator
    int64_t value =
        0;       // 18: carrier phase, signed 32 bits of 1/256 cycle; 19: range, unsigned 32 bits of 0.02 m
    int iod = 0; // 20/21
    int32_t phaseCorr = 0;       // 20: signed 24 bits of 1/256 cycle
    bool rangeRateScale = false; // 21: 0.002 m/s, else 0.032 m/s
    bool rangeScale = false;     // 21: 0.02 m, else 0.32 m
    int32_t prc = 0;             // 21: signed 16 bits
    int32_t rrc = 0;             // 21: signed 8 bits
};

// Data bits of messages 18 to 21: F (bit 0: L2, bit 1: reserved), time of
// measurement in microseconds, then one 48-bit block per satellite.
BitWriter rtcm2ObsData(int type, int F, uint32_t tom_us, const std::vector<Rtcm2Sat>& sats);
// Message 3: X, Y, Z in 0.01 m.
BitWriter rtcm2Msg03(int64_t x, int64_t y, int64_t z);
// Message 22: L1 offsets in 1/256 cm.
BitWriter rtcm2Msg22(int dx, int dy, int dz);
// Message 23: descriptor, setup identifier and optional serial number.
BitWriter rtcm2Msg23(const std::string& descriptor, int setupID, const std::string* serial);
// Message 24: 38-bit coordinates in 0.1 mm, system (1 GLONASS), optional height in 0.1 mm.
BitWriter rtcm2Msg24(int64_t x, int64_t y, int64_t z, int system, const int64_t* height);

#endif
