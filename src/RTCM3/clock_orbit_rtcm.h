#ifndef ORV_CLOCK_ORBIT_RTCM_H
#define ORV_CLOCK_ORBIT_RTCM_H

// State-space corrections (RTCM 3 messages 1057-1068, early layout without
// SSR issue of data, provider or solution fields): the records a set of
// messages is merged into, and the function that decodes one frame.
// C-style, no Qt types.

// Entries per record: GPS entries first, GLONASS entries from the offset on.
#define SSR_MAXGPS 32
#define SSR_MAXGLONASS 24
#define SSR_GLONASS_OFFSET SSR_MAXGPS
#define SSR_MAXENTRIES (SSR_MAXGPS + SSR_MAXGLONASS)
// Bias slots per satellite; a block announcing more keeps only the first ones.
#define SSR_MAXBIASES 10

// One satellite of an orbit, clock, combined, URA or high-rate clock set.
// A message writes only the fields its block carries.
struct SsrSatCorrection {
    int satId;          // GPS PRN or GLONASS slot, as sent
    int iod;            // issue of data of the broadcast ephemeris (8 bits)
    int ura;            // URA indicator (4 bits)
    double hrClock;     // m
    double radial;      // m
    double along;       // m
    double cross;       // m
    double radialRate;  // m/s
    double alongRate;   // m/s
    double crossRate;   // m/s
    double radialAccel; // m/s^2
    double alongAccel;  // m/s^2
    double crossAccel;  // m/s^2
    double clockC0;     // m
    double clockC1;     // m/s
    double clockC2;     // m/s^2
};

// An all-zero record is empty; the caller empties it, never GetClockOrbitBias.
struct SsrClockOrbit {
    int messageType;    // number of the last message merged
    int gpsEpoch;       // s of GPS week, as sent
    int glonassEpoch;   // s of GLONASS day (UTC + 3 h), as sent
    int gpsCount;       // entries 0 .. gpsCount-1 in use, at most SSR_MAXGPS
    int glonassCount;   // entries 32 .. 31+glonassCount in use, at most SSR_MAXGLONASS
    int updateInterval; // indicator of the last message carrying one, not interpreted
    SsrSatCorrection sats[SSR_MAXENTRIES];
};

struct SsrBiasValue {
    int signalType; // as sent (5 bits)
    float value;    // m
};

struct SsrSatBiases {
    int satId;
    int biasCount; // slots in use, at most SSR_MAXBIASES
    SsrBiasValue biases[SSR_MAXBIASES];
};

struct SsrCodeBias {
    int messageType;
    int gpsEpoch;
    int glonassEpoch;
    int gpsCount;
    int glonassCount;
    int updateInterval;
    SsrSatBiases sats[SSR_MAXENTRIES];
};

// Result of GetClockOrbitBias; no value can be taken for a message number.
enum SsrResult {
    LastMessage = 0,          // merged; the set is complete
    MoreFollow = 1,           // merged; more messages of the set follow
    UnknownType = -1,         // valid frame of another message: skip it whole
    NotAFrame = -2,           // no 0xD3 or reserved header bits not zero
    CrcMismatch = -3,         // CRC-24Q over header and payload differs
    MessageTooShort = -4,     // payload ends inside its fields; record partly written
    NoClockOrbitRecord = -10, // orbit/clock/URA/high-rate message, clockOrbit null
    NoBiasRecord = -11,       // code-bias message, codeBias null
    EpochMismatch = -20,      // record holds the system at another epoch
    TooManySatellites = -21,  // a 33rd GPS or 25th GLONASS entry; record partly written
    BufferTooShort = -30,     // fewer than 7 bytes: wait for more
    FrameIncomplete = -31     // fewer than the frame's bytes: wait for more
};

// Decodes the frame at the start of buffer (size bytes available) and merges
// it into clockOrbit or codeBias (either may be null). bytesUsed (may be null)
// receives the whole frame length for LastMessage, MoreFollow and UnknownType
// only. Allocates nothing and keeps no state.
SsrResult GetClockOrbitBias(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* buffer,
                            unsigned size, int* bytesUsed);

#endif
