#ifndef ORV_TEST_BITWRITER_H
#define ORV_TEST_BITWRITER_H

// Test-side MSB-first bit writer and RTCM 3 framing, for building frames
// from the published layouts.

#include <cstdint>
#include <string>
#include <vector>

class BitWriter
{
  public:
    // Appends the low `bits` bits of value, most significant first.
    void putBits(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (nbits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (nbits % 8));
            ++nbits;
        }
    }
    void putSigned(int64_t value, int bits) { putBits(uint64_t(value), bits); }
    // Sign bit, then magnitude (GLONASS fields).
    void putSignMag(int64_t value, int bits)
    {
        putBits(value < 0 ? 1 : 0, 1);
        putBits(uint64_t(value < 0 ? -value : value), bits - 1);
    }
    int bitCount() const { return nbits; }
    std::vector<uint8_t> bytes; // padded with zero bits to a whole byte

  private:
    int nbits = 0;
};

// Wraps a payload into an RTCM 3 frame: 0xD3, 6 zero bits, 10-bit length,
// payload, CRC-24Q (big-endian).
std::string frameRtcm3(const std::vector<uint8_t>& payload);

#endif
