// The built program replays correction streams read from a pipe, with a
// client on the correction port from the start: the client gets every line
// the correction file holds, past the first ten minutes of a long replay and
// up to its last epoch, whatever "corrTime" holds back.
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/rtcm3stretch.h"
#include "common/ssrencoder.h"
#include "common/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace
{
const char station[] = "stdi"; // a replay's identifier: the first characters of the file name

// Correction lines by epoch ("week seconds") and line, counted.
using linesByEpoch = std::map<QString, std::map<QString, int>>;

QString epochOf(const QString& line) { return line.section(' ', 2, 3); }

linesByEpoch fileLines(const QByteArray& text)
{
    linesByEpoch out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            ++out[epochOf(QString::fromLatin1(line))][QString::fromLatin1(line)];
    return out;
}

// The port's lines carry the station after one blank; without it.
linesByEpoch portLines(const QByteArray& text, int& foreign)
{
    linesByEpoch out;
    const QByteArray tail = QByteArray(" ") + station;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.endsWith(tail)) {
            ++foreign;
            continue;
        }
        const QString bare = QString::fromLatin1(line.chopped(tail.size()));
        ++out[epochOf(bare)][bare];
    }
    return out;
}

int lineCount(const linesByEpoch& lines)
{
    int n = 0;
    for (const auto& epoch : lines)
        for (const auto& line : epoch.second)
            n += line.second;
    return n;
}

struct pipedRun {
    bool ended = false;
    int exitCode = -1;
    QByteArray port;     // what the client got
    QByteArray file;     // the correction file
    QByteArray messages; // standard output and error
    QByteArray log;
};

// Replays frames from standard input with a client connected to the
// correction port before the first frame: frames go one at a time until the
// client has its first line (the program has taken it), then all the rest,
// and the pipe is closed.
pipedRun replayFromPipe(const QString& dir, const QList<QByteArray>& frames, int corrTime,
                        const QStringList& replayClock)
{
    pipedRun r;
    const quint16 port = orvFreeTcpPort();
    orvRun orv(dir);
    orv.writeConf(
        {{"rnxPath", dir + "/obs"}, {"corrPath", dir + "/corr"}, {"corrPort", port}, {"corrTime", corrTime}});
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ORV_BINARY,
            QStringList{"-nw", "-conf", orv.confName(), "-file", "/dev/stdin", "-format", "RTCM_3"} +
                replayClock);
    if (!p.waitForStarted(10000))
        return r;

    QTcpSocket client;
    orvWaitFor(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState)
                client.connectToHost(QHostAddress::LocalHost, port);
            client.waitForConnected(100);
            return client.state() == QAbstractSocket::ConnectedState;
        },
        10000);
    auto send = [&p](const QByteArray& bytes) {
        p.write(bytes);
        while (p.bytesToWrite() > 0 && p.waitForBytesWritten(10000)) {
        }
    };
    int next = 0;
    QElapsedTimer waited;
    waited.start();
    while (!r.port.contains('\n') && next < frames.size() && waited.elapsed() < 30000) {
        send(frames[next++]);
        client.waitForReadyRead(50);
        r.port += client.readAll();
    }
    QByteArray rest;
    for (; next < frames.size(); ++next)
        rest += frames[next];
    const int slice = 16384;
    for (int at = 0; at < rest.size(); at += slice) {
        send(rest.mid(at, slice));
        r.port += client.readAll();
    }
    p.closeWriteChannel();

    // Read until the program has ended and closed the connection.
    waited.restart();
    while (waited.elapsed() < 60000 &&
           !(p.state() == QProcess::NotRunning && client.state() != QAbstractSocket::ConnectedState)) {
        client.waitForReadyRead(100);
        r.port += client.readAll();
        p.waitForFinished(0);
    }
    r.port += client.readAll();
    r.ended = p.state() == QProcess::NotRunning || p.waitForFinished(10000);
    r.exitCode = p.exitCode();
    r.messages = p.readAll();
    r.log = orv.logs();
    const QStringList corrFiles = QDir(dir + "/corr").entryList(QDir::Files);
    if (corrFiles.size() == 1)
        r.file = orvReadFile(dir + "/corr/" + corrFiles[0]);
    return r;
}

// The client holds every line of the file from its first epoch on, once,
// and that first epoch is among the first few of the file.
void expectPortHoldsTheFile(const pipedRun& r, int fileLinesWanted, int fileEpochsWanted)
{
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.messages.toStdString();
    const linesByEpoch file = fileLines(r.file);
    ASSERT_EQ(lineCount(file), fileLinesWanted);
    ASSERT_EQ(int(file.size()), fileEpochsWanted);
    int foreign = 0;
    const linesByEpoch port = portLines(r.port, foreign);
    EXPECT_EQ(foreign, 0) << r.port.left(300).toStdString();
    ASSERT_FALSE(port.empty());
    auto first = file.find(port.begin()->first);
    ASSERT_NE(first, file.end()) << port.begin()->first.toStdString();
    EXPECT_LE(std::distance(file.begin(), first), 3);
    const linesByEpoch expected(first, file.end());
    EXPECT_EQ(port.size(), expected.size());
    EXPECT_EQ(port.rbegin()->first.toStdString(), file.rbegin()->first.toStdString()) << "the last epoch";
    EXPECT_TRUE(port == expected) << lineCount(port) << " lines on the port for " << lineCount(expected);
}
} // namespace

// 25 minutes of one 1060 set a second for three satellites, replayed with
// the replay clock at its start: the lines after the first ten minutes
// reach the port as they reach the file.
TEST(orvAppCorrPortEndToEndTest, ReplayPastTenMinutesReachesThePortWhole)
{
    const int seconds = 25 * 60;
    const int startTow = 515220; // 2009-12-18 23:07:00 GPS
    QList<QByteArray> frames;
    for (int k = 0; k < seconds; ++k) {
        SsrTestMessage m;
        m.type = 1060;
        m.epoch = startTow + k;
        for (int id : {5, 12, 30}) {
            SsrTestSat s;
            s.satId = id;
            s.iod = 17;
            s.radial = 0.001 * k;
            s.clockC0 = -0.5;
            m.sats.push_back(s);
        }
        const std::string f = ssrFrame(m);
        frames << QByteArray(f.data(), qsizetype(f.size()));
    }
    QTemporaryDir dir;
    const pipedRun r = replayFromPipe(dir.path(), frames, 5, {"-date", "2009-12-18", "-time", "23:07:00"});
    expectPortHoldsTheFile(r, 3 * seconds, seconds);
    EXPECT_FALSE(r.log.contains("Wrong correction epoch")) << r.log.toStdString();
}

// gpsd's recording of a real correction stream (1059 and 1060, 34 epochs
// 5 s apart): the last "corrTime" seconds reach the port at the end.
TEST(orvAppCorrPortEndToEndTest, LastCorrTimeSecondsReachThePortAtTheEnd)
{
    const QList<QByteArray> frames = rtcm3Frames(readTestData("gpsd/rtcm3-1.log"));
    ASSERT_EQ(frames.size(), 67);
    for (int corrTime : {5, 10}) {
        SCOPED_TRACE(corrTime);
        QTemporaryDir dir;
        const pipedRun r =
            replayFromPipe(dir.path(), frames, corrTime, {"-date", "2011-03-01", "-time", "05:51:30"});
        expectPortHoldsTheFile(r, 1054, 34);
    }
}
