#include "core/orvloglimit.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

TEST(orvLogLimitTest, CountedFaultsOneLinePerIntervalNoneLost)
{
    orvLogLimit limit(50);
    // The first case at once; the next ones are held and counted. Faults
    // are counted apart.
    EXPECT_EQ(limit.count("b", 1, "B: ", " case"), "B: 1 case");
    EXPECT_EQ(limit.count("a", 3, "A: ", " cases, latest 1"), "A: 3 cases, latest 1");
    EXPECT_EQ(limit.count("a", 2, "A: ", " cases, latest 2"), QByteArray());
    EXPECT_EQ(limit.count("a", 4, "A: ", " cases, latest 3"), QByteArray());
    EXPECT_TRUE(limit.overdue().isEmpty());

    // A fault that stopped: its held cases come once the interval has passed.
    QElapsedTimer waited;
    waited.start();
    QList<QByteArray> lines;
    while (lines.isEmpty() && waited.elapsed() < 5000) {
        QThread::msleep(5);
        lines = limit.overdue();
    }
    EXPECT_EQ(lines, QList<QByteArray>{"A: 6 cases, latest 3"});
    EXPECT_TRUE(limit.overdue().isEmpty());

    // A new case after the interval (b's began before a's) goes out at
    // once; what follows it is held and comes at the end.
    EXPECT_EQ(limit.count("b", 1, "B: ", " case"), "B: 1 case");
    EXPECT_EQ(limit.count("b", 2, "B: ", " case"), QByteArray());
    EXPECT_EQ(limit.remaining(), QList<QByteArray>{"B: 2 case"});
    EXPECT_TRUE(limit.remaining().isEmpty());
}
