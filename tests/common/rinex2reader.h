#ifndef ORV_TEST_RINEX2READER_H
#define ORV_TEST_RINEX2READER_H

// A small reader of RINEX 2 observation and GPS navigation files for tests:
// epochs of observation records and broadcast ephemeris records.

#include "core/ephrecords.h"
#include "core/orvobs.h"

#include <QString>

#include <vector>

struct rinex2Epoch {
    int week = 0;                   // GPS week
    double sow = 0.0;               // s of week
    std::vector<t_obsInternal> obs; // satSys, satNum, GPSWeek/GPSWeeks and the observed types set
};

// Observation types C1, C2, P1, P2, L1, L2, S1, S2 go into the fields of the
// same name; blank fields stay 0. Epochs with a flag above 1 are skipped.
// Returns an empty list when the file cannot be read.
std::vector<rinex2Epoch> readRinex2Obs(const QString& path, const char* staID = "0759");

// GPS navigation records in file order; TOC is the seconds of week of the
// clock epoch, TOW the transmission time.
std::vector<gpsephemeris> readRinex2Nav(const QString& path);

#endif
