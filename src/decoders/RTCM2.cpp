/*
 * Turns RTCM 2 bytes into parity-checked messages and these into values. RTCM2packet::appendBytes
 * unpacks bytes into a string of bits, getPacket finds a header there with ThirtyBitWord and takes
 * out one whole message, and the extract methods read its fields in wire order. RTCM2_Obs gathers
 * several messages 18 and 19 into one epoch. newEpochIn tells beforehand that a message belongs to
 * another epoch, since extract then drops the stored one. Phases are resolved only once the epoch
 * is complete.
 */
#include "decoders/RTCM2.h"

#include "decoders/rtcm_utils.h"

#include <cmath>
#include <iostream>

namespace rtcm2
{

namespace
{

// Parity equations of IS-GPS-200 table 20-XIV over the 32-bit register:
// bit 31 D29*, bit 30 D30*, bits 29..6 d1..d24.
const uint32_t PARITY_25 = 0xBB1F3480;
const uint32_t PARITY_26 = 0x5D8F9A40;
const uint32_t PARITY_27 = 0xAEC7CD00;
const uint32_t PARITY_28 = 0x5763E680;
const uint32_t PARITY_29 = 0x6BB1F340;
const uint32_t PARITY_30 = 0x8B7A89C0;

const uint32_t dataBitsMask = 0x3FFFFFC0; // d1..d24
// When this bit is set, the word's 24 data bits were sent inverted.
const uint32_t D30star = 0x40000000;

const unsigned char preamble = 0x66;
const size_t bitsPerWord = 30;
const size_t registerBits = 32; // D29*, D30* and one word
const int dataBitsPerWord = 24;

// The 6 bits of i in reverse order: the 6-of-8 format sends bit 0 first.
unsigned char swap(unsigned char i)
{
    // 000001 becomes 100000; applying it twice restores the input.
    unsigned char r = 0;
    for (int b = 0; b < 6; ++b)
        if (i & (1 << b))
            r |= (unsigned char)(1 << (5 - b));
    return r;
}

unsigned char byteParity(uint32_t w)
{
    // Each fold keeps the parity of the whole while halving the width, so bit 0 ends as 1 for an
    // odd number of set bits.
    w ^= w >> 16;
    w ^= w >> 8;
    w ^= w >> 4;
    w ^= w >> 2;
    w ^= w >> 1;
    return (unsigned char)(w & 1);
}

// ceil(bits / 24): the data words a message needs for that many bits.
int wordsFor(int bits) { return (bits + dataBitsPerWord - 1) / dataBitsPerWord; }

// RTCM 2.3 message 3, widths in bits and scales, wire order.
namespace msg03
{
constexpr int x = 32, y = 32, z = 32;
constexpr double scale_m = 0.01;
constexpr int nWords = 4;
static_assert(x + y + z <= nWords * dataBitsPerWord, "message 3 fits in 4 words");
} // namespace msg03

// Message 22: L1 offsets only (the L2 part and the rest are not read).
namespace msg22
{
// Signed, so the offsets reach from -128 / 25600 = -0.005 m to just under +0.005 m.
constexpr int dL1 = 8;
constexpr double scale_m = 1.0 / 25600.0;
} // namespace msg22

// Message 23: antenna descriptor, then optionally its serial number.
namespace msg23
{
constexpr int reserved = 2, SF = 1, N = 5, character = 8, setupID = 8, reserved2 = 3, M = 5;
} // namespace msg23

// Message 24: antenna reference point, 38-bit coordinates split 32 + 6.
namespace msg24
{
constexpr int high = 32, low = 6, reserved = 2, system = 1, AH = 1, height = 18, reserved2 = 6;
constexpr double scale_m = 0.0001;
constexpr int nWords = 6;
static_assert(3 * (high + low) + 2 * reserved + system + AH + height + reserved2 == nWords * dataBitsPerWord,
              "message 24 is 6 words");
} // namespace msg24

// Messages 18 to 21: the first data word, then 48 bits per satellite.
namespace obsHeader
{
// 20 bits of microseconds reach 1.048575 s, more than one 0.6 s step of the Z-count.
constexpr int F = 2, reserved = 2, tom = 20;
constexpr double tom_s = 1e-6;
static_assert(F + reserved + tom == dataBitsPerWord, "one word");
} // namespace obsHeader
namespace obsBlock
{
constexpr int M = 1, PC = 1, G = 1, satID = 5, quality = 3, lossIndicator = 5, measurement = 32;
constexpr double phase_cyc = 1.0 / 256.0;
constexpr double range_m = 0.02;
constexpr int bits = M + PC + G + satID + quality + lossIndicator + measurement;
static_assert(bits == 48, "two words per satellite");
} // namespace obsBlock

const double modZ_s = 0.6;

// Availability bits of one epoch.
const int bit_L1rngGPS = 0;
const int bit_L2rngGPS = 1;
const int bit_L1cphGPS = 2;
const int bit_L2cphGPS = 3;
const int bit_L1rngGLO = 4;
const int bit_L2rngGLO = 5;
const int bit_L1cphGLO = 6;
const int bit_L2cphGLO = 7;

const double lambda_L1 = LAMBDA_1;
const double lambda_L2 = LAMBDA_2;
const double phaseAmbiguity_cyc = 8388608.0; // 2^23: the phase field's range

} // namespace

// ---------------------------------------------------------------------------
// ThirtyBitWord

void ThirtyBitWord::append(unsigned char byte)
{
    // Bits 7, 6 are 0, 1 in every byte of the format; others are not data.
    if ((byte & 0xC0) == 0x40)
        W = (W << 6) | (swap(byte & 0x3F) & 0x3F);
}

// Shifts in 30 bits, so the last two bits of the word before remain on top as D29* and D30*. Words
// must therefore be read in sequence. A string that is too short leaves the register as it was.
void ThirtyBitWord::get(const std::string& bits, size_t pos)
{
    if (bits.size() < pos + bitsPerWord)
        return;
    for (size_t i = pos; i < pos + bitsPerWord; ++i)
        appendBit(bits[i]);
}

// Fills the register, then slides on bit by bit until a header fits or the bits run out. The
// caller provides at least 32 bits and a cleared register.
void ThirtyBitWord::getHeader(std::string& bits)
{
    size_t ii = 0;
    for (; ii < registerBits && ii < bits.size(); ++ii)
        appendBit(bits[ii]);
    while (!isHeader() && ii < bits.size())
        appendBit(bits[ii++]);
    // After a hit the string starts at D29*: a header that ends after 40 bits costs 8 bits.
    // Without one, 31 bits stay, because they may begin a header that the next byte completes.
    size_t keep = isHeader() ? registerBits : registerBits - 1;
    if (ii > keep)
        bits.erase(0, ii - keep);
}

bool ThirtyBitWord::validParity() const
{
    // The equations hold for the data as they were before inversion, so d1 to d24 are restored
    // first; D29* and D30* enter as received.
    uint32_t w = W;
    if (w & D30star)
        w ^= dataBitsMask;
    const uint32_t masks[6] = {PARITY_25, PARITY_26, PARITY_27, PARITY_28, PARITY_29, PARITY_30};
    uint32_t parity = 0;
    // D25 comes first and ends as the highest of the six bits, matching the order in the register.
    for (uint32_t mask : masks)
        parity = (parity << 1) | byteParity(w & mask);
    return parity == (W & 0x3F);
}

unsigned int ThirtyBitWord::value() const
{
    // A result of 0 can also be genuine data, so getPacket asks validParity() itself.
    if (!validParity())
        return 0;
    uint32_t w = W;
    // The mask flips bits 31 and 30 too, but the return drops them. Data end up in bits 29 to 6,
    // parity in 5 to 0.
    if (w & D30star)
        w ^= 0xFFFFFFC0;
    return w & 0x3FFFFFFF;
}

// The preamble is the first 8 of the 24 data bits. The pattern can also occur inside other data,
// so getPacket checks the following words before it accepts a message.
bool ThirtyBitWord::isHeader() const { return validParity() && ((value() >> 22) & 0xFF) == preamble; }

// ---------------------------------------------------------------------------
// RTCM2packet

void RTCM2packet::clear()
{
    W.clear();
    H1 = 0;
    H2 = 0;
    DW.clear();
}

void RTCM2packet::appendBytes(std::string& bits, const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char byte = (unsigned char)bytes[i];
        // A carriage return, 0x0D, for instance adds no bits and does not disturb the word
        // alignment.
        if ((byte & 0xC0) != 0x40)
            continue;
        // Lowest bit first, the same reversal that swap() does: 0x41 appends 1, 0, 0, 0, 0, 0.
        for (int b = 0; b < 6; ++b)
            bits.push_back(char((byte >> b) & 1));
    }
}

// Takes at most one message from the string. When the packet stays cleared, the string either
// waits for more bits or has lost one bit behind a header that did not hold up.
void RTCM2packet::getPacket(std::string& bits)
{
    clear();
    if (bits.size() < registerBits)
        return;

    // The string then begins with D29*, D30* and header word 1.
    W.getHeader(bits);
    if (!W.isHeader()) {
        clear();
        return;
    }
    // Kept in locals until every word has passed, so a partial message never shows in H1, H2 or
    // DW.
    uint32_t h1 = W.value();

    // Incomplete: keep everything for the next call.
    const size_t header2 = registerBits;
    if (bits.size() < header2 + bitsPerWord) {
        clear();
        return;
    }
    // Relies on the register still holding header word 1, whose last two bits enter this parity.
    W.get(bits, header2);
    if (!W.validParity()) {
        clear();
        // Just one bit goes, so that a true header which begins inside the rejected stretch is
        // still found.
        bits.erase(0, 1);
        return;
    }
    uint32_t h2 = W.value();

    // Number of data words, 0 to 31. With n = 4 the message needs 32 + 30 * 5 = 182 bits.
    size_t n = (h2 >> 9) & 0x1F;
    if (bits.size() < header2 + bitsPerWord * (n + 1)) {
        clear();
        return;
    }
    std::vector<uint32_t> words;
    for (size_t i = 0; i < n; ++i) {
        W.get(bits, header2 + bitsPerWord * (i + 1));
        if (!W.validParity()) {
            clear();
            bits.erase(0, 1);
            return;
        }
        words.push_back(W.value());
    }

    // Leave the last two bits of the message in front: the next header's
    // parity needs them as D29*, D30*.
    bits.erase(0, bitsPerWord * (n + 2));
    H1 = h1;
    H2 = h2;
    DW = words;
}

// Bit 0 is the first data bit of the first data word; the count runs on across words without the
// parity bits. Errors are thrown as string literals, so a handler must catch const char*.
unsigned int RTCM2packet::getUnsignedBits(unsigned int start, unsigned int n) const
{
    if (n > 32)
        throw "Error: can't handle >32 bits in RTCM2packet::getUnsignedBits";
    if (n < 1)
        throw "Error: can't handle 0 bits in RTCM2packet::getUnsignedBits";
    // Added in 64 bits, because a large start could wrap around in 32.
    if (uint64_t(start) + n > uint64_t(dataBitsPerWord) * DW.size())
        throw "Error: Packet too short in RTCM2packet::getUnsignedBits";

    uint64_t r = 0;
    for (unsigned int b = start; b < start + n; ++b) {
        // Drops the six parity bits. Start 22 with n = 4 takes the last two bits of one word and
        // the first two of the next.
        uint32_t d = (DW[b / dataBitsPerWord] >> 6) & 0xFFFFFF;
        r = (r << 1) | ((d >> (dataBitsPerWord - 1 - b % dataBitsPerWord)) & 1);
    }
    return (unsigned int)r;
}

int RTCM2packet::getBits(unsigned int start, unsigned int n) const
{
    if (n > 32)
        throw "Error: can't handle >32 bits in RTCM2packet::getBits";
    if (n < 1)
        throw "Error: can't handle 0 bits in RTCM2packet::getBits";
    if (uint64_t(start) + n > uint64_t(dataBitsPerWord) * DW.size())
        throw "Error: Packet too short in RTCM2packet::getBits";

    uint32_t u = getUnsignedBits(start, n);
    // 8 bits of 0xFF become -1. Full width is left out because a shift by 32 is undefined; the
    // cast gives the sign there.
    if (n < 32 && (u & (1u << (n - 1))))
        u |= ~((1u << n) - 1); // sign extension
    return int(u);
}

// ---------------------------------------------------------------------------
// Message 3

void RTCM2_03::extract(const RTCM2packet& P)
{
    // The length must match exactly; otherwise the coordinates keep their former values.
    validMsg = P.valid() && P.ID() == 3 && P.nDataWords() == msg03::nWords;
    if (!validMsg)
        return;
    // The reader moves on with each field, so the order of these calls is the wire order.
    fieldReader f(P);
    x = f.s(msg03::x) * msg03::scale_m;
    y = f.s(msg03::y) * msg03::scale_m;
    z = f.s(msg03::z) * msg03::scale_m;
}

// ---------------------------------------------------------------------------
// Message 22

void RTCM2_22::extract(const RTCM2packet& P)
{
    // Another message type leaves validMsg and the offsets untouched.
    if (!P.valid() || P.ID() != 22)
        return;
    // A message without the three L1 offsets says nothing.
    validMsg = P.nDataWords() >= wordsFor(3 * msg22::dL1);
    if (!validMsg)
        return;
    fieldReader f(P);
    for (int k = 0; k < 3; ++k) {
        dL1[k] = f.s(msg22::dL1) * msg22::scale_m;
        dL2[k] = 0.0;
    }
}

// ---------------------------------------------------------------------------
// Message 23

void RTCM2_23::extract(const RTCM2packet& P)
{
    using namespace msg23;
    validMsg = P.valid() && P.ID() == 23;
    if (!validMsg)
        return;
    if (P.nDataWords() < 1) {
        validMsg = false;
        std::cerr << "RTCM2_23::extract: P.nDataWords()>=1" << std::endl;
        return;
    }

    fieldReader f(P);
    antType.clear();
    f.skip(reserved);
    bool serialFollows = f.u(SF) == 1;
    int nChars = int(f.u(N));
    // The length is checked before each variable part, since reading past the end throws. 8
    // characters need 2 + 1 + 5 + 64 = 72 bits, that is 3 words.
    validMsg = P.nDataWords() >= wordsFor(reserved + SF + N + character * nChars);
    if (!validMsg)
        return;
    for (int i = 0; i < nChars; ++i)
        antType.push_back(char(f.u(character)));

    if (!serialFollows)
        return;
    // From here a short message is marked invalid although antType is already filled.
    validMsg = P.nDataWords() >= wordsFor(reserved + SF + N + character * nChars + setupID + reserved2 + M);
    if (!validMsg)
        return;
    f.skip(setupID + reserved2);
    int nSN = int(f.u(M));
    validMsg = P.nDataWords() >=
               wordsFor(reserved + SF + N + character * nChars + setupID + reserved2 + M + character * nSN);
    if (!validMsg)
        return;
    antSN.clear();
    for (int i = 0; i < nSN; ++i)
        antSN.push_back(char(f.u(character)));
}

// ---------------------------------------------------------------------------
// Message 24

void RTCM2_24::extract(const RTCM2packet& P)
{
    using namespace msg24;
    validMsg = P.valid() && P.ID() == 24 && P.nDataWords() == nWords;
    if (!validMsg)
        return;

    fieldReader f(P);
    auto coordinate = [&f]() {
        // Only the upper part carries the sign, the lower 6 bits add to it: -1 and 63 give -64 +
        // 63 = -1, or -0.0001 m. Double holds all 38 bits exactly.
        double hi = f.s(high);
        double lo = f.u(low);
        return (hi * 64.0 + lo) * scale_m;
    };
    x = coordinate();
    f.skip(reserved);
    y = coordinate();
    f.skip(reserved);
    z = coordinate();
    unsigned int sys = f.u(system);
    isGPS = sys == 0;
    isGLONASS = sys == 1;
    // Without the flag h keeps its value; with it, 18 bits reach 26.2143 m.
    if (f.u(AH) == 1)
        h = f.u(height) * scale_m;
}

// ---------------------------------------------------------------------------
// Messages 18 and 19

void RTCM2_Obs::clear()
{
    // True until a GLONASS message arrives, because extract() only ever combines it by "and".
    gpsOnly = true;
    epochTime = 0.0;
    nSat = 0;
    satNumbers.clear();
    rng_C1.clear();
    rng_P1.clear();
    rng_P2.clear();
    cph_L1.clear();
    cph_L2.clear();
    slip_L1.clear();
    slip_L2.clear();
    availability = 0;
    moreToFollow = false;
}

bool RTCM2_Obs::anyGPS() const
{
    return availability &
           ((1 << bit_L1rngGPS) | (1 << bit_L2rngGPS) | (1 << bit_L1cphGPS) | (1 << bit_L2cphGPS));
}

bool RTCM2_Obs::allGPS() const
{
    const int all = (1 << bit_L1rngGPS) | (1 << bit_L2rngGPS) | (1 << bit_L1cphGPS) | (1 << bit_L2cphGPS);
    return (availability & all) == all;
}

bool RTCM2_Obs::allGLONASS() const
{
    const int all = (1 << bit_L1rngGLO) | (1 << bit_L2rngGLO) | (1 << bit_L1cphGLO) | (1 << bit_L2cphGLO);
    return (availability & all) == all;
}

// Range and phase on both frequencies must have come for GPS, and the same four for GLONASS once a
// message of that system was seen.
bool RTCM2_Obs::complete() const { return allGPS() && (gpsOnly || allGLONASS()); }

// Also false while the newest stored message announces another one.
bool RTCM2_Obs::valid() const { return complete() && !moreToFollow; }

namespace
{

// Shape, time and system of a message 18 or 19; false when it is ignored.
bool obsMessageHeader(const RTCM2packet& P, double& t, bool& isL1, bool& isGPS)
{
    if (!P.valid() || (P.ID() != 18 && P.ID() != 19))
        return false;
    int nWords = P.nDataWords();
    // One header word and two per satellite make an odd count: 9 words hold 4 satellites.
    if (nWords < 3 || nWords % 2 == 0)
        return false;
    const int n = (nWords - 1) / 2;

    fieldReader head(P);
    unsigned int F = head.u(obsHeader::F);
    head.skip(obsHeader::reserved);
    // A count of 100 and 400000 microseconds give 60.4 s.
    t = P.modZCount() * modZ_s + head.u(obsHeader::tom) * obsHeader::tom_s;
    t = std::floor(t * 100.0 + 0.5) / 100.0; // epochs are whole hundredths
    isL1 = (F & 2) == 0;

    auto systemBit = [&](int i) {
        return P.getUnsignedBits(unsigned(dataBitsPerWord + obsBlock::bits * i) + obsBlock::M + obsBlock::PC,
                                 1);
    };
    // Message 18 takes the system from its first satellite, message 19 from the majority; a tie
    // counts as GLONASS.
    if (P.ID() == 18) {
        isGPS = systemBit(0) == 0;
    } else {
        int nGPS = 0;
        for (int i = 0; i < n; ++i)
            nGPS += systemBit(i) == 0 ? 1 : 0;
        isGPS = 2 * nGPS > n;
    }
    return true;
}

} // namespace

// To be asked before extract(), while the stored epoch can still be read. GLONASS messages never
// announce a new epoch.
bool RTCM2_Obs::newEpochIn(const RTCM2packet& P) const
{
    double t;
    bool isL1, isGPS;
    if (!obsMessageHeader(P, t, isL1, isGPS))
        return false;
    return isGPS && nSat > 0 && std::fabs(t - epochTime) > 1e-6;
}

void RTCM2_Obs::extract(const RTCM2packet& P)
{
    double t;
    bool isL1, isGPS;
    if (!obsMessageHeader(P, t, isL1, isGPS))
        return;

    // A finished epoch stays readable only until the next well-formed message 18 or 19 comes in.
    if (valid())
        clear();

    const bool isPhase = P.ID() == 18;
    const int n = (P.nDataWords() - 1) / 2;
    if (P.getUnsignedBits(1, 1)) // reserved frequency indicator
        return;

    // One GLONASS message makes complete() wait for that system's four kinds until clear().
    gpsOnly = gpsOnly && isGPS;

    if (isGPS) {
        if (nSat == 0) {
            epochTime = t;
        } else if (std::fabs(t - epochTime) > 1e-6) {
            clear(); // an unfinished epoch is dropped
            epochTime = t;
        }
    } else if (!anyGPS()) {
        // epochTime comes from GPS messages alone, so GLONASS data need a GPS message to attach
        // to.
        return;
    }

    int bit;
    if (isPhase)
        bit = isGPS ? (isL1 ? bit_L1cphGPS : bit_L2cphGPS) : (isL1 ? bit_L1cphGLO : bit_L2cphGLO);
    else
        bit = isGPS ? (isL1 ? bit_L1rngGPS : bit_L2rngGPS) : (isL1 ? bit_L1rngGLO : bit_L2rngGLO);
    availability |= (unsigned char)(1 << bit);

    auto blockStart = [](int i) { return unsigned(dataBitsPerWord + obsBlock::bits * i); };
    // The last satellite's flag speaks for the whole message.
    moreToFollow = P.getUnsignedBits(blockStart(n - 1), obsBlock::M) == 1;

    for (int i = 0; i < n; ++i) {
        fieldReader f(P, blockStart(i));
        f.skip(obsBlock::M);
        bool isCAcode = f.u(obsBlock::PC) == 0;
        f.skip(obsBlock::G);
        int sat = int(f.u(obsBlock::satID));
        // The 5-bit field holds 0 to 31, so satellite 32 is sent as 0.
        if (sat == 0)
            sat = 32;
        // Keeps the systems apart in one list: GLONASS 5 is stored as 205.
        if (!isGPS)
            sat += 200;

        // Messages of one epoch may list different satellites, so rows are matched by number, not
        // by position.
        int idx = 0;
        while (idx < nSat && satNumbers[size_t(idx)] != sat)
            ++idx;
        if (idx == nSat) {
            // All vectors grow together and keep nSat entries. 0.0 stands for not observed, and
            // slip -1 for no phase received.
            satNumbers.push_back(sat);
            rng_C1.push_back(0.0);
            rng_P1.push_back(0.0);
            rng_P2.push_back(0.0);
            cph_L1.push_back(0.0);
            cph_L2.push_back(0.0);
            slip_L1.push_back(-1);
            slip_L2.push_back(-1);
            ++nSat;
        }
        size_t k = size_t(idx);

        if (isPhase) {
            f.skip(obsBlock::quality);
            int loss = int(f.u(obsBlock::lossIndicator));
            // The sign is reversed: a raw value of -256 becomes +1 cycle.
            double phase = -double(f.s(obsBlock::measurement)) * obsBlock::phase_cyc;
            (isL1 ? cph_L1 : cph_L2)[k] = phase;
            (isL1 ? slip_L1 : slip_L2)[k] = loss;
        } else {
            f.skip(obsBlock::quality + obsBlock::lossIndicator);
            // A raw value of 1000000000 gives 20000000 m.
            double range = f.u(obsBlock::measurement) * obsBlock::range_m;
            if (!isL1)
                rng_P2[k] = range;
            else if (isCAcode)
                rng_C1[k] = range;
            else
                rng_P1[k] = range;
        }
    }
}

double RTCM2_Obs::resolvedPhase(int i, const std::vector<double>& cph, const std::vector<int>& slip,
                                double lambda_m) const
{
    if (!complete() || i < 0 || i >= nSat)
        return 0.0;
    size_t k = size_t(i);
    // Without a received phase there is nothing to resolve: 0 = not observed.
    if (slip[k] < 0)
        return 0.0;
    // The C/A range is preferred; P1 stands in when it is missing.
    double rng = rng_C1[k] != 0.0 ? rng_C1[k] : rng_P1[k];
    if (rng == 0.0)
        return 0.0;
    // Picks the multiple that brings the phase closest to the range in cycles, so the result
    // differs from it by at most half a step, 4194304 cycles.
    double nn = std::floor((rng / lambda_m - cph[k]) / phaseAmbiguity_cyc + 0.5);
    return nn * phaseAmbiguity_cyc + cph[k];
}

double RTCM2_Obs::resolvedPhase_L1(int i) const { return resolvedPhase(i, cph_L1, slip_L1, lambda_L1); }

double RTCM2_Obs::resolvedPhase_L2(int i) const { return resolvedPhase(i, cph_L2, slip_L2, lambda_L2); }

// The leading :: in the call is needed; the plain name would find this member.
void RTCM2_Obs::resolveEpoch(int refWeek, double refSecs, int& GPSWeek, double& GPSWeeks) const
{
    ::resolveEpoch(epochTime, refWeek, refSecs, GPSWeek, GPSWeeks);
}

} // namespace rtcm2
