// Stream worker: identifiers, decoder choice, the epoch check, reconnection
// pauses, ends that interrupt waits, raw streams saved byte for byte, bad
// casters, and replay, against scripted loopback peers.
#include "common/filetestutil.h"
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/scriptedpeer.h"
#include "common/settingstestutil.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclock.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"
#include "net/orvgetthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "common/rtcm2encoder.h"

#include <functional>

namespace
{
constexpr int pauseUnitMs = 100; // one reconnection pause unit in these tests
// An initialiser at namespace scope makes this call, so the short unit is in force before a test
// starts a worker; the bool only carries the call. At 100 ms a pause of 16 units takes 1.6 s.
const bool pauseUnitSet = [] {
    orvClock::setPauseUnitForTests(pauseUnitMs);
    return true;
}();

// Null when the application object is not an orvApp. logCapture hands the pointer straight to its
// spy, so these tests need a main that creates an orvApp.
orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

// Collects every log line of the program while alive.
struct logCapture {
    // Recording starts here, so the capture must exist before the worker whose set-up messages a
    // test wants to see.
    logCapture() : spy(app(), &orvApp::newMessage) {}
    QList<QByteArray> lines() const
    {
        QList<QByteArray> out;
        for (const auto& args : spy)
            out << args.at(0).toByteArray();
        return out;
    }
    bool contains(const QByteArray& text) const
    {
        for (const QByteArray& l : lines())
            if (l.contains(text))
                return true;
        return false;
    }
    QSignalSpy spy;
};

// Yields the suffix 090315 (year, month, day) expected on the daily files; noon keeps it twelve
// hours from either change of day.
const QDateTime rawDay(QDate(2009, 3, 15), QTime(12, 0), Qt::UTC);

class orvGetThreadTest : public ::testing::Test
{
  protected:
    // The replay date is set through a free function and would outlast the test that set it, so an
    // invalid QDateTime replaces it here.
    void TearDown() override { setReplayDateTime(QDateTime()); }
    QTemporaryDir dir;
};
} // namespace

TEST(orvGetThreadEpochTest, AcceptsWithin600SecondsAcrossWeekBoundary)
{
    struct Row {
        const char* name;
        int obsWeek;
        double obsSow;
        bool accepted;
    };
    // current GPS time: 10 s before the end of week 1500
    const int week = 1500;
    const double sow = 604790.0;
    // Measured from week 1500, 604790 s, with 604800 s to a week: 604190.0 is 600 s back and still
    // accepted, 604189.9 is 600.1 s back and refused. 100.0 in week 1501 is 10 + 100 = 110 s
    // ahead, 700.0 is 710 s ahead. The same second in week 1499 is a whole week off, so the week
    // number has to count.
    const Row rows[] = {
        {"sameWeekNear", 1500, 604700.0, true}, {"exactly600", 1500, 604190.0, true},
        {"beyond600", 1500, 604189.9, false},   {"nextWeek110sAhead", 1501, 100.0, true},
        {"nextWeekTooFar", 1501, 700.0, false}, {"previousWeek", 1499, 604790.0, false},
        {"twoWeeksAhead", 1502, 100.0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(orvGetThread::plausibleEpoch(r.obsWeek, r.obsSow, week, sow), r.accepted);
    }
    // start of a week, observation still in the previous one
    EXPECT_TRUE(orvGetThread::plausibleEpoch(1499, 604700.0, 1500, 50.0));
}

TEST_F(orvGetThreadTest, StationIdentifierAndDecoderChoice)
{
    setSettings({{"rnxPath", dir.path()}});
    // Matching is case-sensitive (rtcm3 is unknown, RTCM3 is not), and a format naming both RTCM
    // versions gets the 2.x decoder. ORV and DAXT end in the same choice.
    struct Row {
        const char* name;
        QByteArray format;
        QByteArray staID;
        QByteArray message; // logged during set-up
    };
    // Every spelling; the command line's format check agrees with set-up.
    const Row rows[] = {
        {"rtcm2Wins", "RTCM_3+RTCM_2", "MNT1", "MNT1: Get data in RTCM 2.x format"},
        {"rtcm2", "RTCM2", "MNT1", "MNT1: Get data in RTCM 2.x format"},
        {"rtcm2Space", "RTCM 2.3", "MNT1", "MNT1: Get data in RTCM 2.x format"},
        {"rtcm3", "RTCM_3", "MNT1", "MNT1: Get data in RTCM 3.x format"},
        {"rtcm3Bare", "RTCM3", "MNT1", "MNT1: Get data in RTCM 3.x format"},
        {"rtcm3Space", "RTCM 3.1", "MNT1", "MNT1: Get data in RTCM 3.x format"},
        {"rtigs", "RTIGS", "MNT1", "MNT1: Get data in RTIGS format"},
        {"lowerCaseUnknown", "rtcm3", "MNT1", "MNT1: Unknown data format rtcm3"},
        {"zero", "ZERO", "MNT1", "MNT1: Get data in original format"},
        {"daxt", "DAXT", "MNT1", "MNT1: Get Data in DAXT format"},
        {"orv", "ORV", "MNT1", "MNT1: Get Data in DAXT format"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        logCapture log;
        // The constructor itself picks the decoder and logs the choice, so the worker is never
        // started. The QPointer turns null on deletion, which lets the last check of the loop see
        // that terminate() deleted the object.
        QPointer<orvGetThread> w =
            new orvGetThread(QUrl("http://127.0.0.1:1/MNT1"), r.format, "", "", "no", "1");
        EXPECT_EQ(w->staID(), r.staID);
        EXPECT_TRUE(log.contains(r.message)) << log.lines().join('|').toStdString();
        EXPECT_EQ(orvGetThread::knownFormat(r.format), !r.message.contains("Unknown"));
        w->terminate(); // not started: deleted at once
        EXPECT_TRUE(w.isNull());
    }

    struct IdRow {
        const char* name;
        QByteArray file;
        QByteArray staID;
    };
    // A replay worker takes its identifier from the file name without its directory: the first
    // four characters, ABCD0010.raw giving ABCD, or the whole name when it is shorter, as with AB.
    const IdRow ids[] = {{"directory", "/data/ABCD0010.raw", "ABCD"}, {"bare", "AB", "AB"}};
    for (const IdRow& r : ids) {
        SCOPED_TRACE(r.name);
        auto* w = new orvGetThread(r.file, "ZERO");
        EXPECT_EQ(w->staID(), r.staID);
        w->terminate();
    }
    auto* root = new orvGetThread(QUrl("http://127.0.0.1:1/"), "ZERO", "", "", "no", "1");
    EXPECT_EQ(root->staID(), "");
    root->terminate();
    // The seventh argument replaces the identifier that would otherwise come from the URL path,
    // here MNT1.
    auto* extra = new orvGetThread(QUrl("http://127.0.0.1:1/MNT1"), "ZERO", "", "", "no", "1", "OTHER");
    EXPECT_EQ(extra->staID(), "OTHER");
    extra->terminate();
}

TEST_F(orvGetThreadTest, UnknownFormatEndsWorkerAtFirstTurn)
{
    setSettings({});
    auto* w = new orvGetThread(QUrl("http://127.0.0.1:1/X"), "rtcm3", "", "", "no", "1");
    QSignalSpy finished(w, &orvGetThread::getThreadFinished);
    // The constructor still returns a worker for an unknown format, so the end has to come from
    // the running thread. The signal's first argument is the identifier from the URL path.
    w->start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toByteArray(), "X");
}

TEST_F(orvGetThreadTest, ZeroStreamIsSavedByteForByteInItsDailyFile)
{
    setReplayDateTime(rawDay);
    QByteArray payload;
    // 7 and 256 share no factor, so the pattern passes through all 256 byte values before it
    // repeats, zero, CR and LF included; text handling anywhere on the way would change the file.
    for (int i = 0; i < 3000; ++i)
        payload.append(char(i * 7 % 256));
    payload.append("\r\n\r\nICY 200 OK\r\n"); // stream bytes that look like a header stay stream bytes
    struct Row {
        const char* name;
        QByteArray version;
        scriptedPeer::script script;
    };
    // The pauses split the payload over several reads. In plainTcp the peer speaks first, and its
    // greeting shares one send with the first 10 payload bytes: the worker must drop the line up
    // to its CR LF and keep the rest of that block.
    const Row rows[] = {
        {"ntrip1",
         "1",
         {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"),
          scriptedPeer::send(payload.left(1000)), scriptedPeer::pause(50),
          scriptedPeer::send(payload.mid(1000))}},
        // a plain TCP server greets with one text line, which is not stream data
        {"plainTcp",
         "N",
         {scriptedPeer::send("RTCM server\r\n" + payload.left(10)), scriptedPeer::pause(50),
          scriptedPeer::send(payload.mid(10))}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        scriptedPeer peer(r.script);
        setSettings({{"rnxPath", dir.path() + "/"}});
        logCapture log;
        // Both rows write to the same directory, so each needs its own mount name, which becomes
        // the file name: RAW_ntrip1 is saved as RAW_ntrip1_090315.
        const QString mount = QString("RAW_") + r.name;
        auto* w = new orvGetThread(localUrl(peer.port(), mount), "ZERO", "", "", "no", r.version);
        QPointer<orvGetThread> guard = w;
        w->start();
        const QString rawName = dir.filePath(mount + "_090315");
        // The file is read while the worker still runs, so the bytes must reach the disk without
        // waiting for the stream to end.
        EXPECT_TRUE(waitFor([&] { return readFile(rawName).size() >= payload.size(); }, 10000))
            << log.lines().join('|').toStdString();
        w->terminate();
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 5000));
        // Compared only once the worker is gone: the wait above is content with too many bytes,
        // this is not.
        EXPECT_EQ(readFile(rawName), payload);
    }
}

TEST_F(orvGetThreadTest, FailedAttemptsPauseLongerAndAShortConnectionDoesNotResetThePause)
{
    setSettings({{"rnxPath", dir.path()}});
    // Attempts 0..2 fail (the peer closes at once), attempt 3 runs a short
    // stream that is then lost: far shorter than a connection that counts as
    // running, so attempts 4 and 5 keep pausing longer.
    const scriptedPeer::script refuse{scriptedPeer::close()};
    const scriptedPeer::script runs{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"),
                                    scriptedPeer::send("abc"), scriptedPeer::pause(300),
                                    scriptedPeer::close()};
    scriptedPeer peer({refuse, refuse, refuse, runs, refuse});
    logCapture log;
    auto* w = new orvGetThread(localUrl(peer.port(), "P1"), "ZERO", "", "", "no", "1");
    QPointer<orvGetThread> guard = w;
    QList<qint64> arrivals; // ms since start at which each connection was seen
    QElapsedTimer clock;
    clock.start();
    w->start();
    // The result is left unchecked so that the worker is ended first; the size assertion comes
    // after that. The inner loop adds one entry per connection even if two arrived between polls.
    // The pauses add up to 31 units, 3.1 s, well within the 15 s.
    waitFor(
        [&] {
            while (arrivals.size() < peer.connectionCount())
                arrivals.append(clock.elapsed());
            return arrivals.size() >= 6;
        },
        15000);
    w->terminate();
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 5000));
    ASSERT_GE(arrivals.size(), 6);
    // Pauses 0, 1, 2, 4, 8, 16 units (at least; a loaded machine only lengthens them).
    EXPECT_GE(arrivals[1] - arrivals[0], 0.8 * pauseUnitMs);
    EXPECT_GE(arrivals[2] - arrivals[1], 0.8 * 2 * pauseUnitMs);
    EXPECT_GE(arrivals[3] - arrivals[2], 0.8 * 4 * pauseUnitMs);
    // Connection 3 stays open for its scripted 300 ms before the pause of 8 units begins, so the
    // gap is at least 300 + 0.8 * 800 = 940 ms. The factor 0.8 allows for arrivals being noticed
    // by polling.
    EXPECT_GE(arrivals[4] - arrivals[3], 300 + 0.8 * 8 * pauseUnitMs);
    EXPECT_GE(arrivals[5] - arrivals[4], 0.8 * 16 * pauseUnitMs);
    // One line for the repeated failure, however often it came.
    EXPECT_EQ(log.lines().count("P1: Connection closed by the caster"), 1)
        << log.lines().join('|').toStdString();
}

TEST_F(orvGetThreadTest, EndInterruptsPauseAndSilentRead)
{
    setSettings({{"rnxPath", dir.path()}});
    struct Row {
        const char* name;
        scriptedPeer::script script;
        int connectionsBeforeEnd;
    };
    const Row rows[] = {
        // after five failures the worker sits in a pause of 16 units
        {"inPause", {scriptedPeer::close()}, 5},
        // the caster accepts and then says nothing: a 20 s read wait
        {"inRead", {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        scriptedPeer peer(r.script);
        auto* w = new orvGetThread(localUrl(peer.port(), "E1"), "ZERO", "", "", "no", "1");
        QPointer<orvGetThread> guard = w;
        w->start();
        ASSERT_TRUE(waitFor([&] { return peer.connectionCount() >= r.connectionsBeforeEnd; }, 10000));
        orvThreadsAsleep(QCoreApplication::applicationPid(), "orvGetThread", 5000); // in its pause or read
        w->terminate();
        // One second is shorter than both the 1.6 s pause and the 20 s read, so a worker that
        // merely sat out its wait would miss it.
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 1000));
        // Reached only after a failure: 30 s outlasts the longest wait, so the thread can end
        // before its peer and directory are destroyed.
        if (!guard.isNull()) {
            w->wait(30000);
            waitFor([&] { return guard.isNull(); }, 1000);
        }
    }
}

TEST_F(orvGetThreadTest, BadCastersRetryWithoutDisturbingOtherStreamsOrShowingPasswords)
{
    setReplayDateTime(rawDay);
    setSettings({{"rnxPath", dir.path()}});
    const QByteArray goodBytes(5000, 'g');
    scriptedPeer good(
        {scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n"), scriptedPeer::send(goodBytes)});
    // 2000 lines of 32 bytes make about 64 kB of header with no blank line to end it, and the
    // script has no close step, so the worker itself must give up for a second connection to come.
    QByteArray endless = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 2000; ++i)
        endless += "X-Filler: " + QByteArray(20, 'x') + "\r\n";
    struct Bad {
        const char* name;
        scriptedPeer::script script;
    };
    // The garbage reply states its length of 7 because it holds a zero byte, at which a plain C
    // string would stop.
    const QList<Bad> bads = {
        {"garbage",
         {scriptedPeer::waitRequest(), scriptedPeer::send(QByteArray("\x01\xff\x00zz\r\n", 7)),
          scriptedPeer::close()}},
        {"html",
         {scriptedPeer::waitRequest(),
          scriptedPeer::send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>no</html>"),
          scriptedPeer::close()}},
        {"endlessHeader", {scriptedPeer::waitRequest(), scriptedPeer::send(endless)}},
        {"nothing", {scriptedPeer::close()}},
    };
    // Declared outside the hub's block, so the peers outlive the hub that connects to them.
    std::vector<std::unique_ptr<scriptedPeer>> peers;
    QStringList entries{localUrl(good.port(), "GOOD", "alice:goodsecret").toString() + " ZERO"};
    for (const Bad& b : bads) {
        peers.push_back(std::make_unique<scriptedPeer>(b.script));
        // These entries fill in the fields after the format while the good one stops at it; both
        // forms must give a stream.
        entries << localUrl(peers.back()->port(), b.name, "bob:badsecret").toString() + " ZERO 50 8 no 1";
    }
    entries << "onlyOneField";
    {
        orvSettings s;
        s.setValue("mountPoints", entries);
    }
    logCapture log;
    {
        // The block ends the hub before the saved file and the log get their final checks.
        orvCaster hub(QString(), 0);
        hub.slotReadMountPoints();
        // One good and four bad casters; the sixth entry has no format and is not counted.
        EXPECT_EQ(hub.numStations(), 5);
        EXPECT_TRUE(waitFor(
            [&] {
                for (auto& p : peers)
                    if (p->connectionCount() < 2)
                        return false;
                return readFile(dir.filePath("GOOD_090315")).size() >= goodBytes.size();
            },
            15000));
        // Repeats the condition of the wait for each peer, so that a failure names the caster that
        // was not called again.
        for (size_t i = 0; i < peers.size(); ++i)
            EXPECT_GE(peers[i]->connectionCount(), 2) << bads[int(i)].name;
    }
    EXPECT_EQ(readFile(dir.filePath("GOOD_090315")), goodBytes);
    EXPECT_TRUE(log.contains("Stream entry without format ignored: onlyOneField"));
    // Both passwords contain "secret", so one search covers them. The length limit would catch the
    // 64 kB header being logged whole.
    for (const QByteArray& line : log.lines()) {
        EXPECT_FALSE(line.contains("secret")) << line.toStdString();
        EXPECT_LE(line.size(), 2000) << "a caster's answer is cut";
    }
    // the good caster received its credentials in the request only
    EXPECT_TRUE(
        good.received(0).contains("Authorization: Basic " + QByteArray("alice:goodsecret").toBase64()));
}

TEST_F(orvGetThreadTest, ReplayReadsTheWholeFileThenAsksToQuit)
{
    setReplayDateTime(rawDay);
    QByteArray content;
    // 251 is prime, so the pattern never lines up with blocks of a power of two, and a lost or
    // repeated block shows in the comparison.
    for (int i = 0; i < 5000; ++i)
        content.append(char(i % 251));
    const QString input = dir.filePath("REPL0010.raw");
    {
        // The inner block closes the file, and so flushes it, before a worker opens it.
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    setSettings({{"rnxPath", dir.filePath("out")}});
    QDir(dir.path()).mkdir("out");
    auto* w = new orvGetThread(input.toLocal8Bit(), "ZERO");
    ASSERT_FALSE(w->setupFailed());
    QSignalSpy finished(w, &orvGetThread::getThreadFinished);
    logCapture log;
    w->start();
    EXPECT_TRUE(waitFor([&] { return finished.size() == 1; }, 10000));
    EXPECT_EQ(readFile(dir.filePath("out/REPL_090315")), content);
    EXPECT_TRUE(log.contains("REPL: End of replay file"));

    setSettings({{"rnxPath", ""}});
    auto* noPath = new orvGetThread(input.toLocal8Bit(), "ZERO");
    EXPECT_TRUE(noPath->setupFailed());
    noPath->terminate();
}

// What a decoder drops, and why, reaches the log under the stream's name.
TEST_F(orvGetThreadTest, DecoderNotesGoToTheLog)
{
    setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 10, 0), Qt::UTC));
    Rtcm2Encoder enc;
    std::string bytes = enc.word(0);
    bytes += enc.message(3, 900, rtcm2Msg03(-3947762770LL, 3364399870LL, 3699428530LL));
    bytes += enc.message(22, 900, rtcm2Msg22(0, 0, 0));
    for (int type : {20, 21}) { // L1 phase and range corrections for G05, whose ephemeris never came
        // The satellite number and the IOD are what the log line must show again: 5 as G05 and 85
        // after "IODs L1:".
        Rtcm2Sat sat;
        sat.id = 5;
        sat.iod = 85;
        // Set on type 20 and cleared on type 21, the last message of this epoch.
        sat.multiple = type == 20;
        sat.prc = 100;
        bytes += enc.message(type, 1001, rtcm2ObsData(type, 0, 0, {sat}));
    }
    const QString input = dir.filePath("NOTE0010.rtcm2");
    {
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    setSettings({{"rnxPath", dir.filePath("out")}});
    QDir(dir.path()).mkdir("out");
    logCapture log;
    // The decoder follows from the format argument; the file name only supplies the identifier
    // NOTE, which must stand before the decoder's message.
    auto* w = new orvGetThread(input.toLocal8Bit(), "RTCM_2");
    QSignalSpy finished(w, &orvGetThread::getThreadFinished);
    w->start();
    EXPECT_TRUE(waitFor([&] { return finished.size() == 1; }, 10000));
    EXPECT_TRUE(log.contains("NOTE: missing eph for G05 , IODs L1: 85"))
        << log.lines().join('\n').toStdString();
}

TEST_F(orvGetThreadTest, GgaSentenceFollowsTheRequestOnlyWhenAsked)
{
    struct Row {
        const char* name;
        QByteArray nmea;
        bool autoNmea; // the receiver link sends its own sentences later
        bool ggaSent;
    };
    const Row rows[] = {
        {"yes", "yes", false, true},
        {"no", "no", false, false},
        {"yesWithAutoNmea", "yes", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Automatic NMEA is configured in each row, but only the last one names this stream's
        // mount point, G1, as the serial one; that alone must hold back the sentence although nmea
        // is "yes".
        setSettings({{"rnxPath", dir.path()},
                     {"serialMountPoint", r.autoNmea ? "G1" : ""},
                     {"serialAutoNMEA", "Auto"},
                     {"serialPortName", dir.filePath("noSuchDevice")}});
        // The pause keeps the connection open after the request, leaving time for a sentence to
        // follow it.
        scriptedPeer peer({scriptedPeer::waitRequest(), scriptedPeer::pause(300), scriptedPeer::close()});
        auto* w = new orvGetThread(localUrl(peer.port(), "G1"), "ZERO", "50.0905", "8.6619", r.nmea, "1");
        QPointer<orvGetThread> guard = w;
        w->start();
        EXPECT_TRUE(waitFor([&] { return peer.received(0).contains("\r\n\r\n"); }, 5000));
        // Asleep in its read: whatever follows the request has been written.
        orvThreadsAsleep(QCoreApplication::applicationPid(), "orvGetThread", 5000);
        const QByteArray request = peer.received(0);
        w->terminate();
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }, 5000));
        const int end = request.indexOf("\r\n\r\n");
        // Skips the four bytes of the blank line, so what remains is empty or starts with the
        // sentence itself.
        const QByteArray after = request.mid(end + 4);
        EXPECT_EQ(after.startsWith("$GPGGA,"), r.ggaSent) << request.toStdString();
        if (r.ggaSent) {
            EXPECT_TRUE(after.endsWith("\r\n"));
        }
    }
}
