/*
 * Packs RTCM 3 messages field by field into a BitWriter and returns the bare message bytes; only
 * keepAliveFrame adds the transport frame. Values go in as raw wire integers without scaling. The
 * order and width of the put calls are the message format itself, so a changed width shifts every
 * field after it.
 */
#include "rtcm3encoder.h"

namespace rtcm3enc
{

namespace
{

// The length goes out as one byte, so a text can have up to 255 characters. Reading them as
// unsigned char keeps those above 127 from turning negative.
void putText(BitWriter& w, const std::string& s)
{
    w.putBits(s.size(), 8);
    for (unsigned char c : s)
        w.putBits(c, 8);
}

} // namespace

std::vector<uint8_t> encodeObs(const ObsMessage& m)
{
    // Types 1001 to 1004 are GPS and 1009 to 1012 GLONASS. In both groups the even types add
    // ambiguity and signal strength, and the last two add L2.
    const bool glonass = m.type >= 1009;
    const bool withAmbiguity = m.type % 2 == 0;
    const bool withL2 = m.type == 1003 || m.type == 1004 || m.type == 1011 || m.type == 1012;
    BitWriter w;
    w.putBits(m.type, 12);
    w.putBits(m.staID, 12);
    // The GLONASS epoch is a time of day and needs 27 bits; the GPS one is a time of week. The
    // header is thus 61 or 64 bits long.
    w.putBits(m.epochTime, glonass ? 27 : 30);
    w.putBits(m.sync, 1);
    // Five bits limit a message to 31 satellites.
    w.putBits(m.sats.size(), 5);
    w.putBits(m.smoothing, 1);
    w.putBits(m.interval, 3);
    // A satellite takes 125 bits in type 1004 and 130 in type 1012, so the blocks do not start on
    // byte boundaries.
    for (const ObsSat& s : m.sats) {
        w.putBits(s.id, 6);
        w.putBits(s.l1Code, 1);
        if (glonass)
            w.putBits(s.channel, 5);
        w.putBits(s.l1Range, glonass ? 25 : 24);
        w.putSigned(s.l1PhaseDiff, 20);
        w.putBits(s.l1Lock, 7);
        if (withAmbiguity) {
            w.putBits(s.ambiguity, glonass ? 7 : 8);
            w.putBits(s.l1Cnr, 8);
        }
        if (withL2) {
            w.putBits(s.l2Code, 2);
            w.putSigned(s.l2RangeDiff, 14);
            w.putSigned(s.l2PhaseDiff, 20);
            w.putBits(s.l2Lock, 7);
            if (withAmbiguity)
                w.putBits(s.l2Cnr, 8);
        }
    }
    return w.bytes;
}

std::vector<uint8_t> encodeArp(const Arp& a)
{
    BitWriter w;
    w.putBits(a.type, 12);
    w.putBits(a.staID, 12);
    w.putBits(a.itrf, 6);
    w.putBits(a.gps, 1);
    w.putBits(a.glonass, 1);
    w.putBits(a.galileo, 1);
    w.putBits(a.refStation, 1);
    w.putSigned(a.x, 38);
    w.putBits(a.oscillator, 1);
    w.putBits(0, 1);
    w.putSigned(a.y, 38);
    w.putBits(a.quarterCycle, 2);
    w.putSigned(a.z, 38);
    // The antenna height is all that type 1006 adds: 152 bits become 168, or 19 bytes become 21.
    if (a.type == 1006)
        w.putBits(a.height, 16);
    return w.bytes;
}

std::vector<uint8_t> encodeAntennaDescriptor(const AntennaDescriptor& d)
{
    BitWriter w;
    w.putBits(d.type, 12);
    w.putBits(d.staID, 12);
    putText(w, d.descriptor);
    w.putBits(d.setupID, 8);
    // Type 1007 ends after the setup number, 1008 adds the antenna serial, and 1033 adds three
    // receiver texts after that.
    if (d.type == 1008 || d.type == 1033)
        putText(w, d.serial);
    if (d.type == 1033) {
        putText(w, d.receiver);
        putText(w, d.firmware);
        putText(w, d.receiverSerial);
    }
    return w.bytes;
}

// The fields add up to 488 bits, or 61 bytes. Angles and corrections are two's complement, while e
// and sqrtA use all 32 bits unsigned.
std::vector<uint8_t> encode1019(const GpsEph& e)
{
    BitWriter w;
    w.putBits(1019, 12);
    w.putBits(e.satID, 6);
    w.putBits(e.week, 10);
    w.putBits(e.ura, 4);
    w.putBits(e.codesL2, 2);
    w.putSigned(e.IDOT, 14);
    w.putBits(e.IODE, 8);
    w.putBits(e.toc, 16);
    w.putSigned(e.af2, 8);
    w.putSigned(e.af1, 16);
    w.putSigned(e.af0, 22);
    w.putBits(e.IODC, 10);
    w.putSigned(e.Crs, 16);
    w.putSigned(e.DeltaN, 16);
    w.putSigned(e.M0, 32);
    w.putSigned(e.Cuc, 16);
    w.putBits(e.e, 32);
    w.putSigned(e.Cus, 16);
    w.putBits(e.sqrtA, 32);
    w.putBits(e.toe, 16);
    w.putSigned(e.Cic, 16);
    w.putSigned(e.OMEGA0, 32);
    w.putSigned(e.Cis, 16);
    w.putSigned(e.i0, 32);
    w.putSigned(e.Crc, 16);
    w.putSigned(e.omega, 32);
    w.putSigned(e.OMEGADOT, 24);
    w.putSigned(e.TGD, 8);
    w.putBits(e.health, 6);
    w.putBits(e.l2PData, 1);
    w.putBits(e.fitInterval, 1);
    return w.bytes;
}

// Signed values are sent as a sign bit and a magnitude, unlike the two's complement of type 1019.
// The whole message has 360 bits, or 45 bytes.
std::vector<uint8_t> encode1020(const GloEph& e)
{
    BitWriter w;
    w.putBits(1020, 12);
    w.putBits(e.satID, 6);
    w.putBits(e.channel, 5);
    w.putBits(e.almHealth, 1);
    w.putBits(e.almHealthAvail, 1);
    w.putBits(e.P1, 2);
    w.putBits(e.tkHours, 5);
    w.putBits(e.tkMinutes, 6);
    w.putBits(e.tkHalfMinute, 1);
    w.putBits(e.BnMsb, 1);
    w.putBits(e.P2, 1);
    w.putBits(e.tb, 7);
    w.putSignMag(e.vx, 24);
    // Sign-magnitude has a second zero, sign bit set and magnitude 0, which the integer x cannot
    // express; it takes the same 27 bits.
    if (e.negZeroX) {
        w.putBits(1, 1);
        w.putBits(0, 26);
    } else {
        w.putSignMag(e.x, 27);
    }
    w.putSignMag(e.ax, 5);
    w.putSignMag(e.vy, 24);
    w.putSignMag(e.y, 27);
    w.putSignMag(e.ay, 5);
    w.putSignMag(e.vz, 24);
    w.putSignMag(e.z, 27);
    w.putSignMag(e.az, 5);
    w.putBits(e.P3, 1);
    w.putSignMag(e.gamma, 11);
    w.putBits(e.P, 2);
    w.putBits(e.ln, 1);
    w.putSignMag(e.tau, 22);
    w.putSignMag(e.deltaTau, 5);
    w.putBits(e.E, 5);
    // P4, FT, NT, M, additional-data flag, NA, tau c, N4, tau GPS, ln, reserved
    for (int bits : {1, 4, 11, 2, 1, 11, 32, 5, 22, 1, 7})
        w.putBits(0, bits);
    return w.bytes;
}

std::vector<uint8_t> encodeBare(int type)
{
    BitWriter w;
    w.putBits(type, 12);
    return w.bytes;
}

// An empty message gives a frame without any payload, not even a type number.
std::string keepAliveFrame() { return frameRtcm3({}); }

GpsEph prn29Week1709(uint32_t toc16, int iode)
{
    GpsEph e;
    e.satID = 29;
    // The message has 10 bits for the week: 1709 is sent as 685, and the receiver has to restore
    // the missing 1024.
    e.week = 1709 % 1024;
    e.codesL2 = 1;
    e.IDOT = -709;
    // IODE has 8 bits and IODC 10, so the two agree on the wire only for an iode below 256.
    e.IODE = e.IODC = iode;
    // Both times are in wire units of 16 s, so 450 stands for 7200 s of the week.
    e.toc = e.toe = toc16;
    e.af1 = 37;
    e.af0 = 785620;
    e.Crs = -1473;
    e.DeltaN = 13591;
    e.M0 = -1609662149;
    e.Cuc = -1251;
    e.e = 15267840;
    e.Cus = 2453;
    // Exceeds the largest signed 32-bit number, 2147483647, so it needs an unsigned field.
    e.sqrtA = 2702055822u;
    e.Cic = -9;
    e.OMEGA0 = 1057156378;
    e.Cis = 28;
    e.i0 = 658911211;
    e.Crc = 9294;
    e.omega = -730419884;
    e.OMEGADOT = -23424;
    e.TGD = -20;
    return e;
}

} // namespace rtcm3enc
