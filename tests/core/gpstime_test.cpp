/*
 * Checks the GPS time functions against sources that do not share their code: Qt's calendar, the
 * leap second list of the time-zone database and rows worked out by hand. The cases gather where
 * such arithmetic tends to break, at midnight, week starts, leap seconds and the 1024-week
 * rollover. Random sweeps use fixed seeds, so a failure repeats. The replay clock is state shared
 * by the whole program, so tests that set it clear it again at their end.
 */
#include "core/gpstime.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace
{

// Independent week/second arithmetic on Qt's own calendar.
const QDateTime gpsOrigin(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC);

// Needs a time not before the origin, since integer division truncates toward zero. Example:
// 1980-01-13 00:00:05 is 604805 s after the origin, which gives week 1, second 5.
void weekSecOf(const QDateTime& gps, int& week, int& sow)
{
    const qint64 s = gpsOrigin.secsTo(gps);
    week = int(s / 604800);
    sow = int(s % 604800);
}

struct LeapStep {
    QDate from;      // first UTC day with the new offset
    int taiMinusUtc; // s
};

// The IERS list shipped with the time-zone database.
std::vector<LeapStep> readLeapList()
{
    std::vector<LeapStep> steps;
    QFile f("/usr/share/zoneinfo/leap-seconds.list");
    // An unreadable file gives an empty list, which the test reports as a failure.
    if (!f.open(QIODevice::ReadOnly))
        return steps;
    const QDate ntpEpoch(1900, 1, 1);
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const qint64 ntp = fields[0].toLongLong();
        // The first field counts seconds from 1900-01-01: 2272060800 / 86400 = 26297 days, which
        // is 1972-01-01. The second field is TAI - UTC from that day on.
        steps.push_back({ntpEpoch.addDays(ntp / 86400), fields[1].toInt()});
    }
    return steps;
}

} // namespace

TEST(gpsTimeTest, LeapSecondsAgreeWithIersList)
{
    const std::vector<LeapStep> steps = readLeapList();
    ASSERT_FALSE(steps.empty()) << "/usr/share/zoneinfo/leap-seconds.list missing (package tzdata, which "
                                   "tools/install-deps.sh installs)";
    int checked = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const LeapStep& s = steps[i];
        // GPS time starts in 1980, so earlier steps do not apply. As the list begins in 1972, this
        // also keeps steps[i - 1] below within range.
        if (s.from.year() < 1981)
            continue;
        SCOPED_TRACE(s.from.toString(Qt::ISODate).toStdString());
        const QDate before = s.from.addDays(-1);
        // TAI is ahead of GPS time by a constant 19 s, so the 37 s valid from 2017 give 18 leap
        // seconds.
        EXPECT_EQ(gnumleap(s.from.year(), s.from.month(), s.from.day()), s.taiMinusUtc - 19);
        // The day before must still have the previous value, which pins the change to the exact
        // day.
        EXPECT_EQ(gnumleap(before.year(), before.month(), before.day()), steps[i - 1].taiMinusUtc - 19);
        ++checked;
    }
    // Keeps a shortened list from passing with few or no steps compared.
    EXPECT_GE(checked, 18);
    // Today: the last step of the list.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    int expected = 0;
    // The list is in ascending order, so the last step not after today decides.
    for (const LeapStep& s : steps)
        if (s.from <= today)
            expected = s.taiMinusUtc - 19;
    EXPECT_EQ(gnumleap(today.year(), today.month(), today.day()), expected);
}

TEST(gpsTimeTest, LeapSecondsAtTableEdges)
{
    struct Row {
        int y, m, d, leap;
    };
    // Pairs such as 2008-12-31 and 2009-01-01 hold the last day of one value and the first day of
    // the next. The 2040 row expects the last value to go on applying.
    const Row rows[] = {{1980, 1, 6, 0},    {1981, 6, 30, 0},  {1981, 7, 1, 1},  {2008, 12, 31, 14},
                        {2009, 1, 1, 15},   {2012, 6, 30, 15}, {2012, 7, 1, 16}, {2015, 7, 1, 17},
                        {2016, 12, 31, 17}, {2017, 1, 1, 18},  {2020, 6, 1, 18}, {2040, 1, 1, 18}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
        EXPECT_EQ(gnumleap(r.y, r.m, r.d), r.leap);
    }
}

TEST(gpsTimeTest, ConvertTimeMatchesCalendar)
{
    struct Row {
        const char* name;
        int week, sow;
        int y, mo, d, h, mi, s;
    };
    // Weeks start on Sunday: week 1051 begins on 2000-02-27, and 172800 s are two days, which
    // leads to 29 February.
    const Row rows[] = {
        {"origin", 0, 0, 1980, 1, 6, 0, 0, 0},
        {"end of week 1 day 1", 1, 86399, 1980, 1, 13, 23, 59, 59},
        {"leap day", 1051, 172800, 2000, 2, 29, 0, 0, 0},
        {"week 1024", 1024, 0, 1999, 8, 22, 0, 0, 0},
        {"week 2048", 2048, 0, 2019, 4, 7, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        calendarTime c;
        converttime(&c, r.week, r.sow);
        EXPECT_EQ(c.year, r.y);
        EXPECT_EQ(c.month, r.mo);
        EXPECT_EQ(c.day, r.d);
        EXPECT_EQ(c.hour, r.h);
        EXPECT_EQ(c.minute, r.mi);
        EXPECT_EQ(c.second, r.s);
    }
    // A sweep over 45 years against Qt's calendar.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const int week = int(rng() % 2400);
        const int sow = int(rng() % 604800);
        const QDateTime dt = gpsOrigin.addSecs(qint64(week) * 604800 + sow);
        calendarTime c;
        converttime(&c, week, sow);
        // ASSERT ends the sweep at the first mismatch, and the message gives the week and second
        // to repeat it.
        ASSERT_EQ(QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second), Qt::UTC), dt)
            << week << " " << sow;
    }
}

TEST(gpsTimeTest, Jdgp)
{
    struct Row {
        double mjd;
        long week;
        double sow;
    };
    // MJD 44244 is 1980-01-06. 44251.5 lies 7.5 days later, so week 1 and half a day, 43200 s. The
    // day before the origin must give week -1 with 6 * 86400 = 518400 s, so the week is rounded
    // down and the seconds stay positive.
    const Row rows[] = {
        {44244.0, 0, 0.0}, {44251.5, 1, 43200.0}, {51544.5, 1042, 561600.0}, {44243.0, -1, 518400.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mjd);
        double sow;
        long week;
        jdgp(r.mjd, sow, week);
        EXPECT_EQ(week, r.week);
        EXPECT_DOUBLE_EQ(sow, r.sow);
    }
}

TEST(gpsTimeTest, DateAndTimeFromGpsWeekIsUtcLabelled)
{
    const QDateTime t = dateAndTimeFromGPSweek(1500, 86400.9999);
    EXPECT_EQ(t.date(), QDate(2008, 10, 6));  // the Monday of week 1500
    EXPECT_EQ(t.time(), QTime(0, 0, 0, 999)); // milliseconds truncated
    EXPECT_EQ(t.timeSpec(), Qt::UTC);
    EXPECT_EQ(dateAndTimeFromGPSweek(2048, 0.0), QDateTime(QDate(2019, 4, 7), QTime(0, 0), Qt::UTC));
    // A tenth of a second that binary cannot hold exactly still gives .600.
    EXPECT_EQ(dateAndTimeFromGPSweek(1500, 518399.6).time(), QTime(23, 59, 59, 600));

    // The host's time zone, daylight saving included, changes nothing.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ.
    tzset();
    // Berlin is two hours ahead of UTC on this date, so a detour through local time would show in
    // the hour.
    const QDateTime summer = dateAndTimeFromGPSweek(1589, 3600.0); // 2010-06-20 01:00
    EXPECT_EQ(summer.toString("yyMMdd hh:mm:ss"), "100620 01:00:00");
    // TZ belongs to the whole process, so later tests would run in Berlin time if it were not put
    // back; a variable that was unset is unset again.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

namespace
{

// GPS week and seconds of the UTC instant in GLONASS time (UTC + 3 h) of a
// given Moscow date and time, by Qt's calendar.
struct GloCase {
    QDateTime refGps; // reference epoch, GPS time
    int deltaS;       // given time of day = reference's Moscow time + delta
};

// Gives updatetime() a reference epoch and only a Moscow time of day, so the function has to find
// the day and week itself. The one leap value serves both the reference and the given time, so no
// leap second may fall between them.
void expectUpdate(const QDateTime& refGps, int deltaS, int leap)
{
    int week, sow;
    weekSecOf(refGps, week, sow);
    // GPS 20:50:15 with 15 leap seconds is 20:50:00 UTC and 23:50:00 in Moscow.
    const QDateTime refMoscow = refGps.addSecs(-leap + 3 * 3600);
    const QDateTime givenMoscow = refMoscow.addSecs(deltaS);
    const int msOfDay = givenMoscow.time().msecsSinceStartOfDay();

    int expWeek, expSow;
    weekSecOf(refGps.addSecs(deltaS), expWeek, expSow);

    // updatetime() changes its arguments in place, so each call gets fresh copies.
    int w = week, s = sow;
    updatetime(&w, &s, msOfDay, 0);
    EXPECT_EQ(w, expWeek);
    EXPECT_EQ(s, expSow);

    int wUtc = week, sUtc = sow;
    updatetime(&wUtc, &sUtc, msOfDay, 1);
    // Compared as total seconds, because taking off the leap seconds can cross a week start: week
    // 2048, second 2, less 18 s is week 2047, second 604784.
    EXPECT_EQ(qint64(wUtc) * 604800 + sUtc, qint64(expWeek) * 604800 + expSow - leap);
}

} // namespace

TEST(gpsTimeTest, UpdateTimeAcrossMidnightAndWeek)
{
    struct Row {
        const char* name;
        QDateTime refGps;
        int deltaS;
        int leap;
    };
    // The Moscow day and the GPS week change at different moments. In the week start rows it is
    // about 02:59 in Moscow, so the week must change while the Moscow date stays the same.
    const Row rows[] = {
        // Moscow 23:50 reference, given 00:01 of the next day.
        {"forward over midnight", QDateTime(QDate(2009, 12, 18), QTime(20, 50, 15), Qt::UTC), 660, 15},
        // Moscow 00:02 reference, given 23:59 of the day before.
        {"back over midnight", QDateTime(QDate(2009, 12, 18), QTime(21, 2, 15), Qt::UTC), -180, 15},
        // GPS Sunday 00:00:05, given 10 s earlier: the week goes back.
        {"back over week start", QDateTime(QDate(2009, 12, 20), QTime(0, 0, 5), Qt::UTC), -10, 15},
        {"forward over week start", QDateTime(QDate(2019, 4, 6), QTime(23, 59, 58), Qt::UTC), 4, 18},
        {"same second", QDateTime(QDate(2024, 2, 29), QTime(12, 0, 0), Qt::UTC), 0, 18},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        expectUpdate(r.refGps, r.deltaS, r.leap);
    }
}

TEST(gpsTimeTest, UpdateTimeSweep)
{
    std::mt19937 rng(11);
    const QDateTime start(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 5000; ++i) {
        const QDateTime refGps = start.addSecs(qint64(rng() % (25u * 365u * 86400u)));
        const QDate d = refGps.date();
        // Keep away from the days of a leap second.
        if ((d.month() == 6 && d.day() >= 30) || (d.month() == 7 && d.day() == 1) ||
            (d.month() == 12 && d.day() == 31) || (d.month() == 1 && d.day() == 1))
            continue;
        // One leap value is used for the whole case, which holds because the days around a
        // possible change were skipped above.
        const int leap = gnumleap(d.year(), d.month(), d.day());
        // Gives -250 to 250 s; the conversion to int comes before the subtraction, which would
        // wrap around in unsigned arithmetic.
        const int delta = int(rng() % 501) - 250;
        SCOPED_TRACE(refGps.toString(Qt::ISODate).toStdString() + " " + std::to_string(delta));
        expectUpdate(refGps, delta, leap);
        // The checks in expectUpdate() do not end the test, so the loop stops here instead of
        // reporting thousands of cases.
        if (testing::Test::HasFailure())
            break;
    }
}

TEST(gpsTimeTest, ReplayClockStandsStill)
{
    const QDateTime replay(QDate(2009, 6, 15), QTime(12, 0, 0), Qt::UTC);
    setReplayDateTime(replay);
    // Repeated reads must give the same instant, as the replay clock moves only when it is set.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(currentDateAndTimeGPS(), replay); // no leap seconds added
        int week;
        double sow;
        currentGPSWeeks(week, sow);
        int w, s;
        weekSecOf(replay, w, s);
        EXPECT_EQ(week, w);
        EXPECT_DOUBLE_EQ(sow, s);
    }
    // An invalid time returns to the system clock. The checks above are EXPECTs, so this line is
    // reached even when one fails.
    setReplayDateTime(QDateTime());
    EXPECT_FALSE(replayDateTime().isValid());

    // The system clock: GPS runs ahead of UTC by the leap seconds.
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 aheadMs = utc.msecsTo(currentDateAndTimeGPS());
    const int leap = gnumleap(utc.date().year(), utc.date().month(), utc.date().day());
    // The two clocks are read one after the other, so a margin is left: with 18 leap seconds,
    // 17000 to 20000 ms pass.
    EXPECT_GE(aheadMs, leap * 1000 - 1000);
    EXPECT_LE(aheadMs, leap * 1000 + 2000);
}

TEST(gpsTimeTest, NearestFullWeekOfATruncatedWeek)
{
    // 2025-06-10 is in GPS week 2370 (2370 mod 1024 = 322).
    setReplayDateTime(QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC));
    struct Row {
        const char* name;
        long truncated;
        int week;
    };
    // The result must lie from 511 weeks before to 512 weeks after week 2370, that is in 1859 to
    // 2882. The input 834 could mean 1858 or 2882, and only 2882 is inside. Full and negative
    // weeks count by their remainder: 1346 and -702 both reduce to 322 and so give 2370.
    const Row rows[] = {
        {"same", 322, 2370},
        {"lastWeek", 321, 2369},
        {"nextWeek", 323, 2371},
        {"justAboveWindow", 322 + 512, 2370 + 512},    // +512 weeks is inside
        {"halfWayBack", 322 - 512 + 1024, 2370 + 512}, // -512 weeks is outside
        {"justInsideBack", 322 - 511 + 1024, 2370 - 511},
        {"fullWeekGiven", 2370, 2370},
        {"olderFullWeek", 1346, 2370},
        {"negative", -702, 2370},
        {"zero", 0, 2048},
        {"top", 1023, 2047},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(nearestFullWeek(r.truncated), r.week);
    }
    setReplayDateTime(QDateTime());
}

// toe/toc take the week next to the broadcast one that puts them nearest the
// reception time; a reference further off than a week and a half changes nothing.
TEST(gpsTimeTest, EphemerisWeekNearestTheReception)
{
    struct Row {
        const char* name;
        int week, toe, refWeek;
        double refSow;
        int want;
    };
    // In the first row toe 0 of week 1709 lies 604239 s before the reception, but that of week
    // 1710 only 561 s after it, so 1710 wins. At exactly half a week both are equally near and the
    // broadcast week stays. In the last row the toe is 605361 s ahead, just over a week, so it
    // moves back by one week.
    const Row rows[] = {
        {"sundayToeSentSaturday", 1709, 0, 1709, 604239, 1710},
        {"saturdayToeSentSaturday", 1709, 597600, 1709, 604239, 1709},
        {"saturdayToeSentSunday", 1710, 604784, 1710, 10, 1709},
        {"halfWeekExactlyStays", 1709, 0, 1709, 302400, 1709},
        {"referenceFarOff", 1541, 0, 2448, 0, 1541},
        {"weekAheadOfReference", 1711, 0, 1709, 604239, 1710},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ephemerisWeek(r.week, r.toe, r.refWeek, r.refSow), r.want) << r.name;
}

// tb on the Moscow day nearest the reception, in GPS time or UTC-based.
TEST(gpsTimeTest, GlonassEphemerisEpochNearestTheReception)
{
    struct Row {
        const char* name;
        int refWeek, refSow, tb, dropLeap;
        int week, sow;
    };
    // Seconds from the start of the GPS week on Sunday to Friday 00:00.
    const int friday = 5 * 86400;
    // tb is in seconds of the Moscow day: 85500 is 23:45. Received at 00:10, it belongs to the day
    // before, 25 minutes back, and not to the coming evening. That is 20:45 UTC, or 20:45:15 in
    // GPS time; dropLeap 1 leaves out the 15 s. In the last row 02:45 in Moscow is still Saturday
    // 23:45 UTC, so the week goes back to 1562.
    const Row rows[] = {
        // 2009-12-18 21:10:15 GPS is 00:10 Moscow on the 19th; GPS - UTC 15 s.
        {"lateRecordOfTheDayBefore", 1562, friday + 76215, 85500, 0, 1562, friday + 20 * 3600 + 45 * 60 + 15},
        {"sameInUtc", 1562, friday + 76215, 85500, 1, 1562, friday + 20 * 3600 + 45 * 60},
        {"newDay", 1562, friday + 76215, 900, 0, 1562, friday + 21 * 3600 + 15 * 60 + 15},
        {"earlyRecordOfTheNextDay", 1562, friday + 75300, 900, 0, 1562, friday + 21 * 3600 + 15 * 60 + 15},
        {"acrossTheWeek", 1563, 10, 2 * 3600 + 45 * 60, 0, 1562, 604800 - 15 * 60 + 15},
    };
    for (const Row& r : rows) {
        int week = 0, sow = 0;
        glonassEphemerisEpoch(r.refWeek, r.refSow, r.tb, r.dropLeap, week, sow);
        EXPECT_EQ(week, r.week) << r.name;
        EXPECT_EQ(sow, r.sow) << r.name;
    }
}
