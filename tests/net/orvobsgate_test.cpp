// What a stream lets through to its outputs, through the built program: a
// replayed recording with every 1012 message repeated gives the files of the
// plain recording; a live DAXT stream with non-numbers, absurd weeks and
// systems, and an unterminated station name gives only sound records to the
// file, the ports and the RINEX file.
#include "common/nettestutil.h"
#include "common/obsrecordreader.h"
#include "common/orvrun.h"
#include "common/rtcm3stretch.h"
#include "common/rtigsencoder.h"
#include "common/scriptedpeer.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "core/orvobs.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");

// The observation files of a directory, the line with the writing date taken out.
QByteArray rinexText(const QString& dir)
{
    QByteArray all;
    // Sorted names make the joined text independent of the directory order, so two runs can be
    // compared byte for byte. The pattern matches the two-digit year of the 2009 replay.
    for (const QString& name : QDir(dir).entryList({"*.09O"}, QDir::Files, QDir::Name))
        for (const QByteArray& line : orvReadFile(dir + "/" + name).split('\n'))
            if (!line.contains("PGM / RUN BY / DATE"))
                all += line + '\n';
    return all;
}

// All three stay empty when the program doesn't start or doesn't finish within a minute; a failed
// run gives no other sign.
struct replayResult {
    QByteArray rinex, sync, log;
};

replayResult replay(const QByteArray& recording, const QString& dir)
{
    QFile f(dir + "/rec.rtcm3");
    f.open(QIODevice::WriteOnly);
    f.write(recording);
    f.close();
    QDir(dir).mkdir("rnx");
    orvRun orv(dir);
    orv.writeConf({{"rnxPath", dir + "/rnx"},
                   {"rnxV3", 2},
                   {"outFile", dir + "/sync.txt"},
                   {"waitTime", 2},
                   {"logFile", dir + "/orv.log"}});
    replayResult r;
    // RTCM 3 observation messages carry the time within the week, or for GLONASS within the day,
    // so the date has to come from the command line.
    if (!orv.start(
            {"-file", dir + "/rec.rtcm3", "-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:07:00"}) ||
        !orv.waitForFinished(60000))
        return r;
    r.rinex = rinexText(dir + "/rnx");
    r.sync = orvReadFile(dir + "/sync.txt");
    r.log = orv.logs();
    return r;
}

// GPS second of the live stream's first epoch: ten minutes ago.
long firstEpochKey()
{
    // Read from the clock once and then kept. goodRecord takes the key twice for each record, and
    // a second that passed between two reads could split an epoch.
    static const long key = [] {
        int week = 0;
        double sow = 0.0;
        currentGPSWeeks(week, sow);
        // Week and seconds are joined before the 600 s are taken off, so the step back works
        // across a week change: week 2300, second 100 gives 1391039500, which goodRecord splits
        // into week 2299, second 604300.
        return long(week) * 604800L + long(sow) - 600;
    }();
    return key;
}

t_obsInternal goodRecord(int prn, int epoch)
{
    t_obsInternal r;
    // Not the name of the mount point. The test expects DAXT1 in the outputs, so a name passed on
    // from the record would show up.
    std::strcpy(r.StatID, "FRAME");
    r.satSys = 'G';
    r.satNum = prn;
    r.GPSWeek = int((firstEpochKey() + epoch) / 604800);
    r.GPSWeeks = double((firstEpochKey() + epoch) % 604800);
    // Satellite 3 in epoch 2 gets 20003002 m. The phases below are in cycles and fit such a range:
    // 2.0e7 m over the L1 wavelength of 0.1903 m is about 1.05e8.
    r.C1 = 2.0e7 + 1000.0 * prn + epoch;
    r.P1 = r.C1 + 0.25;
    r.P2 = r.C1 + 1.5;
    r.L1 = 1.05e8 + prn;
    r.L2 = 8.2e7 + prn;
    r.S1 = 45.0;
    r.SNR1 = 7;
    return r;
}

std::string image(const t_obsInternal& r)
{
    return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
}
} // namespace

TEST(orvObsGateTest, RepeatedMessagesLeaveTheFilesOfThePlainRecording)
{
    QFile in(testglo);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << testglo.toStdString();
    const QByteArray plain = in.readAll();
    QByteArray repeated;
    int repeats = 0;
    for (const QByteArray& frame : rtcm3Frames(plain)) {
        repeated += frame;
        if (rtcm3MessageNumber(frame) == 1012) {
            repeated += frame; // as a radio link or a merging caster sends it
            ++repeats;
        }
    }
    ASSERT_GT(repeats, 100);

    QTemporaryDir a, b;
    const replayResult once = replay(plain, a.path());
    const replayResult twice = replay(repeated, b.path());
    // A failed replay returns empty texts, and two of those are equal, so the content is checked
    // before the comparison.
    ASSERT_FALSE(once.rinex.isEmpty());
    ASSERT_TRUE(once.sync.contains("BEGEPOCH"));
    EXPECT_TRUE(once.rinex == twice.rinex) << "RINEX files differ";
    EXPECT_TRUE(once.sync == twice.sync) << "synchronized files differ";
    EXPECT_FALSE(once.log.contains("Repeated observation"));
    // More than a hundred messages were repeated, yet one line is expected, not one for each
    // dropped record. R is the GLONASS letter.
    EXPECT_EQ(twice.log.count("Repeated observation dropped: R"), 1) << twice.log.toStdString();
}

// Each of the four epochs carries 19 records: three that must come through, for satellites 3, 5
// and 17, and 16 that must not. The file and the two ports are therefore expected to give 3 * 4 =
// 12 records each.
TEST(orvObsGateTest, MalformedRecordsReachNoOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    int week = 0;
    double sow = 0.0;
    currentGPSWeeks(week, sow);
    const int epochs = 4;
    std::string stream;
    for (int e = 0; e < epochs; ++e) {
        std::vector<std::string> records;
        records.push_back(image(goodRecord(3, e)));
        // Values no output field can hold: written as not observed.
        t_obsInternal values = goodRecord(5, e);
        values.C1 = nan;
        values.L1 = inf;
        // Finite, so a test with isfinite alone would let it through; it is the size that doesn't
        // fit.
        values.P1 = 1e300;
        values.S1 = -inf;
        records.push_back(image(values));
        // A station name without its terminating NUL: the stream names the station.
        t_obsInternal name = goodRecord(17, e);
        // The name fills the array to its last byte, so reading it as a C string would run on into
        // the bytes behind it.
        std::memset(name.StatID, 'A', sizeof(name.StatID));
        records.push_back(image(name));
        // Records no output can hold, or of another era: dropped.
        for (double t : {nan, inf, -inf, 1e300, -1.0}) {
            t_obsInternal r = goodRecord(20, e);
            r.GPSWeeks = t;
            records.push_back(image(r));
        }
        // 600 weeks are about 11.5 years, just past the ten years that the log line at the end
        // names.
        for (int w : {0, 9999, week + 600, week - 600}) {
            t_obsInternal r = goodRecord(21, e);
            r.GPSWeek = w;
            records.push_back(image(r));
        }
        for (char sys : {'X', '\0', 'g'}) {
            t_obsInternal r = goodRecord(22, e);
            r.satSys = sys;
            records.push_back(image(r));
        }
        // 100 no longer fits a two-digit satellite number, and the smallest int has no positive
        // counterpart, so negating it would overflow.
        for (int num : {0, 100, -5, std::numeric_limits<int>::min()}) {
            t_obsInternal r = goodRecord(23, e);
            r.satNum = num;
            records.push_back(image(r));
        }
        stream += rtigsenc::daxtObsFrame(records);
    }
    // The second connection is the RINEX writer's skeleton request.
    const scriptedPeer::script streamScript{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"),
                                            scriptedPeer::pause(1500),
                                            scriptedPeer::send(QByteArray::fromStdString(stream))};
    const scriptedPeer::script noSkeleton{scriptedPeer::waitRequest(),
                                          scriptedPeer::send("HTTP/1.1 404 Not Found\r\n\r\n"),
                                          scriptedPeer::close()};
    scriptedPeer caster(QList<scriptedPeer::script>{streamScript, noSkeleton}, 30000);

    QTemporaryDir dir;
    orvRun orv(dir.path());
    const QString outFile = dir.filePath("out.txt");
    QDir(dir.path()).mkdir("rnx");
    const quint16 syncPort = orvFreeTcpPort(), usyncPort = orvFreeTcpPort();
    orv.writeConf(
        {{"outFile", outFile},
         {"outPort", syncPort},
         {"outUPort", usyncPort},
         {"rnxPath", dir.filePath("rnx")},
         {"pppMount", "DAXT1"},
         {"waitTime", 1},
         {"mountPoints",
          QStringList{QString("http://127.0.0.1:%1/DAXT1 DAXT 0.00 0.00 no 1").arg(caster.port())}}});
    ASSERT_TRUE(orv.start());
    QTcpSocket sync, usync;
    // A refused socket falls back to the unconnected state and is tried again on the next poll,
    // until the program listens. The caster's pause of 1.5 s before the data leaves time for this,
    // so both sockets can be there for the first epoch.
    ASSERT_TRUE(orvWaitFor(
        [&] {
            for (auto [socket, port] : {std::pair{&sync, syncPort}, std::pair{&usync, usyncPort}})
                if (socket->state() == QAbstractSocket::UnconnectedState)
                    socket->connectToHost(QHostAddress::LocalHost, port);
            return sync.state() == QAbstractSocket::ConnectedState &&
                   usync.state() == QAbstractSocket::ConnectedState;
        },
        10000));
    QByteArray syncBytes, usyncBytes;
    ASSERT_TRUE(orvWaitFor(
        [&] {
            syncBytes += sync.readAll();
            usyncBytes += usync.readAll();
            // Nine of the twelve lines are enough here. The last epoch has no later one behind it
            // and may be written only at the stop; all four are required after that.
            return orvReadOutFile(outFile).lines >= 3 * (epochs - 1);
        },
        15000))
        << orv.logs().toStdString() << orvReadFile(outFile).toStdString();
    ASSERT_TRUE(orv.ctrlC(8000));
    // Reading goes on until both sockets are closed, since the last epoch may arrive during the
    // shutdown. The result isn't asserted; lost bytes would show in the record counts below.
    orvWaitFor(
        [&] {
            syncBytes += sync.readAll();
            usyncBytes += usync.readAll();
            return sync.state() != QAbstractSocket::ConnectedState &&
                   usync.state() != QAbstractSocket::ConnectedState;
        },
        5000);
    syncBytes += sync.readAll();
    usyncBytes += usync.readAll();

    const QByteArray file = orvReadFile(outFile);
    EXPECT_FALSE(file.contains("nan") || file.contains("inf") || file.contains('\0')) << file.toStdString();
    const orvOutFile out = orvReadOutFile(outFile);
    EXPECT_EQ(out.badLines, 0);
    EXPECT_EQ(out.stations, QStringList{"DAXT1"});
    ASSERT_EQ(int(out.epochs.size()), epochs) << file.toStdString();
    for (const auto& [sec, sats] : out.epochs) {
        EXPECT_EQ(sats.size(), size_t(3)) << sec;
        // The nan is expected as 0. The default of -1 makes the check fail as well when G05 is
        // missing.
        EXPECT_EQ(sats.count("G05") ? sats.at("G05") : -1.0, 0.0) << "C1 not observed";
    }

    bool ok = true;
    int syncRecords = 0;
    for (const QList<obsRecordImage>& epoch : takeSyncEpochs(syncBytes, ok))
        for (const obsRecordImage& r : epoch) {
            ++syncRecords;
            EXPECT_TRUE(r.satNum == 3 || r.satNum == 5 || r.satNum == 17) << r.satNum;
            EXPECT_EQ(r.staID, "DAXT1");
            for (double v : {r.C1, r.L1, r.P1, r.S1})
                EXPECT_TRUE(std::isfinite(v) && std::fabs(v) < 1e10) << v;
        }
    EXPECT_TRUE(ok);
    EXPECT_EQ(syncRecords, 3 * epochs);
    const QList<obsRecordImage> usyncRecords = takeUsyncRecords(usyncBytes, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(usyncRecords.size(), 3 * epochs);
    for (const obsRecordImage& r : usyncRecords)
        EXPECT_TRUE(r.satNum == 3 || r.satNum == 5 || r.satNum == 17) << r.satNum;

    QByteArray rinex;
    for (const QString& name : QDir(dir.filePath("rnx")).entryList(QDir::Files))
        rinex += orvReadFile(dir.filePath("rnx/" + name));
    // Version 2 lists the satellites of an epoch in one line, version 3 starts a line per
    // satellite with its name; either form is accepted.
    EXPECT_TRUE(rinex.contains("G 3G 5G17") || rinex.contains("G03")) << rinex.toStdString();
    EXPECT_FALSE(rinex.contains("nan") || rinex.contains("inf") || rinex.contains('\0'));

    // One line per kind and minute, however many records.
    const QByteArray log = orv.logs();
    EXPECT_EQ(log.count("DAXT1: Malformed observation dropped"), 1) << log.toStdString();
    EXPECT_EQ(log.count("more than 10 years from week"), 1) << log.toStdString();
}
