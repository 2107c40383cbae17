// The built program beside a caster that sends valid epochs, re-timed
// around now, as fast as TCP takes them. The fast stream must not grow the
// program's memory, nor cost the good stream beside it an epoch of the
// synchronized file, nor hold up the stop: with "outFile" alone (stopped by
// SIGINT), and with both observation ports and clients on them that never
// read (stopped by SIGTERM).
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/rawpeer.h"
#include "common/retimedcaster.h"
#include "common/rtcm3stretch.h"
#include "common/testdata.h"

#include <QDateTime>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <memory>

namespace
{
constexpr qint64 gpsEpochUnix = 315964800; // 1980-01-06 00:00:00 UTC
constexpr qint64 leapNow = 18;             // GPS - UTC since 2017
constexpr qint64 leapAtRecording = 15;     // GPS - UTC of testglo.rtcm3 (2009)
constexpr qint64 secPerWeek = 604800;
constexpr int goodEpochs = 20;
constexpr qint64 peakBound_KiB = 200 * 1024;

QByteArray testglo()
{
    QFile f(testData("rtklib/testglo.rtcm3"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int gpsEpochMs(const QByteArray& frame)
{
    uint64_t v = 0; // DF004, after message number and station
    for (int k = 24; k < 54; ++k)
        v = (v << 1) | ((uint8_t(frame[3 + (k >> 3)]) >> (7 - (k & 7))) & 1u);
    return int(v);
}

// An NTRIP 1 caster that answers, then sends the recording again and again,
// each copy re-timed so that its last epoch is the GPS second it leaves in
// (every epoch within minutes of the clock, as a hub expects of a live
// stream), for as long as the client takes it.
class floodCaster
{
  public:
    floodCaster()
    {
        const QList<QByteArray> frames = rtcm3Frames(testglo());
        int lastMs = -1;
        for (const QByteArray& f : frames)
            if (const int type = rtcm3MessageNumber(f); type >= 1001 && type <= 1004)
                lastMs = gpsEpochMs(f);
        peer = std::make_unique<rawpeer::tcpCaster>(
            [this, frames, lastMs](int fd, const std::atomic<bool>& stop) {
                rawpeer::readUntil(fd, "\r\n\r\n", 5000);
                if (!rawpeer::sendWhile(fd, "ICY 200 OK\r\n", stop))
                    return;
                qint64 copySecond = -1;
                std::string copy;
                while (!stop) {
                    const qint64 now = QDateTime::currentSecsSinceEpoch() - gpsEpochUnix + leapNow;
                    if (now != copySecond) { // one re-timing a second keeps the caster fast
                        copySecond = now;
                        const qint64 shiftMs = (now % secPerWeek) * 1000 - lastMs;
                        const qint64 gloShiftMs = shiftMs - (leapNow - leapAtRecording) * 1000;
                        copy.clear();
                        for (const QByteArray& f : frames) {
                            const int type = rtcm3MessageNumber(f);
                            copy += rtcm3Shifted(f, type >= 1009 && type <= 1012 ? gloShiftMs : shiftMs)
                                        .toStdString();
                        }
                    }
                    if (!rawpeer::sendWhile(fd, copy, stop))
                        return;
                    sent += qint64(copy.size());
                }
            },
            120000);
    }
    int port() const { return peer->port(); }
    std::atomic<qint64> sent{0};

  private:
    std::unique_ptr<rawpeer::tcpCaster> peer;
};

qint64 peakMemoryKiB(qint64 pid)
{
    for (const QByteArray& line : orvReadFile(QString("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

QString entry(int port, const char* mount)
{
    return QString("http://127.0.0.1:%1/%2 RTCM_3 0.00 0.00 no 1").arg(port).arg(mount);
}

void runBesideFastStream(bool withPorts)
{
    const QByteArray recording = testglo();
    ASSERT_FALSE(recording.isEmpty());
    retimedCaster good(recording, goodEpochs, retimedCaster::ntrip1, "GOOD");
    floodCaster fast;

    QTemporaryDir dir;
    orvRun orv(dir.path());
    const QString outFile = dir.filePath("out.txt");
    const quint16 syncPort = orvFreeTcpPort(), usyncPort = orvFreeTcpPort();
    std::map<QString, QVariant> conf{
        {"outFile", outFile},
        {"waitTime", 2},
        {"mountPoints", QStringList{entry(good.port(), "GOOD"), entry(fast.port(), "FAST")}}};
    if (withPorts) {
        conf["outPort"] = syncPort;
        conf["outUPort"] = usyncPort;
    }
    orv.writeConf(conf);
    ASSERT_TRUE(orv.start());

    // Clients that connect and never read a byte.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    if (withPorts)
        for (quint16 port : {syncPort, usyncPort}) {
            ASSERT_TRUE(orvWaitFor([port] { return orvTcpListening(port); }, 10000));
            auto s = std::make_unique<QTcpSocket>();
            s->setReadBufferSize(1);
            s->connectToHost("127.0.0.1", port);
            ASSERT_TRUE(s->waitForConnected(5000));
            idle.push_back(std::move(s));
        }

    // Every good epoch has gone out and, "waitTime" later, should be in the file.
    ASSERT_TRUE(orvWaitFor([&] { return good.served(); }, (goodEpochs + 30) * 1000))
        << orv.logs().toStdString();
    const QDateTime last = good.lastEpoch();
    const int lastSow = int((last.toSecsSinceEpoch() - gpsEpochUnix) % secPerWeek);
    orvWaitFor([&] { return orvReadOutFile(outFile, "GOOD").epochs.count(lastSow) > 0; }, 10000);
    const qint64 peak_KiB = peakMemoryKiB(orv.pid());
    const qint64 fastBytes = fast.sent;

    // The stop comes within its few seconds, on SIGINT as on SIGTERM.
    if (withPorts) {
        ::kill(pid_t(orv.pid()), SIGTERM);
        EXPECT_TRUE(orv.waitForFinished(5000)) << "no end within 5 s of SIGTERM";
    } else {
        EXPECT_TRUE(orv.ctrlC(5000)) << "no end within 5 s of SIGINT";
    }
    EXPECT_EQ(orv.exitCode(), 0);

    ::testing::Test::RecordProperty("orvPeakKiB", int(peak_KiB));
    ::testing::Test::RecordProperty("fastStreamMiB", int(fastBytes >> 20));
    EXPECT_GT(peak_KiB, 0);
    EXPECT_LT(peak_KiB, peakBound_KiB) << "peak resident memory of orv";
    // The fast stream did run far faster than a stream of epochs a second.
    EXPECT_GT(fastBytes, 100 * qint64(good.sent().size())) << fastBytes;

    // Every good epoch, with the satellites of its epoch of the recording.
    const orvEpochs ref = orvTestgloReference();
    ASSERT_GE(ref.size(), size_t(goodEpochs));
    const int firstSow = int((good.firstEpoch().toSecsSinceEpoch() - gpsEpochUnix) % secPerWeek);
    const orvOutFile got = orvReadOutFile(outFile, "GOOD");
    int complete = 0;
    auto r = ref.begin();
    for (int k = 0; k < goodEpochs; ++k, ++r) {
        auto g = got.epochs.find(firstSow + k);
        if (g != got.epochs.end() && g->second.size() == r->second.size())
            ++complete;
    }
    EXPECT_EQ(complete, goodEpochs) << orv.logs().toStdString();
    EXPECT_EQ(int(got.epochs.size()), goodEpochs);
    EXPECT_FALSE(orv.logs().contains("GOOD: Old epoch")) << orv.logs().toStdString();
}
} // namespace

TEST(orvFastStreamEndToEndTest, OutputFileAlone) { runBesideFastStream(false); }

TEST(orvFastStreamEndToEndTest, OutputFileAndPortsWithIdleClients) { runBesideFastStream(true); }
