// The unattended run rereads its stream list on its own timer: a new entry
// starts its stream, a removed one ends. The first reading after start-up
// comes at the next full minute but at least 30 s later, so this run takes
// about half a minute of real time.
#include "common/filetestutil.h"
#include "common/orvrun.h"
#include "common/scriptedpeer.h"
#include "common/testdata.h"
#include "common/waitfor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace
{

const int pollMs = 50; // the file checks are not cheap
QByteArray readLogs(const QString& dir)
{
    QByteArray all;
    for (const QString& name : QDir(dir).entryList({"orv.log_*"}, QDir::Files))
        all += readFile(dir + "/" + name);
    return all;
}
} // namespace

TEST(orvRereadEndToEndTest, TimerStartsNewEntriesAndEndsRemovedOnes)
{
    requireProgram("faketime");
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("raw");
    // Stream A runs briefly and is lost, again and again: its worker keeps
    // reconnecting as long as it exists.
    const scriptedPeer::script shortRun{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"),
                                        scriptedPeer::send("aaaa"), scriptedPeer::pause(100),
                                        scriptedPeer::close()};
    scriptedPeer peerA(shortRun, 60000);
    const QByteArray bytesB(3000, 'b');
    scriptedPeer peerB(
        {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"), scriptedPeer::send(bytesB)},
        60000);
    const QString conf = dir.filePath("orv.ini");
    const QString entryA = QString("http://127.0.0.1:%1/STRA ZERO").arg(peerA.port());
    const QString entryB = QString("http://127.0.0.1:%1/STRB ZERO").arg(peerB.port());
    {
        QSettings s(conf, QSettings::IniFormat);
        s.setValue("mountPoints", QStringList{entryA});
        s.setValue("onTheFlyInterval", "1 min");
        s.setValue("rnxPath", dir.filePath("raw"));
        s.setValue("logFile", dir.filePath("orv.log"));
    }

    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORV_PAUSE_UNIT_MS", "50");
    env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    proc.setProcessEnvironment(env);
    // GPS 23:06:29.5 (15 leap seconds): the next full minute is 30.5 s away.
    proc.start("faketime", {"-f", "@2009-12-18 23:06:14.5", ORV_TEST_BINARY, "-nw", "-conf", conf});
    ASSERT_TRUE(proc.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return peerA.connectionCount() >= 2; }, 10000, pollMs))
        << readLogs(dir.path()).toStdString();

    {
        QSettings s(conf, QSettings::IniFormat);
        s.setValue("mountPoints", QStringList{entryB});
    }
    EXPECT_TRUE(waitFor([&] { return readFile(dir.filePath("raw/STRB_091218")) == bytesB; }, 45000, pollMs))
        << readLogs(dir.path()).toStdString();
    // The log is written after the stream's first bytes may be: wait for its line.
    EXPECT_TRUE(waitFor([&] { return readLogs(dir.path()).contains(", 1 stream(s)"); }, 10000, pollMs));
    const QByteArray logs = readLogs(dir.path());
    EXPECT_EQ(logs.count("Configuration read: "), 2);
    EXPECT_TRUE(logs.contains(", 1 stream(s)"));
    // A's worker has ended (B's is the one worker thread left, no connection
    // to A's caster open): no further attempts reach its caster.
    const qint64 pid = proc.processId();
    const QByteArray children = readFile(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
    const qint64 orvPid = children.isEmpty() ? pid : children.split(' ').first().toLongLong();
    EXPECT_TRUE(waitFor(
        [&] { return orvThreadsNamed(orvPid, "orvGetThread") == 1 && !orvTcpPeerConnected(peerA.port()); },
        10000, pollMs));
    const int attemptsA = peerA.connectionCount();
    orvInputRead(orvPid, 5000);
    EXPECT_EQ(peerA.connectionCount(), attemptsA);

    ::kill(pid_t(orvPid), SIGINT);
    ASSERT_TRUE(proc.waitForFinished(15000));
    EXPECT_EQ(proc.exitCode(), 0);
}
