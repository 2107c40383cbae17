// The built program with two live DAXT streams from loopback casters: one on
// time, one whose epochs lie 3 s (and once a week) ahead of the clock. The
// stream ahead must not move the release of the synchronized outputs: the
// stream on time keeps every epoch in the file and on the port.
#include "common/nettestutil.h"
#include "common/obsrecordreader.h"
#include "common/orvrun.h"
#include "common/rtcm3stretch.h"
#include "common/rtigsencoder.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "core/orvobs.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");

struct replayResult {
    QByteArray sync, log;
};

replayResult replay(const QByteArray& recording, const QString& dir, const QString& date = "2009-12-18",
                    const QString& time = "23:07:00")
{
    QFile f(dir + "/rec.rtcm3");
    f.open(QIODevice::WriteOnly);
    f.write(recording);
    f.close();
    QDir(dir).mkdir("rnx");
    orvRun orv(dir);
    orv.writeConf({{"rnxPath", dir + "/rnx"}, {"outFile", dir + "/sync.txt"}, {"waitTime", 2}});
    replayResult r;
    if (!orv.start({"-file", dir + "/rec.rtcm3", "-format", "RTCM_3", "-date", date, "-time", time}) ||
        !orv.waitForFinished(60000))
        return r;
    r.sync = orvReadFile(dir + "/sync.txt");
    r.log = orv.logs();
    return r;
}

// An NTRIP 1 caster that, once a second after the request, sends one DAXT
// frame: three satellites at the current GPS second plus aheadSeconds.
class liveDaxtCaster
{
  public:
    explicit liveDaxtCaster(int aheadSeconds) : ahead(aheadSeconds)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                if (s->readAll().contains("\r\n\r\n") && !client) {
                    client = s;
                    s->write("ICY 200 OK\r\n");
                }
            });
        });
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
        ticker.start(1000);
    }
    quint16 port() const { return server.serverPort(); }
    void stop() { ticker.stop(); }
    int sent = 0;              // epochs sent
    std::set<int> sentSeconds; // their seconds of week
    int weekAheadAtTick = -1;  // this tick also sends an epoch a week ahead

  private:
    void tick()
    {
        if (!client)
            return;
        int week = 0;
        double sow = 0.0;
        currentGPSWeeks(week, sow);
        const long key = long(week) * 604800L + long(std::floor(sow)) + ahead;
        frame(key);
        sentSeconds.insert(int(key % 604800L));
        if (sent == weekAheadAtTick)
            frame(key + 604800L);
        ++sent;
    }
    void frame(long key)
    {
        std::vector<std::string> records;
        for (int prn : {3, 17, 25}) {
            t_obsInternal r;
            r.satSys = 'G';
            r.satNum = prn;
            r.GPSWeek = int(key / 604800L);
            r.GPSWeeks = double(key % 604800L);
            r.C1 = 2.0e7 + prn;
            r.L1 = 1.05e8 + prn;
            records.push_back(std::string(reinterpret_cast<const char*>(&r), sizeof(r)));
        }
        const std::string f = rtigsenc::daxtObsFrame(records);
        client->write(f.data(), qint64(f.size()));
    }
    QTcpServer server;
    QTimer ticker;
    QTcpSocket* client = nullptr;
    int ahead;
};
} // namespace

TEST(orvCasterTest, StreamAheadOfTheClockLeavesTheOthersEveryEpoch)
{
    liveDaxtCaster onTime(0), ahead(3);
    ahead.weekAheadAtTick = 2;
    QTemporaryDir dir;
    orvRun orv(dir.path());
    const QString outFile = dir.filePath("out.txt");
    const quint16 syncPort = orvFreeTcpPort();
    auto entry = [](const liveDaxtCaster& c, const char* name) {
        return QString("http://127.0.0.1:%1/%2 DAXT 0.00 0.00 no 1").arg(c.port()).arg(name);
    };
    orv.writeConf({{"outFile", outFile},
                   {"outPort", syncPort},
                   {"waitTime", 1},
                   {"mountPoints", QStringList{entry(onTime, "GOOD"), entry(ahead, "AHEAD")}}});
    ASSERT_TRUE(orv.start());

    QTcpSocket port;
    ASSERT_TRUE(orvWaitFor(
        [&] {
            if (port.state() == QAbstractSocket::UnconnectedState)
                port.connectToHost(QHostAddress::LocalHost, syncPort);
            return port.state() == QAbstractSocket::ConnectedState;
        },
        10000));
    const int epochs = 6;
    ASSERT_TRUE(orvWaitFor([&] { return onTime.sent >= epochs && ahead.sent >= epochs; }, 30000))
        << orv.logs().toStdString();
    onTime.stop();
    ahead.stop();
    // All but the last second sent on time are released; the last one is
    // written at the end.
    const std::set<int> sent = onTime.sentSeconds;
    ASSERT_TRUE(
        orvWaitFor([&] { return orvReadOutFile(outFile, "GOOD").epochs.size() + 1 >= sent.size(); }, 10000))
        << orvReadFile(outFile).toStdString() << orv.logs().toStdString();
    ASSERT_TRUE(orv.ctrlC(8000));
    QByteArray bytes;
    orvWaitFor(
        [&] {
            bytes += port.readAll();
            return port.state() != QAbstractSocket::ConnectedState;
        },
        5000);
    bytes += port.readAll();

    // Every epoch sent on time is in the file, complete; none of the stream
    // ahead is.
    const orvOutFile good = orvReadOutFile(outFile, "GOOD");
    std::set<int> fileSeconds;
    for (const auto& [sec, sats] : good.epochs) {
        fileSeconds.insert(sec);
        EXPECT_EQ(sats.size(), size_t(3)) << sec;
    }
    EXPECT_EQ(fileSeconds, sent) << orvReadFile(outFile).toStdString();
    EXPECT_EQ(orvReadOutFile(outFile, "AHEAD").lines, 0);
    EXPECT_FALSE(orv.logs().contains("GOOD: Old epoch")) << orv.logs().toStdString();

    // The port carries the same epochs.
    bool ok = true;
    std::set<int> portSeconds;
    for (const QList<obsRecordImage>& epoch : takeSyncEpochs(bytes, ok))
        for (const obsRecordImage& r : epoch) {
            EXPECT_EQ(r.staID, "GOOD");
            portSeconds.insert(int(std::lround(r.sow)));
        }
    EXPECT_TRUE(ok);
    EXPECT_EQ(portSeconds, sent);

    // One line for the stream ahead, its week-ahead epoch included.
    EXPECT_EQ(orv.logs().count("AHEAD: Epoch "), 1) << orv.logs().toStdString();
    EXPECT_TRUE(orv.logs().contains("ahead of time, thrown away"));
}

// A stream exactly "waitTime" ahead of the clock: its observations may not
// release the second the stream on time is still delivering. Both keep
// every epoch in the file.
TEST(orvCasterTest, StreamJustWaitTimeAheadLeavesTheOthersEveryEpoch)
{
    const int waitTime = 2;
    // The stream ahead ticks first: each of its epochs arrives before the
    // epoch of the same moment on time.
    liveDaxtCaster ahead(waitTime), onTime(0);
    QTemporaryDir dir;
    orvRun orv(dir.path());
    const QString outFile = dir.filePath("out.txt");
    auto entry = [](const liveDaxtCaster& c, const char* name) {
        return QString("http://127.0.0.1:%1/%2 DAXT 0.00 0.00 no 1").arg(c.port()).arg(name);
    };
    orv.writeConf({{"outFile", outFile},
                   {"waitTime", waitTime},
                   {"mountPoints", QStringList{entry(onTime, "GOOD"), entry(ahead, "AHEAD")}}});
    ASSERT_TRUE(orv.start());
    const int epochs = 10;
    ASSERT_TRUE(orvWaitFor([&] { return onTime.sent >= epochs && ahead.sent >= epochs; }, 40000))
        << orv.logs().toStdString();
    onTime.stop();
    ahead.stop();
    const std::set<int> sent = onTime.sentSeconds;
    ASSERT_TRUE(orvWaitFor(
        [&] { return orvReadOutFile(outFile, "GOOD").epochs.size() + waitTime >= sent.size(); }, 10000))
        << orvReadFile(outFile).toStdString() << orv.logs().toStdString();
    ASSERT_TRUE(orv.ctrlC(8000));

    for (const auto& [name, seconds] : {std::pair{"GOOD", sent}, std::pair{"AHEAD", ahead.sentSeconds}}) {
        SCOPED_TRACE(name);
        const orvOutFile got = orvReadOutFile(outFile, name);
        std::set<int> fileSeconds;
        for (const auto& [sec, sats] : got.epochs) {
            fileSeconds.insert(sec);
            EXPECT_EQ(sats.size(), size_t(3)) << sec;
        }
        EXPECT_EQ(fileSeconds, seconds) << orvReadFile(outFile).toStdString();
    }
    EXPECT_FALSE(orv.logs().contains("Old epoch")) << orv.logs().toStdString();
}

TEST(orvCasterTest, ReplayDropsALoneEpochAheadAndGoesOnAfterAGap)
{
    QFile in(testglo);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << testglo.toStdString();
    const QByteArray plain = in.readAll();
    const QList<QByteArray> frames = rtcm3Frames(plain);

    // One 1004 message an hour ahead in the middle of the recording.
    QByteArray outlier;
    bool inserted = false;
    for (int i = 0; i < frames.size(); ++i) {
        outlier += frames[i];
        if (!inserted && i > frames.size() / 2 && rtcm3MessageNumber(frames[i]) == 1004) {
            outlier += rtcm3Shifted(frames[i], 3600 * 1000);
            inserted = true;
        }
    }
    // The same message an hour ahead before everything else.
    QByteArray outlierFirst;
    for (const QByteArray& f : frames)
        if (outlierFirst.isEmpty() && rtcm3MessageNumber(f) == 1004)
            outlierFirst = rtcm3Shifted(f, 3600 * 1000);
    outlierFirst += plain;
    // The recording, then itself again after ten minutes without data.
    QByteArray gap = plain;
    for (const QByteArray& f : frames)
        gap += rtcm3Shifted(f, (186 + 600) * 1000);

    QTemporaryDir a, b, c, d;
    const replayResult once = replay(plain, a.path());
    const replayResult withOutlier = replay(outlier, b.path());
    const replayResult withGap = replay(gap, c.path());
    ASSERT_TRUE(once.sync.contains("BEGEPOCH"));
    EXPECT_TRUE(withOutlier.sync == once.sync) << "the epoch ahead cost others";
    EXPECT_EQ(withOutlier.log.count("ahead of time, thrown away"), 1) << withOutlier.log.toStdString();
    const replayResult withOutlierFirst = replay(outlierFirst, d.path());
    EXPECT_TRUE(withOutlierFirst.sync == once.sync) << "the first epoch ahead cost others";

    const orvOutFile first = orvReadOutFile(a.path() + "/sync.txt");
    const orvOutFile both = orvReadOutFile(c.path() + "/sync.txt");
    EXPECT_EQ(both.epochs.size(), 2 * first.epochs.size());
    EXPECT_EQ(both.lines, 2 * first.lines);
    EXPECT_FALSE(withGap.log.contains("thrown away")) << withGap.log.toStdString();
}

TEST(orvCasterTest, ReplayDropsAFarEpochAmongItsFirstSeconds)
{
    QFile in(ORV_SOURCE_DIR "/resources/example.rtcm3");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QList<QByteArray> frames = rtcm3Frames(in.readAll());
    // A copy of the n-th epoch (one 1004 each) 300 s ahead, right after it:
    // after the second epoch it is one of the three seconds that would make
    // the stream's time; after the 20th the time is made already.
    for (int n : {2, 20}) {
        QByteArray recording;
        int epochs = 0;
        for (const QByteArray& f : frames) {
            recording += f;
            if (rtcm3MessageNumber(f) == 1004 && ++epochs == n)
                recording += rtcm3Shifted(f, 300 * 1000);
        }
        ASSERT_EQ(epochs, 600);
        QTemporaryDir dir;
        const replayResult r = replay(recording, dir.path(), "2025-06-10", "12:00:00");
        const orvOutFile out = orvReadOutFile(dir.path() + "/sync.txt");
        EXPECT_GE(out.epochs.size(), size_t(599)) << n << r.log.toStdString();
        EXPECT_LE(out.epochs.size(), size_t(600)) << n;
        EXPECT_EQ(out.epochs.rbegin()->first - out.epochs.begin()->first, 599)
            << n << ": the far epoch is in";
        EXPECT_FALSE(r.log.contains("Old epoch")) << n << r.log.toStdString();
        EXPECT_EQ(r.log.count("ahead of time, thrown away"), 1) << n << r.log.toStdString();
    }
}
