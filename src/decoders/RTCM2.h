#ifndef ORV_RTCM2_H
#define ORV_RTCM2_H

// RTCM 2.3 transport and the messages read from it: 30-bit words with the
// GPS navigation-message parity (IS-GPS-200 20.3.5), packets cut from a byte
// stream in the 6-of-8 format, and messages 3, 18, 19, 22, 23 and 24.

#include <cstdint>
#include <string>
#include <vector>

namespace rtcm2
{

// The stream is handled as a string of data bits, one char (0 or 1) per bit
// in the order sent: the words of a stream need not start at a byte of the
// 6-of-8 format, so the word grid is found bit by bit.

// Shift register of received bits. With a word in bits 29..0 (d1..d24,
// D25..D30), bits 31 and 30 hold D29* and D30* of the word before.
class ThirtyBitWord
{
  public:
    void clear() { W = 0; }
    // Takes a byte of the 6-of-8 format: bits 7, 6 = 0, 1, data bits 0..5
    // with the first transmitted bit in bit 0. Other bytes are skipped.
    void append(unsigned char byte);
    void appendBit(char bit) { W = (W << 1) | (bit ? 1u : 0u); }
    // Appends the 30 bits of bits from pos on, if it holds that many.
    void get(const std::string& bits, size_t pos);
    // Loads bits 0..31, then moves on one bit at a time until a header word
    // sits in the register; erases what entered before the two bits D29*,
    // D30* that precede it. Without a header only the last 31 bits remain.
    void getHeader(std::string& bits);

    bool validParity() const;
    // The word with d1..d24 restored (undone when D30* was set), 0 when the
    // parity fails.
    unsigned int value() const;
    bool isHeader() const;

  private:
    uint32_t W = 0;
};

class RTCM2packet
{
  public:
    RTCM2packet() = default;

    // Appends the data bits of bytes in the 6-of-8 format to bits; a byte
    // whose bits 7, 6 are not 0, 1 carries none.
    static void appendBytes(std::string& bits, const char* bytes, size_t n);

    // Takes at most one message from the front of a bit string; see valid().
    // A parity failure costs one bit; an incomplete message costs nothing.
    void getPacket(std::string& bits);
    bool valid() const { return H1 != 0; }
    void clear();

    int ID() const { return msgType(); }
    int msgType() const { return int((H1 >> 16) & 0x3F); }
    // stationID and seqNumber: kept because the design names them; only tests read them.
    int stationID() const { return int((H1 >> 6) & 0x3FF); }
    int modZCount() const { return int((H2 >> 17) & 0x1FFF); } // 0.6 s units within the hour
    int seqNumber() const { return int((H2 >> 14) & 0x7); }
    int nDataWords() const { return int((H2 >> 9) & 0x1F); }
    int stationHealth() const { return int((H2 >> 6) & 0x7); }

    // n bits (1..32) from bit `start` of the data bits, numbered from d1 of
    // the first data word, 24 per word, most significant first. Throws a text
    // (const char*) when n is out of range or the packet is too short.
    unsigned int getUnsignedBits(unsigned int start, unsigned int n) const;
    // The same bits as a two's-complement number.
    int getBits(unsigned int start, unsigned int n) const;

  private:
    ThirtyBitWord W;
    uint32_t H1 = 0;
    uint32_t H2 = 0;
    std::vector<uint32_t> DW;
};

// Reads the fields of one packet in wire order; the position moves itself.
// Throws the packet's texts like the packet's readers.
class fieldReader
{
  public:
    explicit fieldReader(const RTCM2packet& P, unsigned int start = 0) : P(P), pos(start) {}
    unsigned int u(unsigned int n)
    {
        unsigned int v = P.getUnsignedBits(pos, n);
        pos += n;
        return v;
    }
    int s(unsigned int n)
    {
        int v = P.getBits(pos, n);
        pos += n;
        return v;
    }
    void skip(unsigned int n) { pos += n; }

  private:
    const RTCM2packet& P;
    unsigned int pos;
};

// Message 3: reference station position (antenna phase centre).
class RTCM2_03
{
  public:
    void extract(const RTCM2packet& P);
    bool validMsg = false;
    double x = 0.0; // m, Earth-fixed
    double y = 0.0;
    double z = 0.0;
};

// Message 22: extension of message 3, offsets of the phase centres.
class RTCM2_22
{
  public:
    void extract(const RTCM2packet& P);
    bool validMsg = false;
    double dL1[3] = {0.0, 0.0, 0.0}; // m, dX dY dZ of L1 to the message-3 position
    double dL2[3] = {0.0, 0.0, 0.0}; // m, not read: always 0
};

// Message 23: antenna descriptor and serial number.
class RTCM2_23
{
  public:
    void extract(const RTCM2packet& P);
    bool validMsg = false;
    std::string antType;
    std::string antSN;
};

// Message 24: antenna reference point.
class RTCM2_24
{
  public:
    void extract(const RTCM2packet& P);
    bool validMsg = false;
    bool isGPS = false;
    bool isGLONASS = false;
    double x = 0.0; // m, Earth-fixed
    double y = 0.0;
    double z = 0.0;
    double h = 0.0; // m, antenna height; kept when a message carries none
};

// Messages 18 and 19: one epoch of raw phases and ranges, collected across
// messages. Satellites: GPS 1..32, GLONASS slot + 200.
class RTCM2_Obs
{
  public:
    RTCM2_Obs() { clear(); }

    void extract(const RTCM2packet& P);
    void clear();
    // Finished: complete() and the last message did not announce more
    // messages of the epoch (multiple-message flag of its last block).
    bool valid() const;
    // GPS ranges and phases on both frequencies, and GLONASS ones too once a
    // GLONASS message was seen.
    bool complete() const;
    // P is a GPS message 18/19 of another epoch than the one being collected.
    bool newEpochIn(const RTCM2packet& P) const;
    bool anyGPS() const;
    bool allGPS() const;
    bool allGLONASS() const;

    // Full phase (cycles): the received fraction of 2^23 cycles completed
    // by the L1 range. 0 when there is no range or no phase.
    double resolvedPhase_L1(int i) const;
    double resolvedPhase_L2(int i) const;

    // The epoch in the hour nearest to the reference GPS week and seconds.
    void resolveEpoch(int refWeek, double refSecs, int& GPSWeek, double& GPSWeeks) const;

    double epochTime; // s within the hour
    int nSat;
    std::vector<int> satNumbers;
    std::vector<double> rng_C1; // m, 0 = not received
    std::vector<double> rng_P1; // m
    std::vector<double> rng_P2; // m
    std::vector<double> cph_L1; // cycles modulo 2^23, 0 = not received
    std::vector<double> cph_L2; // cycles modulo 2^23
    std::vector<int> slip_L1;   // cumulative loss-of-continuity indicator, -1 = no phase
    std::vector<int> slip_L2;
    unsigned char availability; // bits bit_L1rngGPS ... bit_L2cphGLO
    bool gpsOnly;
    bool moreToFollow; // the last accepted message had its multiple-message flag set

  private:
    double resolvedPhase(int i, const std::vector<double>& cph, const std::vector<int>& slip,
                         double lambda_m) const;
};

} // namespace rtcm2

#endif
