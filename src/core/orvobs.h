#ifndef ORV_ORVOBS_H
#define ORV_ORVOBS_H

// The observation record: one satellite's observations at one epoch from
// one stream. The byte image of t_obsInternal is a wire format (136 bytes,
// little-endian) sent unchanged on the binary observation ports.

#include <QMetaType>

#include "core/orvconst.h"
#include <QObject>
#include <QPointer>

#include <cmath>
#include <cstddef>
#include <cstdint>

struct t_obsInternal {
    t_obsInternal();

    int32_t flags;       // 0 in every record the program creates
    char StatID[20 + 1]; // NUL-terminated, at most 20 characters
    char satSys;         // 'G' GPS, 'R' GLONASS, 'S' SBAS
    int32_t satNum;      // GPS PRN, GLONASS slot, SBAS PRN - 100
    int32_t slot;        // GLONASS frequency channel number
    int32_t GPSWeek;
    double GPSWeeks;     // s of week
    double C1;           // m
    double C2;           // m
    double P1;           // m
    double P2;           // m
    double L1;           // cycles
    double L2;           // cycles
    int32_t slip_cnt_L1; // negative = undefined
    int32_t slip_cnt_L2;
    int32_t lock_timei_L1; // negative = undefined
    int32_t lock_timei_L2;
    double S1; // signal-to-noise value
    double S2;
    int32_t SNR1; // 1..9, 0 unknown
    int32_t SNR2;
};

static_assert(sizeof(t_obsInternal) == 136, "t_obsInternal is a 136-byte wire image");
static_assert(offsetof(t_obsInternal, StatID) == 4 && offsetof(t_obsInternal, satSys) == 25 &&
                  offsetof(t_obsInternal, satNum) == 28 && offsetof(t_obsInternal, GPSWeeks) == 40 &&
                  offsetof(t_obsInternal, slip_cnt_L1) == 96 && offsetof(t_obsInternal, S1) == 112 &&
                  offsetof(t_obsInternal, SNR2) == 132,
              "t_obsInternal layout");

class t_obs : public QObject
{
  public:
    t_obs();
    ~t_obs() override;

    t_obsInternal record;
    int32_t handoverState; // 0 decoder, 1 handed on by the worker, 2 received by the hub
};

typedef QPointer<t_obs> p_obs;

// Whole GPS second of an observation; half a second rounds up.
inline long epochKey(int gpsWeek, double gpsWeeks)
{
    return long(gpsWeek) * t_CST::secPerWeek + long(std::floor(gpsWeeks + 0.5));
}

// Seconds since the start of GPS week 0 of an observation's epoch, unrounded.
inline double gpsSeconds(const t_obsInternal& rec)
{
    return rec.GPSWeek * double(t_CST::secPerWeek) + rec.GPSWeeks;
}

// True when a record fits every output (a RINEX epoch line and record, the
// text file, a port's reader): system 'G', 'R' or 'S', satellite 1..99,
// GPS week 0..9999 and a seconds-of-week value in [0, 604800). Records of
// unchecked sources (DAXT frames) can hold anything.
bool writableRecord(const t_obsInternal& rec);

// True when an observation value fits its F14.3 field; any other (not
// finite, or too wide) counts as not observed.
inline bool writableValue(double value) { return std::isfinite(value) && std::fabs(value) < 1e10; }

// Sets every observation value that is not writable to 0.0 (not observed).
void blankUnwritableValues(t_obsInternal& rec);

extern const char begEpoch[];
extern const char endEpoch[];

Q_DECLARE_METATYPE(p_obs)

#endif
