// The built program with one station on two streams: two RTKLIB str2str
// casters serve the same recording under the same mount point, as a user
// with a backup caster has it. The synchronized file and port keep one
// observation per station, satellite and epoch, and the repeats are logged
// once.
#include "common/nettestutil.h"
#include "common/obsrecordreader.h"
#include "common/orvrun.h"
#include "common/testdata.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
const QString fakeStart = "2009-12-18 23:10:00"; // UTC, after the file's last epoch
// At 20 times the recording's pace a start of the two casters 0.1 s apart
// puts their streams 2 s apart: the wait covers that.
const int speed = 20;
const int waitTime_s = 10;
} // namespace

TEST(orvCasterTwoCastersTest, OneStationOnTwoStreamsIsWrittenOnce)
{
    requireProgram("str2str");
    requireProgram("python3");
    requireProgram("faketime");
    const orvEpochs ref = orvTestgloReference();
    ASSERT_FALSE(ref.empty());
    QTemporaryDir dir;
    // The same paced copy for both, its first byte 3 s after they start, once orv is connected.
    const QString copy = dir.filePath("served.rtcm3");
    ASSERT_TRUE(QFile::copy(testglo, copy));
    ASSERT_TRUE(orvTagForStr2str(copy, "2009-12-18 23:07:00", speed, 3000));
    // Both started at once, so that they send the same epoch at nearly the same moment.
    std::vector<std::unique_ptr<QProcess>> casters;
    QList<quint16> ports;
    QStringList entries;
    for (int i = 0; i < 2; ++i) {
        const quint16 port = orvFreeTcpPort();
        auto caster = std::make_unique<QProcess>();
        caster->setProcessChannelMode(QProcess::MergedChannels);
        caster->setStandardOutputFile(QProcess::nullDevice());
        caster->start("timeout", {"-k", "1", "40", "str2str", "-in",
                                  QString("file://%1::T::x%2").arg(copy).arg(speed), "-out",
                                  QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;"
                                          "35.16;139.61;0;0;RTKLIB;none;B;N;2400;")
                                      .arg(port)});
        casters.push_back(std::move(caster));
        ports << port;
        entries << QString("http://user:pass@127.0.0.1:%1/MNT1 RTCM_3 0.00 0.00 no 1").arg(port);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(casters[size_t(i)]->waitForStarted(5000));
        ASSERT_TRUE(orvWaitFor([&] { return orvTcpListening(ports[i]); }, 3000)) << "str2str listens";
    }

    const QString outFile = dir.filePath("out.txt");
    const quint16 syncPort = orvFreeTcpPort();
    orvRun orv(dir.path());
    orv.writeConf(
        {{"outFile", outFile}, {"outPort", syncPort}, {"waitTime", waitTime_s}, {"mountPoints", entries}});
    ASSERT_TRUE(orv.start({}, fakeStart));
    QTcpSocket port;
    ASSERT_TRUE(orvWaitFor(
        [&] {
            if (port.state() == QAbstractSocket::UnconnectedState)
                port.connectToHost(QHostAddress::LocalHost, syncPort);
            return port.state() == QAbstractSocket::ConnectedState;
        },
        2500));
    QByteArray bytes;
    const int last = ref.rbegin()->first;
    ASSERT_TRUE(orvWaitFor(
        [&] {
            bytes += port.readAll();
            const orvEpochs got = orvReadOutFile(outFile).epochs;
            return !got.empty() && got.rbegin()->first >= last - waitTime_s;
        },
        30000))
        << orv.logs().toStdString();
    ASSERT_TRUE(orv.ctrlC(10000));
    orvWaitFor(
        [&] {
            bytes += port.readAll();
            return port.state() != QAbstractSocket::ConnectedState;
        },
        5000);
    bytes += port.readAll();

    // Every observation of the recording once in the file ...
    const orvOutFile got = orvReadOutFile(outFile);
    EXPECT_EQ(got.stations, QStringList{"MNT1"});
    EXPECT_TRUE(orvSameObservations(got, ref));
    // ... and on the port.
    bool ok = true;
    std::set<std::tuple<long, char, int>> seen;
    int records = 0;
    for (const QList<obsRecordImage>& epoch : takeSyncEpochs(bytes, ok))
        for (const obsRecordImage& r : epoch) {
            ++records;
            seen.insert({std::lround(r.sow), r.satSys, r.satNum});
        }
    EXPECT_TRUE(ok);
    EXPECT_EQ(records, orvCount(ref));
    EXPECT_EQ(int(seen.size()), records) << "a record repeated on the port";

    // The repeats, every epoch's satellites of the second stream, in one
    // line (the run is shorter than a minute).
    EXPECT_EQ(orv.logs().count("MNT1: Repeated observation of "), 1) << orv.logs().toStdString();
}
