// The built program end to end: replay, unattended runs against scripted
// peers and RTKLIB's str2str caster, Ctrl-C, and the output file and both
// binary ports read back by an independent record reader.
#include "common/filetestutil.h"
#include "common/obsrecordreader.h"
#include "common/orvrun.h"
#include "common/scriptedpeer.h"
#include "common/settingstestutil.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"
#include "common/waitfor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <set>

namespace
{

const int pollMs = 20; // the file checks are not cheap
using epochList = QList<std::pair<int, std::map<std::string, double>>>;
const QString testglo = testData("rtklib/testglo.rtcm3");
const char fakeStart[] =
    "@2009-12-18 23:10:00"; // UTC, after the file's last epoch: no stream runs ahead of the clock

// Everything the run logged (the daily log file of any date).
QByteArray readLogs(const QString& dir)
{
    QByteArray all;
    for (const QString& name : QDir(dir).entryList({"orv.log_*"}, QDir::Files))
        all += readFile(dir + "/" + name);
    return all;
}

// Starts orv, under faketime when asked.
void startOrv(QProcess& proc, const QStringList& args, bool fake, const QByteArray& pauseUnitMs = "50")
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORV_PAUSE_UNIT_MS", pauseUnitMs);
    proc.setProcessEnvironment(env);
    if (fake) {
        env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        proc.setProcessEnvironment(env);
        proc.start("faketime", QStringList{"-f", fakeStart, ORV_TEST_BINARY} + args);
    } else {
        proc.start(ORV_TEST_BINARY, args);
    }
    proc.waitForStarted(5000);
}

bool endWithCtrlC(QProcess& proc)
{
    // faketime runs the program as its child: the signal goes to orv itself.
    const qint64 pid = proc.processId();
    const QByteArray children = readFile(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
    const qint64 target = children.isEmpty() ? pid : children.split(' ').first().toLongLong();
    ::kill(pid_t(target), SIGINT);
    return proc.waitForFinished(15000);
}

class orvEndToEndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        conf = dir.filePath("orv.ini");
        QDir(dir.path()).mkdir("raw");
    }
    void TearDown() override
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    std::map<QString, QVariant> baseConf()
    {
        return {{"rnxPath", dir.filePath("raw")}, {"logFile", dir.filePath("orv.log")}, {"waitTime", 2}};
    }
    QTemporaryDir dir;
    QString conf;
    QProcess proc;
};

// Reference: the observations of testglo.rtcm3 as gpsdecode reads them.
// Key: GPS seconds of week (whole) -> satellite ("G05", "R13", "S29") -> C1 (m).
using epochMap = std::map<int, std::map<std::string, double>>;

epochMap referenceObservations()
{
    epochMap ref;
    QFile f(testReference("testglo.rtcm3.gpsdecode.json"));
    if (!f.open(QIODevice::ReadOnly))
        return ref;
    constexpr double gpsAmbiguity_m = 299792.458; // RTCM 10403 DF014
    constexpr double gloAmbiguity_m = 599584.916; // DF044
    constexpr int leapSeconds2009 = 15;           // GPS - UTC on 2009-12-18
    constexpr int gpsDayOfWeek = 5;               // Friday
    while (!f.atEnd()) {
        const QJsonObject m = QJsonDocument::fromJson(f.readLine()).object();
        const int type = m.value("type").toInt();
        if (type != 1004 && type != 1012)
            continue;
        int sow = 0;
        if (type == 1004) {
            sow = int(std::lround(m.value("tow").toDouble() / 1000.0));
        } else {
            // GLONASS epoch: ms of the day in Moscow time (UTC + 3 h).
            int sod = int(std::lround(m.value("tow").toDouble() / 1000.0)) - 3 * 3600 + leapSeconds2009;
            sod = (sod + 86400) % 86400;
            sow = gpsDayOfWeek * 86400 + sod;
        }
        for (const QJsonValue& v : m.value("satellites").toArray()) {
            const QJsonObject sat = v.toObject();
            const int ident = sat.value("ident").toInt();
            const QJsonObject l1 = sat.value("L1").toObject();
            std::string id;
            double c1 = 0.0;
            if (type == 1004) {
                id = ident >= 40 ? QString::asprintf("S%02d", ident - 20).toStdString()
                                 : QString::asprintf("G%02d", ident).toStdString();
                c1 = l1.value("prange").toDouble() + l1.value("amb").toInt() * gpsAmbiguity_m;
            } else {
                id = QString::asprintf("R%02d", ident).toStdString();
                c1 = l1.value("prange").toDouble() + l1.value("amb").toInt() * gloAmbiguity_m;
            }
            ref[sow][id] = c1;
        }
    }
    return ref;
}

std::string satName(char sys, int num) { return QString::asprintf("%c%02d", sys, num).toStdString(); }

// Compares one source of epochs with the reference: every epoch, in order,
// with the same satellites and pseudoranges.
void expectSameEpochs(const char* what, const epochList& got, const epochMap& ref)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(size_t(got.size()), ref.size());
    auto it = ref.begin();
    for (const auto& epoch : got) {
        EXPECT_EQ(epoch.first, it->first);
        ASSERT_EQ(epoch.second.size(), it->second.size()) << "epoch " << epoch.first;
        for (const auto& sat : it->second) {
            auto found = epoch.second.find(sat.first);
            ASSERT_NE(found, epoch.second.end()) << sat.first << " at " << epoch.first;
            EXPECT_NEAR(found->second, sat.second, 0.01) << sat.first << " at " << epoch.first;
        }
        ++it;
    }
}

epochList epochsOfFile(const QString& name)
{
    epochList out;
    for (const QString& line : QString::fromLatin1(readFile(name)).split('\n', Qt::SkipEmptyParts)) {
        if (line == "BEGEPOCH") {
            out.append(std::make_pair(-1, std::map<std::string, double>()));
            continue;
        }
        if (line == "ENDEPOCH" || out.isEmpty())
            continue;
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        out.last().first = int(std::lround(f.at(3).toDouble()));
        out.last().second[f.at(1).toStdString()] = f.at(4).toDouble();
    }
    return out;
}

epochList epochsOfRecords(const QList<QList<obsRecordImage>>& epochs)
{
    epochList out;
    for (const auto& epoch : epochs) {
        out.append(std::make_pair(epoch.isEmpty() ? -1 : int(std::lround(epoch[0].sow)),
                                  std::map<std::string, double>()));
        for (const obsRecordImage& r : epoch)
            out.last().second[satName(r.satSys, r.satNum)] = r.C1;
    }
    return out;
}

// True when some local client holds an established TCP connection to port.
bool clientConnectedTo(quint16 port)
{
    const QList<QByteArray> lines = readFile("/proc/net/tcp").split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 4 || f[3] != "01") // 01: established
            continue;
        const QList<QByteArray> remote = f[2].split(':');
        if (remote.size() == 2 && remote[1].toUInt(nullptr, 16) == port)
            return true;
    }
    return false;
}

bool decoderMissing(const QByteArray& logs) { return logs.contains("not supported yet"); }
} // namespace

TEST_F(orvEndToEndTest, ReplayOfRawFormatSavesTheFileAndExitsZero)
{
    orvWriteConf(conf, baseConf());
    startOrv(proc,
             {"-nw", "-conf", conf, "-file", testglo, "-format", "ZERO", "-date", "2009-12-18", "-time",
              "23:07:00"},
             false);
    ASSERT_TRUE(proc.waitForFinished(20000));
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
    EXPECT_TRUE(proc.readAllStandardOutput().contains("no more data"));
    EXPECT_EQ(readFile(dir.filePath("raw/test_091218")), readFile(testglo));
    EXPECT_TRUE(readLogs(dir.path()).contains("========== Start ORV v2.0 ========="));
}

TEST_F(orvEndToEndTest, ReplayWithoutRinexPathExitsOne)
{
    auto values = baseConf();
    values["rnxPath"] = "";
    orvWriteConf(conf, values);
    startOrv(proc,
             {"-nw", "-conf", conf, "-file", testglo, "-format", "RTCM_3", "-date", "2009-12-18", "-time",
              "23:07:00"},
             false);
    ASSERT_TRUE(proc.waitForFinished(20000));
    EXPECT_EQ(proc.exitCode(), 1);
    EXPECT_TRUE(proc.readAllStandardError().contains("no RINEX path specified"));
}

TEST_F(orvEndToEndTest, UnattendedStreamsSavedAndCtrlCEndsInOrder)
{
    requireProgram("faketime");
    const QByteArray bytesA = QByteArray(20000, 'a') + QByteArray("\0\xd3\x00", 3);
    const QByteArray bytesB(7000, 'b');
    scriptedPeer peerA(
        {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"), scriptedPeer::send(bytesA)});
    scriptedPeer peerB(
        {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"), scriptedPeer::send(bytesB)});
    auto values = baseConf();
    values["mountPoints"] =
        QStringList{QString("http://u:topsecret@127.0.0.1:%1/STRA ZERO 50.1 8.7 no 1").arg(peerA.port()),
                    QString("http://127.0.0.1:%1/STRB ZERO").arg(peerB.port())};
    orvWriteConf(conf, values);
    startOrv(proc, {"-nw", "-conf", conf}, true);
    const QString fileA = dir.filePath("raw/STRA_091218");
    const QString fileB = dir.filePath("raw/STRB_091218");
    EXPECT_TRUE(waitFor(
        [&] { return readFile(fileA).size() >= bytesA.size() && readFile(fileB).size() >= bytesB.size(); },
        15000, pollMs));
    ASSERT_TRUE(endWithCtrlC(proc));
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
    const QByteArray out = proc.readAllStandardOutput();
    EXPECT_EQ(out.count("Program Interrupted by Ctrl-C\n"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("orvApp::slotQuit"));
    EXPECT_EQ(readFile(fileA), bytesA);
    EXPECT_EQ(readFile(fileB), bytesB);
    const QByteArray logs = readLogs(dir.path());
    EXPECT_TRUE(logs.contains("Configuration read: " + conf.toLocal8Bit() + ", 2 stream(s)"))
        << logs.toStdString();
    EXPECT_FALSE(logs.contains("topsecret"));
}

TEST_F(orvEndToEndTest, Str2strCasterAnswersAndReconnection)
{
    requireProgram("faketime");
    str2strCaster::require();
    auto caster = std::make_unique<str2strCaster>(testglo, "2009-12-18 23:07:00", 5, 60);
    ASSERT_TRUE(caster->ok());
    const quint16 port = caster->port();
    auto values = baseConf();
    // Same mount point with a wrong password: another stream (URLs differ).
    values["mountPoints"] = QStringList{QString("http://user:pass@127.0.0.1:%1/MNT1 ZERO").arg(port),
                                        QString("http://user:wrongpw@127.0.0.1:%1/MNT1 ZERO").arg(port),
                                        QString("http://user:pass@127.0.0.1:%1/NOPE ZERO").arg(port)};
    orvWriteConf(conf, values);
    startOrv(proc, {"-nw", "-conf", conf}, true);
    const QString raw = dir.filePath("raw/MNT1_091218");
    ASSERT_TRUE(waitFor([&] { return readFile(raw).size() > 1000; }, 15000, pollMs))
        << readLogs(dir.path()).toStdString();
    EXPECT_TRUE(waitFor(
        [&] {
            const QByteArray logs = readLogs(dir.path());
            return logs.contains("Unauthorized") && logs.contains("Mount point not in the caster's table");
        },
        10000, pollMs))
        << readLogs(dir.path()).toStdString();

    // The caster goes away and comes back on the same port: the stream resumes.
    const qint64 before = readFile(raw).size();
    caster.reset();
    // Gone: nothing listens there and orv's connection is closed.
    waitFor([&] { return !orvTcpListening(port) && !orvTcpPeerConnected(port); }, 10000, pollMs);
    QProcess again;
    again.setProcessChannelMode(QProcess::MergedChannels);
    again.setStandardOutputFile(QProcess::nullDevice());
    again.start("timeout", {"-k", "5", "40", "str2str", "-in", "file://" + testglo + "::x1", "-out",
                            QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;35.16;"
                                    "139.61;0;0;RTKLIB;none;B;N;2400;")
                                .arg(port)});
    ASSERT_TRUE(again.waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return readFile(raw).size() > before + 1000; }, 20000, pollMs));
    again.terminate();
    again.waitForFinished(5000);
    ASSERT_TRUE(endWithCtrlC(proc));
    EXPECT_EQ(proc.exitCode(), 0);

    const QByteArray logs = readLogs(dir.path());
    EXPECT_TRUE(logs.contains("MNT1: Wrong caster response: HTTP/1.0 401 Unauthorized"))
        << logs.toStdString();
    EXPECT_TRUE(logs.contains("NOPE: Mount point not in the caster's table"));
    EXPECT_FALSE(logs.contains("STR;")) << "the caster's table stays out of the log";
    EXPECT_TRUE(logs.contains("MNT1: Connection closed by the caster"));
    EXPECT_FALSE(logs.contains("wrongpw"));
    EXPECT_FALSE(logs.contains("user:pass"));
}

TEST_F(orvEndToEndTest, Str2strRtcm3StreamReachesFileAndBothPorts)
{
    requireProgram("faketime");
    str2strCaster::require();
    const epochMap ref = referenceObservations();
    ASSERT_FALSE(ref.empty());
    const quint16 syncPort = orvFreeTcpPort();
    const quint16 usyncPort = orvFreeTcpPort();
    const quint16 casterPort = orvFreeTcpPort();
    auto values = baseConf();
    values["outFile"] = dir.filePath("sync.txt");
    values["outPort"] = syncPort;
    values["outUPort"] = usyncPort;
    values["mountPoints"] = QStringList{QString("http://user:pass@127.0.0.1:%1/MNT1 RTCM_3").arg(casterPort)};
    orvWriteConf(conf, values);
    // orv first: it must be connected before the caster sends the first frame.
    startOrv(proc, {"-nw", "-conf", conf}, true);
    QTcpSocket sync, usync;
    ASSERT_TRUE(waitFor(
        [&] {
            if (sync.state() != QAbstractSocket::ConnectedState) {
                sync.abort();
                sync.connectToHost("127.0.0.1", syncPort);
                sync.waitForConnected(200);
            }
            if (usync.state() != QAbstractSocket::ConnectedState) {
                usync.abort();
                usync.connectToHost("127.0.0.1", usyncPort);
                usync.waitForConnected(200);
            }
            return sync.state() == QAbstractSocket::ConnectedState &&
                   usync.state() == QAbstractSocket::ConnectedState;
        },
        10000, pollMs));
    ASSERT_FALSE(decoderMissing(readLogs(dir.path())));

    // The caster: str2str fed through its TCP client input by this test, once orv is connected.
    QTcpServer feeder;
    ASSERT_TRUE(feeder.listen(QHostAddress::LocalHost, 0));
    QProcess caster;
    caster.setProcessChannelMode(QProcess::MergedChannels);
    caster.setStandardOutputFile(QProcess::nullDevice());
    caster.start("timeout", {"-k", "5", "60", "str2str", "-in",
                             QString("tcpcli://127.0.0.1:%1").arg(feeder.serverPort()), "-out",
                             QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;35.16;"
                                     "139.61;0;0;RTKLIB;none;B;N;2400;")
                                 .arg(casterPort)});
    ASSERT_TRUE(caster.waitForStarted(5000));
    ASSERT_TRUE(feeder.waitForNewConnection(10000));
    QTcpSocket* feed = feeder.nextPendingConnection();
    // orv retries until the caster runs; its request is answered at once.
    ASSERT_TRUE(waitFor([&] { return clientConnectedTo(casterPort); }, 10000, pollMs));
    orvInputRead(orvProgramPid(proc), 5000); // the caster's answer
    const QByteArray file = readFile(testglo);
    QByteArray syncBytes, usyncBytes;
    QList<QList<obsRecordImage>> syncEpochs;
    QList<obsRecordImage> usyncRecords;
    bool framingOk = true;
    auto drain = [&] {
        syncBytes += sync.readAll();
        usyncBytes += usync.readAll();
        bool a = true, b = true;
        syncEpochs += takeSyncEpochs(syncBytes, a);
        usyncRecords += takeUsyncRecords(usyncBytes, b);
        framingOk = framingOk && a && b;
    };
    for (int pos = 0; pos < file.size(); pos += 2048) {
        feed->write(file.mid(pos, 2048));
        feed->waitForBytesWritten(1000);
        QTest::qWait(20);
        drain();
    }
    // str2str has passed the stream on and orv has taken it in.
    orvInputRead(orvProgramPid(caster), 10000);
    orvInputRead(orvProgramPid(proc), 10000);
    ASSERT_TRUE(endWithCtrlC(proc));
    EXPECT_EQ(proc.exitCode(), 0);
    caster.terminate();
    caster.waitForFinished(5000);
    waitFor(
        [&] {
            drain();
            return sync.state() != QAbstractSocket::ConnectedState;
        },
        5000, pollMs);
    drain();
    EXPECT_TRUE(framingOk);

    expectSameEpochs("outFile", epochsOfFile(dir.filePath("sync.txt")), ref);
    expectSameEpochs("outPort", epochsOfRecords(syncEpochs), ref);
    size_t refCount = 0;
    for (const auto& e : ref)
        refCount += e.second.size();
    EXPECT_EQ(size_t(usyncRecords.size()), refCount);
    for (const obsRecordImage& r : usyncRecords)
        EXPECT_EQ(r.staID, "MNT1");
}

TEST_F(orvEndToEndTest, ReplayOfRtcm3WritesEveryEpochToTheFileRinexAndNavigation)
{
    const epochMap ref = referenceObservations();
    ASSERT_FALSE(ref.empty());
    auto values = baseConf();
    values["outFile"] = dir.filePath("sync.txt");
    values["ephPath"] = dir.filePath("nav");
    QDir(dir.path()).mkdir("nav");
    orvWriteConf(conf, values);
    startOrv(proc,
             {"-nw", "-conf", conf, "-file", testglo, "-format", "RTCM_3", "-date", "2009-12-18", "-time",
              "23:07:00"},
             false);
    ASSERT_TRUE(proc.waitForFinished(30000));
    EXPECT_EQ(proc.exitCode(), 0);
    ASSERT_FALSE(decoderMissing(readLogs(dir.path())));
    // the last epochs, still waiting for newer ones, are written at the end
    expectSameEpochs("outFile", epochsOfFile(dir.filePath("sync.txt")), ref);

    // The stream's RINEX file is closed with every epoch in it.
    QByteArray rinex;
    for (const QString& name : QDir(dir.filePath("raw")).entryList(QDir::Files))
        rinex += readFile(dir.filePath("raw/" + name));
    ASSERT_TRUE(rinex.contains("END OF HEADER"));
    int epochs = 0;
    for (const QByteArray& line : rinex.split('\n'))
        if (line.startsWith(" 09 12 18 23 ") || line.startsWith("> 2009 12 18 23 "))
            ++epochs;
    EXPECT_EQ(size_t(epochs), ref.size());

    // Broadcast ephemerides of the stream reach the navigation files.
    const QStringList nav = QDir(dir.filePath("nav")).entryList({"BRDC*"}, QDir::Files);
    EXPECT_FALSE(nav.isEmpty());
    for (const QString& name : nav)
        EXPECT_TRUE(readFile(dir.filePath("nav/" + name)).contains("END OF HEADER")) << name.toStdString();
}

TEST_F(orvEndToEndTest, ReplayRinexSamplingKeepsWholeMultiples)
{
    auto values = baseConf();
    values["rnxSampl"] = 30;
    orvWriteConf(conf, values);
    startOrv(proc,
             {"-nw", "-conf", conf, "-file", testglo, "-format", "RTCM_3", "-date", "2009-12-18", "-time",
              "23:07:00"},
             false);
    ASSERT_TRUE(proc.waitForFinished(30000));
    EXPECT_EQ(proc.exitCode(), 0);
    QByteArray rinex;
    for (const QString& name : QDir(dir.filePath("raw")).entryList(QDir::Files))
        rinex += readFile(dir.filePath("raw/" + name));
    QStringList epochs;
    for (const QByteArray& line : rinex.split('\n'))
        if (line.startsWith(" 09 12 18 23 ") || line.startsWith("> 2009 12 18 23 "))
            epochs << QString::fromLatin1(line.mid(0, 26)).simplified();
    // 23:07:00 to 23:10:05 at 30 s
    ASSERT_EQ(epochs.size(), 7) << epochs.join('|').toStdString();
    for (const QString& e : epochs) {
        const double sec = e.split(' ').value(5).toDouble();
        EXPECT_TRUE(sec == 0.0 || sec == 30.0) << e.toStdString();
    }
}
