#ifndef ORV_GPSTIME_H
#define ORV_GPSTIME_H

// GPS time helpers: leap seconds, GPS week/seconds to calendar and back,
// the current GPS time (system clock or the fixed replay start time).

#include <QDateTime>

struct calendarTime {
    int second; // 0..59
    int minute;
    int hour;
    int day;   // 1-based day of month
    int month; // 1..12
    int year;  // four digits
};

// GPS minus UTC in whole seconds on the given UTC calendar date.
int gnumleap(int year, int month, int day);

// Resolves a GLONASS time of day (ms) against a nearby GPS week and seconds.
// With dropLeap non-zero the leap seconds are taken off (a UTC-based count).
void updatetime(int* week, int* secOfWeek, int mSecOfDay, int dropLeap);

// Week of an ephemeris reference time (toe or toc, seconds of week) that
// was broadcast with the given full week: the week next to it that puts
// the time nearest the reception time (GPS week and seconds), so a toe of 0
// sent late on Saturday belongs to the next Sunday. A reference more than
// a week and a half away changes nothing.
int ephemerisWeek(int week, int secOfWeek, int refWeek, double refSecOfWeek);

// GPS week and seconds of a GLONASS ephemeris's tb (seconds of the Moscow
// day), on the day that puts it nearest the reception time (GPS week and
// seconds): a record made shortly before Moscow midnight keeps its day when
// it arrives later (updatetime moves days only within 5 min of midnight).
// With dropLeap non-zero the result is a UTC-based count.
void glonassEphemerisEpoch(int refWeek, int refSecOfWeek, int tb_s, int dropLeap, int& week, int& secOfWeek);

// Calendar fields of a GPS week and seconds count, without leap seconds.
void converttime(calendarTime* out, int week, int secOfWeek);

// GPS week and seconds of week of a Modified Julian Date.
void jdgp(double mjd, double& secOfWeek, long& week);

// Date and time of a GPS week and seconds count, in GPS time (labelled UTC).
QDateTime dateAndTimeFromGPSweek(int week, double secOfWeek);

// The current GPS week and seconds of week.
void currentGPSWeeks(int& week, double& secOfWeek);

// A week count known only modulo 1024 (the 10-bit week of a broadcast
// ephemeris, or a week count of a stream that may have rolled over) resolved
// to the full week nearest the current GPS week: within (-512, +512] weeks.
int nearestFullWeek(long truncatedWeek);

// The current GPS time as a date-time value (labelled UTC).
QDateTime currentDateAndTimeGPS();

// Replay mode: a fixed start time (GPS) that replaces the system clock.
// Set before any worker starts; an invalid value switches back to the clock.
void setReplayDateTime(const QDateTime& dateTime);
QDateTime replayDateTime();

#endif
