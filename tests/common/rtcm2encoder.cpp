/*
 * Builds RTCM 2 messages in two stages. The rtcm2 functions pack a message's fields into a
 * BitWriter, and Rtcm2Encoder cuts those bits into 24-bit groups, puts header words in front and
 * turns each into a 30-bit word with parity. D29 and D30 carry the parity state from word to word,
 * so words must be encoded in the order they are sent, and one encoder serves one continuous
 * stream.
 */
#include "common/rtcm2encoder.h"

namespace
{

// IS-GPS-200 table 20-XIV: data bits (1..24) in each parity equation, and
// which of D29*, D30* enters it.
struct Equation {
    int star; // 29 or 30
    std::vector<int> bits;
};
// In the order in which the parity bits are sent, D25 to D30; word() relies on it when it shifts
// them in.
const Equation equations[6] = {
    {29, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {30, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {29, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {30, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {30, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {29, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

// Bit 1 is the first one sent and the highest of the 24, so i = 1 shifts by 23.
int dataBit(uint32_t data24, int i) { return int((data24 >> (24 - i)) & 1); }

} // namespace

std::string Rtcm2Encoder::word(uint32_t data24)
{
    data24 &= 0xFFFFFF;
    uint32_t parity = 0;
    for (const Equation& eq : equations) {
        // Here D29 and D30 still belong to the previous word. They may change only after all six
        // equations and the complement below have used them. Parity is taken over the data before
        // it is complemented.
        int p = eq.star == 29 ? D29 : D30;
        for (int b : eq.bits)
            p ^= dataBit(data24, b);
        parity = (parity << 1) | uint32_t(p);
    }
    uint32_t sent = D30 ? (~data24 & 0xFFFFFF) : data24; // data complemented after D30* = 1
    uint32_t w = (sent << 6) | parity;
    D29 = int((parity >> 1) & 1);
    D30 = int(parity & 1);

    std::string out;
    for (int g = 4; g >= 0; --g) {
        uint32_t group = (w >> (6 * g)) & 0x3F; // first transmitted bit is the group's top bit
        // Each byte carries six bits below the fixed pattern 01, in reversed order: group 100000
        // becomes 0x41. On a new encoder word(0) has zero parity and gives five bytes of 0x40.
        unsigned char byte = 0x40;
        for (int b = 0; b < 6; ++b)
            if (group & (1u << (5 - b)))
                byte |= (unsigned char)(1 << b);
        out.push_back(char(byte));
    }
    return out;
}

std::string Rtcm2Encoder::message(int type, int modZ, const BitWriter& data, int stationID, int seq,
                                  int health)
{
    // Rounds up to whole words: 25 bits take 2. The header's length field has five bits, so a
    // message holds up to 31 data words.
    int nWords = (data.bitCount() + 23) / 24;
    std::vector<uint32_t> words;
    for (int w = 0; w < nWords; ++w) {
        uint32_t v = 0;
        for (int b = 0; b < 24; ++b) {
            int bit = 24 * w + b;
            int set = bit < data.bitCount() ? (data.bytes[size_t(bit / 8)] >> (7 - bit % 8)) & 1 : 0;
            v = (v << 1) | uint32_t(set);
        }
        words.push_back(v);
    }
    // Preamble, 6-bit type and 10-bit station fill the 24 bits. The header must pass through
    // word() before the data, as its parity enters the first data word.
    std::string out = word((0x66u << 16) | (uint32_t(type & 0x3F) << 10) | uint32_t(stationID & 0x3FF));
    out += word((uint32_t(modZ & 0x1FFF) << 11) | (uint32_t(seq & 7) << 8) | (uint32_t(nWords & 0x1F) << 3) |
                uint32_t(health & 7));
    for (uint32_t v : words)
        out += word(v);
    return out;
}

std::string Rtcm2Encoder::messageWithCount(int type, int modZ, int nWords, const std::vector<uint32_t>& words,
                                           int stationID)
{
    std::string out = word((0x66u << 16) | (uint32_t(type & 0x3F) << 10) | uint32_t(stationID & 0x3FF));
    // The announced length comes from nWords and not from words.size(), so the two may differ.
    // Sequence and health stay 0.
    out += word((uint32_t(modZ & 0x1FFF) << 11) | (uint32_t(nWords & 0x1F) << 3));
    for (uint32_t v : words)
        out += word(v);
    return out;
}

BitWriter rtcm2ObsData(int type, int F, uint32_t tom_us, const std::vector<Rtcm2Sat>& sats)
{
    BitWriter w;
    w.putBits(uint64_t(F), 2);
    w.putBits(0, 2);
    w.putBits(tom_us, 20);
    for (const Rtcm2Sat& s : sats) {
        w.putBits(s.multiple, 1);
        w.putBits(s.pcode, 1);
        w.putBits(s.glonass, 1);
        w.putBits(uint64_t(s.id), 5);
        // Each case adds 40 bits to the 8 above, making two whole words per satellite, for example
        // 3 + 5 + 8 + 24 for type 20.
        switch (type) {
        case 18:
            w.putBits(uint64_t(s.quality), 3);
            w.putBits(uint64_t(s.loss), 5);
            w.putSigned(s.value, 32);
            break;
        case 19:
            w.putBits(uint64_t(s.quality), 4); // data quality
            w.putBits(0, 4);                   // multipath error
            w.putBits(uint64_t(s.value), 32);
            break;
        case 20:
            w.putBits(uint64_t(s.quality), 3);
            w.putBits(uint64_t(s.loss), 5);
            w.putBits(uint64_t(s.iod), 8);
            w.putSigned(s.phaseCorr, 24);
            break;
        default: // 21
            w.putBits(s.rangeRateScale, 1);
            w.putBits(0, 3); // UDRE, not read
            w.putBits(s.rangeScale, 1);
            w.putBits(0, 3);
            w.putBits(uint64_t(s.iod), 8);
            w.putSigned(s.prc, 16);
            w.putSigned(s.rrc, 8);
            break;
        }
    }
    return w;
}

BitWriter rtcm2Msg03(int64_t x, int64_t y, int64_t z)
{
    BitWriter w;
    w.putSigned(x, 32);
    w.putSigned(y, 32);
    w.putSigned(z, 32);
    return w;
}

BitWriter rtcm2Msg22(int dx, int dy, int dz)
{
    BitWriter w;
    w.putSigned(dx, 8);
    w.putSigned(dy, 8);
    w.putSigned(dz, 8);
    return w;
}

BitWriter rtcm2Msg23(const std::string& descriptor, int setupID, const std::string* serial)
{
    BitWriter w;
    w.putBits(0, 2);
    w.putBits(serial ? 1 : 0, 1);
    // Five bits hold a length of up to 31 characters, as for the serial number below.
    w.putBits(descriptor.size(), 5);
    for (char c : descriptor)
        w.putBits((unsigned char)c, 8);
    w.putBits(uint64_t(setupID), 8);
    if (serial) {
        w.putBits(0, 3);
        w.putBits(serial->size(), 5);
        for (char c : *serial)
            w.putBits((unsigned char)c, 8);
    }
    return w;
}

BitWriter rtcm2Msg24(int64_t x, int64_t y, int64_t z, int system, const int64_t* height)
{
    BitWriter w;
    const int64_t coords[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        // 38-bit two's complement: high 32 bits, then low 6 bits.
        w.putSigned(coords[k] >> 6, 32);
        // The shift keeps the sign and the mask gives the matching low part: -100 splits into -2
        // and 28, and -2 * 64 + 28 = -100.
        w.putBits(uint64_t(coords[k]) & 0x3F, 6);
        // Fills X and Y up to 40 bits each; with the six bits at the end the message comes to 144
        // bits, exactly 6 words.
        if (k < 2)
            w.putBits(0, 2);
    }
    w.putBits(uint64_t(system), 1);
    w.putBits(height ? 1 : 0, 1);
    w.putBits(height ? uint64_t(*height) : 0, 18);
    w.putBits(0, 6);
    return w;
}
