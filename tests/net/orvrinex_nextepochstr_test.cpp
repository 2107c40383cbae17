/*
 * Checks how orvRinex::nextEpochStr turns a time and an interval text into the period code of a
 * RINEX file and the time at which that file closes. A table runs regular, unknown and malformed
 * intervals through it, with and without the pointer that receives the closing time. A loop then
 * goes through all 24 hours with that argument left out.
 */
#include "net/orvrinex.h"

#include <QDateTime>
#include <gtest/gtest.h>

TEST(orvRinexTest, NextEpochStr)
{
    const QDate day(2009, 12, 18);
    const QDate next(2009, 12, 19);
    struct Row {
        const char* name;
        QTime time;
        const char* interval;
        const char* code;
        QDate closeDate;
        QTime closeTime;
    };
    // The letter is the hour, counted from A, and the digits are the minute at which the period
    // starts: 14:37 lies in the quarter that began at 14:30, hence O30, and closes at 14:45. A
    // whole hour has just the letter, a day the digit 0.
    const Row rows[] = {
        {"15 min", QTime(14, 37), "15 min", "O30", day, QTime(14, 45)},
        {"15 min last of day", QTime(23, 50), "15 min", "X45", next, QTime(0, 0)},
        {"1 min", QTime(7, 59), "1 min", "H59", day, QTime(8, 0)},
        {"1 min at the hour", QTime(12, 0), "1 min", "M00", day, QTime(12, 1)},
        {"30 min first half", QTime(10, 29), "30 min", "K00", day, QTime(10, 30)},
        {"30 min second half", QTime(10, 30), "30 min", "K30", day, QTime(11, 0)},
        {"5 min", QTime(0, 4, 59), "5 min", "A00", day, QTime(0, 5)},
        {"10 min", QTime(3, 59, 59), "10 min", "D50", day, QTime(4, 0)},
        {"2 min", QTime(5, 13), "2 min", "F12", day, QTime(5, 14)},
        {"1 hour", QTime(0, 10), "1 hour", "A", day, QTime(1, 0)},
        {"1 hour last of day", QTime(23, 15), "1 hour", "X", next, QTime(0, 0)},
        {"1 day", QTime(13, 14), "1 day", "0", next, QTime(0, 0)},
        {"empty text", QTime(13, 14), "", "0", next, QTime(0, 0)},
        {"unknown text", QTime(13, 14), "daily", "0", next, QTime(0, 0)},
        // Hand-edited minute counts that give no regular period count as one day.
        {"zero minutes", QTime(13, 14), "0 min", "0", next, QTime(0, 0)},
        {"negative minutes", QTime(13, 14), "-5 min", "0", next, QTime(0, 0)},
        {"not dividing the hour", QTime(13, 50), "7 min", "0", next, QTime(0, 0)},
        {"no number", QTime(13, 14), "min", "0", next, QTime(0, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDateTime close;
        EXPECT_EQ(orvRinex::nextEpochStr(QDateTime(day, r.time, Qt::UTC), r.interval, &close), r.code);
        EXPECT_EQ(close.date(), r.closeDate);
        EXPECT_EQ(close.time(), r.closeTime);
        // Equal date and time don't show the time zone, so it is checked by itself.
        EXPECT_EQ(close.timeSpec(), Qt::UTC);
        EXPECT_EQ(orvRinex::nextEpochStr(QDateTime(day, r.time, Qt::UTC), r.interval, nullptr), r.code);
    }
    // Every hour letter is a capital.
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(orvRinex::nextEpochStr(QDateTime(day, QTime(h, 7), Qt::UTC), "1 hour"),
                  QString(QChar('A' + h)));
}
