/*
 * Converts orvTime between week and second, day and second, and clock text. The two setters carry
 * whole days out of the seconds, and addition goes back through setmjd, so the seconds stay within
 * one day. The reading functions rely on that.
 */
#include "core/orvtime.h"

#include "core/gpstime.h"
#include "core/orvconst.h"

#include <cmath>
#include <cstdio>

namespace
{
// Day on which week 0 begins; set() counts from here.
const int gpsOriginMjd = 44244;
} // namespace

orvTime& orvTime::set(int week, double secOfWeek)
{
    long days = 0;
    // One division instead of a loop: the count of whole days can be large.
    if (secOfWeek >= t_CST::secPerDay || secOfWeek < 0.0) {
        // Floor rounds downwards, so a negative value borrows a day: -10 s gives d = -1 and leaves
        // 86390 s.
        double d = std::floor(secOfWeek / t_CST::secPerDay);
        secOfWeek -= d * t_CST::secPerDay;
        days = long(d);
        if (secOfWeek >= t_CST::secPerDay) { // rounding at the upper edge
            secOfWeek -= t_CST::secPerDay;
            ++days;
        }
    }
    // Week 2000 with 259200 s is 44244 + 14000 + 3 = 58247.
    mjdDay = unsigned(gpsOriginMjd + 7L * week + days);
    secOfDay = secOfWeek;
    return *this;
}

orvTime& orvTime::setmjd(double daysec, int mjd)
{
    long days = mjd;
    if (daysec >= t_CST::secPerDay || daysec < 0.0) {
        double d = std::floor(daysec / t_CST::secPerDay);
        daysec -= d * t_CST::secPerDay;
        days += long(d);
        // A tiny negative input such as -1e-20 becomes exactly 86400 after the borrowed day is
        // added, which is one day too long.
        if (daysec >= t_CST::secPerDay) {
            daysec -= t_CST::secPerDay;
            ++days;
        }
    }
    mjdDay = unsigned(days);
    secOfDay = daysec;
    return *this;
}

int orvTime::gpsw() const
{
    double sec;
    long week;
    jdgp(double(mjdDay), sec, week);
    return int(week);
}

double orvTime::gpssec() const
{
    double sec;
    long week;
    jdgp(double(mjdDay), sec, week);
    return sec + secOfDay;
}

orvTime orvTime::operator+(double sec) const
{
    orvTime t;
    t.setmjd(secOfDay + sec, int(mjdDay));
    return t;
}

double orvTime::operator-(const orvTime& other) const
{
    // Converted to signed first; the unsigned days would wrap when the other instant is later.
    long dayDiff = long(mjdDay) - long(other.mjdDay);
    if (dayDiff == 0)
        return secOfDay - other.secOfDay;
    return double(dayDiff) * t_CST::secPerDay + secOfDay - other.secOfDay;
}

void orvTime::civil_time(unsigned int& hour, unsigned int& min, double& sec) const
{
    hour = unsigned(secOfDay / 3600.0);
    min = unsigned((secOfDay - hour * 3600.0) / 60.0);
    sec = secOfDay - min * 60.0 - hour * 3600.0;
    if (sec == 60.0) {
        ++min;
        sec = 0.0;
    }
    if (min == 60) {
        ++hour;
        min = 0;
    }
}

std::string orvTime::timestr(unsigned int decimals, char sep) const
{
    // Round first, then split, so that second 60 or hour 24 never print.
    double scale = std::pow(10.0, double(decimals));
    double rounded = std::round(secOfDay * scale) / scale;
    // With 3 decimals, 86399.9996 rounds to 86400 and prints as 00:00:00.000.
    if (rounded >= t_CST::secPerDay)
        rounded -= t_CST::secPerDay;
    unsigned int hour = unsigned(rounded / 3600.0);
    unsigned int min = unsigned((rounded - hour * 3600.0) / 60.0);
    double sec = rounded - hour * 3600.0 - min * 60.0;
    // The subtractions can leave a tiny negative remainder, which would print a minus sign.
    if (sec < 0.0)
        sec = 0.0;

    char buf[64];
    // Two digits, the point and the decimals: 3 decimals need width 6, as in 05.250.
    int width = decimals ? int(decimals) + 3 : 2;
    if (sep)
        std::snprintf(buf, sizeof(buf), "%02u%c%02u%c%0*.*f", hour, sep, min, sep, width, int(decimals), sec);
    else
        std::snprintf(buf, sizeof(buf), "%02u%02u%0*.*f", hour, min, width, int(decimals), sec);
    return buf;
}
