/*
 * Cuts RTCM 3 frames out of the byte buffer in a caller-owned Rtcm3ParserState and decodes GPS and
 * GLONASS observations, station position, antenna descriptor and ephemerides into that same state.
 * A call of RTCM3Parser handles at most one frame: GetMessage brings it to the front of the
 * buffer, then a decoder chosen by message number reads the payload in wire order. Observation
 * messages of one instant merge in pendingEpoch, which moves to epoch when a message ends the set
 * or brings another time. The running week and second tie this together: observations need a
 * nonzero week to start from and then advance it, and the ephemeris decoders date their records by
 * it.
 */
#include "RTCM3/rtcm3parser.h"

#include "decoders/orvbitreader.h"

#include "core/gpstime.h"
#include "core/orvconst.h"

#include <cmath>
#include <cstring>

namespace
{

// ---------------------------------------------------------------------------
// CRC-24Q, one table lookup per byte.

// CRC-24Q, four bytes per step (slicing by four). The register holds the CRC in
// its upper 24 bits, which turns the 24-bit CRC into an MSB-first 32-bit one.
struct Crc24Table {
    uint32_t t[4][256];
    constexpr Crc24Table() : t()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            // The polynomial 0x864CFB sits eight bits up, like the register, so the low eight bits
            // of every entry stay zero.
            for (int b = 0; b < 8; ++b)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x864CFB00u : c << 1;
            t[0][i] = c;
        }
        // t[k][i] is the register after byte i followed by k zero bytes. CRC24 relies on this to
        // look up four bytes independently and XOR the results.
        for (int k = 1; k < 4; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};
constexpr Crc24Table crc24Table;

// ---------------------------------------------------------------------------
// Field widths (bits) in wire order, RTCM 10403.x.

namespace hdr
{
// RTCM3Parser has read these 12 bits before a decoder starts, so length checks against a
// whole-message size add them back to bitsLeft().
constexpr int msgType = 12;
}

namespace gpsObs
{ // 1001-1004
constexpr int staID = 12, epochTime = 30, sync = 1, numSats = 5, smoothing = 1, interval = 3;
constexpr int header = hdr::msgType + staID + epochTime + sync + numSats + smoothing + interval;
static_assert(header == 64, "GPS observation header is 64 bits");
constexpr int satID = 6, l1Code = 1, l1Range = 24, l1PhaseMinusRange = 20, l1Lock = 7;
constexpr int l1Ambiguity = 8, l1Cnr = 8;
constexpr int l1Part = satID + l1Code + l1Range + l1PhaseMinusRange + l1Lock;
static_assert(l1Part == 58, "1001 satellite block is 58 bits");
} // namespace gpsObs

namespace gloObs
{ // 1009-1012
constexpr int staID = 12, epochTime = 27, sync = 1, numSats = 5, smoothing = 1, interval = 3;
constexpr int header = hdr::msgType + staID + epochTime + sync + numSats + smoothing + interval;
static_assert(header == 61, "GLONASS observation header is 61 bits");
constexpr int satID = 6, l1Code = 1, channel = 5, l1Range = 25, l1PhaseMinusRange = 20, l1Lock = 7;
constexpr int l1Ambiguity = 7, l1Cnr = 8;
constexpr int l1Part = satID + l1Code + channel + l1Range + l1PhaseMinusRange + l1Lock;
static_assert(l1Part == 64, "1009 satellite block is 64 bits");
} // namespace gloObs

namespace l2Obs
{ // L2 fields shared by 1003/1004 and 1011/1012
constexpr int code = 2, rangeDiff = 14, phaseMinusRange = 20, lock = 7, cnr = 8;
constexpr int part = code + rangeDiff + phaseMinusRange + lock;
static_assert(part == 43, "L2 block is 43 bits");
} // namespace l2Obs

namespace arp1005
{
constexpr int staID = 12, itrf = 6, sysFlags = 3, refStation = 1, arpX = 38, oscillator = 1, reserved = 1,
              arpY = 38, quarterCycle = 2, arpZ = 38;
constexpr int bits = hdr::msgType + staID + itrf + sysFlags + refStation + arpX + oscillator + reserved +
                     arpY + quarterCycle + arpZ;
static_assert(bits == 152, "1005 is 19 bytes");
constexpr int antHeight = 16; // 1006 only
static_assert(bits + antHeight == 168, "1006 is 21 bytes");
} // namespace arp1005

namespace antDesc1007
{
constexpr int staID = 12, length = 8, character = 8;
constexpr int minBits = hdr::msgType + staID + length;
} // namespace antDesc1007

namespace eph1019
{
constexpr int satID = 6, week = 10, ura = 4, codesL2 = 2, IDOT = 14, IODE = 8, toc = 16, af2 = 8, af1 = 16,
              af0 = 22, IODC = 10, Crs = 16, DeltaN = 16, M0 = 32, Cuc = 16, e = 32, Cus = 16, sqrtA = 32,
              toe = 16, Cic = 16, OMEGA0 = 32, Cis = 16, i0 = 32, Crc = 16, omega = 32, OMEGADOT = 24,
              TGD = 8, health = 6, l2PData = 1, fitInterval = 1;
constexpr int bits = hdr::msgType + satID + week + ura + codesL2 + IDOT + IODE + toc + af2 + af1 + af0 +
                     IODC + Crs + DeltaN + M0 + Cuc + e + Cus + sqrtA + toe + Cic + OMEGA0 + Cis + i0 + Crc +
                     omega + OMEGADOT + TGD + health + l2PData + fitInterval;
static_assert(bits == 488, "1019 is 61 bytes");
} // namespace eph1019

namespace eph1020
{
constexpr int satID = 6, channel = 5, almHealth = 1, almHealthAvail = 1, P1 = 2, tkHours = 5, tkMinutes = 6,
              tkHalfMinute = 1, BnMsb = 1, P2 = 1, tb = 7, vel = 24, pos = 27, acc = 5, P3 = 1, gamma = 11,
              P = 2, ln = 1, tau = 22, deltaTau = 5, E = 5, P4 = 1, FT = 4, NT = 11, M = 2, addAvail = 1,
              NA = 11, tauC = 32, N4 = 5, tauGPS = 22, ln5 = 1, reserved = 7;
constexpr int bits = hdr::msgType + satID + channel + almHealth + almHealthAvail + P1 + tkHours + tkMinutes +
                     tkHalfMinute + BnMsb + P2 + tb + 3 * (vel + pos + acc) + P3 + gamma + P + ln + tau +
                     deltaTau + E + P4 + FT + NT + M + addAvail + NA + tauC + N4 + tauGPS + ln5 + reserved;
static_assert(bits == 360, "1020 is 45 bytes");
} // namespace eph1020

// ---------------------------------------------------------------------------
// Scales and constants.

constexpr double c_mps = t_CST::c;
constexpr double lightMs_m = c_mps / 1000.0;     // m, pseudorange modulus of GPS (one light-ms)
constexpr double lightMsGlo_m = 2.0 * lightMs_m; // m, pseudorange modulus of GLONASS (two light-ms)
static_assert(lightMs_m == 299792.458 && lightMsGlo_m == 599584.916, "light-millisecond moduli");
constexpr double rangeUnit_m = 0.02;   // m, pseudorange and L2-L1 difference resolution
constexpr double phaseUnit_m = 0.0005; // m, phaserange - pseudorange resolution
constexpr double cnrUnit_dBHz = 0.25;  // dB-Hz
// GLONASS FDMA carriers: base plus channel number times step, Hz, as the ICD gives them.
constexpr double gloL1Base_Hz = 1.602e9, gloL1Step_Hz = 562500.0;
constexpr double gloL2Base_Hz = 1.246e9, gloL2Step_Hz = 437500.0;
constexpr int64_t invalidPhase = -524288; // 0x80000 in a 20-bit field
constexpr int64_t invalidL2Diff = -8192;  // 0x2000 in a 14-bit field
constexpr uint64_t msPerWeek = uint64_t(t_CST::secPerWeek) * 1000,
                   msPerDay = uint64_t(t_CST::secPerDay) * 1000;
constexpr int halfWeek_s = t_CST::secPerWeek / 2;

// Semicircles to radians as fixed literals (pi * 2^-43, pi * 2^-31); exact on purpose.
constexpr double semi43_rad = 3.571577341960847e-13;
constexpr double semi31_rad = 1.462918079267163e-9;

inline double p2(int e) { return std::ldexp(1.0, e); }

// ---------------------------------------------------------------------------
// Epoch record helpers. Only the first numSats entries are meaningful, so
// clearing and moving touch just those.

void clearEpoch(Rtcm3Epoch& ep)
{
    // Week 0 marks an epoch as empty; decodeObservations and RTCM3FlushPending test for it. The
    // satellite rows keep their old contents, which is why satIndex zeroes a row when it hands it
    // out.
    ep.week = 0;
    ep.numSats = 0;
    ep.timeOfWeekMs = 0.0;
    ep.satsDropped = 0;
}

// Overwrites whatever the target held and leaves the source empty. An epoch handed out in
// st->epoch therefore has to be used before a later parser or flush call completes the next one.
// Rows of the target from n on keep stale data.
void moveEpoch(Rtcm3Epoch& to, Rtcm3Epoch& from)
{
    const int n = from.numSats;
    to.week = from.week;
    to.numSats = n;
    to.timeOfWeekMs = from.timeOfWeekMs;
    to.satsDropped = from.satsDropped;
    std::memcpy(to.meas, from.meas, sizeof(from.meas[0]) * n);
    std::memcpy(to.dataFlags, from.dataFlags, sizeof(int32_t) * n);
    std::memcpy(to.satNumbers, from.satNumbers, sizeof(int32_t) * n);
    std::memcpy(to.channel, from.channel, sizeof(int32_t) * n);
    std::memcpy(to.snrL1, from.snrL1, sizeof(int32_t) * n);
    std::memcpy(to.snrL2, from.snrL2, sizeof(int32_t) * n);
    std::memcpy(to.lockL1, from.lockL1, sizeof(int32_t) * n);
    std::memcpy(to.lockL2, from.lockL2, sizeof(int32_t) * n);
    clearEpoch(from);
}

// Index of the satellite in the epoch, appended (zeroed) when absent; -1 when full.
int satIndex(Rtcm3Epoch& ep, int satNumber)
{
    // Searching first lets several messages of one instant fill the same row, for example a
    // satellite sent in both 1002 and 1004.
    for (int i = 0; i < ep.numSats; ++i)
        if (ep.satNumbers[i] == satNumber)
            return i;
    // The count goes up for each refused request, so a satellite refused in two messages of the
    // epoch adds two.
    if (ep.numSats >= RTCM3_MAXSATS) {
        ++ep.satsDropped;
        return -1;
    }
    const int i = ep.numSats++;
    static const double zeroRow[RTCM3_NUMSLOTS] = {};
    std::memcpy(ep.meas[i], zeroRow, sizeof(zeroRow));
    ep.dataFlags[i] = 0;
    ep.satNumbers[i] = satNumber;
    ep.channel[i] = 0;
    ep.snrL1[i] = ep.snrL2[i] = 0;
    ep.lockL1[i] = ep.lockL2[i] = 0;
    return i;
}

// Value and flag are written together. A reader must test the flag, because a slot that was not
// received also reads 0.0.
inline void store(Rtcm3Epoch& ep, int i, int slot, double value)
{
    ep.meas[i][slot] = value;
    ep.dataFlags[i] |= 1 << slot;
}

// Signal-strength indicator from a raw carrier-to-noise field (0.25 dB-Hz units).
inline int snrIndicator(uint64_t cnr)
{
    // One step is 16 raw units, or 4 dB-Hz: raw 100 (25 dB-Hz) gives 6, and raw 144 (36 dB-Hz) or
    // more gives 9. Callers skip a raw value of 0, so an indicator of 0 in the epoch means that no
    // signal strength was sent.
    int v = int(cnr / 16);
    return v < 1 ? 1 : (v > 9 ? 9 : v);
}

// ---------------------------------------------------------------------------
// GLONASS time of day (UTC + 3 h) to GPS week and second, against the running
// time, exactly as updatetime resolves it. updatetime searches the calendar from
// 1980 on every call; the Moscow midnight it finds stays the same while the
// reference stays in one Moscow day and one UTC day (GPS - UTC only changes at
// UTC midnight), so it is learnt once and reused there.

// 64 bits: day counts since 1980 times seconds would overflow an int.
constexpr int64_t secPerWeek = t_CST::secPerWeek, secPerDay = t_CST::secPerDay,
                  moscowOffset_s = t_CST::glonassMinusUtc_s;

void resolveGlonassTime(Rtcm3ParserState* st, int tod_ms, int& week, int& sow)
{
    const int64_t ref = int64_t(st->week) * secPerWeek + st->secondOfWeek;
    // The cached midnight serves only while the running time lies in its Moscow day and at least 5
    // s away from both ends of its UTC day. Outside that window GPS - UTC may have changed, so the
    // full search below runs again.
    if (st->gloDaySet) {
        const int64_t t = ref - st->gloDayStart; // reference's Moscow time of day (UTC based)
        const int64_t utcSec = ref - st->gloLeap - st->gloUtcDay * secPerDay;
        if (t >= 0 && t < secPerDay && utcSec >= 5 && utcSec < secPerDay - 5) {
            // Near midnight the message and the running time can fall on different days. With the
            // running time at 86390 s of the Moscow day and tod_ms = 1000, the plain sum would lie
            // almost a day back; adding 86400 s puts the epoch 11 s ahead. The second branch does
            // the reverse for a late message just after midnight.
            int64_t gps = st->gloDayStart + tod_ms / 1000;
            if (tod_ms <= 299999 && t > 82800)
                gps += secPerDay;
            else if (t <= 299 && tod_ms > 82800000)
                gps -= secPerDay;
            week = int(gps / secPerWeek);
            sow = int(gps % secPerWeek);
            return;
        }
    }
    week = st->week;
    sow = st->secondOfWeek;
    updatetime(&week, &sow, tod_ms, 0);
    // Taking the time of day off the resolved epoch gives the GPS time of the Moscow midnight it
    // counts from.
    const int64_t dayStart = int64_t(week) * secPerWeek + sow - tod_ms / 1000;
    const int64_t t = ref - dayStart;
    // Cleared before the tests, so that a result failing them leaves no old midnight in use and
    // the next call searches again.
    st->gloDaySet = 0;
    if (week > 0 && t >= 0 && t < secPerDay) { // no day correction: dayStart is the midnight
        // Adding the Moscow offset moves the midnight to a UTC day boundary, and what remains of
        // the GPS day is GPS - UTC. With an offset of 10800 s and GPS 18 s ahead, the midnight
        // falls at second 75618 of a GPS day; 75618 + 10800 = 86418 leaves 18.
        const int64_t leap = ((dayStart + moscowOffset_s) % secPerDay + secPerDay) % secPerDay;
        if (leap < 3600) {
            st->gloDaySet = 1;
            st->gloDayStart = dayStart;
            st->gloLeap = int32_t(leap);
            st->gloUtcDay = (ref - leap) / secPerDay;
        }
    }
}

// ---------------------------------------------------------------------------
// Observation messages 1001-1004 and 1009-1012: one routine, the variant
// decides which field groups follow the L1 block.

int decodeObservations(Rtcm3ParserState* st, orvBitReader& r, int type)
{
    const bool glonass = type >= 1009;
    const bool withAmbiguity = (type % 2) == 0; // 1002, 1004, 1010, 1012
    const bool withL2 = type == 1003 || type == 1004 || type == 1011 || type == 1012;

    // Week 0 means that the time is unknown. No decoder here leads out of that state, so
    // observations are passed over until the week is set from outside.
    if (st->week == 0) // no time to resolve the epoch against
        return RTCM3_NOTHING;

    uint64_t epochTime_ms;
    int numSats, sync, satBits, station;
    if (!glonass) {
        station = int(r.u(gpsObs::staID));
        epochTime_ms = r.u(gpsObs::epochTime);
        sync = int(r.u(gpsObs::sync));
        numSats = int(r.u(gpsObs::numSats));
        r.skip(gpsObs::smoothing + gpsObs::interval);
        satBits = gpsObs::l1Part + (withAmbiguity ? gpsObs::l1Ambiguity + gpsObs::l1Cnr : 0);
    } else {
        station = int(r.u(gloObs::staID));
        epochTime_ms = r.u(gloObs::epochTime);
        sync = int(r.u(gloObs::sync));
        numSats = int(r.u(gloObs::numSats));
        r.skip(gloObs::smoothing + gloObs::interval);
        satBits = gloObs::l1Part + (withAmbiguity ? gloObs::l1Ambiguity + gloObs::l1Cnr : 0);
    }
    // A 1004 block comes to 58 + 16 + 43 + 8 = 125 bits and a 1012 block to 64 + 15 + 43 + 8 =
    // 130. Messages 1003 and 1011 have neither the ambiguity nor the carrier-to-noise fields.
    if (withL2)
        satBits += l2Obs::part + (withAmbiguity ? l2Obs::cnr : 0);
    // Check everything before touching the state: a short or nonsensical
    // message leaves the running time and the pending epoch as they were.
    if (!r.ok() || r.bitsLeft() < int64_t(numSats) * satBits)
        return RTCM3_MESSAGE_TOO_SHORT;
    // Both fields can hold more than their period: 30 bits reach 1073741823 ms where a week has
    // 604800000, and 27 bits reach 134217727 ms where a day has 86400000.
    if (epochTime_ms >= (glonass ? msPerDay : msPerWeek))
        return RTCM3_MESSAGE_INVALID;

    double epoch_ms;
    if (!glonass) {
        const int t_s = int(epochTime_ms / 1000);
        // Week of the epoch: the one that puts it nearest the running time.
        const int d = t_s - st->secondOfWeek;
        if (d < -halfWeek_s)
            ++st->week;
        else if (d > halfWeek_s && st->week > 1)
            --st->week;
        st->secondOfWeek = t_s;
        epoch_ms = double(epochTime_ms);
    } else {
        int week, sow;
        resolveGlonassTime(st, int(epochTime_ms), week, sow);
        if (week <= 0)
            return RTCM3_MESSAGE_INVALID;
        st->week = week;
        st->secondOfWeek = sow;
        // The epoch is now in GPS time of week like that of a GPS message, with the milliseconds
        // put back that the whole second lost. This is what lets GPS and GLONASS messages of one
        // instant share a pending epoch.
        epoch_ms = double(sow) * 1000.0 + double(epochTime_ms % 1000);
    }
    st->timeSet = 1;

    Rtcm3Epoch& pe = st->pendingEpoch;
    bool closed = false;
    // Both times are whole milliseconds, held exactly in a double, so != is reliable here. A
    // change of time closes the pending epoch even when the message that should have ended it
    // never arrived.
    if (pe.week != 0 && (pe.timeOfWeekMs != epoch_ms || pe.week != st->week)) {
        moveEpoch(st->epoch, pe);
        st->pendingAmbiguities = 0;
        closed = true;
    }
    pe.timeOfWeekMs = epoch_ms;
    pe.week = st->week;

    // Each message replaces its system's lock-time tables: all entries become 0,
    // those of the satellites in it are written as they come.
    const int sys = glonass ? 1 : 0;
    // After a change of reference station the phases no longer continue the old ones, so all 64
    // satellite bits are set and each satellite reports lock time 0 once. If GPS goes from station
    // 5 to 7 and GLONASS then does the same, the stored pair 5, 7 matches and the change counts
    // once.
    if (st->refStationSet[sys] && st->refStation[sys] != station) {
        st->lockLossPending[sys] = ~uint64_t(0);
        // The other system's messages making the same change are the same change.
        if (st->stationChanges == 0 || st->oldStation != st->refStation[sys] || st->newStation != station)
            ++st->stationChanges;
        st->oldStation = st->refStation[sys];
        st->newStation = station;
    }
    st->refStation[sys] = station;
    st->refStationSet[sys] = 1;
    int32_t* const lockTable1 = st->lockL1[sys];
    int32_t* const lockTable2 = st->lockL2[sys];
    // The size has to come from the state's array: sizeof(lockTable1) would be that of a pointer.
    std::memset(lockTable1, 0, sizeof(st->lockL1[sys]));
    std::memset(lockTable2, 0, sizeof(st->lockL2[sys]));
    int ambiguities = 0;
    const double modulus_m = glonass ? lightMsGlo_m : lightMs_m;

    for (int n = 0; n < numSats; ++n) {
        int satID, channel = 0;
        uint64_t l1Code, range;
        int64_t phaseDiff;
        int lock1;
        double lambda1 = t_CST::lambda1, lambda2 = t_CST::lambda2;
        int satNumber = -1; // -1: decoded but not kept
        if (!glonass) {
            satID = int(r.u(gpsObs::satID));
            l1Code = r.u(gpsObs::l1Code);
            range = r.u(gpsObs::l1Range);
            phaseDiff = r.s(gpsObs::l1PhaseMinusRange);
            lock1 = int(r.u(gpsObs::l1Lock));
            // IDs 1..32 are GPS, 40..63 SBAS 120..143; 0 and 33..39 belong to nobody.
            if (satID >= 1 && satID <= 32)
                satNumber = satID;
            else if (satID >= 40)
                satNumber = satID + 80;
        } else {
            satID = int(r.u(gloObs::satID));
            l1Code = r.u(gloObs::l1Code);
            // The field is sent with an offset of 7, so raw 0 is channel -7 and raw 7 is channel
            // 0.
            channel = int(r.u(gloObs::channel)) - 7;
            range = r.u(gloObs::l1Range);
            phaseDiff = r.s(gloObs::l1PhaseMinusRange);
            lock1 = int(r.u(gloObs::l1Lock));
            // GLONASS satellites transmit on separate frequencies, so the wavelengths are worked
            // out per satellite. Channel 1 gives 1602.5625 MHz and about 0.18707 m on L1.
            lambda1 = c_mps / (gloL1Base_Hz + channel * gloL1Step_Hz);
            lambda2 = c_mps / (gloL2Base_Hz + channel * gloL2Step_Hz);
            // Slots 1..24 become 38..61, clear of the GPS numbers 1..32 and the SBAS numbers
            // 120..143 in the same epoch.
            if (satID >= 1 && satID <= 24)
                satNumber = satID + 37;
        }
        // The 6-bit ID can be 0..63, so the table needs 64 entries. The lock time is recorded even
        // for a satellite that is not kept below.
        lockTable1[satID] = lock1;

        uint64_t ambiguity = 0, cnr1 = 0;
        if (withAmbiguity) {
            ambiguity = r.u(glonass ? gloObs::l1Ambiguity : gpsObs::l1Ambiguity);
            cnr1 = r.u(glonass ? gloObs::l1Cnr : gpsObs::l1Cnr);
        }
        int l2Code = 0, lock2 = 0;
        int64_t l2Diff = invalidL2Diff, l2PhaseDiff = invalidPhase;
        uint64_t cnr2 = 0;
        if (withL2) {
            l2Code = int(r.u(l2Obs::code));
            l2Diff = r.s(l2Obs::rangeDiff);
            l2PhaseDiff = r.s(l2Obs::phaseMinusRange);
            lock2 = int(r.u(l2Obs::lock));
            lockTable2[satID] = lock2;
            if (withAmbiguity)
                cnr2 = r.u(l2Obs::cnr);
        }

        // This comes after every field of the block has been read. A satellite that is not kept
        // must still use up its bits, or the next block would be read from the wrong place.
        const int i = satNumber < 0 ? -1 : satIndex(pe, satNumber);
        if (i < 0)
            continue;
        pe.channel[i] = channel;
        const uint64_t satBit = uint64_t(1) << satID;
        // Only the epoch row gets the forced zeros; the lock tables keep the values as sent. The
        // bit is cleared here, so the mark waits for a satellite that is absent now and reaches it
        // when it is next kept.
        if (st->lockLossPending[sys] & satBit) {
            st->lockLossPending[sys] &= ~satBit;
            lock1 = lock2 = 0;
        }

        // The ambiguity counts whole moduli. For GPS, 70 with a raw range of 1000000 gives 70 *
        // 299792.458 + 20000 = 21005472.06 m. Messages without the field leave it 0, so their
        // pseudorange is known only modulo one light-ms, or two for GLONASS.
        const double amb_m = double(ambiguity) * modulus_m;
        if (ambiguity != 0)
            ++ambiguities;
        const double code1_m = double(range) * rangeUnit_m + amb_m;
        const int codeSlot = l1Code ? RTCM3_SLOT_P1 : RTCM3_SLOT_C1;
        const int phaseSlot = l1Code ? RTCM3_SLOT_L1P : RTCM3_SLOT_L1C;
        const int cnrSlot = l1Code ? RTCM3_SLOT_S1P : RTCM3_SLOT_S1C;
        // An invalid phase drops only the phase: the pseudorange stays good.
        store(pe, i, codeSlot, code1_m);
        if (phaseDiff != invalidPhase)
            store(pe, i, phaseSlot, (code1_m + double(phaseDiff) * phaseUnit_m) / lambda1);
        pe.lockL1[i] = lock1;
        if (cnr1 != 0) {
            store(pe, i, cnrSlot, double(cnr1) * cnrUnit_dBHz);
            pe.snrL1[i] = snrIndicator(cnr1);
        }
        // Both L2 differences refer to the L1 pseudorange, not to the L2 one, so an invalid L2
        // range does not take the L2 phase with it.
        if (withL2) {
            const int code2Slot = l2Code ? RTCM3_SLOT_P2 : RTCM3_SLOT_C2;
            const int phase2Slot = l2Code ? RTCM3_SLOT_L2P : RTCM3_SLOT_L2C;
            const int cnr2Slot = l2Code ? RTCM3_SLOT_S2P : RTCM3_SLOT_S2C;
            if (l2Diff != invalidL2Diff)
                store(pe, i, code2Slot, code1_m + double(l2Diff) * rangeUnit_m);
            if (l2PhaseDiff != invalidPhase)
                store(pe, i, phase2Slot, (code1_m + double(l2PhaseDiff) * phaseUnit_m) / lambda2);
            pe.lockL2[i] = lock2;
            if (cnr2 != 0) {
                store(pe, i, cnr2Slot, double(cnr2) * cnrUnit_dBHz);
                pe.snrL2[i] = snrIndicator(cnr2);
            }
        }
    }

    // One call can hand out only one epoch. If the change of time above has already filled
    // st->epoch, this message stays pending even with sync 0, because moving it now would
    // overwrite the epoch just closed.
    if (sync == 0 && !closed) {
        moveEpoch(st->epoch, pe);
        st->pendingAmbiguities = 0;
    } else {
        st->pendingAmbiguities += ambiguities;
    }
    if (sync == 0 || closed)
        return ambiguities ? RTCM3_EPOCH : RTCM3_EPOCH_MODULO;
    return type;
}

int decodeArp(Rtcm3ParserState* st, orvBitReader& r, int type)
{
    using namespace arp1005;
    if (r.bitsLeft() + hdr::msgType < bits + (type == 1006 ? antHeight : 0))
        return RTCM3_MESSAGE_TOO_SHORT;
    r.skip(staID + itrf + sysFlags + refStation);
    // The coordinates stay in the raw unit of the message, 0.0001 m, as does the antenna height; a
    // user of the state has to scale them.
    st->arpX = double(r.s(arpX));
    r.skip(oscillator + reserved);
    st->arpY = double(r.s(arpY));
    r.skip(quarterCycle);
    st->arpZ = double(r.s(arpZ));
    // Message 1005 carries no height, so the value of an earlier 1006 stays in place.
    if (type == 1006)
        st->antHeight = double(r.u(antHeight));
    return type;
}

int decodeAntennaDescriptor(Rtcm3ParserState* st, orvBitReader& r, int type)
{
    using namespace antDesc1007;
    if (r.bitsLeft() + hdr::msgType < minBits)
        return RTCM3_MESSAGE_TOO_SHORT;
    r.skip(staID);
    // The length is an 8-bit count, so antDescriptor needs room for 255 characters and the
    // terminator. A payload that ends early yields a shorter text, not an error. Of a 1033 only
    // this first descriptor is read.
    int n = int(r.u(length));
    if (int64_t(n) * character > r.bitsLeft()) // clamp to the payload
        n = int(r.bitsLeft() / character);
    for (int k = 0; k < n; ++k)
        st->antDescriptor[k] = char(r.u(character));
    st->antDescriptor[n] = '\0';
    return type;
}

int decodeGpsEphemeris(Rtcm3ParserState* st, orvBitReader& r)
{
    using namespace eph1019;
    if (r.bitsLeft() + hdr::msgType < bits)
        return RTCM3_MESSAGE_TOO_SHORT;
    gpsephemeris& eph = st->lastGpsEph;
    // Done after the length check, so a short message leaves the last ephemeris intact. The flags
    // are only ever ORed in and would otherwise carry over from the previous satellite.
    std::memset(&eph, 0, sizeof(eph));
    eph.PRN = int(r.u(satID));
    // SBAS satellites come as 40 and up: 40 becomes PRN 120, the same numbering as in the
    // observations.
    if (eph.PRN > 39)
        eph.PRN += 80;
    const int week10 = int(r.u(week));
    eph.GPSweek = nearestFullWeek(week10);
    eph.URAindex = int(r.u(ura));
    const int codes = int(r.u(codesL2));
    if (codes & 1)
        eph.flags |= GPSEPHF_L2PCODE;
    if (codes & 2)
        eph.flags |= GPSEPHF_L2CACODE;
    // The angles and their rates are sent in semicircles and need the factor with pi. The harmonic
    // terms Cuc, Cus, Cic and Cis are already in radians and take a plain power of two.
    eph.IDOT = double(r.s(IDOT)) * semi43_rad;
    eph.IODE = int(r.u(IODE));
    eph.TOC = int(r.u(toc)) * 16;
    eph.af2 = double(r.s(af2)) * p2(-55);
    eph.af1 = double(r.s(af1)) * p2(-43);
    eph.af0 = double(r.s(af0)) * p2(-31);
    eph.IODC = int(r.u(IODC));
    eph.Crs = double(r.s(Crs)) * p2(-5);
    eph.DeltaN = double(r.s(DeltaN)) * semi43_rad;
    eph.M0 = double(r.s(M0)) * semi31_rad;
    eph.Cuc = double(r.s(Cuc)) * p2(-29);
    eph.e = double(r.u(e)) * p2(-33);
    eph.Cus = double(r.s(Cus)) * p2(-29);
    eph.sqrtA = double(r.u(sqrtA)) * p2(-19);
    eph.TOE = int(r.u(toe)) * 16;
    eph.Cic = double(r.s(Cic)) * p2(-29);
    eph.OMEGA0 = double(r.s(OMEGA0)) * semi31_rad;
    eph.Cis = double(r.s(Cis)) * p2(-29);
    eph.i0 = double(r.s(i0)) * semi31_rad;
    eph.Crc = double(r.s(Crc)) * p2(-5);
    eph.omega = double(r.s(omega)) * semi31_rad;
    eph.OMEGADOT = double(r.s(OMEGADOT)) * semi43_rad;
    eph.TGD = double(r.s(TGD)) * p2(-31);
    eph.SVhealth = int(r.u(health));
    if (r.u(l2PData))
        eph.flags |= GPSEPHF_L2PCODEDATA;
    r.skip(fitInterval);
    // toe and toc take the week that puts them nearest the reception time:
    // the stream's running time once an observation has set it, else the clock.
    int refWeek;
    double refSow;
    currentGPSWeeks(refWeek, refSow);
    if (st->timeSet) {
        refWeek = st->week;
        refSow = st->secondOfWeek;
    }
    eph.GPSweek = ephemerisWeek(eph.GPSweek, eph.TOE, refWeek, refSow);
    return 1019;
}

int decodeGlonassEphemeris(Rtcm3ParserState* st, orvBitReader& r)
{
    using namespace eph1020;
    if (r.bitsLeft() + hdr::msgType < bits)
        return RTCM3_MESSAGE_TOO_SHORT;
    glonassephemeris& eph = st->lastGloEph;
    std::memset(&eph, 0, sizeof(eph));
    eph.flags = GLOEPHF_PAVAILABLE;
    eph.slotNumber = int(r.u(satID));
    eph.frequencyNumber = int(r.u(channel)) - 7;
    if (r.u(almHealth))
        eph.flags |= GLOEPHF_ALMANACHEALTHY;
    if (r.u(almHealthAvail))
        eph.flags |= GLOEPHF_ALMANACHEALTHOK;
    const int p1 = int(r.u(P1));
    if (p1 & 1)
        eph.flags |= GLOEPHF_P10TRUE;
    if (p1 & 2)
        eph.flags |= GLOEPHF_P11TRUE;
    // Example: 5 h, 30 min and the half-minute bit give 18000 + 1800 + 30 = 19830 s.
    eph.tk = int(r.u(tkHours)) * 3600;
    eph.tk += int(r.u(tkMinutes)) * 60;
    eph.tk += int(r.u(tkHalfMinute)) * 30;
    if (r.u(BnMsb))
        eph.flags |= GLOEPHF_UNHEALTHY;
    if (r.u(P2))
        eph.flags |= GLOEPHF_P2TRUE;
    // tb counts quarter hours of the day: 45 gives 40500 s.
    eph.tb = int(r.u(tb)) * 900;
    // Per axis the message sends velocity, position, acceleration.
    eph.vx = r.sm(vel) * p2(-20);
    // These GLONASS fields are sent as sign and magnitude, hence sm() where the GPS decoder uses
    // s(). Units are km, km/s and km/s^2, so one position step of 2^-11 km is about 0.49 m.
    eph.x = r.sm(pos) * p2(-11);
    eph.ax = r.sm(acc) * p2(-30);
    eph.vy = r.sm(vel) * p2(-20);
    eph.y = r.sm(pos) * p2(-11);
    eph.ay = r.sm(acc) * p2(-30);
    eph.vz = r.sm(vel) * p2(-20);
    eph.z = r.sm(pos) * p2(-11);
    eph.az = r.sm(acc) * p2(-30);
    if (r.u(P3))
        eph.flags |= GLOEPHF_P3TRUE;
    eph.gamma = r.sm(gamma) * p2(-40);
    r.skip(P + ln);
    eph.tau = r.sm(tau) * p2(-30);
    r.skip(deltaTau);
    eph.E = int(r.u(E));
    // tk and tb count only within a day. Week and TOW record the time of reception, which is
    // needed to tell which day they belong to.
    if (st->timeSet) {
        eph.GPSweek = st->week;
        eph.TOW = st->secondOfWeek;
    } else {
        // No observation has given the stream's time yet: stamp with the clock.
        int week;
        double sow;
        currentGPSWeeks(week, sow);
        eph.GPSweek = week;
        eph.TOW = int(sow);
    }
    return 1020;
}

} // namespace

int CRC24(long size, const unsigned char* buf)
{
    const auto& t = crc24Table.t;
    uint32_t c = 0; // CRC << 8
    for (; size >= 4; size -= 4, buf += 4) {
        // Each byte is looked up by the number of bytes that follow it in the group: the first has
        // three behind it and uses t[3], the last uses t[0]. Up to three leftover bytes go through
        // the plain table below.
        c ^= uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
        c = t[3][c >> 24] ^ t[2][(c >> 16) & 0xff] ^ t[1][(c >> 8) & 0xff] ^ t[0][c & 0xff];
    }
    for (; size > 0; --size)
        c = (c << 8) ^ t[0][(c >> 24) ^ *buf++];
    return int(c >> 8);
}

int GetMessage(Rtcm3ParserState* st)
{
    uint8_t* buf = st->buffer;
    // Defend the bound even against a caller that broke the protocol.
    if (st->bufferLength > RTCM3_BUFFERSIZE)
        st->bufferLength = RTCM3_BUFFERSIZE;
    if (st->bufferLength < 0)
        st->bufferLength = 0;
    const int len = st->bufferLength;
    // The frame returned last time is dropped only now, so its bytes stay readable at the front of
    // the buffer between two calls.
    int p = st->takenLength;
    if (p < 0 || p > len)
        p = len;
    st->takenLength = 0;
    st->bytesWanted = 0;
    bool found = false;

    while (len - p >= 3) {
        if (buf[p] != 0xD3) {
            const void* next = std::memchr(buf + p + 1, 0xD3, size_t(len - p - 1));
            p = next ? int(static_cast<const uint8_t*>(next) - buf) : len;
            continue;
        }
        // The 6 reserved bits after the preamble are not checked: the CRC decides.
        const int L = ((buf[p + 1] & 0x03) << 8) | buf[p + 2];
        st->payloadLength = L;
        // A frame is 3 header bytes, L payload bytes and 3 CRC bytes: L = 19 asks for 25, and the
        // largest, L = 1023, for 1029. The buffer must hold that many. A chance 0xD3 in other data
        // waits the same way until its CRC can be tested.
        if (len - p < L + 6) {
            st->bytesWanted = L + 6;
            break;
        }
        const int crc = (buf[p + L + 3] << 16) | (buf[p + L + 4] << 8) | buf[p + L + 5];
        if (CRC24(L + 3, buf + p) == crc) {
            // The next search starts after the whole frame, CRC included.
            st->takenLength = L + 6;
            found = true;
            break;
        }
        // Only the preamble byte is given up, not L + 6 bytes: the length may be garbage, and a
        // real frame may start inside the supposed one.
        ++p;
    }
    if (!found && st->bytesWanted == 0)
        st->bytesWanted = 3;
    // Everything before p is dropped, so the frame found, or the partial one to be completed,
    // starts at buf[0]. RTCM3Parser reads the payload from buffer + 3 on that ground. bufferLength
    // still includes the found frame.
    if (p > 0) {
        std::memmove(buf, buf + p, size_t(len - p));
        st->bufferLength = len - p;
    }
    return found ? 1 : 0;
}

int RTCM3Parser(Rtcm3ParserState* st)
{
    if (!GetMessage(st))
        return RTCM3_NOTHING;
    orvBitReader r(st->buffer + 3, st->payloadLength);
    const int type = int(r.u(hdr::msgType)); // 0 for a payload under 12 bits (keep-alive)
    st->messageType = type;
    switch (type) {
    case 0:
        // RTCM3_NOTHING does not prove that the buffer is used up. bytesWanted is 0 when a frame
        // was taken, as here, and nonzero when more bytes are needed.
        return RTCM3_NOTHING;
    case 1001:
    case 1002:
    case 1003:
    case 1004:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
        return decodeObservations(st, r, type);
    case 1005:
    case 1006:
        return decodeArp(st, r, type);
    case 1007:
    case 1008:
    case 1033:
        return decodeAntennaDescriptor(st, r, type);
    case 1019:
        return decodeGpsEphemeris(st, r);
    case 1020:
        return decodeGlonassEphemeris(st, r);
    default:
        return type;
    }
}

int RTCM3FlushPending(Rtcm3ParserState* st)
{
    Rtcm3Epoch& pe = st->pendingEpoch;
    // An epoch that was opened but kept no satellite is discarded, not reported.
    if (pe.week == 0 || pe.numSats == 0) {
        clearEpoch(pe);
        return RTCM3_NOTHING;
    }
    // Taken before the counter is reset. Unlike a single message's count, this one covers all
    // messages merged into the pending epoch.
    const int result = st->pendingAmbiguities ? RTCM3_EPOCH : RTCM3_EPOCH_MODULO;
    moveEpoch(st->epoch, pe);
    st->pendingAmbiguities = 0;
    return result;
}

void HandleHeader(Rtcm3ParserState* st)
{
    struct Column {
        int slot, slot2; // slot2 < 0: no second variant
    };
    static const Column columns[RTCM3_NUMCOLUMNS] = {{RTCM3_SLOT_C1, -1},
                                                     {RTCM3_SLOT_C2, -1},
                                                     {RTCM3_SLOT_P1, -1},
                                                     {RTCM3_SLOT_P2, -1},
                                                     {RTCM3_SLOT_L1C, RTCM3_SLOT_L1P},
                                                     {RTCM3_SLOT_L2C, RTCM3_SLOT_L2P},
                                                     {RTCM3_SLOT_D1C, RTCM3_SLOT_D1P},
                                                     {RTCM3_SLOT_D2C, RTCM3_SLOT_D2P},
                                                     {RTCM3_SLOT_S1C, RTCM3_SLOT_S1P},
                                                     {RTCM3_SLOT_S2C, RTCM3_SLOT_S2P}};
    for (int c = 0; c < RTCM3_NUMCOLUMNS; ++c) {
        st->columnSlot[c] = columns[c].slot;
        // The same bit that store() sets in dataFlags, so a column can be tested directly against
        // a satellite's flags.
        st->columnFlag[c] = 1 << columns[c].slot;
        // Without a second variant both entries are 0. Slot 0 is then only a filler: the flag 0
        // matches no bit, so the slot must not be read without testing the flag.
        st->columnSlot2[c] = columns[c].slot2 < 0 ? 0 : columns[c].slot2;
        st->columnFlag2[c] = columns[c].slot2 < 0 ? 0 : 1 << columns[c].slot2;
    }
    st->columnCount = RTCM3_NUMCOLUMNS;
}
