#include "net/latencychecker.h"

#include "core/orvclock.h"

#include "core/gpstime.h"
#include "core/orvsettings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace
{

// At namespace scope because the clock function installed in SetUp captures nothing; assigning
// here moves the time the checker sees at once.
QDateTime fakeNow;

struct latencyCheckerTest : ::testing::Test {
    void SetUp() override
    {
        fakeNow = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
        orvClock::setUtcForTests([] { return fakeNow; });
        latencyChecker::setScriptDelayForTests(0);
        orvSettings s;
        // Settings outlive a test, so thresholds or mount names left by an earlier one would
        // change the messages counted here.
        s.clear();
    }
    void TearDown() override
    {
        orvClock::setUtcForTests(nullptr);
        latencyChecker::setScriptDelayForTests(1000);
        // Only the statistics test sets a replay time; the null QDateTime keeps it from reaching
        // later tests.
        setReplayDateTime(QDateTime());
    }
    static void set(const char* key, const QString& value)
    {
        orvSettings s;
        s.setValue(key, value);
    }
};

std::vector<std::string> texts(const QSignalSpy& spy)
{
    std::vector<std::string> out;
    for (const QList<QVariant>& args : spy)
        out.push_back(args.at(0).toByteArray().toStdString());
    return out;
}

// Allocates the observation with new and hands ownership to the caller; feed() deletes it.
p_obs obsAt(double gpsWeeks)
{
    t_obs* o = new t_obs();
    o->record.GPSWeek = 2300;
    o->record.GPSWeeks = gpsWeeks;
    return p_obs(o);
}

void feed(latencyChecker& mon, const QList<double>& seconds)
{
    for (double s : seconds) {
        QList<p_obs> list{obsAt(s), obsAt(s)}; // two satellites, one epoch
        mon.checkObsLatency(list);
        // Freed right after the call, so the checker must not keep pointers to observations
        // between epochs.
        for (p_obs& o : list)
            delete o.data();
    }
}

} // namespace

TEST_F(latencyCheckerTest, LatencyStatisticsPerInterval)
{
    set("perfIntr", " 10 sec"); // the window stores it with a leading blank
    set("miscMount", "ALL");
    setReplayDateTime(dateAndTimeFromGPSweek(2300, 200.0)); // latencies against a fixed clock
    latencyChecker mon("STA1");
    QSignalSpy spy(&mon, &latencyChecker::newMessage);

    QList<double> first, second;
    for (int s = 101; s <= 109; ++s)
        first << s + 0.9; // counts as the whole second
    feed(mon, first);
    feed(mon, {111.0, 112.0, 116.0, 119.0}); // ends the first interval
    // The mean step of the first interval is 8/9, whole seconds 0: no gap count yet.
    feed(mon, {121.0, 122.0, 123.0, 127.0, 129.0, 131.0}); // mean step now 10/4 = 2: 123 -> 127 is a gap
    // Values are truncated, not rounded, to two decimals (75.6 in binary is 75.5999...).
    ASSERT_EQ(spy.count(), 3) << (texts(spy).empty() ? "" : texts(spy).back());
    // Latencies 98.1 .. 90.1 s: mean 94.1, rms of nine values one second apart.
    EXPECT_EQ(texts(spy).at(0), "STA1: Mean latency 94.1 sec, min 90.1, max 98.1, rms 2.58, 9 epochs");
    // Latencies 89, 88, 84 and 81 have squared deviations summing to 41; 41/4 = 10.25, whose root
    // 3.20 is printed without the trailing zero.
    EXPECT_EQ(texts(spy).at(1), "STA1: Mean latency 85.5 sec, min 81, max 89, rms 3.2, 4 epochs");
    // Epochs 121 to 129 give 79, 78, 77, 73 and 71, and 131 only closes the interval. The rms is
    // the root of 47.2/5 = 9.44.
    EXPECT_EQ(texts(spy).at(2), "STA1: Mean latency 75.59 sec, min 71, max 79, rms 3.07, 5 epochs, 1 gaps");

    // One step over a whole interval still ends it.
    feed(mon, {158.0});
    // The fourth message covers the interval that held 131 alone.
    EXPECT_EQ(spy.count(), 4);
    // Replay clock 200 minus epoch 158.
    EXPECT_DOUBLE_EQ(mon.currentLatency(), 42.0);
}

TEST_F(latencyCheckerTest, StatisticsLogOnlyForTheNamedStreamAndRealIntervals)
{
    set("perfIntr", "15 min");
    set("miscMount", "OTHER");
    latencyChecker quiet("STA1");
    QSignalSpy spyQuiet(&quiet, &latencyChecker::newMessage);
    // Crosses the 900 s and 1800 s boundaries, so silence can only come from the mount point not
    // matching.
    feed(quiet, {899.0, 901.0, 1801.0});
    EXPECT_EQ(spyQuiet.count(), 0);

    set("miscMount", "STA2");
    latencyChecker named("STA2");
    QSignalSpy spyNamed(&named, &latencyChecker::newMessage);
    feed(named, {299.0, 301.0, 899.0, 901.0}); // "15 min", not "5 min"
    // The step from 299 to 301 would add a second message if the interval were read as 5 min; only
    // 899 to 901 crosses a 15 min boundary.
    EXPECT_EQ(spyNamed.count(), 1);

    set("perfIntr", "");
    latencyChecker never("STA2");
    QSignalSpy spyNever(&never, &latencyChecker::newMessage);
    feed(never, {1.0, 2.0, 3.0, 10.0, 100.0});
    EXPECT_EQ(spyNever.count(), 0) << "an empty interval logs nothing";
}

TEST_F(latencyCheckerTest, OutageBeginAndEndWithAdvisoryScript)
{
    QTemporaryDir dir;
    QString record = dir.filePath("args.txt");
    QString script = dir.filePath("advise.sh");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '%1'\n").arg(record).toLatin1());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    set("obsRate", "1 Hz");
    set("adviseFail", "1");
    set("adviseReco", "1");
    set("adviseScript", script);
    latencyChecker mon("ABCD0");
    QSignalSpy spy(&mon, &latencyChecker::newMessage);

    fakeNow = fakeNow.addSecs(30);
    mon.checkReconnect();
    EXPECT_EQ(spy.count(), 0) << "below the failure threshold";
    fakeNow = fakeNow.addSecs(40);
    mon.checkReconnect();
    ASSERT_EQ(spy.count(), 1);
    // Times in GPS time, as every log stamp: the test clock's UTC plus 18 s.
    // No inspection yet: the last one is the construction time.
    EXPECT_EQ(texts(spy).at(0), "ABCD0: Failure threshold exceeded, outage since 24-05-01 10:00:18");
    mon.checkReconnect(); // declared: nothing more
    EXPECT_EQ(spy.count(), 1);

    for (int i = 0; i < 8; ++i) { // decoded data for 80 s after the last reconnect
        fakeNow = fakeNow.addSecs(10);
        mon.checkOutage(true);
    }
    ASSERT_EQ(spy.count(), 2);
    // Reported once the data that came after the last reconnect (10:01:20)
    // has lasted more than a minute, dated when it came.
    EXPECT_EQ(texts(spy).at(1), "ABCD0: Recovery threshold exceeded, outage ended 24-05-01 10:01:38");

    QStringList lines;
    for (int i = 0; i < 100 && lines.size() < 2; ++i) {
        QThread::msleep(50);
        QFile r(record);
        if (r.open(QIODevice::ReadOnly))
            lines = QString::fromLatin1(r.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0).toStdString(), "ABCD0|Begin_Outage 24-05-01 10:00:18");
    EXPECT_EQ(lines.at(1).toStdString(), "ABCD0|End_Outage 24-05-01 10:01:38 Begin was 24-05-01 10:00:18");
}

TEST_F(latencyCheckerTest, CorruptionAfterAboutTwiceTheThreshold)
{
    set("obsRate", "0.1 Hz"); // 50 s segments, not the 10 s of "1 Hz"
    set("adviseFail", "2");
    set("adviseReco", "1");
    latencyChecker mon("BAD1");
    QSignalSpy spy(&mon, &latencyChecker::newMessage);

    int corruptAfter = -1;
    for (int s = 1; s <= 600 && corruptAfter < 0; ++s) {
        fakeNow = fakeNow.addSecs(1);
        mon.checkOutage(false);
        if (spy.count() > 0)
            corruptAfter = s;
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(texts(spy).at(0), "BAD1: Failure threshold exceeded, corrupted since 24-05-01 10:00:18");
    EXPECT_GE(corruptAfter, 200); // 2 min of bad data, every second segment counted: about 4 min
    EXPECT_LE(corruptAfter, 300);

    for (int s = 1; s <= 300 && spy.count() < 2; ++s) {
        fakeNow = fakeNow.addSecs(1);
        mon.checkOutage(true);
    }
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(texts(spy).at(1).rfind("BAD1: Recovery threshold exceeded, corruption ended 24-05-01 ", 0), 0u);

    set("obsRate", "");
    latencyChecker off("OFF1");
    QSignalSpy spyOff(&off, &latencyChecker::newMessage);
    for (int s = 0; s < 2000; s += 10) {
        fakeNow = fakeNow.addSecs(10);
        off.checkOutage(false);
    }
    EXPECT_EQ(spyOff.count(), 0) << "no corruption watch without an observation rate";
}

TEST_F(latencyCheckerTest, OutageTimesAreThoseOfTheStreamsDataInGpsTime)
{
    set("adviseFail", "1");
    set("adviseReco", "1");
    struct Row {
        const char* name;
        const char* obsRate;
        const char* begin; // GPS: the test clock's UTC + 18 s
    } rows[] = {
        // Without inspections: the last decoded chunk (10:00:40), not the start.
        {"noInspections", "", "24-05-01 10:00:58"},
        // Inspections more than 10 s apart: the last one, at the undecodable
        // chunk of 10:00:42 (the stream was still there).
        {"inspections", "1 Hz", "24-05-01 10:01:00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakeNow = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
        set("obsRate", r.obsRate);
        latencyChecker mon("OUT1");
        QSignalSpy spy(&mon, &latencyChecker::newMessage);
        for (int s = 5; s <= 40; s += 5) {
            fakeNow = fakeNow.addSecs(5);
            mon.checkOutage(true);
        }
        fakeNow = fakeNow.addSecs(2);
        mon.checkOutage(false); // bytes that do not decode
        // Silent for an hour, with a failed attempt every 10 s.
        for (int s = 10; s <= 3600; s += 10) {
            fakeNow = fakeNow.addSecs(10);
            mon.checkReconnect();
        }
        ASSERT_GE(spy.count(), 1);
        EXPECT_EQ(texts(spy).at(0), std::string("OUT1: Failure threshold exceeded, outage since ") + r.begin);
        if (*r.obsRate == 0)
            continue;

        // Data again at 11:00:52: the end is due after a minute of it, not at
        // once, and is dated when the data came.
        fakeNow = fakeNow.addSecs(10);
        const QDateTime back = fakeNow;
        for (int s = 0; s <= 60; s += 5) {
            mon.checkOutage(true);
            EXPECT_EQ(spy.count(), 1) << s;
            fakeNow = fakeNow.addSecs(5);
        }
        mon.checkOutage(true);
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(back.toString("hh:mm:ss").toStdString(), "11:00:52");
        EXPECT_EQ(texts(spy).at(1), "OUT1: Recovery threshold exceeded, outage ended 24-05-01 11:01:10");
    }
}
