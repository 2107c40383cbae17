// Replays through the built program of small recordings made by the test
// encoder from real field values: ephemerides across the GPS week boundary,
// lock-time indicators that show a re-acquisition, an epoch whose last
// message announced more, the end-of-run log lines of many short replays
// and the ephemeris port of a replay read from a pipe.
#include "common/bitwriter.h"
#include "common/nettestutil.h"
#include "common/rinexnavreader.h"
#include "common/rinexreader.h"
#include "common/rtcm3encoder.h"
#include "common/settingstestutil.h"
#include "common/ssrencoder.h"
#include "common/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include <signal.h>

using namespace rtcm3enc;

namespace
{

const double lightMs_m = 299792.458;
const double lambdaL1_m = 299792458.0 / 1575.42e6;
const double lambdaL2_m = 299792458.0 / 1227.6e6;

// Values of one satellite at two epochs 1 s apart: C1, L1, P2 (or C2), L2.
struct realSat {
    int id;
    int channel; // GLONASS frequency channel number k, else 0
    double first[4], second[4];
};

// testglo.rtcm3 (2009-12-18 23:07:00 and :01 GPS) as convbin decodes it.
const realSat g03 = {3,
                     0,
                     {20213931.126, 106224925.381, 20213930.686, 82772669.679},
                     {20214148.146, 106226065.803, 20214147.706, 82773558.319}};
const realSat g22 = {22,
                     0,
                     {24674143.136, 129663497.512, 24674142.116, 101036491.404},
                     {24673855.596, 129661986.563, 24673854.516, 101035314.039}};
const realSat r14 = {14,
                     -7,
                     {19271851.392, 102729811.697, 19271859.552, 79900966.285},
                     {19272006.252, 102730637.199, 19272014.412, 79901608.344}};

// The satellite k seconds after its first epoch, moving on at its own rate.
ObsSat encodeSat(const realSat& s, int k, int lock, bool glonass)
{
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = s.first[i] + k * (s.second[i] - s.first[i]);
    const double modulus = glonass ? 2 * lightMs_m : lightMs_m;
    const double l1 = glonass ? 299792458.0 / (1602e6 + s.channel * 562500.0) : lambdaL1_m;
    const double l2 = glonass ? 299792458.0 / (1246e6 + s.channel * 437500.0) : lambdaL2_m;
    ObsSat o;
    o.id = s.id;
    o.channel = s.channel + 7;
    o.ambiguity = int(std::floor(v[0] / modulus));
    o.l1Range = uint32_t(std::lround((v[0] - o.ambiguity * modulus) / 0.02));
    const double c1 = o.l1Range * 0.02 + o.ambiguity * modulus;
    o.l1PhaseDiff = int32_t(std::lround((v[1] * l1 - c1) / 0.0005));
    o.l2Code = glonass ? 0 : 3; // GLONASS civil code, GPS P code
    o.l2RangeDiff = int32_t(std::lround((v[2] - c1) / 0.02));
    o.l2PhaseDiff = int32_t(std::lround((v[3] * l2 - c1) / 0.0005));
    o.l1Lock = o.l2Lock = lock;
    o.l1Cnr = 180;
    o.l2Cnr = 160;
    return o;
}

ObsMessage obsMessage(int type, uint32_t epochTime, int sync, std::vector<ObsSat> sats)
{
    ObsMessage m;
    m.type = type;
    m.epochTime = epochTime;
    m.sync = sync;
    m.sats = std::move(sats);
    return m;
}

// 2009-12-18 23:07:00 GPS, and the same in GLONASS time of day (UTC + 3 h, GPS - UTC 15 s).
const uint32_t gpsTow_ms = 515220000;
const uint32_t gloTod_ms = (2 * 3600 + 6 * 60 + 45) * 1000;
const QStringList replayOf2009 = {"-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:07:00"};

// Lock-time indicators of the re-acquiring satellites, one per second.
const int lockSequence[] = {10, 11, 12, 13, 14, 0, 0, 1, 2, 0, 0};
const char lockFlags[] = "     11  11";
const int epochCount = int(sizeof(lockSequence) / sizeof(lockSequence[0]));

// Eleven 1 Hz epochs of 1004 (synchronous flag set) and 1012; in the last
// epoch the 1012 too says more follow, and only a message nobody decodes
// comes after it.
std::string lockRecording()
{
    std::string out;
    for (int k = 0; k < epochCount; ++k) {
        const bool last = k == epochCount - 1;
        out += frameRtcm3(encodeObs(
            obsMessage(1004, gpsTow_ms + 1000 * k, 1,
                       {encodeSat(g03, k, lockSequence[k], false), encodeSat(g22, k, 127, false)})));
        out += frameRtcm3(encodeObs(obsMessage(1012, gloTod_ms + 1000 * k, last ? 1 : 0,
                                               {encodeSat(r14, k, lockSequence[k], true)})));
    }
    out += frameRtcm3(encodeBare(1230));
    return out;
}

// Observations at 23:50:30, the record of 22:00, observations at 23:50:39
// (604239 s of week 1709), the record of Sunday 00:00.
std::string weekBoundaryRecording()
{
    realSat g29 = g03;
    g29.id = 29;
    std::string out;
    out += frameRtcm3(encodeObs(obsMessage(1004, 604230000, 0, {encodeSat(g29, 0, 127, false)})));
    out += frameRtcm3(encode1019(prn29Week1709(597600 / 16, 82)));
    out += frameRtcm3(encodeObs(obsMessage(1004, 604239000, 0, {encodeSat(g29, 9, 127, false)})));
    out += frameRtcm3(encode1019(prn29Week1709(0, 83)));
    return out;
}

// The frames of an RTCM 3 file whose message number is one of types.
std::vector<std::string> framesOf(const QByteArray& file, std::initializer_list<int> types)
{
    std::vector<std::string> out;
    for (int i = 0; i + 6 <= file.size();) {
        const auto* u = reinterpret_cast<const unsigned char*>(file.constData()) + i;
        const int length = ((u[1] & 3) << 8) | u[2];
        if (u[0] != 0xD3 || i + length + 6 > file.size() || length < 2) {
            ++i;
            continue;
        }
        const int type = (u[3] << 4) | (u[4] >> 4);
        if (std::find(types.begin(), types.end(), type) != types.end()) {
            out.emplace_back(reinterpret_cast<const char*>(u), size_t(length + 6));
        }
        i += length + 6;
    }
    return out;
}

struct runResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

void prepare(QProcess& p, const QString& dir)
{
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
}

runResult runOrv(const QStringList& args, const QString& dir)
{
    QProcess p;
    prepare(p, dir);
    p.start(ORV_BINARY, args);
    runResult r;
    if (!p.waitForStarted(10000))
        return r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitCode();
    r.out = p.readAll();
    return r;
}

bool writeFile(const QString& name, const std::string& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) &&
           f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

QString onlyFile(const QString& dir)
{
    const QStringList names = QDir(dir).entryList(QDir::Files);
    return names.size() == 1 ? QDir(dir).filePath(names[0]) : QString();
}

QByteArray logsIn(const QString& dir)
{
    QByteArray all;
    for (const QString& name : QDir(dir).entryList({"orv.log*"}, QDir::Files)) {
        QFile f(QDir(dir).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

class orvMainReplayEndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir("obs");
        QDir(dir.path()).mkdir("nav");
        conf = dir.filePath("orv.ini");
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    QString conf;
};

} // namespace

// Lock-time indicators 10..14, 0, 0, 1, 2, 0, 0 at 1 Hz: a decrease and an
// indicator under the second since the previous epoch both mark a loss of
// lock, for GPS and GLONASS, on both frequencies; and the last epoch, whose
// last message said more would follow, is written too.
TEST_F(orvMainReplayEndTest, LockTimeFlagsAndTheLastEpoch)
{
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        QDir(path("obs")).removeRecursively();
        QDir().mkpath(path("obs"));
        ASSERT_TRUE(writeFile(path("LOCK.rtcm3"), lockRecording()));
        orvWriteConf(conf, {{"rnxPath", path("obs")},
                            {"logFile", path("orv.log")},
                            {"rnxV3", version == 3 ? 2 : 0},
                            {"rnxIntr", "1 day"}});
        const runResult run =
            runOrv(QStringList{"-nw", "-conf", conf, "-file", path("LOCK.rtcm3")} + replayOf2009, dir.path());
        ASSERT_TRUE(run.finished) << run.out.toStdString();
        EXPECT_EQ(run.exitCode, 0);

        const t_rnxFile f = readRinexObs(onlyFile(path("obs")));
        ASSERT_TRUE(f.error.isEmpty()) << f.error.toStdString();
        ASSERT_EQ(int(f.epochs.size()), epochCount);
        const QString l1 = version == 3 ? "L1C" : "L1";
        const QString l2Gps = version == 3 ? "L2P" : "L2";
        const QString l2Glo = version == 3 ? "L2C" : "L2";
        for (int k = 0; k < epochCount; ++k) {
            SCOPED_TRACE(k);
            const t_rnxEpoch& e = f.epochs[size_t(k)];
            EXPECT_EQ(e.minute, 7);
            EXPECT_DOUBLE_EQ(e.second, double(k));
            std::map<QString, const t_rnxSat*> sats;
            for (const t_rnxSat& s : e.sats)
                sats[s.sat] = &s;
            ASSERT_EQ(sats.size(), 3u);
            const t_rnxSat& g03sat = *sats.at("G03");
            const t_rnxSat& g22sat = *sats.at("G22");
            const t_rnxSat& r14sat = *sats.at("R14");
            EXPECT_EQ(g03sat.values[l1].lli, lockFlags[k]);
            EXPECT_EQ(g03sat.values[l2Gps].lli, lockFlags[k]);
            EXPECT_EQ(r14sat.values[l1].lli, lockFlags[k]);
            EXPECT_EQ(r14sat.values[l2Glo].lli, lockFlags[k]);
            EXPECT_EQ(g22sat.values[l1].lli, ' ');
            EXPECT_EQ(g22sat.values[l2Gps].lli, ' ');
            // The real ranges come back.
            const double c1 = version == 3 ? g03sat.values["C1C"].value : g03sat.values["C1"].value;
            EXPECT_NEAR(c1, g03.first[0] + k * (g03.second[0] - g03.first[0]), 0.011);
        }
    }
}

// Two real recordings of different reference stations (0, then 700 after
// a 162 s gap) joined into one stream. Another receiver's phases do not
// continue the old ones: read back from both RINEX versions, no GPS
// satellite's geometry-free phase (L1 - L2 in metres) jumps without the
// loss-of-lock flag, and the jumps across the join are there to be found.
TEST_F(orvMainReplayEndTest, StationChangeFlagsEveryPhaseJump)
{
    QByteArray joined;
    for (const char* name : {"gpsd/rtcm3-2.log", "gpsd/rtcm3-3.log"}) {
        QFile f(testData(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        joined += f.readAll();
    }
    ASSERT_TRUE(writeFile(path("JOIN.rtcm3"), joined.toStdString()));
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        QDir(path("obs")).removeRecursively();
        QDir().mkpath(path("obs"));
        orvWriteConf(conf, {{"rnxPath", path("obs")},
                            {"logFile", path("orv.log")},
                            {"rnxV3", version == 3 ? 2 : 0},
                            {"rnxIntr", "1 day"}});
        for (const QString& name : QDir(dir.path()).entryList({"orv.log*"}, QDir::Files))
            QFile::remove(path(name));
        const runResult run = runOrv({"-nw", "-conf", conf, "-file", path("JOIN.rtcm3"), "-format", "RTCM_3",
                                      "-date", "2009-12-15", "-time", "05:56:44"},
                                     dir.path());
        ASSERT_TRUE(run.finished) << run.out.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(logsIn(dir.path()).count("JOIN: Reference station ID changed from 0 to 700"), 1);

        const t_rnxFile f = readRinexObs(onlyFile(path("obs")));
        ASSERT_TRUE(f.error.isEmpty()) << f.error.toStdString();
        const QString l1 = version == 3 ? "L1C" : "L1";
        const QString l2 = version == 3 ? "L2P" : "L2";
        const QString l2x = "L2X"; // the civil L2 phase
        struct last {
            double gf_m;
            double t_s;
        };
        std::map<QString, last> previous;
        int jumps = 0;
        for (const t_rnxEpoch& e : f.epochs) {
            const double t_s = ((e.day * 24 + e.hour) * 60 + e.minute) * 60 + e.second;
            for (const t_rnxSat& s : e.sats) {
                if (!s.sat.startsWith('G'))
                    continue;
                // A value not observed is written as 0.000.
                const t_rnxValue a = s.values.value(l1);
                t_rnxValue b = s.values.value(l2);
                if (b.value == 0.0 && version == 3)
                    b = s.values.value(l2x);
                if (a.value == 0.0 || b.value == 0.0)
                    continue;
                const double gf_m = a.value * lambdaL1_m - b.value * lambdaL2_m;
                auto it = previous.find(s.sat);
                // Within a station the ionosphere moves it by millimetres a second.
                if (it != previous.end() && std::fabs(gf_m - it->second.gf_m) > 0.2) {
                    ++jumps;
                    EXPECT_TRUE(a.lli == '1' || b.lli == '1')
                        << s.sat.toStdString() << " jumps by " << gf_m - it->second.gf_m << " m at " << t_s
                        << " s, " << t_s - it->second.t_s << " s after its previous epoch";
                }
                previous[s.sat] = {gf_m, t_s};
            }
        }
        EXPECT_GE(jumps, 5) << "the satellites both stations saw";
    }
}

// Every message logged before the program ends reaches the log: the worker's
// end of the replay, then the hub's count of streams and its last line, in
// every one of many short replays (run a batch at a time).
TEST_F(orvMainReplayEndTest, EndOfRunLinesInEveryReplay)
{
    const int runs = 240, batch = 12;
    ASSERT_TRUE(writeFile(path("LOCK.rtcm3"), lockRecording()));
    int complete = 0;
    for (int first = 0; first < runs; first += batch) {
        std::vector<std::unique_ptr<QProcess>> procs;
        std::vector<QString> dirs;
        for (int i = first; i < first + batch; ++i) {
            const QString d = path(QString("run%1").arg(i));
            QDir().mkpath(d + "/obs");
            orvWriteConf(d + "/orv.ini", {{"rnxPath", d + "/obs"}, {"logFile", d + "/orv.log"}});
            auto p = std::make_unique<QProcess>();
            prepare(*p, d);
            p->start(ORV_BINARY,
                     QStringList{"-nw", "-conf", d + "/orv.ini", "-file", path("LOCK.rtcm3")} + replayOf2009);
            procs.push_back(std::move(p));
            dirs.push_back(d);
        }
        for (size_t i = 0; i < procs.size(); ++i) {
            SCOPED_TRACE(dirs[i].toStdString());
            ASSERT_TRUE(procs[i]->waitForFinished(60000));
            EXPECT_EQ(procs[i]->exitCode(), 0);
            const QByteArray log = logsIn(dirs[i]);
            const int end = log.indexOf("LOCK: End of replay file");
            const int count = log.indexOf("Decoding 0 stream(s)");
            const int last = log.indexOf("orvCaster: Last get thread terminated");
            EXPECT_GE(end, 0) << log.toStdString();
            EXPECT_GT(count, end) << log.toStdString();
            EXPECT_GT(last, count) << log.toStdString();
            if (end >= 0 && count > end && last > count)
                ++complete;
        }
    }
    EXPECT_EQ(complete, runs);
}

// A record sent late on Saturday with toc 0 and the week of transmission is
// dated Sunday 00:00 of the next week, and the record of the same satellite
// from 22:00 does not hide it: the navigation file holds both, dated right.
TEST_F(orvMainReplayEndTest, EphemeridesAcrossTheWeekBoundary)
{
    ASSERT_TRUE(writeFile(path("WEEK.rtcm3"), weekBoundaryRecording()));
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        QDir(path("nav")).removeRecursively();
        QDir().mkpath(path("nav"));
        orvWriteConf(conf, {{"rnxPath", path("obs")},
                            {"ephPath", path("nav")},
                            {"ephV3", version == 3 ? 2 : 0},
                            {"logFile", path("orv.log")}});
        const runResult run = runOrv({"-nw", "-conf", conf, "-file", path("WEEK.rtcm3"), "-format", "RTCM_3",
                                      "-date", "2012-10-13", "-time", "23:50:00"},
                                     dir.path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        const QString nav = version == 3 ? onlyFile(path("nav")) : path("nav/BRDC2870.12N");
        const std::vector<navRecord> records = readNavFile(nav);
        ASSERT_EQ(records.size(), 2u) << nav.toStdString();
        struct Want {
            int day, hour, week;
            double iode;
        };
        const Want want[] = {{13, 22, 1709, 82}, {14, 0, 1710, 83}};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const navRecord& r = records[i];
            EXPECT_EQ(r.sat, 29);
            EXPECT_EQ(r.year % 100, 12);
            EXPECT_EQ(r.month, 10);
            EXPECT_EQ(r.day, want[i].day);
            EXPECT_EQ(r.hour, want[i].hour);
            EXPECT_EQ(r.minute, 0);
            ASSERT_GT(r.values.size(), 21u);
            EXPECT_EQ(r.values[3], want[i].iode);
            EXPECT_EQ(r.values[11], i == 0 ? 597600.0 : 0.0); // toe
            EXPECT_EQ(r.values[21], want[i].week);
        }
    }
}

// A replay read from a pipe: a client of the ephemeris port holds every
// record decoded, and a client of the correction port every line of every
// released second, when the program has ended.
TEST_F(orvMainReplayEndTest, PortClientsOfAPipedReplayHoldEverything)
{
    const QString testglo = testData("rtklib/testglo.rtcm3");
    QFile file(testglo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << testglo.toStdString();
    const std::vector<std::string> ephemerides = framesOf(file.readAll(), {1019, 1020});
    ASSERT_EQ(ephemerides.size(), 38u);
    std::string laterEphemerides;
    for (size_t i = 1; i < ephemerides.size(); ++i)
        laterEphemerides += ephemerides[i];
    // A cut 1019 after them is logged once everything before it is decoded.
    std::vector<uint8_t> cut = encode1019(prn29Week1709(0, 83));
    cut.resize(40);
    const std::string marker = frameRtcm3(cut);

    // One combined correction message per second for two satellites.
    const int seconds = 40;
    auto correctionSeconds = [](int from, int to) {
        std::string out;
        for (int k = from; k < to; ++k) {
            SsrTestMessage m;
            m.type = 1060;
            m.epoch = 515220 + k;
            for (int id : {5, 12}) {
                SsrTestSat s;
                s.satId = id;
                s.iod = 17;
                s.radial = 0.1 * k;
                s.clockC0 = -0.5;
                m.sats.push_back(s);
            }
            out += ssrFrame(m);
        }
        return out;
    };

    struct Row {
        const char* name;
        const char* portKey;
        std::string first, rest; // the client is known to take data after first
        int wanted;              // lines the client must hold
        bool ephemeris;
        bool ctrlC; // ended by Ctrl-C while the pipe stays open
    };
    const Row rows[] = {
        {"ephemerisPort", "outEphPort", ephemerides[0], laterEphemerides, 38, true, false},
        // corrTime 5: seconds 0 and 1 leave with second 7; the last five at the end.
        {"correctionPort", "corrPort", correctionSeconds(0, 7), correctionSeconds(7, seconds), 2 * seconds,
         false, false},
        {"ephemerisPortAtCtrlC", "outEphPort", ephemerides[0], laterEphemerides + marker, 38, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const QString& name : QDir(dir.path()).entryList({"orv.log*"}, QDir::Files))
            QFile::remove(path(name));
        const quint16 port = orvFreeTcpPort();
        orvWriteConf(conf, {{"rnxPath", path("obs")},
                            {"ephPath", path("nav")},
                            {"logFile", path("orv.log")},
                            {r.portKey, port},
                            {"corrTime", 5}});
        QProcess p;
        prepare(p, dir.path());
        p.start(ORV_BINARY, QStringList{"-nw", "-conf", conf, "-file", "/dev/stdin"} + replayOf2009);
        ASSERT_TRUE(p.waitForStarted(10000));
        QTcpSocket client;
        QElapsedTimer waited;
        waited.start();
        while (client.state() != QAbstractSocket::ConnectedState && waited.elapsed() < 10000) {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, port);
            client.waitForConnected(200);
        }
        ASSERT_EQ(client.state(), QAbstractSocket::ConnectedState);
        auto send = [&p](const std::string& bytes) {
            p.write(bytes.data(), qint64(bytes.size()));
            while (p.bytesToWrite() > 0 && p.waitForBytesWritten(10000)) {
            }
        };
        // The first record again until the client has its first line: the
        // program has taken the connection (each record sent reaches it).
        QThread::msleep(200);
        QByteArray got;
        int sent = 0;
        waited.restart();
        while (!got.contains('\n') && waited.elapsed() < 20000) {
            if (sent == 0 || (r.ephemeris && waited.elapsed() > 1000 * sent)) {
                send(r.first);
                ++sent;
            }
            client.waitForReadyRead(100);
            got += client.readAll();
        }
        ASSERT_TRUE(got.contains('\n'));
        send(r.rest);
        if (r.ctrlC) {
            waited.restart();
            while (!logsIn(dir.path()).contains("message 1019 shorter than its fields") &&
                   waited.elapsed() < 20000)
                QThread::msleep(50);
            ASSERT_TRUE(logsIn(dir.path()).contains("message 1019 shorter than its fields"));
            ::kill(pid_t(p.processId()), SIGINT);
        } else {
            p.closeWriteChannel();
        }
        // Read until the program has ended and closed the connection.
        waited.restart();
        bool ended = false;
        while (waited.elapsed() < 30000 && !(ended && client.state() != QAbstractSocket::ConnectedState)) {
            client.waitForReadyRead(100);
            got += client.readAll();
            ended = ended || p.waitForFinished(0) || p.state() == QProcess::NotRunning;
        }
        got += client.readAll();
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        int lines = 0;
        for (const QByteArray& line : got.split('\n')) {
            if (r.ephemeris ? (line.startsWith('G') || line.startsWith('R')) : !line.trimmed().isEmpty())
                ++lines;
        }
        EXPECT_EQ(lines, r.wanted + (r.ephemeris ? sent - 1 : 0)) << got.right(400).toStdString();
    }
}
