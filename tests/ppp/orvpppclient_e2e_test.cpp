// PPP through the built program: orv -nw under faketime with the recorded
// observation stream behind RTKLIB's str2str caster and a correction stream
// of zero 1060 corrections from a scripted caster; the NMEA file, the log and
// the NMEA port (read by gpsd) against the stream's own 1005 position and
// rnx2rtkp's solution of convbin's RINEX of the same recording.
#include "common/bitwriter.h"
#include "common/e2epppsupport.h"
#include "common/orvrun.h"
#include "common/scriptedpeer.h"
#include "common/ssrencoder.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"
#include "common/waitfor.h"
#include "core/orvutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
const int speed = 20; // data seconds per second

// Every program here comes with tools/install-deps.sh: a missing one fails the test.
bool have(const char* exe) { return !requireProgram(exe).isEmpty(); }

// True when some local client holds an established TCP connection to port.
bool clientConnectedTo(quint16 port)
{
    for (const QByteArray& line : e2eReadFile("/proc/net/tcp").split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 4 || f[3] != "01") // 01: established
            continue;
        const QList<QByteArray> remote = f[2].split(':');
        if (remote.size() == 2 && remote[1].toUInt(nullptr, 16) == port)
            return true;
    }
    return false;
}

bool listening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = probe.waitForConnected(200);
    probe.abort();
    return ok;
}

// A process that ends by itself after lifetime_s; killed when destroyed.
struct child {
    QProcess p;
    void start(const QString& exe, const QStringList& args, int lifetime_s = 60)
    {
        p.start("timeout", QStringList{"-k", "1", QString::number(lifetime_s), exe} + args);
        p.waitForStarted(5000);
    }
    ~child()
    {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(2000);
            }
        }
    }
};

// rnx2rtkp single-point positions (GPS, ionosphere-free code, Saastamoinen)
// of convbin's RINEX of the recording, by GPS time "hh:mm:ss".
std::map<QString, e2eXyz> rnx2rtkpPositions(const QString& tmp)
{
    std::map<QString, e2eXyz> out;
    QFile conf(tmp + "/spp.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return out;
    conf.write("pos1-posmode=single\npos1-frequency=l1+2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
               "pos1-elmask=10\npos1-navsys=1\nout-solformat=xyz\n");
    conf.close();
    QProcess p;
    p.start(requireProgram("rnx2rtkp"),
            {"-k", conf.fileName(), "-o", tmp + "/spp.pos", testReference("testglo_rtcm3.211.obs"),
             testReference("testglo_rtcm3.211.nav")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return out;
    for (const QString& line : QString::fromLatin1(e2eReadFile(tmp + "/spp.pos")).split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() < 5 || line.startsWith('%'))
            continue;
        out[f[1].left(8)] = {f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
    }
    return out;
}

// gpsd's TPV reports: latitude, longitude (degrees), ellipsoidal height (m).
struct gpsdFix {
    double lat, lon, h;
};
QList<gpsdFix> gpsdFixes(const QByteArray& json)
{
    QList<gpsdFix> out;
    for (const QByteArray& line : json.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("class").toString() != "TPV" || !o.contains("lat"))
            continue;
        const double h = o.contains("altHAE") ? o.value("altHAE").toDouble() : o.value("alt").toDouble();
        out.append({o.value("lat").toDouble(), o.value("lon").toDouble(), h});
    }
    return out;
}

class orvPPPclientEndToEndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        requireProgram("faketime");
        requireProgram("str2str");
        requireProgram("timeout");
        ASSERT_FALSE(e2eGpsIodes().empty());
        conf = dir.filePath("orv.ini");
        casterPort = orvFreeTcpPort();
        nmeaPort = orvFreeTcpPort();
    }
    void TearDown() override
    {
        if (orv.state() != QProcess::NotRunning) {
            orv.kill();
            orv.waitForFinished(5000);
        }
    }

    // The NTRIP 1 correction caster: after the request, one 1060 frame per
    // data second, paced like the observations.
    static scriptedPeer::script correctionScript(const QByteArray& garbage = QByteArray())
    {
        scriptedPeer::script s{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"),
                               scriptedPeer::pause(e2eStartPause_ms)};
        if (!garbage.isEmpty())
            s << scriptedPeer::send(garbage);
        for (int i = 0; i <= e2eEpochCount + 5; ++i) {
            s << scriptedPeer::send(e2eZeroCorrectionFrame(e2eFirstEpoch_sow + i));
            if (!garbage.isEmpty() && i % 10 == 0)
                s << scriptedPeer::send(garbage);
            s << scriptedPeer::pause(1000 / speed);
        }
        return s;
    }

    void writeConf(quint16 corrPort, std::map<QString, QVariant> extra = {})
    {
        QSettings s(conf, QSettings::IniFormat);
        s.setValue("mountPoints",
                   QStringList{QString("//user:pass@127.0.0.1:%1/MNT1 RTCM_3 0.00 0.00 no 1").arg(casterPort),
                               QString("//127.0.0.1:%1/CORR RTCM_3 0.00 0.00 no 1").arg(corrPort)});
        s.setValue("pppMount", "MNT1");
        s.setValue("nmeaFile", dir.filePath("ppp.nmea"));
        s.setValue("nmeaPort", nmeaPort);
        s.setValue("logFile", dir.filePath("orv.log"));
        s.setValue("pppStatic", 2);
        s.setValue("corrTime", 1);
        s.setValue("waitTime", 2);
        for (const auto& kv : extra)
            s.setValue(kv.first, kv.second);
        s.sync();
    }

    // The clock starts just before the data's first epoch (23:06:50 UTC),
    // given in the host's zone.
    void startOrv(const QString& zone = "UTC", const QString& localStart = "2009-12-18 23:06:50")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORV_PAUSE_UNIT_MS", "50");
        // A faked monotonic clock: with the real one, faketime turns the
        // bounded thread waits of the orderly end into no wait at all.
        env.remove("FAKETIME_DONT_FAKE_MONOTONIC");
        env.insert("TZ", zone);
        orv.setProcessEnvironment(env);
        orv.setProcessChannelMode(QProcess::MergedChannels);
        orv.start("faketime", {"-f", "@" + localStart, ORV_TEST_BINARY, "-nw", "-conf", conf});
        ASSERT_TRUE(orv.waitForStarted(5000));
    }

    // str2str relays what the test feeds to its TCP client input; the feed
    // starts once orv is connected, so no epoch is lost.
    void serveObservations(child& caster)
    {
        QTcpServer feeder;
        ASSERT_TRUE(feeder.listen(QHostAddress::LocalHost, 0));
        caster.start("str2str",
                     {"-in", QString("tcpcli://127.0.0.1:%1").arg(feeder.serverPort()), "-out",
                      QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;35.16;"
                              "139.61;0;0;RTKLIB;none;B;N;2400;")
                          .arg(casterPort)});
        ASSERT_TRUE(feeder.waitForNewConnection(10000));
        QTcpSocket* feed = feeder.nextPendingConnection();
        ASSERT_TRUE(waitFor([&] { return clientConnectedTo(casterPort); }, 10000));
        orvInputRead(orvProgramPid(orv), 5000); // the caster's answer
        for (const QByteArray& chunk : e2eEpochChunks(e2eReadFile(testglo))) {
            feed->write(chunk);
            feed->waitForBytesWritten(1000);
            QTest::qWait(1000 / speed);
        }
        // str2str has passed the stream on and orv has taken it in.
        orvInputRead(orvProgramPid(caster.p), 10000);
        orvInputRead(orvProgramPid(orv), 10000);
    }

    bool endWithCtrlC()
    {
        // faketime runs orv as its child: the signal goes to orv itself.
        const qint64 pid = orv.processId();
        const QByteArray kids = e2eReadFile(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
        const qint64 target = kids.isEmpty() ? pid : kids.split(' ').first().toLongLong();
        ::kill(pid_t(target), SIGINT);
        return orv.waitForFinished(15000);
    }

    QByteArray logs() const
    {
        QByteArray all;
        for (const QString& name : QDir(dir.path()).entryList({"orv.log*"}, QDir::Files))
            all += e2eReadFile(dir.filePath(name));
        return all;
    }

    QTemporaryDir dir;
    QString conf;
    quint16 casterPort = 0, nmeaPort = 0;
    QProcess orv;
};

// Bytes of a bad correction stream: noise with stray preambles, a frame
// whose CRC fails, and a checked frame too short for its satellites.
QByteArray correctionGarbage()
{
    QByteArray g;
    for (int i = 0; i < 300; ++i)
        g.append(char(i % 7 == 0 ? 0xD3 : (i * 37) & 0xFF));
    QByteArray badCrc = e2eZeroCorrectionFrame(e2eFirstEpoch_sow);
    badCrc[10] = char(badCrc[10] ^ 0x5A);
    g += badCrc;
    SsrTestMessage m;
    m.type = 1060;
    m.epoch = e2eFirstEpoch_sow;
    for (const auto& [prn, iode] : e2eGpsIodes()) {
        SsrTestSat sat;
        sat.satId = prn;
        sat.iod = iode;
        m.sats.push_back(sat);
    }
    std::vector<uint8_t> payload = ssrPayload(m);
    payload.resize(payload.size() / 3);
    const std::string shortFrame = frameRtcm3(payload);
    g += QByteArray(shortFrame.data(), int(shortFrame.size()));
    return g;
}

// A client of a port that never reads, with a small receive buffer.
struct idleClient {
    int fd = -1;
    bool connectTo(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~idleClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A word that is not a number where a number belongs.
bool holdsNonNumber(const QByteArray& text)
{
    static const QRegularExpression re(R"(\b(nan|inf|infinity)\b)",
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(QString::fromLatin1(text)).hasMatch();
}

// Position lines of the log, in order.
QList<e2ePositionLine> positionLines(const QByteArray& log)
{
    QList<e2ePositionLine> out;
    for (const QByteArray& line : log.split('\n')) {
        const int at = line.indexOf("MNT1: PPP ");
        if (at >= 0)
            out.append(e2eParsePositionLine(line.mid(at)));
    }
    return out;
}
} // namespace

TEST_F(orvPPPclientEndToEndTest, NmeaFileLogAndPortAgreeWithTheReferences)
{
    const bool withGpsd = have("gpsd") && have("gpspipe");
    scriptedPeer corrections(correctionScript(), 60000);
    // Kinematic: each epoch's position stands beside rnx2rtkp's of the same
    // epoch (a static solution averages over the run).
    writeConf(corrections.port(), {{"pppStatic", 0}});
    // A host nine hours ahead of UTC, already on the next day.
    startOrv("Asia/Tokyo", "2009-12-19 08:06:50");
    ASSERT_TRUE(waitFor([&] { return listening(nmeaPort); }, 10000)) << orv.readAll().toStdString();

    child gpsd, gpspipe;
    if (withGpsd) {
        const quint16 gpsdPort = orvFreeTcpPort();
        gpsd.start("gpsd", {"-N", "-n", "-F", dir.filePath("gpsd.sock"), "-S", QString::number(gpsdPort),
                            QString("tcp://127.0.0.1:%1").arg(nmeaPort)});
        ASSERT_TRUE(waitFor([&] { return listening(gpsdPort); }, 5000));
        gpspipe.start("gpspipe", {"-w", QString("127.0.0.1:%1").arg(gpsdPort)});
        // gpsd holds the NMEA port before the first solution.
        ASSERT_TRUE(waitFor([&] { return clientConnectedTo(nmeaPort); }, 5000));
    }

    child caster;
    serveObservations(caster);
    ASSERT_TRUE(endWithCtrlC());
    EXPECT_EQ(orv.exitCode(), 0);
    QByteArray gpsdJson;
    if (withGpsd) {
        gpspipe.p.terminate();
        gpspipe.p.waitForFinished(3000);
        gpsdJson = gpspipe.p.readAllStandardOutput();
    }

    // NMEA file: the start-up GPRMC, then one GGA per solved epoch.
    const QList<QByteArray> sentences = e2eReadFile(dir.filePath("ppp.nmea")).split('\n');
    ASSERT_GE(sentences.size(), 2);
    EXPECT_TRUE(sentences.first().startsWith("$GPRMC,")) << sentences.first().toStdString();
    EXPECT_TRUE(e2eChecksumOk(sentences.first()));
    EXPECT_TRUE(sentences.first().contains(",181209,")); // UTC date of the run, not the host's
    EXPECT_TRUE(sentences.last().isEmpty());             // every sentence ends in a line feed
    QList<e2eGga> ggas;
    for (int i = 1; i + 1 < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        EXPECT_TRUE(sentences[i].startsWith("$GPGGA,"));
        EXPECT_TRUE(e2eChecksumOk(sentences[i]));
        ggas.append(e2eParseGga(sentences[i]));
    }

    // The log: one position line per GGA, same epoch (GPS vs UTC, 15 s in
    // 2009), same satellites, same place.
    const QByteArray log = logs();
    const QList<e2ePositionLine> lines = positionLines(log);
    ASSERT_GT(lines.size(), 100) << log.right(2000).toStdString();
    ASSERT_EQ(lines.size(), ggas.size());
    EXPECT_FALSE(holdsNonNumber(log));
    EXPECT_FALSE(log.contains("did not end in time")); // Ctrl-C ends the workers first
    const e2eXyz arp = e2eReferencePoint();
    const int complete_sod = e2eAllEphemeridesArrived_sod(e2eReadFile(testglo));
    const std::map<QString, e2eXyz> reference = rnx2rtkpPositions(dir.path());
    e2eXyz oursSum, refSum;
    int compared = 0, afterComplete = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const e2ePositionLine& p = lines[i];
        SCOPED_TRACE(p.text.toStdString());
        ASSERT_TRUE(p.ok);
        if (i > 0) {
            EXPECT_GT(p.sod, lines[i - 1].sod);
        }
        EXPECT_TRUE(ggas[i].ok);
        EXPECT_EQ(ggas[i].utcSod, (int(std::lround(p.sod)) - 15 + 86400) % 86400);
        EXPECT_EQ(ggas[i].sats, p.sats);
        double ell[3];
        xyz2ell(p.xyz.v, ell);
        EXPECT_NEAR(ggas[i].latDeg, ell[0] * 180 / M_PI, 1e-8);
        EXPECT_NEAR(ggas[i].lonDeg, ell[1] * 180 / M_PI, 1e-8);
        EXPECT_NEAR(ggas[i].h, ell[2], 0.002);
        if (p.sod <= complete_sod)
            continue;
        ++afterComplete;
        EXPECT_LT(e2eDistance(p.xyz, arp), 6.0);
        auto ref = reference.find(p.hms);
        if (ref == reference.end())
            continue;
        ++compared;
        for (int k = 0; k < 3; ++k) {
            oursSum.v[k] += p.xyz.v[k];
            refSum.v[k] += ref->second.v[k];
        }
    }
    EXPECT_GT(afterComplete, 30);
    if (have("rnx2rtkp")) {
        ASSERT_GT(compared, 30);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(oursSum.v[k] / compared, refSum.v[k] / compared, 0.5) << "component " << k;
    }

    // gpsd read the same positions off the NMEA port.
    if (withGpsd) {
        const QList<gpsdFix> fixes = gpsdFixes(gpsdJson);
        ASSERT_GE(fixes.size(), ggas.size() - 2) << gpsdJson.right(2000).toStdString();
        const int offset = int(ggas.size() - fixes.size());
        for (int i = 0; i < fixes.size(); ++i) {
            const e2eGga& g = ggas[i + offset];
            EXPECT_NEAR(fixes[i].lat, g.latDeg, 1e-8) << i;
            EXPECT_NEAR(fixes[i].lon, g.lonDeg, 1e-8) << i;
            EXPECT_NEAR(fixes[i].h, g.h, 0.001) << i;
        }
    }
}

TEST_F(orvPPPclientEndToEndTest, GarbageCorrectionsUnwritableNmeaFileAndAnIdleClient)
{
    scriptedPeer corrections(correctionScript(correctionGarbage()), 60000);
    const QString badNmea = dir.filePath("missing/ppp.nmea");
    ASSERT_TRUE(QDir(dir.path()).mkpath("missing/ppp.nmea")); // a directory: the file cannot be opened
    writeConf(corrections.port(), {{"nmeaFile", badNmea}});
    startOrv();
    ASSERT_TRUE(waitFor([&] { return listening(nmeaPort); }, 10000)) << orv.readAll().toStdString();
    idleClient idle;
    ASSERT_TRUE(idle.connectTo(nmeaPort));
    QTcpSocket reader;
    reader.connectToHost(QHostAddress::LocalHost, nmeaPort);
    ASSERT_TRUE(reader.waitForConnected(5000));

    child caster;
    serveObservations(caster);
    const QByteArray received = reader.readAll();
    ASSERT_TRUE(endWithCtrlC());
    EXPECT_EQ(orv.exitCode(), 0);

    const QByteArray log = logs();
    EXPECT_EQ(log.count("Cannot open NMEA file " + badNmea.toLocal8Bit()), 1) << log.left(3000).toStdString();
    EXPECT_FALSE(QFileInfo(badNmea).isFile());
    EXPECT_FALSE(holdsNonNumber(log));
    EXPECT_FALSE(log.contains("did not end in time"));

    // The sentences still leave through the port, one per solved epoch.
    const QList<e2ePositionLine> lines = positionLines(log);
    ASSERT_GT(lines.size(), 100);
    const QList<QByteArray> sentences = received.split('\n');
    ASSERT_EQ(sentences.size(), lines.size() + 1) << received.right(500).toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        ASSERT_TRUE(lines[i].ok);
        EXPECT_TRUE(e2eChecksumOk(sentences[i]));
        EXPECT_EQ(e2eParseGga(sentences[i]).utcSod, int(std::lround(lines[i].sod)) - 15);
    }
    EXPECT_GE(lines.last().sod, 23 * 3600 + 10 * 60 + 4.0); // the solution went on to the end
}
