#ifndef ORV_EPHRECORDS_H
#define ORV_EPHRECORDS_H

// Broadcast ephemeris records, as decoded from RTCM 3 1019/1020, RTIGS and
// DAXT. Plain aggregates: integers first, then doubles, no padding. The GPS
// record is also the 192-byte payload of a DAXT ephemeris frame.

#include <QMetaType>

#include <cstddef>
#include <cstdint>

// gpsephemeris::flags
#define GPSEPHF_L2PCODEDATA 1 // L2 P data flag
#define GPSEPHF_L2PCODE 2     // codes on L2: P code
#define GPSEPHF_L2CACODE 4    // codes on L2: C/A code

// glonassephemeris::flags
#define GLOEPHF_UNHEALTHY 1
#define GLOEPHF_ALMANACHEALTHOK 2
#define GLOEPHF_ALMANACHEALTHY 4
#define GLOEPHF_PAVAILABLE 8
#define GLOEPHF_P10TRUE 0x10
#define GLOEPHF_P11TRUE 0x20
#define GLOEPHF_P2TRUE 0x40
#define GLOEPHF_P3TRUE 0x80

struct gpsephemeris {
    int32_t flags;
    int32_t PRN;
    int32_t IODE;
    int32_t URAindex; // 0..15
    int32_t SVhealth;
    int32_t GPSweek; // full week of TOE and TOC
    int32_t IODC;
    int32_t TOW;   // s of week, 0 when unknown
    int32_t TOC;   // s of week
    int32_t TOE;   // s of week
    double af0;    // s
    double af1;    // s/s
    double af2;    // s/s^2
    double Crs;    // m
    double DeltaN; // rad/s
    double M0;     // rad
    double Cuc;    // rad
    double e;
    double Cus;      // rad
    double sqrtA;    // m^1/2
    double Cic;      // rad
    double OMEGA0;   // rad
    double Cis;      // rad
    double i0;       // rad
    double Crc;      // m
    double omega;    // rad
    double OMEGADOT; // rad/s
    double IDOT;     // rad/s
    double TGD;      // s
};

static_assert(sizeof(gpsephemeris) == 192 && offsetof(gpsephemeris, af0) == 40 &&
                  offsetof(gpsephemeris, TGD) == 184,
              "gpsephemeris is a 192-byte wire image");

struct glonassephemeris {
    int32_t GPSweek; // GPS week at which the record was made
    int32_t TOW;     // GPS s of week at which the record was made
    int32_t flags;
    int32_t slotNumber;      // 1..24
    int32_t frequencyNumber; // channel k
    int32_t tb;              // s of day, Moscow time (UTC + 3 h)
    int32_t tk;              // s of day, Moscow time
    int32_t E;               // days
    double tau;              // s; the RINEX clock bias is its negative
    double gamma;
    double x;  // km, PZ-90
    double vx; // km/s
    double ax; // km/s^2
    double y;
    double vy;
    double ay;
    double z;
    double vz;
    double az;
};

Q_DECLARE_METATYPE(gpsephemeris)
Q_DECLARE_METATYPE(glonassephemeris)

#endif
