// RINEX observation files: names, default headers, epoch records, loss of
// lock, buffering, periods, append mode, the upload script, open failures.
#include "net/orvrinex.h"

#include "common/orvrun.h"
#include "common/rinexreader.h"
#include "common/rinextestutils.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace
{

const QStringList oneStream = {"//user:pass@caster.example:2101/ABCD0 RTCM_3.0 50.09 8.66 no 1"};

QDateTime gps(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QString L(const QString& content, const QString& label) { return content.leftJustified(60) + label; }

void feed(orvRinex& writer, const t_obsInternal& record)
{
    t_obs obs;
    obs.record = record;
    writer.deepCopy(p_obs(&obs));
    writer.dumpEpoch(epochKey(record.GPSWeek, record.GPSWeeks));
}

long keyOf(const QDateTime& t)
{
    int week;
    double sow;
    gpsWeekSec(t, week, sow);
    return epochKey(week, sow);
}

class orvRinexTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("USER", "tester");
        setReplayDateTime(gps(2009, 10, 5, 13, 0, 0));
        orvSettings s;
        s.clear();
        s.setValue("rnxPath", dir.path());
        s.setValue("rnxIntr", "1 day");
        s.setValue("rnxSkel", "SKL");
        s.setValue("rnxAppend", 0);
        s.setValue("rnxV3", 0);
        s.setValue("rnxScript", "");
        s.setValue("mountPoints", oneStream);
    }
    void TearDown() override { setReplayDateTime(QDateTime()); }

    void set(const QString& key, const QVariant& value)
    {
        orvSettings s;
        s.setValue(key, value);
    }

    std::unique_ptr<orvRinex> writer(const QByteArray& staID = "ABCD0", const QByteArray& nmea = "no",
                                     const QByteArray& version = "N")
    {
        return std::make_unique<orvRinex>(staID, QUrl("http://www.igs-ip.net:2101/" + staID), "RTCM_3.0",
                                          "50.09", "8.66", nmea, version);
    }

    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(orvRinexTest, FileNames)
{
    struct Row {
        const char* name;
        const char* staID;
        QStringList mountPoints;
        const char* interval;
        const char* expected;
    };
    const QStringList twoStreams = {"//h:2101/ABCD0 RTCM_3 50 8 no 1", "//h:2101/ABCD1 RTCM_3 50 8 no 1"};
    const Row rows[] = {
        {"daily", "ABCD0", oneStream, "1 day", "ABCD2780.09O"},
        {"hourly", "ABCD0", oneStream, "1 hour", "ABCD278M.09O"},
        {"quarterHour", "ABCD0", oneStream, "15 min", "ABCD278M30.09O"},
        {"duplicateId", "ABCD0", twoStreams, "1 day", "ABCD2780_0.09O"},
        {"idInAnotherEntry",
         "ABCD",
         {"//h:2101/ABCD RTCM_3 50 8 no 1", "//ABCDuser:p@h:2101/XYZ0 RTCM_3 50 8 no 1"},
         "1 day",
         "ABCD2780_.09O"},
        {"caseKept", "AbCd0", oneStream, "1 day", "AbCd2780.09O"},
        {"missingOwnEntry", "WXYZ0", oneStream, "1 day", "WXYZ2780.09O"},
        // A mount point must not lead a file out of the RINEX directory.
        {"dotsAndSlash", "../../x", oneStream, "1 day", "_._.2780.09O"},
        {"slashInExtension", "ABCD/../../evil", twoStreams, "1 day", "ABCD2780__.._.._evil.09O"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        set("mountPoints", r.mountPoints);
        set("rnxIntr", r.interval);
        {
            auto w = writer(r.staID);
            feed(*w, makeObs('G', 5, gps(2009, 10, 5, 12, 30, 15)));
            w->dumpEpoch(keyOf(gps(2009, 10, 5, 12, 30, 16)));
        }
        EXPECT_EQ(files(), QStringList{r.expected});
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST_F(orvRinexTest, DefaultHeaderAndFirstEpoch)
{
    struct Row {
        const char* name;
        int rnxV3;
        QStringList header;
        QString epochLine;
    };
    const QString firstObs = "  2009    12    18    23    59   59.6000000     GPS         TIME OF FIRST OBS";
    const QString comment = L("RTCM_3 www.igs-ip.net/ABCD0", "COMMENT");
    const QString nmea = L("NMEA LAT=50.09 LONG=8.66", "COMMENT");
    const QString end = L("", "END OF HEADER");
    const QString rec = QString("unknown").leftJustified(20).repeated(3);
    const Row rows[] = {
        {"version2",
         0,
         {"     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
          L("ORV 2.0             tester              05-Oct-2009", "PGM / RUN BY / DATE"),
          L("ABCD0", "MARKER NAME"), L("unknown             unknown", "OBSERVER / AGENCY"),
          L(rec, "REC # / TYPE / VERS"), L("unknown             unknown", "ANT # / TYPE"),
          L("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ"),
          L("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N"),
          "     1     1                                                WAVELENGTH FACT L1/2",
          "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV", firstObs,
          comment, nmea, end},
         " 09 12 18 23 59 59.6000000  0  1G 5"},
        {"version3",
         2,
         {"     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
          L("ORV 2.0             tester              20091005 130000 UTC", "PGM / RUN BY / DATE"),
          L("ABCD0", "MARKER NAME"), L("unknown", "MARKER TYPE      "),
          L("unknown             unknown", "OBSERVER / AGENCY"), L(rec, "REC # / TYPE / VERS"),
          L("unknown             unknown", "ANT # / TYPE"),
          L("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ"),
          L("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N"),
          "G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
          "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
          "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES", firstObs,
          comment, nmea, end},
         "> 2009 12 18 23 59 59.6000000  0  1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        set("rnxV3", r.rnxV3);
        auto w = writer("ABCD0", "yes");
        // 23:59:59.6 rounds into the next day: the file is named after it,
        // the header keeps the unrounded time.
        feed(*w, makeObs('G', 5, gps(2009, 12, 18, 23, 59, 59, 600)));
        w->dumpEpoch(keyOf(gps(2009, 12, 19, 0, 0, 1)));
        ASSERT_EQ(files(), QStringList{"ABCD3530.09O"});
        QStringList lines = fileLines(path("ABCD3530.09O"));
        ASSERT_GT(lines.size(), r.header.size());
        EXPECT_EQ(lines.mid(0, r.header.size()), r.header);
        EXPECT_EQ(lines[r.header.size()], r.epochLine);
    }
}

TEST_F(orvRinexTest, MarkerNameIsNotCutCommentsAre)
{
    QByteArray longId = QByteArray("ABCD0") + QByteArray(70, 'x');
    {
        orvRinex w(longId, QUrl("http://host.example:2101/" + QByteArray(80, 'm')), "RTCM_3.0", "", "", "no",
                   "N");
        feed(w, makeObs('G', 5, gps(2009, 10, 5, 12, 0, 0)));
        w.dumpEpoch(keyOf(gps(2009, 10, 5, 12, 0, 1)));
    }
    QStringList lines = fileLines(path("ABCD2780.09O"));
    ASSERT_GT(lines.size(), 10);
    EXPECT_EQ(lines[2], QString::fromLatin1(longId) + "MARKER NAME");
    QString comment = lines[lines.indexOf(QRegularExpression(".*COMMENT$"))];
    EXPECT_EQ(comment.size(), 67);
    EXPECT_TRUE(comment.startsWith("RTCM_3 host.example/mmm"));
}

TEST_F(orvRinexTest, RecordsVersion2)
{
    QDateTime t = gps(2009, 10, 5, 12, 0, 0);
    auto w = writer();
    // 13 satellites: the epoch line lists 12, a continuation line the 13th.
    for (int n = 1; n <= 13; ++n) {
        t_obsInternal o = makeObs(n == 13 ? 'R' : 'G', n, t);
        if (n == 1) {
            o.C1 = 20000000.123;
            o.P1 = 20000001.5;
            o.P2 = 20000002.25;
            o.L1 = 105000000.125;
            o.L2 = -82000000.5;
            o.S1 = 45.25;
            o.S2 = 38.5;
            o.SNR1 = 7;
            o.SNR2 = 6;
        }
        feed(*w, o);
    }
    // Exactly 12 satellites: no continuation line.
    for (int n = 1; n <= 12; ++n)
        feed(*w, makeObs('G', n, t.addSecs(1)));
    w->dumpEpoch(keyOf(t.addSecs(2)));

    QStringList lines = fileLines(path("ABCD2780.09O"));
    int h = lines.indexOf(L("", "END OF HEADER"));
    ASSERT_GE(h, 0);
    EXPECT_EQ(lines[h + 1], " 09 10 05 12 00  0.0000000  0 13G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12");
    EXPECT_EQ(lines[h + 2], QString(32, ' ') + "R13");
    EXPECT_EQ(lines[h + 3],
              "  20000000.123           0.000    20000001.500    20000002.250   105000000.125 7");
    EXPECT_EQ(lines[h + 4], " -82000000.500 6        45.250          38.500");
    EXPECT_EQ(lines[h + 5],
              "         0.000           0.000           0.000           0.000           0.000 0");
    int second = h + 3 + 2 * 13;
    EXPECT_EQ(lines[second], " 09 10 05 12 00  1.0000000  0 12G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12");
    EXPECT_TRUE(lines[second + 1].startsWith("         0.000"));

    t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
    EXPECT_TRUE(f.error.isEmpty()) << f.error.toStdString();
    ASSERT_EQ(f.epochs.size(), 2u);
    EXPECT_EQ(f.epochs[0].sats.size(), 13u);
}

TEST_F(orvRinexTest, RecordsVersion3)
{
    set("rnxV3", 2);
    QDateTime t = gps(2009, 10, 5, 12, 0, 0, 500);
    auto w = writer();
    t_obsInternal civil = makeObs('G', 5, t); // C2 without P2: L2C signal
    civil.C1 = 21000000.001;
    civil.L1 = 110000000.002;
    civil.S1 = 44.0;
    civil.SNR1 = 7;
    civil.C2 = 21000003.003;
    civil.L2 = 86000000.004;
    civil.S2 = 40.0;
    civil.SNR2 = 6;
    t_obsInternal pcode = civil; // P2: the phase belongs to the P columns
    pcode.satNum = 6;
    pcode.P1 = 21000000.5;
    pcode.P2 = 21000004.25;
    t_obsInternal sbas = makeObs('S', 20, t);
    sbas.C1 = 38000000.0;
    sbas.L1 = 200000000.5;
    sbas.S1 = 40.5;
    sbas.SNR1 = 6;
    sbas.C2 = 1.0; // SBAS records carry L1 only
    t_obsInternal glo = makeObs('R', 13, t);
    glo.C1 = 19000000.0;
    glo.C2 = 19000001.0;
    glo.L2 = 79000000.0;
    for (const t_obsInternal& o : {civil, pcode, sbas, glo})
        feed(*w, o);
    w->dumpEpoch(keyOf(t.addSecs(1)));

    const QString zeros = "         0.000           0.000  ";
    QStringList lines = fileLines(path("ABCD2780.09O"));
    int h = lines.indexOf(L("", "END OF HEADER"));
    ASSERT_GE(h, 0);
    ASSERT_GT(lines.size(), h + 5) << lines.join("\n").toStdString();
    EXPECT_EQ(lines[h + 1], "> 2009 10 05 12 00  0.5000000  0  4");
    EXPECT_EQ(lines[h + 2],
              "G05  21000000.001           0.000   110000000.002 7        44.000    21000003.003"
              "           0.000    86000000.004 6        40.000  " +
                  zeros);
    EXPECT_EQ(lines[h + 3],
              "G06  21000000.001    21000000.500   110000000.002 7        44.000    21000003.003"
              "    21000004.250  " +
                  zeros + "  86000000.004 6        40.000");
    EXPECT_EQ(lines[h + 4], "S20  38000000.000   200000000.500 6        40.500");
    EXPECT_EQ(lines[h + 5],
              "R13  19000000.000           0.000           0.000 0         0.000    19000001.000"
              "           0.000    79000000.000 0         0.000  " +
                  zeros);
}

TEST_F(orvRinexTest, LossOfLock)
{
    set("rnxV3", 2);
    struct Step {
        int slip, lock;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        const char* flags; // expected L1 and L2 indicator per epoch
        int stepMs = 1000; // time between the epochs
    };
    const Row rows[] = {
        {"firstEpochNeverFlagged", {{-1, 0}}, " "},
        {"lockTimeGrows", {{-1, 0}, {-1, 5}, {-1, 9}, {-1, 9}}, "    "},
        {"lockTimeDrops", {{-1, 9}, {-1, 3}, {-1, 4}}, " 1 "},
        {"slipCounterChanges", {{1, 9}, {1, 2}, {2, 2}, {2, 2}}, "  1 "},
        {"indicatorsUndefined", {{-1, -1}, {-1, -1}}, "  "},
        // An undefined indicator in between: compared with the last defined one.
        {"dropAcrossUndefined", {{-1, 9}, {-1, -1}, {-1, 3}}, "  1"},
        {"growAcrossUndefined", {{-1, 9}, {-1, -1}, {-1, 12}}, "   "},
        {"slipAcrossUndefined", {{4, -1}, {-1, -1}, {5, -1}}, "  1"},
        // A lock shorter than the time since the previous epoch is a new one:
        // 0 means under 1 s, so 0 at two epochs 1 s apart is a re-acquisition.
        {"lockShorterThanTheGap",
         {{-1, 10},
          {-1, 11},
          {-1, 12},
          {-1, 13},
          {-1, 14},
          {-1, 0},
          {-1, 0},
          {-1, 1},
          {-1, 2},
          {-1, 0},
          {-1, 0}},
         "     11  11"},
        {"zeroTwiceAtTwoHertz", {{-1, 0}, {-1, 0}}, "  ", 500},
        // 25 stands for 26..27 s of lock, 27 for 30..31 s.
        {"shortLockAt30s", {{-1, 20}, {-1, 25}}, " 1", 30000},
        {"longEnoughAt30s", {{-1, 20}, {-1, 27}}, "  ", 30000},
        {"slipCounterRulesOverLockTime", {{3, 0}, {3, 0}}, "  "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        {
            auto w = writer();
            QDateTime t = gps(2009, 10, 5, 12, 0, 0);
            for (const Step& s : r.steps) {
                t_obsInternal o = makeObs('G', 7, t);
                o.slip_cnt_L1 = o.slip_cnt_L2 = s.slip;
                o.lock_timei_L1 = o.lock_timei_L2 = s.lock;
                feed(*w, o);
                t = t.addMSecs(r.stepMs);
            }
            w->dumpEpoch(keyOf(t.addSecs(1)));
        }
        t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
        ASSERT_EQ(f.epochs.size(), r.steps.size());
        for (size_t i = 0; i < f.epochs.size(); ++i) {
            SCOPED_TRACE(i);
            const t_rnxSat& s = f.epochs[i].sats.at(0);
            EXPECT_EQ(s.values["L1C"].lli, r.flags[i]);
            EXPECT_EQ(s.values["L2P"].lli, r.flags[i]);
        }
    }
}

TEST_F(orvRinexTest, GpsAndSbasKeepTheirOwnIndicators)
{
    set("rnxV3", 2);
    {
        auto w = writer();
        QDateTime t = gps(2009, 10, 5, 12, 0, 0);
        // GPS 20 and SBAS PRN 120 (number 20) climb on their own scales.
        const int gpsLock[] = {40, 41, 42}, sbasLock[] = {2, 3, 4};
        for (int i = 0; i < 3; ++i) {
            t_obsInternal g = makeObs('G', 20, t), s = makeObs('S', 20, t);
            g.lock_timei_L1 = gpsLock[i];
            s.lock_timei_L1 = sbasLock[i];
            feed(*w, g);
            feed(*w, s);
            t = t.addSecs(1);
        }
        w->dumpEpoch(keyOf(t));
    }
    t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
    ASSERT_EQ(f.epochs.size(), 3u);
    for (const t_rnxEpoch& e : f.epochs) {
        ASSERT_EQ(e.sats.size(), 2u);
        EXPECT_EQ(e.sats[0].values["L1C"].lli, ' ');
        EXPECT_EQ(e.sats[1].values["L1C"].lli, ' ');
    }
}

TEST_F(orvRinexTest, BufferingAndLateObservations)
{
    QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    int week;
    double sow;
    gpsWeekSec(gps(2009, 10, 5, 0, 0, 0), week, sow);
    auto obsAt = [&](int num, double sec) {
        t_obsInternal o = makeObs('G', num, gps(2009, 10, 5, 0, 0, 0));
        o.GPSWeeks = sow + sec;
        return o;
    };
    auto put = [](orvRinex& w, const t_obsInternal& o) {
        t_obs obs;
        obs.record = o;
        w.deepCopy(p_obs(&obs));
    };
    {
        auto w = writer();
        // Key of second 1000: 999.4 s lies in an earlier second and is
        // written; 999.6 s rounds to 1000 and may still be arriving.
        put(*w, obsAt(1, 999.4));
        put(*w, obsAt(2, 999.6));
        w->dumpEpoch(epochKey(week, sow + 1000));
        put(*w, obsAt(3, 999.6));
        w->dumpEpoch(epochKey(week, sow + 1000));
        t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
        ASSERT_EQ(f.epochs.size(), 1u);
        EXPECT_EQ(f.epochs[0].sats.size(), 1u);
        EXPECT_NEAR(f.epochs[0].second, 39.4, 1e-7); // 999.4 s into the day: 00:16:39.4

        // A sampled-out observation still releases the older epoch.
        w->dumpEpoch(epochKey(week, sow + 1010));
        f = readRinexObs(path("ABCD2780.09O"));
        ASSERT_EQ(f.epochs.size(), 2u);
        EXPECT_EQ(f.epochs[1].sats.size(), 2u);

        // Late: second 2000 of G3 arrives after 2001 was buffered and 2000
        // written; second 2010 arrives after 2011 but before 2010 was written.
        feed(*w, obsAt(3, 2000));
        feed(*w, obsAt(3, 2001));
        feed(*w, obsAt(4, 2000));
        feed(*w, obsAt(3, 2011));
        feed(*w, obsAt(3, 2010));
        feed(*w, obsAt(3, 2012));
        feed(*w, obsAt(3, 2013)); // stays buffered until the end
    }
    t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
    ASSERT_TRUE(f.error.isEmpty()) << f.error.toStdString();
    std::vector<double> seconds;
    for (const t_rnxEpoch& e : f.epochs) {
        EXPECT_EQ(e.sats.size(), seconds.size() == 1 ? 2u : 1u);
        seconds.push_back(e.minute * 60 + e.second);
    }
    const std::vector<double> expected = {999.4, 999.6, 2000, 2001, 2010, 2011, 2012, 2013};
    ASSERT_EQ(seconds.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(seconds[i], expected[i], 1e-6);
    EXPECT_EQ(f.epochs[3].sats[0].sat, "G03"); // G04 of 2000 s was not written under 2001 s

    int lateLines = 0;
    for (const QList<QVariant>& args : spy)
        lateLines += args.at(0).toByteArray().startsWith("ABCD0: 1 late observation(s)") ? 1 : 0;
    EXPECT_EQ(lateLines, 1);
}

TEST_F(orvRinexTest, BufferIsBounded)
{
    QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    QDateTime t = gps(2009, 10, 5, 12, 0, 0);
    {
        auto w = writer();
        // A stream stuck on one epoch: the writer keeps the newest 999.
        for (int i = 0; i < 1500; ++i)
            feed(*w, makeObs('G', 1 + i % 32, t));
        w->dumpEpoch(keyOf(t.addSecs(1)));
    }
    t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
    ASSERT_EQ(f.epochs.size(), 1u);
    EXPECT_EQ(f.epochs[0].sats.size(), 999u);
    EXPECT_EQ(f.epochs[0].sats.back().sat, QString::asprintf("G%02d", 1 + 1499 % 32));
    int full = 0;
    for (const QList<QVariant>& args : spy)
        full += args.at(0).toByteArray() == "ABCD0: RINEX buffer full, oldest observations dropped" ? 1 : 0;
    EXPECT_EQ(full, 1);
}

TEST_F(orvRinexTest, UnwritableRecordsAreDropped)
{
    QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    QDateTime t = gps(2009, 10, 5, 12, 0, 0);
    struct Row {
        const char* name;
        char sys;
        int num;
        int week;   // 0: the epoch's own
        double sow; // -2: the epoch's own
    };
    const Row rows[] = {
        {"otherSystem", 'E', 5, 0, -2},          {"satelliteZero", 'G', 0, 0, -2},
        {"threeDigits", 'S', 120, 0, -2},        {"negativeWeek", 'G', 5, -1, -2},
        {"notANumber", 'G', 5, 0, std::nan("")}, {"pastWeekEnd", 'G', 5, 0, 604800.5},
    };
    {
        auto w = writer();
        for (const Row& r : rows) {
            t_obsInternal o = makeObs(r.sys, r.num, t);
            if (r.week != 0)
                o.GPSWeek = r.week;
            if (r.sow != -2)
                o.GPSWeeks = r.sow;
            t_obs obs;
            obs.record = o;
            w->deepCopy(p_obs(&obs));
        }
        feed(*w, makeObs('G', 7, t));
        w->dumpEpoch(keyOf(t.addSecs(1)));
    }
    t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
    ASSERT_EQ(f.epochs.size(), 1u);
    ASSERT_EQ(f.epochs[0].sats.size(), 1u);
    EXPECT_EQ(f.epochs[0].sats[0].sat, "G07");
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toByteArray(),
              "ABCD0: observation of satellite 'E' 5, GPS week 1552 dropped: not writable to RINEX");
}

TEST_F(orvRinexTest, PeriodsEndRecordAndAppend)
{
    set("rnxV3", 2);
    set("rnxIntr", "1 min");
    set("rnxAppend", 2);
    QDateTime t = gps(2009, 10, 5, 12, 0, 58);
    {
        auto w = writer();
        for (int i = 0; i < 3; ++i) // 12:00:58, 12:00:59 | 12:01:00
            feed(*w, makeObs('G', 1, t.addSecs(i)));
        w->dumpEpoch(keyOf(t.addSecs(3)));
    }
    ASSERT_EQ(files(), (QStringList{"ABCD278M00.09O", "ABCD278M01.09O"}));
    // A finished period ends with the end record even when appending ...
    t_rnxFile first = readRinexObs(path("ABCD278M00.09O"));
    EXPECT_EQ(first.epochs.size(), 2u);
    EXPECT_EQ(first.eventFlags, std::vector<int>{4});
    EXPECT_EQ(fileLines(path("ABCD278M00.09O")).last(), "END OF FILE");
    // ... but not at program end, so that the next run can continue the file.
    EXPECT_TRUE(readRinexObs(path("ABCD278M01.09O")).eventFlags.empty());
    {
        auto w = writer();
        feed(*w, makeObs('G', 1, t.addSecs(3)));
        w->dumpEpoch(keyOf(t.addSecs(4)));
    }
    QStringList lines = fileLines(path("ABCD278M01.09O"));
    EXPECT_EQ(lines.filter("END OF HEADER").size(), 1);
    EXPECT_EQ(readRinexObs(path("ABCD278M01.09O")).epochs.size(), 2u);
}

TEST_F(orvRinexTest, ReconnectContinuesExistingFileOnly)
{
    QDateTime t = gps(2009, 10, 5, 12, 0, 0);
    {
        auto w = writer();
        w->setReconnectFlag(true); // no file yet: created with a header
        feed(*w, makeObs('G', 1, t));
        w->dumpEpoch(keyOf(t.addSecs(1)));
    }
    {
        auto w = writer(); // no append, no reconnect: the file starts again
        feed(*w, makeObs('G', 2, t.addSecs(5)));
        w->dumpEpoch(keyOf(t.addSecs(6)));
    }
    t_rnxFile f = readRinexObs(path("ABCD2780.09O"));
    ASSERT_EQ(f.epochs.size(), 1u);
    EXPECT_EQ(f.epochs[0].sats[0].sat, "G02");
    {
        auto w = writer();
        w->setReconnectFlag(true);
        feed(*w, makeObs('G', 3, t.addSecs(10)));
        w->dumpEpoch(keyOf(t.addSecs(11)));
    }
    f = readRinexObs(path("ABCD2780.09O"));
    ASSERT_EQ(f.epochs.size(), 2u);
    EXPECT_EQ(f.epochs[1].sats[0].sat, "G03");
    EXPECT_EQ(fileLines(path("ABCD2780.09O")).filter("END OF HEADER").size(), 1);
}

TEST_F(orvRinexTest, UploadScriptGetsThePathAsOneArgument)
{
    // The file name reaches the script as an argument, never through a shell.
    QString outDir = dir.filePath("out dir;$(touch pwned)'\"");
    ASSERT_TRUE(QDir().mkpath(outDir));
    QString script = dir.filePath("upload.sh");
    QString record = dir.filePath("args");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toLocal8Bit() +
                ".$$.tmp\"\nmv \"" + record.toLocal8Bit() + ".$$.tmp\" \"" + record.toLocal8Bit() +
                ".$$\"\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    set("rnxPath", outDir);
    set("rnxIntr", "1 min");
    set("rnxScript", script);
    QDateTime t = gps(2009, 10, 5, 12, 0, 59);
    {
        auto w = writer();
        feed(*w, makeObs('G', 1, t));
        feed(*w, makeObs('G', 1, t.addSecs(1))); // closes the 12:00 file
        w->dumpEpoch(keyOf(t.addSecs(2)));
    } // program end: no script for the 12:01 file

    auto records = [&]() { return QDir(dir.path()).entryList(QStringList{"args.*"}, QDir::Files); };
    QElapsedTimer timer;
    timer.start();
    while (records().filter(QRegularExpression("^args\\.\\d+$")).isEmpty() && timer.elapsed() < 10000)
        QThread::msleep(50);
    // Every script started has ended: no later one can add a record.
    orvWaitFor([&] { return orvProcessesWith(script.toLocal8Bit()) == 0; }, 10000);
    QStringList done = records().filter(QRegularExpression("^args\\.\\d+$"));
    ASSERT_EQ(done.size(), 1);
    QStringList args = fileLines(dir.filePath(done[0]));
    EXPECT_EQ(args, QStringList{QDir(outDir).filePath("ABCD278M00.09O")});
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_FALSE(QFile::exists("pwned"));
}

TEST_F(orvRinexTest, FileThatCannotBeOpenedIsReportedOnce)
{
    QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    // A plain file where a directory would be: the directory cannot be made.
    QFile blocker(dir.filePath("no"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    set("rnxPath", dir.filePath("no/such/dir"));
    QDateTime t = gps(2009, 10, 5, 12, 0, 0);
    {
        auto w = writer();
        for (int i = 0; i < 5; ++i)
            feed(*w, makeObs('G', 1, t.addSecs(i)));
    }
    QStringList lines;
    for (const QList<QVariant>& args : spy)
        lines << QString::fromLatin1(args.at(0).toByteArray());
    EXPECT_EQ(lines,
              QStringList{"ABCD0: cannot open RINEX file " + dir.filePath("no/such/dir/ABCD2780.09O")});

    // From a worker thread the line reaches the application's thread.
    spy.clear();
    auto w = writer();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        feed(*w, makeObs('G', 1, t.addDays(1)));
        w->dumpEpoch(keyOf(t.addDays(1).addSecs(1)));
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toByteArray(),
              "ABCD0: cannot open RINEX file " + dir.filePath("no/such/dir/ABCD2790.09O").toLocal8Bit());
}

} // namespace
