// Stream worker, the parts that serve chosen streams: the RTCM scan of
// message types and antenna data, the serial link to a receiver whose GGA
// sentences go back to the caster, the ephemeris hand-in to RTCM 2 decoders,
// and the stream monitor driven end to end by a misbehaving caster.
#include "common/scriptedpeer.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvgetthread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
const bool pauseUnitSet = [] {
    qputenv("ORV_PAUSE_UNIT_MS", "50"); // short reconnection pauses in these tests
    return true;
}();

orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

void setSettings(std::initializer_list<std::pair<const char*, QVariant>> values)
{
    orvSettings settings;
    settings.clear();
    for (const auto& kv : values)
        settings.setValue(kv.first, kv.second);
    settings.sync();
}

// Every log line of the program while alive (received in the main thread).
struct logCapture {
    logCapture() : spy(app(), &orvApp::newMessage) {}
    QList<QByteArray> lines() const
    {
        QList<QByteArray> out;
        for (const auto& args : spy)
            out << args.at(0).toByteArray();
        return out;
    }
    int count(const QByteArray& text) const
    {
        int n = 0;
        for (const QByteArray& l : lines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    QList<QByteArray> starting(const QByteArray& prefix) const
    {
        QList<QByteArray> out;
        for (const QByteArray& l : lines())
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    QSignalSpy spy;
};

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

QUrl localUrl(quint16 port, const QString& mount)
{
    return QUrl(QString("http://127.0.0.1:%1/%2").arg(port).arg(mount));
}

QByteArray readFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sharedFile(const char* name) { return QString(ORV_SHARED_DIR) + "/data/" + name; }

// Ends a worker and waits (bounded) until it is gone.
void endWorker(orvGetThread* w)
{
    QPointer<orvGetThread> guard = w;
    w->terminate();
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 10000));
}

// An NTRIP 1 caster that serves bytes once and then closes the connection.
scriptedPeer::script serveOnce(const QByteArray& bytes)
{
    return {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"), scriptedPeer::send(bytes),
            scriptedPeer::close()};
}

// Streams the bytes to a worker until the caster has closed and the worker
// has seen the end; returns the log of that run.
struct antennaCall {
    QByteArray staID;
    double xx, yy, zz;
    QByteArray antType;
};
void runStream(const QByteArray& bytes, const QByteArray& mount, const QByteArray& format, logCapture& log,
               QList<antennaCall>* antennas = nullptr)
{
    scriptedPeer peer({serveOnce(bytes), {scriptedPeer::close()}});
    auto* w = new orvGetThread(localUrl(peer.port(), mount), format, "", "", "no", "1");
    QObject receiver; // main-thread context: the signal is queued, never read across threads
    if (antennas)
        QObject::connect(w, &orvGetThread::newAntCrd, &receiver,
                         [antennas](QByteArray sta, double x, double y, double z, QByteArray type) {
                             antennas->append({sta, x, y, z, type});
                         });
    w->start();
    EXPECT_TRUE(waitFor([&] { return log.count(mount + ": Data timeout, reconnecting") > 0; }, 20000));
    endWorker(w);
    QTest::qWait(20); // queued signals of the last turn
}

const QDateTime testgloTime(QDate(2009, 12, 18), QTime(23, 8, 30), Qt::UTC);

struct replayClock {
    explicit replayClock(const QDateTime& t) { setReplayDateTime(t); }
    ~replayClock() { setReplayDateTime(QDateTime()); }
};

std::map<int, int> receivedTypes(const logCapture& log, const QByteArray& staID)
{
    std::map<int, int> counts;
    static const QRegularExpression re("^: Received message type (\\d+) $");
    for (const QByteArray& l : log.starting(staID + ": Received")) {
        const auto m = re.match(QString::fromLatin1(l.mid(staID.size())));
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        ++counts[m.captured(1).toInt()];
    }
    return counts;
}

} // namespace

// testglo.rtcm3: its frames as counted by a CRC-checked scan, and the antenna
// reference point of its 1005 (also what convbin writes into the RINEX header).
TEST(orvGetThreadScanTest, TypesAndReferencePointOfRealRtcm3)
{
    const QString file = sharedFile("rtklib/testglo.rtcm3");
    const QByteArray bytes = readFile(file);
    if (bytes.isEmpty())
        GTEST_SKIP() << "no " << file.toStdString();
    replayClock clock(testgloTime);

    struct Row {
        const char* name;
        const char* miscMount;
        int scanRTCM;
        bool logged;
    };
    const Row rows[] = {
        {"named", "SCAN", 2, true},
        {"all", "ALL", 2, true},
        {"otherStream", "OTHER", 2, false},
        {"scanOff", "SCAN", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setSettings({{"scanRTCM", r.scanRTCM}, {"miscMount", r.miscMount}});
        logCapture log;
        QList<antennaCall> antennas;
        runStream(bytes, "SCAN", "RTCM_3", log, &antennas);
        if (!r.logged) {
            EXPECT_TRUE(log.starting("SCAN: Received").isEmpty());
            EXPECT_TRUE(log.starting("SCAN: ARP").isEmpty());
            EXPECT_TRUE(antennas.isEmpty());
            continue;
        }
        // Each frame once: the lists are emptied after every chunk.
        const std::map<int, int> expected{{1004, 186}, {1012, 186}, {1005, 19}, {1019, 19}, {1020, 19}};
        EXPECT_EQ(receivedTypes(log, "SCAN"), expected);
        EXPECT_EQ(log.count("SCAN: ARP (ITRF) X -3869297.5138 m"), 19);
        EXPECT_EQ(log.count("SCAN: ARP (ITRF) Y 3436571.3345 m"), 19);
        EXPECT_EQ(log.count("SCAN: ARP (ITRF) Z 3717369.3757 m"), 19);
        EXPECT_EQ(log.count("Antenna height"), 0) << "1005 has no height";
        EXPECT_EQ(log.starting("SCAN: ARP").size(), 57);
        ASSERT_EQ(antennas.size(), 19);
        EXPECT_EQ(antennas[0].staID, "SCAN");
        EXPECT_EQ(antennas[0].antType, "ARP");
        EXPECT_NEAR(antennas[0].xx, -3869297.5138, 1e-6);
        EXPECT_NEAR(antennas[0].yy, 3436571.3345, 1e-6);
        EXPECT_NEAR(antennas[0].zz, 3717369.3757, 1e-6);
    }
}

// RTCM 2 message 3 (plus 22) is a phase centre: "APC". Its position is within
// the 22 offsets of the message-3 position convbin writes as APPROX POSITION.
TEST(orvGetThreadScanTest, PhaseCentreOfRealRtcm2)
{
    const QByteArray bytes = readFile(sharedFile("rtklib/testglo.rtcm2"));
    if (bytes.isEmpty())
        GTEST_SKIP() << "no testglo.rtcm2";
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 13, 0), Qt::UTC));
    setSettings({{"scanRTCM", 2}, {"miscMount", "ALL"}});
    logCapture log;
    runStream(bytes, "SCN2", "RTCM_2", log);

    const std::map<int, int> types = receivedTypes(log, "SCN2");
    EXPECT_EQ(types.count(3), 1u);
    EXPECT_EQ(types.count(18), 1u);
    EXPECT_EQ(types.count(22), 1u);
    const double approx[3] = {-3869297.5100, 3436571.3300, 3717369.3800};
    const char* axes[3] = {"X", "Y", "Z"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(axes[k]);
        const QList<QByteArray> lines = log.starting(QByteArray("SCN2: APC (ITRF) ") + axes[k] + " ");
        ASSERT_FALSE(lines.isEmpty());
        static const QRegularExpression re("^SCN2: APC \\(ITRF\\) [XYZ] (-?\\d+\\.\\d{4}) m$");
        const auto m = re.match(QString::fromLatin1(lines.front()));
        ASSERT_TRUE(m.hasMatch()) << lines.front().toStdString();
        EXPECT_NEAR(m.captured(1).toDouble(), approx[k], 0.02);
    }
}

// 1006 and 1033 encoded by RTKLIB's str2str from a recorded stream: the
// height and descriptor lines, checked against what str2str was given.
TEST(orvGetThreadScanTest, HeightAndDescriptorFromStr2str)
{
    const QString str2str = QStandardPaths::findExecutable("str2str");
    const QString source = sharedFile("rtklib/derived/oemv_200911218.to.rtcm3");
    if (str2str.isEmpty() || !QFile::exists(source))
        GTEST_SKIP() << "str2str or its input not available";
    QTemporaryDir dir;
    const QString input = dir.filePath("in.rtcm3");
    const QString output = dir.filePath("out.rtcm3");
    ASSERT_TRUE(QFile::copy(source, input));
    // Paced by a tag file: str2str sends station messages by wall-clock interval.
    QProcess tag;
    tag.start("python3", {QString(ORV_SHARED_DIR) + "/tools/rtcm3tag.py", input, "2009-12-18 23:07:00"});
    ASSERT_TRUE(tag.waitForFinished(10000));
    QProcess conv;
    conv.start(str2str, {"-in", "file://" + input + "::T::x20#rtcm3", "-out", "file://" + output + "#rtcm3",
                         "-msg", "1004,1006(1),1033(1)", "-px", "-3978241.958", "3382840.234", "3649900.853",
                         "-a", "TRM29659.00,NONE,12345", "-i", "TRIMBLE NETR9,4.85,5555"});
    ASSERT_TRUE(conv.waitForStarted(5000));
    // str2str keeps running after its input ends: stop it once both kinds are out.
    const bool made = waitFor(
        [&] {
            const QByteArray out = readFile(output);
            return out.count("TRM29659.00") >= 2 && out.size() > 4000;
        },
        15000);
    conv.terminate();
    conv.waitForFinished(5000);
    ASSERT_TRUE(made);

    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 7, 30), Qt::UTC));
    setSettings({{"scanRTCM", 2}, {"miscMount", "S2S"}});
    logCapture log;
    runStream(readFile(output), "S2S", "RTCM 3", log);
    const int heights = log.count("S2S: Antenna height above marker 0.0000 m");
    EXPECT_GE(heights, 1);
    EXPECT_EQ(log.count("S2S: ARP (ITRF) X -3978241.9580 m"), heights);
    EXPECT_EQ(log.count("S2S: ARP (ITRF) Y 3382840.2340 m"), heights);
    EXPECT_EQ(log.count("S2S: ARP (ITRF) Z 3649900.8530 m"), heights);
    EXPECT_EQ(receivedTypes(log, "S2S")[1006], heights);
    const QList<QByteArray> descriptors = log.starting("S2S: Antenna descriptor ");
    EXPECT_GE(descriptors.size(), 1);
    for (const QByteArray& d : descriptors)
        EXPECT_EQ(d, "S2S: Antenna descriptor TRM29659.00 ");
    EXPECT_EQ(receivedTypes(log, "S2S")[1033], descriptors.size());
}
