#ifndef ORV_CGPS_TRANSFORM_H
#define ORV_CGPS_TRANSFORM_H

// RTIGS record transform: big-endian record headers, the packed SOC
// measurement blocks of observation records (200) and the raw subframe
// words of ephemeris records (300).

#include <cstdint>

class orvBitReader;

// Reverses the order of n bytes in place.
void SwitchBytes(char* data, int n);

// nBits (1..32) bits from startBit on (bit 0 = MSB of data[0]), first bit most significant.
unsigned long JPL_xtractLongVal(unsigned startBit, unsigned nBits, const char* data);

unsigned short GetRTIGSHdrRecType(unsigned char* record);
unsigned short GetRTIGSHdrRecBytes(unsigned char* record);

const int rtigsHeaderBytes = 12;
const int rtigsMaxSats = 12;
const int rtigsSatBlockBytes = 21;
const int rtigsEphRecordBytes = 84; // header + three 24-byte subframe blocks

struct rtigs_header {
    unsigned short rec_id;    // record type
    unsigned short sta_id;    // station number, not evaluated
    unsigned int GPSTime;     // s since the GPS epoch
    unsigned short num_bytes; // whole record, header included
    unsigned char IODS;       // spare
    unsigned char num_obs;    // observations: satellite count; ephemeris: PRN
};
typedef rtigs_header rtigs_obs;
typedef rtigs_header rtigs_ephemeris;

// One decoded satellite of an observation record.
struct CMEAS {
    unsigned int GPSTime; // s since the GPS epoch
    short prn;
    double CA_Pseudorange; // m
    double P1_Pseudorange; // m
    double L1_Phase;       // cycles
    double P2_Pseudorange; // m
    double L2_Phase;       // cycles
    double CA_Snr;
    double P2_Snr;
};

// The stored form of one ephemeris record.
struct reducedbeph {
    int32_t prn;
    uint32_t GPSTime; // s since the GPS epoch
    unsigned char sf1[24];
    unsigned char sf2[24];
    unsigned char sf3[24];
};
static_assert(sizeof(reducedbeph) == 80, "reducedbeph is 80 bytes");

// Decoded broadcast values of one ephemeris record.
struct broadcast {
    double prn;
    double GPSWeek;
    double URAindex;
    double health; // first health bit
    double IODC;
    double L2Pdata;
    double TGD;    // s
    double toc;    // s
    double af2;    // s/s^2
    double af1;    // s/s
    double af0;    // s
    double Crs;    // m
    double DeltaN; // rad/s
    double M0;     // rad
    double Cuc;    // rad
    double e;
    double Cus;      // rad
    double sqrtA;    // m^1/2
    double toe;      // s
    double Cic;      // rad
    double OMEGA0;   // rad
    double Cis;      // rad
    double i0;       // rad
    double Crc;      // m
    double omega;    // rad
    double OMEGADOT; // rad/s
    double IODE;
    double IDOT;             // rad/s
    double transmissionTime; // s since the GPS epoch
};

class CGPS_Transform
{
  public:
    CGPS_Transform();

    // Fills the measurement table; the number of satellites (0..12), or -1.
    short Decode_RTIGS_Obs(unsigned char* record, unsigned short length, rtigs_obs& header);
    // Stores the record's ephemeris; 1 with prn set, or -1.
    short Decode_RTIGS_Eph(unsigned char* record, unsigned short length, rtigs_ephemeris& header, short& prn);
    // Decodes a stored ephemeris; 1, or -1 for a PRN outside 1..32.
    short TNAV_To_BEPH(reducedbeph* eph, broadcast* out);

    CMEAS CMeas_Array[32];
    reducedbeph TNAV_Eph[32];

  private:
    struct caBlock {
        bool caValid;
        bool p2Extended;
        bool p1Extended;
        double ca; // m
    };
    struct pBlock {
        double codeDiff;  // m, P minus CA
        double phaseTerm; // m
    };
    // Each reads its block from r, which it leaves after the block.
    static caBlock CA_Extract(orvBitReader& r);
    static pBlock P1_P2_Block_Extract(orvBitReader& r, bool rangeExtended);
    bool Decode_RTIGS_Soc_Obs(const unsigned char* block, unsigned int gpsTime, CMEAS& out) const;
    short RTIGSO_Str_To_CMEAS(unsigned char* record, unsigned short length, const rtigs_obs& header);
    void Save_TNAV_T_To_Container(const reducedbeph& eph);
    static void readHeader(const unsigned char* record, rtigs_header& header);
    void InitEndianFlag();

    bool switchBytes; // record integers are big-endian; the host is not
};

#endif
