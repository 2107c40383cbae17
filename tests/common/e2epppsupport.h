#ifndef ORV_TEST_E2EPPPSUPPORT_H
#define ORV_TEST_E2EPPPSUPPORT_H

// Inputs and readers for the PPP end-to-end tests on the recording
// testglo.rtcm3 (2009-12-18 23:07:00-23:10:05 GPS time): its epochs and
// ephemeris arrivals, zero SSR corrections for its GPS satellites, and
// parsers for the NMEA sentences and position lines the program writes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <map>

struct e2eXyz {
    double v[3] = {0.0, 0.0, 0.0}; // m, Earth-fixed
};

QByteArray e2eReadFile(const QString& name);

constexpr int e2eFirstEpoch_sow = 515220; // 23:07:00 GPS time, Friday
constexpr int e2eEpochCount = 186;        // one per second
constexpr int e2eStartPause_ms = 300;

// PRN -> IODE of the GPS ephemerides in convbin's navigation file of the
// recording; empty when the file is missing.
std::map<int, int> e2eGpsIodes();

// One SSR 1060 frame for every GPS satellite of the recording at sow
// (seconds of week), IOD = IODE, all values zero.
QByteArray e2eZeroCorrectionFrame(int sow);

// The file cut before every 1004 frame: one chunk per epoch (the first
// also holds what precedes the first epoch).
QList<QByteArray> e2eEpochChunks(const QByteArray& file);

// The script of a loopback NTRIP 1 caster (rawpeer::tcpServer): answers
// "ICY 200 OK", waits until go is set, sends the epochs gap_ms apart and
// holds the connection until stop or the client hangs up; bounded.
std::function<void(int fd)> e2eEpochFeed(const QList<QByteArray>& epochs, int gap_ms,
                                         const std::atomic<bool>& go, const std::atomic<bool>& stop);

// GPS seconds of day of the last epoch before the ephemeris of the last
// GPS satellite first arrived: later epochs have every ephemeris.
int e2eAllEphemeridesArrived_sod(const QByteArray& file);

// The antenna reference point of the recording's 1005, as gpsd's decoder
// read it.
e2eXyz e2eReferencePoint();

double e2eDistance(const e2eXyz& a, const e2eXyz& b);

// NMEA: "$body*HH" with HH the XOR of the body (no line feed).
bool e2eChecksumOk(const QByteArray& sentence);

struct e2eGga {
    bool ok = false;
    int utcSod = -1; // s of day
    double latDeg = 0.0, lonDeg = 0.0, h = 0.0;
    int sats = 0;
};
e2eGga e2eParseGga(const QByteArray& sentence);

// "STA: PPP hh:mm:ss.s n X +- sX Y +- sY Z +- sZ"
struct e2ePositionLine {
    bool ok = false;
    QByteArray text;
    QString hms; // "hh:mm:ss"
    double sod = 0.0;
    int sats = 0;
    e2eXyz xyz, sigma;
};
e2ePositionLine e2eParsePositionLine(const QByteArray& line);

#endif
