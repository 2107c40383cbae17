#include "decoders/cgps_transform.h"

#include "core/gpstime.h"

#include <cmath>
#include <cstring>

namespace
{

const double pi = 3.141592653589793;
const long secPerWeek = 604800;

// L1/L2 wavelengths (m) and the factors 2/(gamma-1), (gamma+1)/(gamma-1)
// with gamma = (1575.42/1227.6)^2, as the format defines them.
const double lambdaL1 = 0.19029367279836487;
const double lambdaL2 = 0.24421021342456825;
const double factorL1 = 3.0914555603263203;
const double factorL2 = 4.09145556032632;
const double rangeExtension_m = 41.94302; // added to an extended phase magnitude
const int subframeTransmission_s = 18;    // three subframes

unsigned short readU16BE(const unsigned char* p) { return (unsigned short)((p[0] << 8) | p[1]); }
unsigned int readU32BE(const unsigned char* p)
{
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

long signedBits(unsigned startBit, unsigned nBits, const char* data)
{
    unsigned long v = JPL_xtractLongVal(startBit, nBits, data);
    if (nBits < 64 && (v >> (nBits - 1)) & 1)
        return long(v) - (1L << nBits);
    return long(v);
}

// A truncated week count resolved to the full week nearest the current GPS week.
long nearestWeek(long truncated, long modulus)
{
    int curWeek;
    double curSec;
    currentGPSWeeks(curWeek, curSec);
    long week = truncated % modulus + (curWeek / modulus) * modulus;
    if (week - curWeek > modulus / 2)
        week -= modulus;
    else if (curWeek - week > modulus / 2)
        week += modulus;
    return week;
}

} // namespace

void SwitchBytes(char* data, int n)
{
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        char c = data[i];
        data[i] = data[j];
        data[j] = c;
    }
}

unsigned long JPL_xtractLongVal(unsigned startBit, unsigned nBits, const char* data)
{
    unsigned long value = 0;
    for (unsigned b = startBit; b < startBit + nBits; ++b) {
        unsigned char byte = (unsigned char)data[b / 8];
        value = (value << 1) | ((byte >> (7 - b % 8)) & 1u);
    }
    return value;
}

unsigned short GetRTIGSHdrRecType(unsigned char* record) { return readU16BE(record); }

unsigned short GetRTIGSHdrRecBytes(unsigned char* record) { return readU16BE(record + 8); }

CGPS_Transform::CGPS_Transform()
{
    std::memset(CMeas_Array, 0, sizeof(CMeas_Array));
    std::memset(TNAV_Eph, 0, sizeof(TNAV_Eph));
    InitEndianFlag();
}

void CGPS_Transform::InitEndianFlag()
{
    const uint16_t probe = 1;
    switchBytes = *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

void CGPS_Transform::readHeader(const unsigned char* record, rtigs_header& header)
{
    header.rec_id = readU16BE(record);
    header.sta_id = readU16BE(record + 2);
    header.GPSTime = readU32BE(record + 4);
    header.num_bytes = readU16BE(record + 8);
    header.IODS = record[10];
    header.num_obs = record[11];
}

CGPS_Transform::caBlock CGPS_Transform::CA_Extract(const unsigned char* block)
{
    const char* b = reinterpret_cast<const char*>(block);
    caBlock ca{};
    ca.caValid = JPL_xtractLongVal(0, 1, b);
    ca.p2Extended = JPL_xtractLongVal(2, 1, b);
    ca.p1Extended = JPL_xtractLongVal(3, 1, b);
    if (ca.caValid) {
        double high = double(JPL_xtractLongVal(4, 4, b));
        double low = double(JPL_xtractLongVal(8, 32, b));
        ca.ca = (high * 4294967296.0 + low) / 1000.0;
    }
    return ca;
}

CGPS_Transform::pBlock CGPS_Transform::P1_P2_Block_Extract(const unsigned char* block, bool rangeExtended)
{
    const char* b = reinterpret_cast<const char*>(block);
    pBlock p{};
    double codeMag = double(JPL_xtractLongVal(1, 17, b)) / 1000.0;
    p.codeDiff = JPL_xtractLongVal(0, 1, b) ? -codeMag : codeMag;
    double phaseMag = double(JPL_xtractLongVal(19, 21, b)) * 2.0 / 100000.0;
    if (rangeExtended)
        phaseMag += rangeExtension_m;
    p.phaseTerm = JPL_xtractLongVal(18, 1, b) ? -phaseMag : phaseMag;
    return p;
}

bool CGPS_Transform::Decode_RTIGS_Soc_Obs(const unsigned char* block, unsigned int gpsTime, CMEAS& out) const
{
    short prn = block[0];
    if (prn == 0 || prn > 32)
        return false;
    caBlock ca = CA_Extract(block + 3);
    out = CMEAS{};
    out.GPSTime = gpsTime;
    out.prn = prn;
    if (!ca.caValid)
        return true; // occupies its 21 bytes, but carries no pseudorange
    pBlock p2 = P1_P2_Block_Extract(block + 9, ca.p2Extended);
    pBlock p1 = P1_P2_Block_Extract(block + 15, ca.p1Extended);
    out.CA_Pseudorange = ca.ca;
    out.P2_Pseudorange = ca.ca + p2.codeDiff;
    out.P1_Pseudorange = ca.ca + p1.codeDiff;
    out.L2_Phase = (ca.ca - factorL2 * p2.codeDiff + p2.phaseTerm) / lambdaL2;
    out.L1_Phase = (ca.ca - factorL1 * p2.codeDiff + p1.phaseTerm) / lambdaL1;
    out.CA_Snr = block[8];
    out.P2_Snr = block[14];
    return true;
}

short CGPS_Transform::RTIGSO_Str_To_CMEAS(unsigned char* record, unsigned short length,
                                          const rtigs_obs& header)
{
    short count = 0;
    int pos = rtigsHeaderBytes;
    for (int i = 0; i < header.num_obs; ++i, pos += rtigsSatBlockBytes) {
        if (pos + rtigsSatBlockBytes > length)
            break;
        CMEAS meas;
        if (!Decode_RTIGS_Soc_Obs(record + pos, header.GPSTime, meas))
            break;
        if (meas.CA_Pseudorange != 0.0)
            CMeas_Array[count++] = meas;
    }
    return count;
}

short CGPS_Transform::Decode_RTIGS_Obs(unsigned char* record, unsigned short length, rtigs_obs& header)
{
    std::memset(CMeas_Array, 0, sizeof(CMeas_Array));
    if (length < rtigsHeaderBytes)
        return -1;
    readHeader(record, header);
    if (header.rec_id != 200 || header.num_obs > rtigsMaxSats)
        return -1;
    return RTIGSO_Str_To_CMEAS(record, length, header);
}

void CGPS_Transform::Save_TNAV_T_To_Container(const reducedbeph& eph) { TNAV_Eph[eph.prn - 1] = eph; }

short CGPS_Transform::Decode_RTIGS_Eph(unsigned char* record, unsigned short length, rtigs_ephemeris& header,
                                       short& prn)
{
    if (length < rtigsEphRecordBytes)
        return -1;
    readHeader(record, header);
    if (header.rec_id != 300)
        return -1;
    if (header.num_obs < 1 || header.num_obs > 32)
        return -1;
    reducedbeph eph;
    eph.prn = header.num_obs;
    eph.GPSTime = header.GPSTime;
    std::memcpy(eph.sf1, record + 12, 24);
    std::memcpy(eph.sf2, record + 36, 24);
    std::memcpy(eph.sf3, record + 60, 24);
    Save_TNAV_T_To_Container(eph);
    prn = short(eph.prn);
    return 1;
}

short CGPS_Transform::TNAV_To_BEPH(reducedbeph* eph, broadcast* out)
{
    if (eph->prn < 1 || eph->prn > 32)
        return -1;
    const char* sf1 = reinterpret_cast<const char*>(eph->sf1);
    const char* sf2 = reinterpret_cast<const char*>(eph->sf2);
    const char* sf3 = reinterpret_cast<const char*>(eph->sf3);

    std::memset(out, 0, sizeof(*out));
    out->prn = eph->prn;

    // Transmission time: three subframes before the record time, its week
    // resolved against the current GPS week.
    long t = long(int32_t(eph->GPSTime - subframeTransmission_s));
    long tWeek = t >= 0 ? t / secPerWeek : (t - secPerWeek + 1) / secPerWeek;
    long tSec = t - tWeek * secPerWeek;
    out->transmissionTime = double(nearestWeek(tWeek, 1024) * secPerWeek + tSec);

    out->URAindex = JPL_xtractLongVal(12, 4, sf1);
    out->health = JPL_xtractLongVal(16, 1, sf1);
    out->IODC = double((JPL_xtractLongVal(22, 2, sf1) << 8) | JPL_xtractLongVal(120, 8, sf1));
    out->L2Pdata = JPL_xtractLongVal(24, 1, sf1);
    out->TGD = signedBits(112, 8, sf1) * std::pow(2.0, -31);
    out->toc = JPL_xtractLongVal(128, 16, sf1) * 16.0;
    out->af2 = signedBits(144, 8, sf1) * std::pow(2.0, -55);
    out->af1 = signedBits(152, 16, sf1) * std::pow(2.0, -43);
    out->af0 = signedBits(168, 22, sf1) * std::pow(2.0, -31);

    out->Crs = signedBits(8, 16, sf2) * std::pow(2.0, -5);
    out->DeltaN = signedBits(24, 16, sf2) * pi * std::pow(2.0, -43);
    out->M0 = signedBits(40, 32, sf2) * pi * std::pow(2.0, -31);
    out->Cuc = signedBits(72, 16, sf2) * std::pow(2.0, -29);
    out->e = JPL_xtractLongVal(88, 32, sf2) * std::pow(2.0, -33);
    out->Cus = signedBits(120, 16, sf2) * std::pow(2.0, -29);
    out->sqrtA = JPL_xtractLongVal(136, 32, sf2) * std::pow(2.0, -19);
    out->toe = JPL_xtractLongVal(168, 16, sf2) * 16.0;

    out->Cic = signedBits(0, 16, sf3) * std::pow(2.0, -29);
    out->OMEGA0 = signedBits(16, 32, sf3) * pi * std::pow(2.0, -31);
    out->Cis = signedBits(48, 16, sf3) * std::pow(2.0, -29);
    out->i0 = signedBits(64, 32, sf3) * pi * std::pow(2.0, -31);
    out->Crc = signedBits(96, 16, sf3) * std::pow(2.0, -5);
    out->omega = signedBits(112, 32, sf3) * pi * std::pow(2.0, -31);
    out->OMEGADOT = signedBits(144, 24, sf3) * pi * std::pow(2.0, -43);
    out->IODE = JPL_xtractLongVal(168, 8, sf3);
    out->IDOT = signedBits(176, 14, sf3) * pi * std::pow(2.0, -43);

    // The 10-bit week of subframe 1, completed against the current week;
    // toe takes the week that puts it nearest the transmission time (a toe
    // of 0 sent late on Saturday lies in the next week).
    const long week = nearestWeek(long(JPL_xtractLongVal(0, 10, sf1)), 1024);
    const long long sent = std::llround(out->transmissionTime);
    out->GPSWeek = double(ephemerisWeek(int(week), int(std::lround(out->toe)), int(sent / secPerWeek),
                                        double(sent % secPerWeek)));
    return 1;
}
