/*
 * Unpacks RTIGS records from big-endian, bit-packed bytes into numbers in metres, cycles, seconds
 * and radians. An observation record goes from Decode_RTIGS_Obs() through one 21-byte block per
 * satellite into CMeas_Array, which is cleared for each record. An ephemeris takes two steps:
 * Decode_RTIGS_Eph() stores its raw subframes in TNAV_Eph by PRN, and TNAV_To_BEPH() scales a
 * stored entry. The bit reader only moves forward, so fields must be read or skipped in wire
 * order, with the widths listed at the top.
 */
#include "decoders/cgps_transform.h"

#include "core/gpstime.h"
#include "core/orvconst.h"
#include "decoders/orvbitreader.h"

#include <cmath>
#include <cstring>

namespace
{

// Field widths in bits, in wire order. Record integers are big-endian,
// which is the bit reader's order too.
namespace header
{
constexpr int recordType = 16, stationNumber = 16, gpsTime = 32, recordLength = 16, spare = 8, count = 8;
static_assert(recordType + stationNumber + gpsTime + recordLength + spare + count == rtigsHeaderBytes * 8,
              "the record header is 12 bytes");
} // namespace header

// One satellite block of an observation record: PRN, phase-connectivity
// count, then CA, P2 and P1 blocks, each followed by its signal-to-noise byte.
namespace satBlock
{
constexpr int prn = 8, connectivity = 16, snr = 8;
} // namespace satBlock

namespace caFields
{
constexpr int valid = 1, flag = 1, p2Extended = 1, p1Extended = 1, range = 36;
constexpr int bits = valid + flag + p2Extended + p1Extended + range;
} // namespace caFields

namespace pFields
{
constexpr int codeSign = 1, code = 17, phaseSign = 1, phase = 21;
constexpr int bits = codeSign + code + phaseSign + phase;
} // namespace pFields

// 8 + 16 + 40 + 24 + 80 = 168 bits. The last signal byte, that of P1, counts here although the
// decoder stops before it; blocks are stepped by their fixed size.
static_assert(satBlock::prn + satBlock::connectivity + caFields::bits + 3 * satBlock::snr +
                      2 * pFields::bits ==
                  rtigsSatBlockBytes * 8,
              "a satellite block is 21 bytes");

// Words 3 to 10 of the navigation subframes 1 to 3, 24 data bits each.
constexpr int subframeBits = 24 * 8;

namespace sf1
{
constexpr int week = 10, codesOnL2 = 2, ura = 4, firstHealth = 1, health = 5, iodcHigh = 2, l2PData = 1,
              reserved = 87, TGD = 8, iodcLow = 8, toc = 16, af2 = 8, af1 = 16, af0 = 22;
// The 2 extra bits are the unread end of the block.
static_assert(week + codesOnL2 + ura + firstHealth + health + iodcHigh + l2PData + reserved + TGD + iodcLow +
                      toc + af2 + af1 + af0 + 2 ==
                  subframeBits,
              "subframe 1");
} // namespace sf1

namespace sf2
{
constexpr int IODE = 8, Crs = 16, DeltaN = 16, M0 = 32, Cuc = 16, e = 32, Cus = 16, sqrtA = 32, toe = 16;
static_assert(IODE + Crs + DeltaN + M0 + Cuc + e + Cus + sqrtA + toe + 8 == subframeBits, "subframe 2");
} // namespace sf2

namespace sf3
{
constexpr int Cic = 16, OMEGA0 = 32, Cis = 16, i0 = 32, Crc = 16, omega = 32, OMEGADOT = 24, IODE = 8,
              IDOT = 14;
static_assert(Cic + OMEGA0 + Cis + i0 + Crc + omega + OMEGADOT + IODE + IDOT + 2 == subframeBits,
              "subframe 3");
} // namespace sf3

constexpr double pi = 3.141592653589793;
const long secPerWeek = t_CST::secPerWeek;

// Scales of the subframe fields (IS-GPS-200).
constexpr double p2_5 = 0x1p-5, p2_19 = 0x1p-19, p2_29 = 0x1p-29, p2_31 = 0x1p-31, p2_33 = 0x1p-33,
                 p2_43 = 0x1p-43, p2_55 = 0x1p-55;
constexpr double timeUnit_s = 16.0; // toc, toe
// The message gives angles in semicircles, so pi is part of the scale.
constexpr double semi31_rad = pi * p2_31, semi43_rad = pi * p2_43;

// Scales of the measurement blocks.
constexpr double mmPerM = 1000.0;             // code counts are millimetres
// Equals the largest 21-bit count, 2097151, times 0.02 mm: extended magnitudes begin where plain
// ones end and reach 83.88604 m.
constexpr double rangeExtension_m = 41.94302; // added to an extended phase magnitude

// A phase magnitude count (units of 0.02 mm) in metres.
double phaseMetres(uint64_t count) { return double(count) * 2.0 / 100000.0; }

// L1/L2 wavelengths (m) and the factors 2/(gamma-1), (gamma+1)/(gamma-1)
// with gamma = (1575.42/1227.6)^2, as the format defines them.
const double lambdaL1 = 0.19029367279836487;
const double lambdaL2 = 0.24421021342456825;
const double factorL1 = 3.0914555603263203;
// One more than factorL1, since (gamma+1)/(gamma-1) = 1 + 2/(gamma-1).
const double factorL2 = 4.09145556032632;
const int subframeTransmission_s = 18; // three subframes

} // namespace

void SwitchBytes(char* data, int n)
{
    // The indexes meet in the middle: an odd n leaves the middle byte in place, and an n of 0 or 1
    // changes nothing.
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        char c = data[i];
        data[i] = data[j];
        data[j] = c;
    }
}

// Bits are gathered one by one, so a value may cross byte borders. From the byte 0xB4 (10110100),
// startBit 2 and nBits 3 give 110, that is 6.
unsigned long JPL_xtractLongVal(unsigned startBit, unsigned nBits, const char* data)
{
    unsigned long value = 0;
    for (unsigned b = startBit; b < startBit + nBits; ++b) {
        unsigned char byte = (unsigned char)data[b / 8];
        value = (value << 1) | ((byte >> (7 - b % 8)) & 1u);
    }
    return value;
}

unsigned short GetRTIGSHdrRecType(unsigned char* record)
{
    orvBitReader r(record, rtigsHeaderBytes);
    return (unsigned short)r.u(header::recordType);
}

unsigned short GetRTIGSHdrRecBytes(unsigned char* record)
{
    orvBitReader r(record, rtigsHeaderBytes);
    // Skips 64 bits to reach bytes 8 and 9. The reader is told of 12 bytes, so the caller must
    // have a whole header in memory.
    r.skip(header::recordType + header::stationNumber + header::gpsTime);
    return (unsigned short)r.u(header::recordLength);
}

CGPS_Transform::CGPS_Transform()
{
    std::memset(CMeas_Array, 0, sizeof(CMeas_Array));
    std::memset(TNAV_Eph, 0, sizeof(TNAV_Eph));
    InitEndianFlag();
}

void CGPS_Transform::InitEndianFlag()
{
    const uint16_t probe = 1;
    // On a little-endian host the low byte of the 16-bit 1 comes first.
    switchBytes = *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

void CGPS_Transform::readHeader(const unsigned char* record, rtigs_header& out)
{
    orvBitReader r(record, rtigsHeaderBytes);
    out.rec_id = (unsigned short)r.u(header::recordType);
    out.sta_id = (unsigned short)r.u(header::stationNumber);
    out.GPSTime = (unsigned int)r.u(header::gpsTime);
    out.num_bytes = (unsigned short)r.u(header::recordLength);
    out.IODS = (unsigned char)r.u(header::spare);
    out.num_obs = (unsigned char)r.u(header::count);
}

// Reads all 40 bits even when the range is marked invalid, so r stands at the signal byte either
// way; ca is then 0. A count of 22000123456 gives 22000123.456 m.
CGPS_Transform::caBlock CGPS_Transform::CA_Extract(orvBitReader& r)
{
    caBlock ca{};
    ca.caValid = r.u(caFields::valid) != 0;
    r.skip(caFields::flag);
    ca.p2Extended = r.u(caFields::p2Extended) != 0;
    ca.p1Extended = r.u(caFields::p1Extended) != 0;
    const double range_mm = double(r.u(caFields::range));
    if (ca.caValid)
        ca.ca = range_mm / mmPerM;
    return ca;
}

CGPS_Transform::pBlock CGPS_Transform::P1_P2_Block_Extract(orvBitReader& r, bool rangeExtended)
{
    pBlock p{};
    // Both values are a sign bit followed by a magnitude, not two's complement. The code
    // difference reaches 131.071 m either way.
    const bool codeNegative = r.u(pFields::codeSign) != 0;
    const double codeMag = double(r.u(pFields::code)) / mmPerM;
    p.codeDiff = codeNegative ? -codeMag : codeMag;
    const bool phaseNegative = r.u(pFields::phaseSign) != 0;
    double phaseMag = phaseMetres(r.u(pFields::phase));
    // Added before the sign, so the extension leads away from zero: count 500000 is 10 m, extended
    // 51.94302 m, and with the sign bit set -51.94302 m.
    if (rangeExtended)
        phaseMag += rangeExtension_m;
    p.phaseTerm = phaseNegative ? -phaseMag : phaseMag;
    return p;
}

// Returns false only for a PRN outside 1 to 32. The CA block has to be read first: its flags tell
// how to read both phases, and its range is the base of all other values.
bool CGPS_Transform::Decode_RTIGS_Soc_Obs(const unsigned char* block, unsigned int gpsTime, CMEAS& out) const
{
    orvBitReader r(block, rtigsSatBlockBytes);
    const short prn = short(r.u(satBlock::prn));
    if (prn == 0 || prn > 32)
        return false;
    r.skip(satBlock::connectivity);
    const caBlock ca = CA_Extract(r);
    out = CMEAS{};
    out.GPSTime = gpsTime;
    out.prn = prn;
    if (!ca.caValid)
        return true; // occupies its 21 bytes, but carries no pseudorange
    out.CA_Snr = double(r.u(satBlock::snr));
    const pBlock p2 = P1_P2_Block_Extract(r, ca.p2Extended);
    out.P2_Snr = double(r.u(satBlock::snr));
    const pBlock p1 = P1_P2_Block_Extract(r, ca.p1Extended);
    out.CA_Pseudorange = ca.ca;
    out.P2_Pseudorange = ca.ca + p2.codeDiff;
    out.P1_Pseudorange = ca.ca + p1.codeDiff;
    out.L2_Phase = (ca.ca - factorL2 * p2.codeDiff + p2.phaseTerm) / lambdaL2;
    out.L1_Phase = (ca.ca - factorL1 * p2.codeDiff + p1.phaseTerm) / lambdaL1;
    return true;
}

short CGPS_Transform::RTIGSO_Str_To_CMEAS(unsigned char* record, unsigned short length,
                                          const rtigs_obs& header)
{
    short count = 0;
    int pos = rtigsHeaderBytes;
    for (int i = 0; i < header.num_obs; ++i, pos += rtigsSatBlockBytes) {
        // Only whole blocks are decoded: 54 bytes with a count of 3 give two satellites.
        if (pos + rtigsSatBlockBytes > length)
            break;
        CMEAS meas;
        // An impossible PRN ends the record, but the satellites before it are kept.
        if (!Decode_RTIGS_Soc_Obs(record + pos, header.GPSTime, meas))
            break;
        // Satellites without a pseudorange are left out and the table stays gapless, so the result
        // can be smaller than num_obs.
        if (meas.CA_Pseudorange != 0.0)
            CMeas_Array[count++] = meas;
    }
    return count;
}

short CGPS_Transform::Decode_RTIGS_Obs(unsigned char* record, unsigned short length, rtigs_obs& header)
{
    // Cleared before the checks, so a refused record leaves no satellites of an earlier one
    // behind.
    std::memset(CMeas_Array, 0, sizeof(CMeas_Array));
    if (length < rtigsHeaderBytes)
        return -1;
    readHeader(record, header);
    // The limit of 12 satellites also keeps the count within the 32 entries of CMeas_Array.
    if (header.rec_id != 200 || header.num_obs > rtigsMaxSats)
        return -1;
    return RTIGSO_Str_To_CMEAS(record, length, header);
}

// The PRN must be 1 to 32, which Decode_RTIGS_Eph() checks beforehand. A newer record replaces the
// satellite's older one.
void CGPS_Transform::Save_TNAV_T_To_Container(const reducedbeph& eph) { TNAV_Eph[eph.prn - 1] = eph; }

short CGPS_Transform::Decode_RTIGS_Eph(unsigned char* record, unsigned short length, rtigs_ephemeris& header,
                                       short& prn)
{
    if (length < rtigsEphRecordBytes)
        return -1;
    readHeader(record, header);
    if (header.rec_id != 300)
        return -1;
    // In an ephemeris record this header byte is the PRN, and it becomes the table index.
    if (header.num_obs < 1 || header.num_obs > 32)
        return -1;
    reducedbeph eph;
    eph.prn = header.num_obs;
    eph.GPSTime = header.GPSTime;
    // The blocks lie at bytes 12, 36 and 60 and end at 84, the length checked above.
    std::memcpy(eph.sf1, record + 12, 24);
    std::memcpy(eph.sf2, record + 36, 24);
    std::memcpy(eph.sf3, record + 60, 24);
    Save_TNAV_T_To_Container(eph);
    prn = short(eph.prn);
    return 1;
}

short CGPS_Transform::TNAV_To_BEPH(reducedbeph* eph, broadcast* out)
{
    // Also refuses a table slot that was never filled, as its PRN is still 0.
    if (eph->prn < 1 || eph->prn > 32)
        return -1;

    std::memset(out, 0, sizeof(*out));
    out->prn = eph->prn;

    // Transmission time: three subframes before the record time, its week
    // resolved against the current GPS week.
    long t = long(int32_t(eph->GPSTime - subframeTransmission_s));
    // Division truncates towards zero, so negative times need the shift to round down: a record
    // time of 10 s gives t = -8, week -1 and second 604792.
    long tWeek = t >= 0 ? t / secPerWeek : (t - secPerWeek + 1) / secPerWeek;
    long tSec = t - tWeek * secPerWeek;
    out->transmissionTime = double(nearestFullWeek(tWeek) * secPerWeek + tSec);

    orvBitReader r1(eph->sf1, sizeof(eph->sf1));
    const long week10 = long(r1.u(sf1::week));
    r1.skip(sf1::codesOnL2);
    out->URAindex = double(r1.u(sf1::ura));
    // Only the first of the six health bits is kept; the other five are skipped.
    out->health = double(r1.u(sf1::firstHealth));
    r1.skip(sf1::health);
    const uint64_t iodcHigh = r1.u(sf1::iodcHigh);
    out->L2Pdata = double(r1.u(sf1::l2PData));
    r1.skip(sf1::reserved);
    out->TGD = double(r1.s(sf1::TGD)) * p2_31;
    // The issue number is split in the message, its upper 2 bits far ahead of its lower 8: 2 and
    // 21 give 2 * 256 + 21 = 533.
    out->IODC = double((iodcHigh << 8) | r1.u(sf1::iodcLow));
    out->toc = double(r1.u(sf1::toc)) * timeUnit_s;
    out->af2 = double(r1.s(sf1::af2)) * p2_55;
    out->af1 = double(r1.s(sf1::af1)) * p2_43;
    out->af0 = double(r1.s(sf1::af0)) * p2_31;

    orvBitReader r2(eph->sf2, sizeof(eph->sf2));
    r2.skip(sf2::IODE); // subframe 3 carries it too
    out->Crs = double(r2.s(sf2::Crs)) * p2_5;
    out->DeltaN = double(r2.s(sf2::DeltaN)) * semi43_rad;
    out->M0 = double(r2.s(sf2::M0)) * semi31_rad;
    out->Cuc = double(r2.s(sf2::Cuc)) * p2_29;
    // Eccentricity and sqrtA use all 32 bits as magnitude, so they are read unsigned, unlike the
    // angles and corrections around them.
    out->e = double(r2.u(sf2::e)) * p2_33;
    out->Cus = double(r2.s(sf2::Cus)) * p2_29;
    out->sqrtA = double(r2.u(sf2::sqrtA)) * p2_19;
    out->toe = double(r2.u(sf2::toe)) * timeUnit_s;

    orvBitReader r3(eph->sf3, sizeof(eph->sf3));
    out->Cic = double(r3.s(sf3::Cic)) * p2_29;
    out->OMEGA0 = double(r3.s(sf3::OMEGA0)) * semi31_rad;
    out->Cis = double(r3.s(sf3::Cis)) * p2_29;
    out->i0 = double(r3.s(sf3::i0)) * semi31_rad;
    out->Crc = double(r3.s(sf3::Crc)) * p2_5;
    out->omega = double(r3.s(sf3::omega)) * semi31_rad;
    out->OMEGADOT = double(r3.s(sf3::OMEGADOT)) * semi43_rad;
    out->IODE = double(r3.u(sf3::IODE));
    out->IDOT = double(r3.s(sf3::IDOT)) * semi43_rad;

    // The 10-bit week of subframe 1, completed against the current week;
    // toe takes the week that puts it nearest the transmission time (a toe
    // of 0 sent late on Saturday lies in the next week).
    const long week = nearestFullWeek(week10);
    // Split again into week and second for the choice of week: 1330559982 is second 604782 of week
    // 2199, and a toe of 0 then belongs to week 2200.
    const long long sent = std::llround(out->transmissionTime);
    out->GPSWeek = double(ephemerisWeek(int(week), int(std::lround(out->toe)), int(sent / secPerWeek),
                                        double(sent % secPerWeek)));
    return 1;
}
