/*
 * Converts between GPS week and seconds, calendar dates, Modified Julian Dates and GLONASS times
 * of day, with leap seconds taken from a built-in table. Calendar work counts seconds from 1
 * January 1980 and peels off years, months and days. GLONASS ephemeris times go through updatetime
 * and are then moved to the day nearest reception. The current time comes from the system clock
 * plus leap seconds, or from a stored replay time shared under a mutex, and it also anchors the
 * resolution of truncated week numbers.
 */
#include "core/gpstime.h"

#include "core/orvconst.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace
{

struct leapEntry {
    int day;
    int month;
    int year;
    int taiMinusUtc; // s, after the leap second at the end of the day
};

// The broadcast table as published by the IERS; GPS-UTC = TAI-UTC - 19.
const leapEntry leap[] = {{30, 6, 1981, 20},  {30, 6, 1982, 21},  {30, 6, 1983, 22},  {30, 6, 1985, 23},
                          {31, 12, 1987, 24}, {31, 12, 1989, 25}, {31, 12, 1990, 26}, {30, 6, 1992, 27},
                          {30, 6, 1993, 28},  {30, 6, 1994, 29},  {31, 12, 1995, 30}, {30, 6, 1997, 31},
                          {31, 12, 1998, 32}, {31, 12, 2005, 33}, {31, 12, 2008, 34}, {30, 6, 2012, 35},
                          {30, 6, 2015, 36},  {31, 12, 2016, 37}, {0, 0, 0, 0}};

// Indexed by month number from 1; entry 0 is a filler, and longyear adds the leap day.
const int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const int gpsOriginFrom1980_s = 432000;        // 1980-01-01 00:00 to 1980-01-06 00:00
const int gpsOriginFrom1980Glonass_s = 442800; // the same in GLONASS time (UTC + 3 h)
const double gpsOriginJulianDay = 2444244.5;

// Extra days from a leap year: month 0 asks about the whole year, month 2 about February, and
// other months give 0.
int longyear(int year, int month)
{
    bool leapYear = year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
    return leapYear && (month == 0 || month == 2) ? 1 : 0;
}

std::mutex replayMutex;
QDateTime replayTime; // set once before workers start
std::atomic<bool> replaySet{false};

} // namespace

// Entries must stay in date order, because the last one passed wins, and the zero entry ends the
// scan. The new value counts from the day after the listed one: 31 December 2016 gives 17, 1
// January 2017 gives 18.
int gnumleap(int year, int month, int day)
{
    int result = 0;
    for (int i = 0; leap[i].taiMinusUtc && year >= leap[i].year; ++i) {
        if (year > leap[i].year || month > leap[i].month || (month == leap[i].month && day > leap[i].day))
            result = leap[i].taiMinusUtc - 19;
    }
    return result;
}

void converttime(calendarTime* out, int week, int secOfWeek)
{
    long long s = (long long)week * t_CST::secPerWeek + secOfWeek + gpsOriginFrom1980_s;
    int year = 1980;
    for (;;) {
        long long yearLen = (365LL + longyear(year, 0)) * t_CST::secPerDay;
        if (s < yearLen)
            break;
        s -= yearLen;
        ++year;
    }
    int doy = int(s / t_CST::secPerDay) + 1;
    s %= t_CST::secPerDay;
    out->hour = int(s / 3600);
    out->minute = int((s % 3600) / 60);
    out->second = int(s % 60);
    int month = 1;
    int earlier = 0;
    // The day of year is 1-based, so a month's last day must not advance: day 60 of 1980 equals 31
    // + 29 and stays 29 February.
    while (month < 12 && months[month] + longyear(year, month) + earlier < doy) {
        earlier += months[month] + longyear(year, month);
        ++month;
    }
    out->year = year;
    out->month = month;
    out->day = doy - earlier;
}

void updatetime(int* week, int* secOfWeek, int mSecOfDay, int dropLeap)
{
    // T runs on the GPS scale shifted to Moscow time, so it is ahead of the Moscow clock by the
    // leap seconds. Each boundary below is therefore moved later by the leap count valid just
    // after it.
    unsigned int T = unsigned(*week) * t_CST::secPerWeek + unsigned(*secOfWeek) + gpsOriginFrom1980Glonass_s;
    int year = 1980;
    for (;;) {
        unsigned int len = (365u + longyear(year, 0)) * t_CST::secPerDay;
        if (T < len + unsigned(gnumleap(year + 1, 1, 1)))
            break;
        T -= len;
        ++year;
    }
    int month = 1;
    for (;;) {
        unsigned int len = unsigned(months[month] + longyear(year, month)) * t_CST::secPerDay;
        // Month 13, or a day past the month's end in the loop below, is fine for gnumleap: it only
        // compares, so a leap second at the end of December still counts.
        if (month > 12 || T < len + unsigned(gnumleap(year, month + 1, 1)))
            break;
        T -= len;
        ++month;
    }
    int day = 1;
    while (T >= t_CST::secPerDay + unsigned(gnumleap(year, month, day + 1))) {
        T -= t_CST::secPerDay;
        ++day;
    }
    int L = gnumleap(year, month, day);
    int t = int(T) - L;
    // Here t is the Moscow second of day of the reference. With t = 86390 and 5000 ms the new time
    // lies past midnight: adding a day and then 5 - 86390 moves the reference forward by 15 s.
    if (mSecOfDay <= 299999 && t > 82800)
        *secOfWeek += t_CST::secPerDay;
    else if (t <= 299 && mSecOfDay > 82800000)
        *secOfWeek -= t_CST::secPerDay;
    *secOfWeek = *secOfWeek + mSecOfDay / 1000 - t;
    if (dropLeap)
        *secOfWeek -= L;
    if (*secOfWeek < 0) {
        *secOfWeek += t_CST::secPerWeek;
        --*week;
    }
    if (*secOfWeek > t_CST::secPerWeek - 1) {
        *secOfWeek -= t_CST::secPerWeek;
        ++*week;
    }
}

int ephemerisWeek(int week, int secOfWeek, int refWeek, double refSecOfWeek)
{
    // For toe 0 with week 2000, received at second 604790 of that week, d is -604790; one week
    // more makes it 10, so 2001 is returned.
    const double d = double(week - refWeek) * t_CST::secPerWeek + secOfWeek - refSecOfWeek;
    // One step at most, and only where it brings the time within half a week
    // of the reference: the broadcast week is right to within a week, and a
    // reference further off says nothing.
    const double half = t_CST::secPerWeek / 2;
    if (d < -half && d + t_CST::secPerWeek >= -half)
        return week + 1;
    if (d > half && d - t_CST::secPerWeek <= half)
        return week - 1;
    return week;
}

void glonassEphemerisEpoch(int refWeek, int refSecOfWeek, int tb_s, int dropLeap, int& week, int& secOfWeek)
{
    int w = refWeek, s = refSecOfWeek;
    updatetime(&w, &s, tb_s * 1000, 0);
    const long long ref = (long long)refWeek * t_CST::secPerWeek + refSecOfWeek;
    const long long gps = (long long)w * t_CST::secPerWeek + s;
    long long t = gps;
    // A tb of 23:45 received at 00:10 Moscow time first comes out 84900 s ahead; taking off a day
    // leaves it 1500 s before reception.
    if (t - ref > t_CST::secPerDay / 2)
        t -= t_CST::secPerDay;
    else if (ref - t > t_CST::secPerDay / 2)
        t += t_CST::secPerDay;
    // Both updatetime calls get the same input, so their difference is just the leap seconds. They
    // come off after the day is chosen, which keeps that comparison in GPS time.
    if (dropLeap) {
        int wu = refWeek, su = refSecOfWeek;
        updatetime(&wu, &su, tb_s * 1000, 1);
        t -= gps - ((long long)wu * t_CST::secPerWeek + su);
    }
    week = int(t / t_CST::secPerWeek);
    secOfWeek = int(t % t_CST::secPerWeek);
}

void jdgp(double mjd, double& secOfWeek, long& week)
{
    double d = mjd - 44244.0;
    // Rounding down rather than toward zero keeps the seconds of week non-negative for dates
    // before the GPS origin, MJD 44244.
    week = long(std::floor(d / 7.0));
    secOfWeek = (d - 7.0 * week) * t_CST::secPerDay;
}

QDateTime dateAndTimeFromGPSweek(int week, double secOfWeek)
{
    static const QDate origin(1980, 1, 6);
    int days = int(secOfWeek) / t_CST::secPerDay;
    QDate date = origin.addDays(qint64(week) * 7 + days);
    // Milliseconds truncated, after rounding away the binary error of the
    // subtraction (518399.6 s must give .600, not .599).
    double us = std::round((secOfWeek - double(t_CST::secPerDay) * days) * 1.0e6);
    QTime time = QTime(0, 0).addMSecs(int(std::floor(us / 1000.0)));
    return QDateTime(date, time, Qt::UTC);
}

void currentGPSWeeks(int& week, double& secOfWeek)
{
    QDateTime now;
    // The acquire load pairs with the release store in setReplayDateTime. A replay time is already
    // GPS time, so no leap seconds are added to it.
    if (replaySet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(replayMutex);
        now = replayTime;
    } else {
        now = QDateTime::currentDateTimeUtc();
        QDate d = now.date();
        now = now.addSecs(gnumleap(d.year(), d.month(), d.day()));
    }
    QDate date = now.date();
    QTime time = now.time();
    // toJulianDay gives whole numbers, so the half day in the origin keeps the quotient off week
    // boundaries: the first Saturday gives 6.5 / 7, the next Sunday 7.5 / 7.
    week = int((double(date.toJulianDay()) - gpsOriginJulianDay) / 7.0);
    int dow = date.dayOfWeek() % 7; // Sunday gives 0
    secOfWeek = dow * double(t_CST::secPerDay) + time.hour() * 3600.0 + time.minute() * 60.0 + time.second() +
                time.msec() / 1000.0;
}

int nearestFullWeek(long truncatedWeek)
{
    constexpr long weekModulus = 1024;
    int currentWeek;
    double currentSow;
    currentGPSWeeks(currentWeek, currentSow);
    const long lowest = long(currentWeek) - weekModulus / 2 + 1; // the window's first week
    // The remainder is taken twice because % can be negative in C++. In week 2300 the window
    // starts at 1789, so 252 gives -1537, then -513, then 511, and the result is 2300.
    return int(lowest + ((truncatedWeek - lowest) % weekModulus + weekModulus) % weekModulus);
}

QDateTime currentDateAndTimeGPS()
{
    int week;
    double sec;
    currentGPSWeeks(week, sec);
    return dateAndTimeFromGPSweek(week, sec);
}

void setReplayDateTime(const QDateTime& dateTime)
{
    std::lock_guard<std::mutex> lock(replayMutex);
    replayTime = dateTime;
    // Relabels the date and clock fields as UTC without converting them, whatever time zone the
    // caller's value carried.
    replayTime.setTimeSpec(Qt::UTC);
    replaySet.store(dateTime.isValid(), std::memory_order_release);
}

QDateTime replayDateTime()
{
    std::lock_guard<std::mutex> lock(replayMutex);
    return replaySet ? replayTime : QDateTime();
}
