#ifndef ORV_ORVTIME_H
#define ORV_ORVTIME_H

#include <QMetaType>
#include <string>

// An instant in GPS time: Modified Julian Day plus seconds of that day,
// always normalised to 0 <= secOfDay < 86400.
class orvTime
{
  public:
    orvTime() = default;
    orvTime(int week, double secOfWeek) { set(week, secOfWeek); }

    orvTime& set(int week, double secOfWeek);
    orvTime& setmjd(double daysec, int mjd);
    void reset()
    {
        mjdDay = 0;
        secOfDay = 0.0;
    }

    unsigned int mjd() const { return mjdDay; }
    double daysec() const { return secOfDay; } // s
    int gpsw() const;
    double gpssec() const; // s of week

    orvTime operator+(double sec) const;
    orvTime operator-(double sec) const { return *this + (-sec); }
    double operator-(const orvTime& other) const; // s
    bool operator!=(const orvTime& other) const { return (*this - other) != 0.0; }

    void civil_time(unsigned int& hour, unsigned int& min, double& sec) const;
    std::string timestr(unsigned int decimals = 3, char sep = ':') const;

  private:
    unsigned int mjdDay = 0;
    double secOfDay = 0.0; // s
};

Q_DECLARE_METATYPE(orvTime)

#endif
