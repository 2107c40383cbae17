/*
 * Builds byte images of observation and ephemeris records, and wraps record images into DAXT
 * frames. Record headers are big-endian, while the count and CRC words of a DAXT frame are
 * little-endian, hence the two sets of put helpers. Bit-packed parts go through a BitWriter and
 * are sized to end on whole bytes, so they can be appended to the string directly. Values are
 * written raw, without scaling or range checks, so a test must keep each within its field width.
 */
#ifndef ORV_TEST_RTIGSENCODER_H
#define ORV_TEST_RTIGSENCODER_H

// Test-side encoders for RTIGS records and DAXT frames, written from the
// published record layouts.

#include "bitwriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtigsenc
{

// One satellite block, in the raw units of the format.
struct satBlock {
    int prn = 1;
    bool caValid = true;
    // The extended flags only set their header bits; the 21-byte block layout stays the same.
    bool p2Extended = false;
    bool p1Extended = false;
    uint64_t ca_mm = 0; // 36 bits
    // Sign and magnitude are separate fields, so a test can also send a negative zero.
    bool p2CodeNeg = false;
    uint32_t p2Code_mm = 0; // 17 bits
    bool p2PhaseNeg = false;
    uint32_t p2Phase_20um = 0; // 21 bits, units of 0.02 mm
    bool p1CodeNeg = false;
    uint32_t p1Code_mm = 0;
    bool p1PhaseNeg = false;
    uint32_t p1Phase_20um = 0;
    uint8_t caSnr = 0;
    uint8_t p2Snr = 0;
    uint8_t p1Snr = 0;
};

inline void putU16(std::string& s, unsigned v)
{
    s.push_back(char((v >> 8) & 0xff));
    s.push_back(char(v & 0xff));
}
inline void putU32(std::string& s, uint32_t v)
{
    putU16(s, v >> 16);
    putU16(s, v & 0xffff);
}

// Writes 12 bytes: 2 type, 2 station, 4 time, 2 length, one zero, one count. The length covers the
// header itself. The last byte holds the satellite count in observation records and the PRN in
// ephemeris records.
inline std::string header(unsigned type, uint32_t gpsTime, unsigned length, unsigned count)
{
    std::string s;
    putU16(s, type);
    putU16(s, 7); // station number
    putU32(s, gpsTime);
    putU16(s, length);
    s.push_back(0);
    s.push_back(char(count));
    return s;
}

// 1 + 17 + 1 + 21 = 40 bits, exactly 5 bytes.
inline std::string pBlockBytes(bool codeNeg, uint32_t code, bool phaseNeg, uint32_t phase)
{
    BitWriter w;
    w.putBits(codeNeg, 1);
    w.putBits(code, 17);
    w.putBits(phaseNeg, 1);
    w.putBits(phase, 21);
    return std::string(w.bytes.begin(), w.bytes.end());
}

inline std::string obsRecord(uint32_t gpsTime, const std::vector<satBlock>& sats)
{
    // A satellite takes 1 + 2 + 5 + 1 + 5 + 1 + 5 + 1 = 21 bytes, so two satellites give a length
    // of 12 + 42 = 54. Change this factor together with the loop below.
    std::string s = header(200, gpsTime, unsigned(12 + 21 * sats.size()), unsigned(sats.size()));
    for (const satBlock& b : sats) {
        s.push_back(char(b.prn));
        putU16(s, 0); // phase connectivity
        BitWriter ca;
        ca.putBits(b.caValid, 1);
        ca.putBits(0, 1);
        ca.putBits(b.p2Extended, 1);
        ca.putBits(b.p1Extended, 1);
        // The 36-bit range is split into its top 4 and low 32 bits: 22000000000 mm goes out as 5
        // and 525163520.
        ca.putBits(b.ca_mm >> 32, 4);
        ca.putBits(b.ca_mm & 0xffffffffu, 32);
        s.append(ca.bytes.begin(), ca.bytes.end());
        s.push_back(char(b.caSnr));
        s += pBlockBytes(b.p2CodeNeg, b.p2Code_mm, b.p2PhaseNeg, b.p2Phase_20um);
        s.push_back(char(b.p2Snr));
        s += pBlockBytes(b.p1CodeNeg, b.p1Code_mm, b.p1PhaseNeg, b.p1Phase_20um);
        s.push_back(char(b.p1Snr));
    }
    return s;
}

// Raw subframe fields (words 3..10 without parity) of one GPS ephemeris.
struct subframes {
    unsigned week10 = 0, ura = 0, health6 = 0, iodc = 0, l2p = 0, codesL2 = 0;
    int tgd = 0, af2 = 0, af1 = 0, af0 = 0;
    unsigned toc = 0; // units of 16 s
    unsigned iode = 0;
    int crs = 0, deltaN = 0, m0 = 0, cuc = 0, cus = 0, cic = 0, omega0 = 0, cis = 0, i0 = 0, crc = 0,
        omega = 0, omegaDot = 0, idot = 0;
    uint32_t e = 0, sqrtA = 0;
    unsigned toe = 0; // units of 16 s
};

// 72 bytes: subframes 1, 2, 3, each words 3..10 with 24 data bits a word.
inline std::string subframeBytes(const subframes& f)
{
    // Each of the three writers must total 8 words of 24 bits, 192 bits or 24 bytes; a changed
    // width has to be balanced elsewhere in the same subframe.
    BitWriter s1; // bit 0 = first bit of word 3
    s1.putBits(f.week10, 10);
    s1.putBits(f.codesL2, 2);
    s1.putBits(f.ura, 4);
    s1.putBits(f.health6, 6);
    // The 10-bit issue of data is sent in two places: 0x153 puts 1 here and 0x53 after the group
    // delay.
    s1.putBits(f.iodc >> 8, 2);
    s1.putBits(f.l2p, 1);
    s1.putBits(0, 87); // reserved, words 4..7 (bits 25..111)
    s1.putSigned(f.tgd, 8);
    s1.putBits(f.iodc & 0xff, 8);
    s1.putBits(f.toc, 16);
    s1.putSigned(f.af2, 8);
    s1.putSigned(f.af1, 16);
    s1.putSigned(f.af0, 22);
    s1.putBits(0, 2);
    BitWriter s2;
    s2.putBits(f.iode, 8);
    s2.putSigned(f.crs, 16);
    s2.putSigned(f.deltaN, 16);
    s2.putSigned(f.m0, 32);
    s2.putSigned(f.cuc, 16);
    s2.putBits(f.e, 32);
    s2.putSigned(f.cus, 16);
    s2.putBits(f.sqrtA, 32);
    s2.putBits(f.toe, 16);
    s2.putBits(0, 8);
    BitWriter s3;
    s3.putSigned(f.cic, 16);
    s3.putSigned(f.omega0, 32);
    s3.putSigned(f.cis, 16);
    s3.putSigned(f.i0, 32);
    s3.putSigned(f.crc, 16);
    s3.putSigned(f.omega, 32);
    s3.putSigned(f.omegaDot, 24);
    // Same value as at the start of subframe 2, so both subframes carry a matching issue of data.
    s3.putBits(f.iode, 8);
    s3.putSigned(f.idot, 14);
    s3.putBits(0, 2);
    std::string out;
    for (BitWriter* w : {&s1, &s2, &s3})
        out.append(w->bytes.begin(), w->bytes.end());
    return out;
}

inline std::string ephRecord(uint32_t gpsTime, int prn, const subframes& f)
{
    // 84 is the 12-byte header plus 72 subframe bytes.
    return header(300, gpsTime, 84, unsigned(prn)) + subframeBytes(f);
}

// CRC-16/KERMIT, written from the parameters: reflected 0x8408, init 0, no final XOR.
inline unsigned kermit(const std::string& bytes)
{
    // Works from the low bit up. The single byte 0x01 gives 0x1189.
    unsigned crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc & 0xffff;
}

inline void putU32LE(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}

// DAXT observation frame of n record images (136 bytes each).
inline std::string daxtObsFrame(const std::vector<std::string>& records)
{
    // The frame is 18 bytes of head, the records, 4 of CRC and a final zero: two 136-byte records
    // make 18 + 272 + 5 = 295. Record sizes are not checked here.
    std::string f;
    f.push_back(0x02);
    f.push_back(0x00);
    f.append(12, 'x');
    putU32LE(f, uint32_t(records.size()));
    for (const std::string& r : records)
        f += r;
    // The CRC is computed before anything is appended, so it covers all bytes from the leading
    // 0x02 through the last record. Being 16 bits wide, it leaves the upper two bytes of its word
    // zero.
    putU32LE(f, kermit(f));
    f.push_back(0);
    return f;
}

// DAXT ephemeris frame of one 192-byte record image.
inline std::string daxtEphFrame(const std::string& eph192)
{
    // 2 + 4 + 192 + 4 + 1 = 203 bytes for a full record image.
    std::string f;
    f.push_back(0x02);
    f.push_back(0x01);
    f.append(4, 'y');
    f += eph192;
    putU32LE(f, kermit(f));
    f.push_back(0);
    return f;
}

} // namespace rtigsenc

#endif
