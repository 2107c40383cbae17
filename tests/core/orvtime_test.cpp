/*
 * Checks a time value made of a day number (MJD) and the seconds of that day: conversion from and
 * to GPS weeks, arithmetic and printing. The tests expect surplus or negative seconds to be moved
 * into the day number, so that one instant has one representation and can be compared directly.
 */
#include "core/orvtime.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(orvTimeTest, FromGpsWeek)
{
    struct Row {
        const char* name;
        int week;
        double sow;
        unsigned mjd;
        double sod;
    };
    // MJD 44244 is the first day of GPS week 0. Week 1042 starts at 44244 + 7 * 1042 = 51538, and
    // 518400 s are six more days, giving 51544 with no seconds left.
    const Row rows[] = {
        {"origin", 0, 0.0, 44244, 0.0},
        {"2000-01-01 (MJD 51544)", 1042, 518400.0, 51544, 0.0},
        {"whole week carries", 1500, 604800.0, 44244 + 7 * 1501, 0.0},
        {"negative second borrows", 1500, -1.0, 44244 + 7 * 1500 - 1, 86399.0},
        {"last half second", 1000, 604799.5, 51250, 86399.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvTime t(r.week, r.sow);
        EXPECT_EQ(t.mjd(), r.mjd);
        EXPECT_DOUBLE_EQ(t.daysec(), r.sod);
    }
    EXPECT_EQ(orvTime(1500, 604800.0) - orvTime(1501, 0.0), 0.0);
    EXPECT_FALSE(orvTime(1500, 604800.0) != orvTime(1501, 0.0));
    const orvTime back(1500, -1.0);
    EXPECT_EQ(back.gpsw(), 1499);
    EXPECT_DOUBLE_EQ(back.gpssec(), 604799.0);

    const orvTime t(1500, 345678.25);
    EXPECT_EQ(t.gpsw(), 1500);
    EXPECT_DOUBLE_EQ(t.gpssec(), 345678.25);
    orvTime r = t;
    r.reset();
    EXPECT_EQ(r.mjd(), 0u);
    EXPECT_EQ(r.daysec(), 0.0);
}

TEST(orvTimeTest, ShiftAndDifference)
{
    orvTime late;
    late.setmjd(86399.5, 55000);
    // 86399.5 + 86400.5 is 172800 s, exactly two days, so the day advances by two and the seconds
    // return to 0.
    const orvTime moved = late + 86400.5;
    EXPECT_EQ(moved.mjd(), 55002u);
    EXPECT_DOUBLE_EQ(moved.daysec(), 0.0);
    EXPECT_EQ(late.mjd(), 55000u); // operands unchanged
    const orvTime earlier = moved - 172800.0;
    EXPECT_EQ(earlier.mjd(), 55000u);

    orvTime a, b;
    a.setmjd(86399.0, 55000);
    b.setmjd(1.0, 55001);
    // The difference is in seconds and spans midnight: 86400 + 1 - 86399 = 2.
    EXPECT_DOUBLE_EQ(b - a, 2.0);
    EXPECT_DOUBLE_EQ(a - b, -2.0);
    EXPECT_TRUE(a != b);

    // setmjd normalises in both directions.
    orvTime n;
    n.setmjd(-0.5, 55000);
    EXPECT_EQ(n.mjd(), 54999u);
    EXPECT_DOUBLE_EQ(n.daysec(), 86399.5);
    n.setmjd(3 * 86400.0 + 7.0, 55000);
    EXPECT_EQ(n.mjd(), 55003u);
    EXPECT_DOUBLE_EQ(n.daysec(), 7.0);
}

TEST(orvTimeTest, CivilTimeAndTimestr)
{
    struct Row {
        const char* name;
        double sod;
        unsigned decimals;
        char sep;
        const char* text;
    };
    // The time is rounded to the requested decimals before it is split. 43259.96 becomes 43260.0
    // and prints as 12:01:00.0, and 86399.96 becomes a full day and wraps to 00:00:00.0. A
    // separator of 0 means none.
    const Row rows[] = {
        {"three decimals", 3723.25, 3, ':', "01:02:03.250"},
        {"no separator", 45296.4, 0, 0, "123456"},
        {"one decimal", 45296.44, 1, ':', "12:34:56.4"},
        // Rounding never prints second 60 or hour 24.
        {"minute carry", 43259.96, 1, ':', "12:01:00.0"},
        {"hour carry", 3599.9996, 3, ':', "01:00:00.000"},
        {"midnight carry", 86399.96, 1, ':', "00:00:00.0"},
        {"midnight carry no decimals", 86399.5, 0, 0, "000000"},
        {"just below carry", 86399.94, 1, ':', "23:59:59.9"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orvTime t;
        t.setmjd(r.sod, 55000);
        EXPECT_EQ(t.timestr(r.decimals, r.sep), r.text);
    }

    orvTime t;
    t.setmjd(3723.25, 55000);
    unsigned h, m;
    double s;
    // Unlike timestr, this returns the seconds with their fraction: 3723.25 is 3600 + 120 + 3.25.
    t.civil_time(h, m, s);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(m, 2u);
    EXPECT_DOUBLE_EQ(s, 3.25);
}
