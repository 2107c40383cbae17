#ifndef ORV_TEST_RTCM3ENCODER_H
#define ORV_TEST_RTCM3ENCODER_H

// Test-side RTCM 3 encoder written from the published field layouts. The
// value structs hold the raw integer fields as they go on the wire, so a test
// states its expectations with the published scales, not the decoder's.
// Each encode* returns the payload; frameRtcm3 (bitwriter.h) wraps it.

#include "bitwriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtcm3enc
{

// One satellite of 1001-1004 (GPS) or 1009-1012 (GLONASS); fields a message
// type does not carry are ignored.
struct ObsSat {
    int id = 1;              // 6-bit satellite ID
    int l1Code = 0;          // 1 bit: 0 C/A, 1 P
    int channel = 7;         // GLONASS only: 5-bit frequency channel field (k + 7)
    uint32_t l1Range = 0;    // 24 bits (GLONASS 25), 0.02 m
    int32_t l1PhaseDiff = 0; // 20 bits signed, 0.0005 m; -524288 = invalid
    int l1Lock = 0;          // 7 bits
    int ambiguity = 0;       // 8 bits (GLONASS 7), light-ms (GLONASS 2 light-ms)
    int l1Cnr = 0;           // 8 bits, 0.25 dB-Hz
    int l2Code = 0;          // 2 bits
    int32_t l2RangeDiff = 0; // 14 bits signed, 0.02 m; -8192 = invalid
    int32_t l2PhaseDiff = 0; // 20 bits signed, 0.0005 m; -524288 = invalid
    int l2Lock = 0;          // 7 bits
    int l2Cnr = 0;           // 8 bits, 0.25 dB-Hz
};

struct ObsMessage {
    int type = 1004;          // 1001-1004 or 1009-1012
    int staID = 0;            // 12 bits
    uint32_t epochTime = 0;   // GPS: 30-bit ms of week; GLONASS: 27-bit ms of day (UTC + 3 h)
    int sync = 0;             // synchronous GNSS flag
    int smoothing = 0;        // 1 bit
    int interval = 0;         // 3 bits
    std::vector<ObsSat> sats; // at most 31 (5-bit count)
};

struct Arp {
    int type = 1005; // 1005 or 1006
    int staID = 0;
    int itrf = 0;
    int gps = 1, glonass = 0, galileo = 0, refStation = 0;
    int64_t x = 0, y = 0, z = 0; // 38 bits signed, 0.0001 m
    int oscillator = 0, quarterCycle = 0;
    uint32_t height = 0; // 1006: 16 bits, 0.0001 m
};

struct AntennaDescriptor {
    int type = 1007; // 1007, 1008 or 1033
    int staID = 0;
    std::string descriptor;
    int setupID = 0;
    std::string serial;                             // 1008, 1033
    std::string receiver, firmware, receiverSerial; // 1033
};

struct GpsEph { // 1019, wire order
    int satID = 1, week = 0, ura = 0, codesL2 = 0;
    int32_t IDOT = 0;
    int IODE = 0;
    uint32_t toc = 0; // 16 bits, 16 s
    int32_t af2 = 0, af1 = 0, af0 = 0;
    int IODC = 0;
    int32_t Crs = 0, DeltaN = 0, M0 = 0, Cuc = 0;
    uint32_t e = 0;
    int32_t Cus = 0;
    uint32_t sqrtA = 0, toe = 0;
    int32_t Cic = 0, OMEGA0 = 0, Cis = 0, i0 = 0, Crc = 0, omega = 0, OMEGADOT = 0, TGD = 0;
    int health = 0, l2PData = 0, fitInterval = 0;
};

struct GloEph { // 1020, wire order; sign-magnitude fields as signed magnitudes
    int satID = 1, channel = 7, almHealth = 0, almHealthAvail = 0, P1 = 0;
    int tkHours = 0, tkMinutes = 0, tkHalfMinute = 0, BnMsb = 0, P2 = 0, tb = 0;
    int64_t vx = 0, x = 0, ax = 0, vy = 0, y = 0, ay = 0, vz = 0, z = 0, az = 0;
    bool negZeroX = false; // encode x as sign 1, magnitude 0
    int P3 = 0;
    int64_t gamma = 0;
    int P = 0, ln = 0;
    int64_t tau = 0, deltaTau = 0;
    int E = 0;
};

std::vector<uint8_t> encodeObs(const ObsMessage& m);
std::vector<uint8_t> encodeArp(const Arp& a);
std::vector<uint8_t> encodeAntennaDescriptor(const AntennaDescriptor& d);
std::vector<uint8_t> encode1019(const GpsEph& e);

// A GPS satellite of 2012-10-13 (GMSD, PRN 29, toc 0 of week 1710 under IODE
// 83): the fields as sent, but with the week of transmission, 1709, as some
// receivers send it late on Saturday; the record of 22:00 has the same orbit
// under IODE 82.
GpsEph prn29Week1709(uint32_t toc16, int iode = 83);
std::vector<uint8_t> encode1020(const GloEph& e);

// Payload of only a message number (an unknown or empty message).
std::vector<uint8_t> encodeBare(int type);

// The zero-length keep-alive frame D3 00 00 47 EA 4B.
std::string keepAliveFrame();

} // namespace rtcm3enc

#endif
