// Stream worker, the parts that serve chosen streams: the RTCM scan of
// message types and antenna data, the serial link to a receiver whose GGA
// sentences go back to the caster, the ephemeris hand-in to RTCM 2 decoders,
// and the stream monitor driven end to end by a misbehaving caster.
#include "common/filetestutil.h"
#include "common/nettestutil.h"
#include "common/replayclock.h"
#include "common/rtcm2encoder.h"
#include "common/rtcm3encoder.h"
#include "common/scriptedpeer.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclock.h"
#include "core/orvsettings.h"
#include "net/latencychecker.h"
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

#include <fcntl.h>
#include <functional>
#include <map>
#include <pty.h>
#include <unistd.h>

namespace
{
const bool pauseUnitSet = [] {
    orvClock::setPauseUnitForTests(50); // short reconnection pauses in these tests
    return true;
}();

orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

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

// Ends a worker and waits (bounded) until it is gone.
void endWorker(orvGetThread* w)
{
    QPointer<orvGetThread> guard = w;
    w->terminate();
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 10000));
}

// An NTRIP 1 caster that serves bytes once and then closes the connection;
// later connections are closed at once.
QList<scriptedPeer::script> serveOnce(const QByteArray& bytes)
{
    return {{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"), scriptedPeer::send(bytes),
             scriptedPeer::close()},
            {scriptedPeer::close()}};
}

// One newAntCrd signal: station, Earth-fixed position (m), point text.
struct antennaCall {
    QByteArray staID;
    double xx, yy, zz;
    QByteArray antType;
};

// Streams the bytes to a worker until the caster has closed and the worker
// has seen the end; its log lines land in log.
void runStream(const QByteArray& bytes, const QByteArray& mount, const QByteArray& format, logCapture& log,
               QList<antennaCall>* antennas = nullptr)
{
    scriptedPeer peer(serveOnce(bytes));
    auto* w = new orvGetThread(localUrl(peer.port(), mount), format, "", "", "no", "1");
    QObject receiver; // main-thread context: the signal is queued, never read across threads
    if (antennas)
        QObject::connect(w, &orvGetThread::newAntCrd, &receiver,
                         [antennas](QByteArray sta, double x, double y, double z, QByteArray type) {
                             antennas->append({sta, x, y, z, type});
                         });
    w->start();
    EXPECT_TRUE(waitFor([&] { return log.count(mount + ": Connection closed by the caster") > 0; }, 20000));
    endWorker(w);
    QTest::qWait(20); // queued signals of the last turn
}

const QDateTime testgloTime(QDate(2009, 12, 18), QTime(23, 8, 30), Qt::UTC);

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
    const QString file = testData("rtklib/testglo.rtcm3");
    const QByteArray bytes = readTestData("rtklib/testglo.rtcm3");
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
    const QByteArray bytes = readTestData("rtklib/testglo.rtcm2");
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
    const QString str2str = requireProgram("str2str");
    const QString source = testData("rtklib/derived/oemv_200911218.to.rtcm3");
    QTemporaryDir dir;
    const QString input = dir.filePath("in.rtcm3");
    const QString output = dir.filePath("out.rtcm3");
    ASSERT_TRUE(QFile::copy(source, input));
    // Paced by a tag file: str2str sends station messages by wall-clock interval.
    QProcess tag;
    tag.start("python3", {rtcm3Tagger(), input, "2009-12-18 23:07:00"});
    ASSERT_TRUE(tag.waitForFinished(10000));
    ASSERT_EQ(tag.exitCode(), 0);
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

namespace
{

// A pseudo-terminal pair: the worker opens the slave device as its serial
// port, the test plays the receiver on the master side.
class ptyReceiver
{
  public:
    ptyReceiver()
    {
        char name[256] = {0};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        devName = QString::fromLocal8Bit(name);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~ptyReceiver()
    {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
    }
    ptyReceiver(const ptyReceiver&) = delete;
    ptyReceiver& operator=(const ptyReceiver&) = delete;

    bool ok() const { return master >= 0; }
    QString device() const { return devName; }
    // What the receiver sends back (its NMEA output).
    void send(const QByteArray& bytes)
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), bytes.size());
    }
    // Everything the worker wrote to the receiver so far.
    QByteArray received()
    {
        char buf[4096];
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }
    // The device vanishes, as an unplugged receiver would.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

  private:
    int master = -1;
    int slave = -1;
    QString devName;
    QByteArray got;
};

// A checked GGA sentence as a receiver sends it (NMEA 0183 sample, XOR 0x47).
const QByteArray gga1 = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

QByteArray withChecksum(const QByteArray& body) // body from "$" up to, without, "*"
{
    unsigned char sum = 0;
    for (int i = 1; i < body.size(); ++i)
        sum ^= static_cast<unsigned char>(body[i]);
    return body + "*" + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

const QByteArray gga2 = withChecksum("$GPGGA,123520,4807.040,N,01131.002,E,1,08,0.9,545.6,M,46.9,M,,");

// The "Ntrip-GGA" header of the NTRIP 2 request on connection i.
QByteArray ntrip2GGA(const scriptedPeer& peer, int i)
{
    for (const QByteArray& line : peer.received(i).split('\n'))
        if (line.startsWith("Ntrip-GGA: "))
            return line.mid(11).trimmed();
    return QByteArray();
}

// An NTRIP 2 caster that streams numbered chunks for a while, on every connection.
scriptedPeer::script ntrip2StreamingScript(int chunks = 400)
{
    scriptedPeer::script s;
    s << scriptedPeer::waitRequest()
      << scriptedPeer::send(
             "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < chunks; ++i)
        s << scriptedPeer::send("28\r\n" + QByteArray::number(i).rightJustified(40, '-') + "\r\n")
          << scriptedPeer::pause(20);
    return s;
}

// A caster that streams numbered chunks for a while, on every connection.
scriptedPeer::script streamingScript(bool ntrip, int chunks = 200)
{
    scriptedPeer::script s;
    if (ntrip)
        s << scriptedPeer::waitRequest() << scriptedPeer::send("ICY 200 OK\r\n");
    else
        s << scriptedPeer::send("plain server greeting\r\n");
    for (int i = 0; i < chunks; ++i)
        s << scriptedPeer::send(QByteArray::number(i).rightJustified(40, '-')) << scriptedPeer::pause(20);
    return s;
}

// What connection i brought after its request header: the GGA lines of an
// NTRIP 1 request and those sent on its connection later.
QByteArray ggaOfRequest(const scriptedPeer& peer, int i)
{
    const QByteArray request = peer.received(i);
    const int end = request.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : request.mid(end + 4);
}

struct orvGetThreadReceiverLinkTest : ::testing::Test {
    void SetUp() override
    {
        freshReceiver();
        if (!receiver->ok())
            GTEST_SKIP() << "no pseudo-terminal";
        copyFile = dir.filePath("copy.nmea");
    }
    // A new device per worker: a closed port leaves the old one in an unknown state.
    void freshReceiver() { receiver = std::make_unique<ptyReceiver>(); }
    void configure(const char* mode, const QByteArray& staID = "LINK")
    {
        setSettings({{"serialMountPoint", QString::fromLatin1(staID)},
                     {"serialPortName", receiver->device()},
                     {"serialBaudRate", "115200"},
                     {"serialAutoNMEA", mode},
                     {"serialFileNMEA", copyFile}});
    }
    // Waits until the copy file holds text, i.e. the worker has read it back.
    bool copied(const QByteArray& text, int ms = 5000)
    {
        return waitFor([&] { return readFile(copyFile).contains(text); }, ms);
    }
    QTemporaryDir dir;
    std::unique_ptr<ptyReceiver> receiver;
    QString copyFile;
};

} // namespace

TEST_F(orvGetThreadReceiverLinkTest, StreamReachesReceiverAndItsGgaGoesUpTheConnection)
{
    configure("Auto");
    scriptedPeer peer(streamingScript(true));
    logCapture log;
    auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "RTCM_3", "50.09", "8.66", "yes", "1");
    w->start();

    // The stream's bytes go to the receiver as they come.
    EXPECT_TRUE(waitFor(
        [&] { return receiver->received().contains(QByteArray("3").rightJustified(40, '-')); }, 10000));
    // Auto: the first request carries no sentence of the program's own.
    EXPECT_EQ(ggaOfRequest(peer, 0), "");

    // NTRIP 1: each sentence follows on the open connection, no new request.
    receiver->send("$GPGSV,junk before\r\n" + gga1 + "\r\n");
    ASSERT_TRUE(waitFor([&] { return ggaOfRequest(peer, 0).endsWith("\r\n"); }, 10000))
        << log.lines().join('|').toStdString();
    EXPECT_EQ(ggaOfRequest(peer, 0), gga1 + "\r\n")
        << "from its $ to its checksum, the line end the transport's";

    // Two sentences in one read: only the first counts.
    receiver->send(gga2 + "\r\n" + gga1 + "\r\n");
    ASSERT_TRUE(waitFor([&] { return ggaOfRequest(peer, 0).size() > gga1.size() + 2; }, 10000));
    EXPECT_EQ(ggaOfRequest(peer, 0), gga1 + "\r\n" + gga2 + "\r\n");
    // The stream still reaches the receiver, on its one connection.
    const int before = receiver->received().size();
    EXPECT_TRUE(waitFor([&] { return receiver->received().size() > before + 200; }, 10000));
    EXPECT_EQ(peer.connectionCount(), 1);
    endWorker(w);

    EXPECT_EQ(readFile(copyFile), "$GPGSV,junk before\r\n" + gga1 + "\r\n" + gga2 + "\r\n" + gga1 + "\r\n");
}

// Sentences that must not reach the caster. Each is followed by a good one,
// which then has to be the first sentence the caster sees.
TEST_F(orvGetThreadReceiverLinkTest, OnlyCompletePrintableSentencesWithTheirChecksumAreForwarded)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        bool logged; // a cut sentence is simply incomplete
    };
    const Row rows[] = {
        {"wrongChecksum", gga1.left(gga1.size() - 2) + "48\r\n", true},
        {"controlCharacter", withChecksum("$GPGGA,123519,4807.038,N\x01,01131.000,E,1,08") + "\r\n", true},
        {"lineEndInside", withChecksum("$GPGGA,123519\r\n,4807.038,N") + "\r\n", true},
        {"nonHexChecksum", "$GPGGA,1,2*ZZ\r\n", true},
        {"endsAfterStar", gga1.left(gga1.size() - 2), false},
        {"endsOneAfterStar", gga1.left(gga1.size() - 1), false},
        {"noStar", "$GPGGA,123519,4807.038", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        freshReceiver();
        configure("Auto");
        scriptedPeer peer(streamingScript(true));
        logCapture log;
        auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "RTCM_3", "", "", "no", "1");
        w->start();
        ASSERT_TRUE(waitFor([&] { return receiver->received().size() > 100; }, 10000));
        receiver->send(r.bytes);
        ASSERT_TRUE(copied(r.bytes));
        // Let a few chunks pass: nothing may reach the caster.
        const int seen = receiver->received().size();
        waitFor([&] { return receiver->received().size() > seen + 200; }, 5000);
        EXPECT_EQ(peer.connectionCount(), 1);
        EXPECT_EQ(ggaOfRequest(peer, 0), "");
        EXPECT_EQ(
            log.count("LINK: GGA sentence from the receiver with a wrong checksum or characters ignored"),
            r.logged ? 1 : 0);

        receiver->send("\r\n" + gga2 + "\r\n");
        EXPECT_TRUE(waitFor([&] { return ggaOfRequest(peer, 0).endsWith("\r\n"); }, 10000));
        EXPECT_EQ(ggaOfRequest(peer, 0), gga2 + "\r\n");
        for (const QByteArray& line : log.lines())
            for (char c : line)
                EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a receiver byte entered the log raw";
        endWorker(w);
    }
}

TEST_F(orvGetThreadReceiverLinkTest, TransportsWithoutGgaAreNotRestartedForIt)
{
    configure("Auto");
    scriptedPeer peer(streamingScript(false));
    auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "RTCM_3", "", "", "no", "N");
    w->start();
    ASSERT_TRUE(waitFor([&] { return receiver->received().size() > 100; }, 10000));
    receiver->send(gga1 + "\r\n");
    ASSERT_TRUE(copied(gga1));
    const int seen = receiver->received().size();
    EXPECT_TRUE(waitFor([&] { return receiver->received().size() > seen + 400; }, 10000));
    EXPECT_EQ(peer.connectionCount(), 1);
    endWorker(w);
}

// NTRIP 2 carries the sentence in its request: a receiver that sends GGA
// often restarts it at most once per interval, each time with the newest
// sentence, and the newest one is not left behind.
TEST_F(orvGetThreadReceiverLinkTest, RequestCarryingGgaRestartsAtMostOncePerInterval)
{
    const int interval = 1500;
    orvClock::setGgaRestartIntervalForTests(interval);
    configure("Auto");
    scriptedPeer peer(ntrip2StreamingScript(), 60000);
    logCapture log;
    auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "RTCM_3", "", "", "no", "2");
    w->start();
    ASSERT_TRUE(waitFor([&] { return receiver->received().size() > 100; }, 10000));
    EXPECT_EQ(ntrip2GGA(peer, 0), "") << "Auto: no sentence before the receiver's";

    QElapsedTimer clock;
    clock.start();
    QList<QByteArray> sent;
    for (int i = 0; i <= 30; ++i) { // one every 100 ms
        sent << withChecksum("$GPGGA,1235" + QByteArray::number(i).rightJustified(2, '0') +
                             ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        // The last one alone in its read: of a read only the first sentence counts.
        if (i == 30) {
            ASSERT_TRUE(copied(sent[29]));
        }
        receiver->send(sent.last() + "\r\n");
        QTest::qWait(100);
    }
    ASSERT_TRUE(waitFor([&] { return ntrip2GGA(peer, peer.connectionCount() - 1) == sent.last(); },
                        3 * interval + 5000))
        << log.lines().join('|').toStdString();
    const qint64 elapsed = clock.elapsed();
    const int restarts = peer.connectionCount() - 1;
    EXPECT_GE(restarts, 2);
    EXPECT_LE(restarts, 1 + int(elapsed / interval)) << "in " << elapsed << " ms";
    // Each restart carries a newer sentence than the one before.
    int last = -1;
    for (int c = 1; c <= restarts; ++c) {
        const int at = int(sent.indexOf(ntrip2GGA(peer, c)));
        EXPECT_GT(at, last) << "connection " << c;
        last = at;
    }
    endWorker(w);
    orvClock::setGgaRestartIntervalForTests(0);
}

// Manual: the program makes the sentence for its request; what the receiver
// says is read and dropped, and there is no copy file.
TEST_F(orvGetThreadReceiverLinkTest, ManualModeSendsTheProgramsOwnSentence)
{
    configure("Manual");
    scriptedPeer peer(streamingScript(true));
    auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "RTCM_3", "50.09", "8.66", "yes", "1");
    w->start();
    ASSERT_TRUE(waitFor([&] { return receiver->received().size() > 100; }, 10000));
    const QByteArray own = ggaOfRequest(peer, 0);
    EXPECT_TRUE(own.startsWith("$GPGGA,")) << own.toStdString();
    EXPECT_TRUE(own.contains(",5005.4000,N,00839.6000,E,")) << own.toStdString();
    receiver->send(gga1 + "\r\n");
    const int seen = receiver->received().size();
    EXPECT_TRUE(waitFor([&] { return receiver->received().size() > seen + 400; }, 10000));
    EXPECT_EQ(peer.connectionCount(), 1);
    endWorker(w);
    EXPECT_FALSE(QFile::exists(copyFile));
}

// A receiver that goes away takes the link with it, never the stream.
TEST_F(orvGetThreadReceiverLinkTest, VanishingPortEndsOnlyTheLink)
{
    replayClock clock(QDateTime(QDate(2009, 3, 15), QTime(12, 0), Qt::UTC));
    configure("Auto");
    orvSettings().setValue("rnxPath", dir.path());
    const int chunks = 60;
    scriptedPeer peer(streamingScript(true, chunks));
    logCapture log;
    auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "ZERO", "", "", "no", "1");
    w->start();
    ASSERT_TRUE(waitFor([&] { return receiver->received().size() > 100; }, 10000));
    receiver->closeMaster();
    EXPECT_TRUE(waitFor([&] { return log.count("LINK: Serial port ") > 0; }, 10000));
    const QList<QByteArray> lost = log.starting("LINK: Serial port ");
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0].endsWith(" lost, no more data to and from the receiver")) << lost[0].toStdString();
    QByteArray all;
    for (int i = 0; i < chunks; ++i)
        all += QByteArray::number(i).rightJustified(40, '-');
    const QString raw = dir.filePath("LINK_090315");
    EXPECT_TRUE(waitFor([&] { return readFile(raw).size() >= all.size(); }, 15000));
    endWorker(w);
    EXPECT_EQ(readFile(raw), all);
}

// A port or copy file that does not open: one log line each, the stream itself runs.
TEST(orvGetThreadLinkTest, MissingPortIsLoggedAndTheStreamRuns)
{
    QTemporaryDir dir;
    replayClock clock(QDateTime(QDate(2009, 3, 15), QTime(12, 0), Qt::UTC));
    const QString copyFile = dir.filePath("noSuchDirectory/copy.nmea");
    setSettings({{"serialMountPoint", "LINK"},
                 {"serialPortName", dir.filePath("noSuchDevice")},
                 {"serialAutoNMEA", "Auto"},
                 {"serialFileNMEA", copyFile},
                 {"rnxPath", dir.path()}});
    scriptedPeer peer(streamingScript(true, 10));
    logCapture log;
    auto* w = new orvGetThread(localUrl(peer.port(), "LINK"), "ZERO", "", "", "no", "1");
    w->start();
    const QString raw = dir.filePath("LINK_090315");
    EXPECT_TRUE(waitFor([&] { return readFile(raw).size() >= 400; }, 10000));
    endWorker(w);
    EXPECT_EQ(log.count("LINK: Cannot open serial port\n"), 1);
    EXPECT_EQ(log.count("LINK: Cannot open file " + copyFile.toLocal8Bit()), 1);
}

namespace
{

// RTCM 2 corrections (20 and 21, L1) of one epoch for satellites with the
// given 8-bit IODs, after the station messages 3 and 22 of testglo's site.
QByteArray rtcm2Corrections(const std::vector<std::pair<int, int>>& prnIod)
{
    Rtcm2Encoder enc;
    std::string s = enc.word(0);
    s += enc.message(3, 900, rtcm2Msg03(-386929751, 343657133, 371736938));
    s += enc.message(22, 900, rtcm2Msg22(0, 0, 0));
    const int modZ = 1001; // 600.6 s into the hour
    for (int type : {20, 21}) {
        std::vector<Rtcm2Sat> sats;
        for (const auto& [prn, iod] : prnIod) {
            Rtcm2Sat b;
            b.id = prn;
            b.multiple = type == 20; // the 21 ends the set
            b.iod = iod;
            b.phaseCorr = 1000;
            b.prc = 10;
            sats.push_back(b);
        }
        s += enc.message(type, modZ, rtcm2ObsData(type, 0, 0, sats));
    }
    return QByteArray::fromStdString(s);
}

} // namespace

// The ephemerides an RTCM 3 stream brings (testglo.rtcm3: G03 IODE 68, G06
// IODE 24, G07 IODE 69, as convbin's navigation file says) reach another
// stream's RTCM 2 decoder through the application object, which needs them
// to turn corrections into observations.
TEST(orvGetThreadEphemerisTest, Rtcm2DecoderGetsEveryReemittedGpsEphemeris)
{
    const QByteArray rtcm3 = readTestData("rtklib/testglo.rtcm3");
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 10, 0), Qt::UTC));
    setSettings({});
    logCapture log;
    QSignalSpy reemitted(app(), &orvApp::newEphGPS);

    // 10 has no ephemeris of IOD 200 anywhere.
    const QByteArray corrections = rtcm2Corrections({{3, 68}, {6, 24}, {7, 69}, {10, 200}});
    scriptedPeer corPeer(serveOnce(corrections));
    scriptedPeer bareCorPeer(serveOnce(corrections));
    auto* cor = new orvGetThread(localUrl(corPeer.port(), "COR"), "RTCM_2", "", "", "no", "1");
    auto* bare = new orvGetThread(localUrl(bareCorPeer.port(), "BARE"), "RTCM_2", "", "", "no", "1");
    QObject::connect(app(), &orvApp::newEphGPS, cor, &orvGetThread::slotNewEphGPS); // as the hub does
    std::map<QByteArray, std::vector<int>> satellites;                              // per stream
    QObject receiver;
    for (orvGetThread* w : {cor, bare})
        QObject::connect(w, &orvGetThread::newObs, &receiver, [&](QByteArray staID, bool, p_obs obs) {
            satellites[staID].push_back(obs->record.satNum);
            delete obs.data(); // the receiver owns it
        });

    scriptedPeer ephPeer(serveOnce(rtcm3));
    auto* eph = new orvGetThread(localUrl(ephPeer.port(), "EPH"), "RTCM_3", "", "", "no", "1");
    QPointer<orvGetThread> ephGuard = eph;
    QObject::connect(eph, &orvGetThread::newObs, &receiver,
                     [](QByteArray, bool, p_obs obs) { delete obs.data(); });
    eph->start();
    ASSERT_TRUE(waitFor([&] { return reemitted.size() >= 19; }, 20000)) << reemitted.size();
    endWorker(eph);

    cor->start();
    bare->start();
    EXPECT_TRUE(waitFor(
        [&] {
            return log.count("COR: Connection closed by the caster") > 0 &&
                   log.count("BARE: Connection closed by the caster") > 0;
        },
        10000));
    endWorker(cor);
    endWorker(bare);
    EXPECT_EQ(satellites["COR"], (std::vector<int>{3, 6, 7}));
    EXPECT_TRUE(satellites["BARE"].empty()) << "a decoder that got no ephemeris makes no observations";
}

namespace
{

// One RTCM 3 1004 frame of one GPS satellite at the given second of week.
QByteArray obsFrame(int sow)
{
    rtcm3enc::ObsMessage m;
    m.epochTime = uint32_t(sow) * 1000u;
    rtcm3enc::ObsSat s;
    s.id = 5;
    s.l1Range = 1000000;
    s.ambiguity = 70;
    m.sats.push_back(s);
    return QByteArray::fromStdString(frameRtcm3(rtcm3enc::encodeObs(m)));
}

QByteArray corrupted(QByteArray frame)
{
    frame[frame.size() / 2] = char(frame[frame.size() / 2] ^ 0x10); // the CRC no longer matches
    return frame;
}

// The monitor's clock runs a thousand times faster than the real one: one
// real millisecond is one second of stream life, so minutes of outage and
// corruption pass in a fraction of a second.
struct fastMonitorClock {
    fastMonitorClock()
    {
        real.start();
        orvClock::setUtcForTests([this] { return start.addMSecs(real.elapsed() * 1000); });
        latencyChecker::setScriptDelayForTests(0);
    }
    ~fastMonitorClock()
    {
        orvClock::setUtcForTests(nullptr);
        latencyChecker::setScriptDelayForTests(1000);
    }
    QElapsedTimer real;
    const QDateTime start{QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC};
};

} // namespace

// A caster that sends good frames, then corrupted ones, then good ones again,
// then drops the stream and refuses twice before it serves again.
TEST(orvGetThreadMonitorTest, OutageCorruptionAndLatencyThroughTheWorker)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("advice.txt");
    const QString recorder = dir.filePath("advise.sh");
    const QString notExecutable = dir.filePath("plain.sh");
    for (const QString& name : {recorder, notExecutable}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '%1'\n").arg(record).toLatin1());
    }
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const int week = 1562;
    const int base = 432000; // s of week of the first epoch (a Friday, 00:00)
    replayClock clock(dateAndTimeFromGPSweek(week, base + 100.0)); // latencies against a fixed time

    struct Row {
        const char* name;
        QString script;
        bool recorded;
    };
    const Row rows[] = {
        {"recordingScript", recorder, true},
        {"missingScript", dir.filePath("none.sh"), false},
        {"notExecutable", notExecutable, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QFile::remove(record);
        setSettings({{"obsRate", "1 Hz"},
                     {"adviseFail", "1"},
                     {"adviseReco", "1"},
                     {"adviseScript", r.script},
                     {"perfIntr", "2 sec"},
                     {"miscMount", "MON"}});
        int sow = base;
        auto goodRun = [&](scriptedPeer::script& s, int frames) {
            for (int i = 0; i < frames; ++i)
                s << scriptedPeer::send(obsFrame(sow++)) << scriptedPeer::pause(20);
        };
        scriptedPeer::script first{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")};
        goodRun(first, 20);
        for (int i = 0; i < 50; ++i)
            first << scriptedPeer::send(corrupted(obsFrame(sow))) << scriptedPeer::pause(20);
        goodRun(first, 30);
        first << scriptedPeer::close();
        scriptedPeer::script again{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")};
        goodRun(again, 20);
        fastMonitorClock monitorClock;
        scriptedPeer peer({first, {scriptedPeer::close()}, {scriptedPeer::close()}, again}, 60000);
        logCapture log;
        auto* w = new orvGetThread(localUrl(peer.port(), "MON"), "RTCM_3", "", "", "no", "1");
        w->start();
        const bool ended =
            waitFor([&] { return log.count("MON: Recovery threshold exceeded, outage ended") > 0; }, 20000);
        endWorker(w);
        ASSERT_TRUE(ended) << log.lines().join('\n').toStdString();

        // Each report once, with its time in the log's form.
        const QString stamp = "(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)";
        std::map<QString, QString> when;
        for (const char* what : {"corrupted since", "corruption ended", "outage since", "outage ended"}) {
            SCOPED_TRACE(what);
            const QRegularExpression re(
                QString("^MON: (Failure|Recovery) threshold exceeded, %1 %2$").arg(what, stamp));
            int n = 0;
            for (const QByteArray& l : log.lines()) {
                const auto m = re.match(QString::fromLatin1(l));
                if (m.hasMatch()) {
                    ++n;
                    when[what] = m.captured(2);
                }
            }
            EXPECT_EQ(n, 1);
        }
        // Latency per 2 s of epochs, against the fixed clock 100 s after the first epoch.
        const QList<QByteArray> latency = log.starting("MON: Mean latency ");
        ASSERT_GE(latency.size(), 3);
        EXPECT_EQ(latency[0].toStdString(), "MON: Mean latency 99.5 sec, min 99, max 100, rms 0.5, 2 epochs");
        // Gaps are counted from the second interval's mean step on (the first's is 1/2, whole 0).
        EXPECT_EQ(latency[1].toStdString(), "MON: Mean latency 97.5 sec, min 97, max 98, rms 0.5, 2 epochs");
        EXPECT_EQ(latency[2].toStdString(),
                  "MON: Mean latency 95.5 sec, min 95, max 96, rms 0.5, 2 epochs, 0 gaps");

        const int scriptErrors = log.count("MON: Advisory script " + r.script.toLocal8Bit() +
                                           " does not exist or is not executable");
        if (!r.recorded) {
            EXPECT_EQ(scriptErrors, 4) << "one line per report the script would have had";
            QTest::qWait(200);
            EXPECT_FALSE(QFile::exists(record));
            continue;
        }
        EXPECT_EQ(scriptErrors, 0);
        QStringList lines;
        waitFor(
            [&] {
                lines = QString::fromLatin1(readFile(record)).split('\n', Qt::SkipEmptyParts);
                return lines.size() >= 4;
            },
            5000);
        lines.sort();
        const QStringList expected{
            "MON|Begin_Corrupted " + when["corrupted since"],
            "MON|Begin_Outage " + when["outage since"],
            "MON|End_Corrupted " + when["corruption ended"] + " Begin was " + when["corrupted since"],
            "MON|End_Outage " + when["outage ended"] + " Begin was " + when["outage since"],
        };
        EXPECT_EQ(lines, expected);
    }
}
