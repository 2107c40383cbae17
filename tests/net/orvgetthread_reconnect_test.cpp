// Stream worker against casters that fail in the same way again and again:
// the pause before the next attempt grows unless a connection lasted and
// brought decodable data, every failed attempt has its reason in words, and
// a repeated failure is logged once (with its count later), each beside a
// good stream that keeps every byte.
#include "net/orvgetthread.h"

#include "common/filetestutil.h"
#include "common/nettestutil.h"
#include "common/scriptedpeer.h"
#include "common/settingstestutil.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr int pauseUnitMs = 20; // one reconnection pause unit in these tests
const bool pauseUnitSet = [] {
    orvClock::setPauseUnitForTests(pauseUnitMs);
    return true;
}();

// A name server that drops queries instead of answering would otherwise
// hold each look-up of an unknown host for many seconds.
const bool quickResolver = [] {
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 0);
    return true;
}();

const QDateTime rawDay(QDate(2009, 3, 15), QTime(12, 0), Qt::UTC);

struct logCapture {
    logCapture() : spy(orvApp::instance(), &orvApp::newMessage) {}
    QList<QByteArray> lines() const
    {
        QList<QByteArray> out;
        for (const auto& args : spy)
            out << args.at(0).toByteArray();
        return out;
    }
    int count(const QByteArray& line) const { return int(lines().count(line)); }
    QSignalSpy spy;
};

// Attempts the back-off allows within elapsed_ms: pauses of 1, 2, 4, ... units.
int backOffAttempts(qint64 elapsed_ms)
{
    return 1 + int(std::ceil(std::log2(double(elapsed_ms) / pauseUnitMs + 1.0)));
}

// A good raw stream beside the bad ones: its bytes, in slices.
struct goodStream {
    QByteArray payload;
    std::unique_ptr<scriptedPeer> peer;
    QPointer<orvGetThread> worker;
    goodStream()
    {
        for (int i = 0; i < 4000; ++i)
            payload.append(char(i * 13 % 256));
        scriptedPeer::script s{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")};
        for (int pos = 0; pos < payload.size(); pos += 200)
            s << scriptedPeer::send(payload.mid(pos, 200)) << scriptedPeer::pause(40);
        peer = std::make_unique<scriptedPeer>(s);
        worker = new orvGetThread(localUrl(peer->port(), "GOOD"), "ZERO", "", "", "no", "1");
        worker->start();
    }
};

void endWorkers(const QList<QPointer<orvGetThread>>& workers)
{
    for (const auto& w : workers)
        if (w)
            w->terminate();
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& w : workers)
                if (w)
                    return false;
            return true;
        },
        10000));
}

class orvGetThreadReconnectTest : public noProxyTest
{
  protected:
    void SetUp() override
    {
        noProxyTest::SetUp();
        setReplayDateTime(rawDay);
        setSettings({{"rnxPath", dir.path() + "/"}});
    }
    void TearDown() override { setReplayDateTime(QDateTime()); }
    QTemporaryDir dir;
};
} // namespace

TEST_F(orvGetThreadReconnectTest, CastersThatDropAtOnceAreCalledAtTheBackOffsPace)
{
    const QByteArray okChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row {
        const char* name;
        QByteArray version;
        QByteArray answer;
        QByteArray failure; // the one line of the repeated failure
    };
    const Row rows[] = {
        {"TWOBYTES", "1", "ICY 200 OK\r\nab", "TWOBYTES: Connection closed by the caster"},
        {"CHUNKBREAK", "2", okChunked + "2\r\nab\r\nzz\r\n",
         "CHUNKBREAK: NetQueryV2: broken stream framing: chunk size not valid: zz"},
        {"HEADERONLY", "2", okChunked,
         "HEADERONLY: NetQueryV2: Connection closed by the caster before the end of the reply"},
    };
    logCapture log;
    goodStream good;
    std::vector<std::unique_ptr<scriptedPeer>> peers;
    QList<QPointer<orvGetThread>> workers{good.worker};
    for (const Row& r : rows) {
        peers.push_back(std::make_unique<scriptedPeer>(scriptedPeer::script{
            scriptedPeer::waitRequest(), scriptedPeer::send(r.answer), scriptedPeer::close()}));
        auto* w = new orvGetThread(localUrl(peers.back()->port(), r.name), "ZERO", "", "", "no", r.version);
        workers << w;
        w->start();
    }
    QElapsedTimer clock;
    clock.start();
    const QString goodFile = dir.filePath("GOOD_090315");
    // The observation window: 300 units, and the good stream complete.
    EXPECT_TRUE(waitFor(
        [&] {
            return clock.elapsed() > 300 * pauseUnitMs && readFile(goodFile).size() >= good.payload.size();
        },
        20000));
    const qint64 elapsed = clock.elapsed();
    QList<int> counts;
    for (auto& p : peers)
        counts << p->connectionCount();
    endWorkers(workers);

    EXPECT_EQ(readFile(goodFile), good.payload);
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_GE(counts[int(i)], 3) << "tried again";
        EXPECT_LE(counts[int(i)], backOffAttempts(elapsed) + 1) << "elapsed " << elapsed << " ms";
        EXPECT_EQ(log.count(rows[i].failure), 1) << log.lines().join('\n').toStdString();
        // Its count, when the worker ends.
        int countLines = 0;
        for (const QByteArray& l : log.lines())
            countLines += l.startsWith(rows[i].failure + " (") && l.endsWith(" more times)");
        EXPECT_EQ(countLines, 1) << log.lines().join('\n').toStdString();
    }
}

TEST_F(orvGetThreadReconnectTest, AConnectionThatLastedAndBroughtDataResetsThePause)
{
    // Six failures raise the pause to 64 units; then a connection brings data
    // for more than 60 units and ends. With the pause reset, the next
    // attempts follow at once; without, the next would wait 64 units.
    const scriptedPeer::script refuse{scriptedPeer::close()};
    scriptedPeer::script lasting{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")};
    for (int i = 0; i < 16; ++i)
        lasting << scriptedPeer::send("data") << scriptedPeer::pause(5 * pauseUnitMs);
    lasting << scriptedPeer::close();
    scriptedPeer peer({refuse, refuse, refuse, refuse, refuse, refuse, lasting, refuse});
    logCapture log;
    goodStream good;
    auto* w = new orvGetThread(localUrl(peer.port(), "RESET"), "ZERO", "", "", "no", "1");
    QPointer<orvGetThread> guard = w;
    w->start();
    ASSERT_TRUE(waitFor([&] { return peer.connectionCount() >= 7; }, 10000));
    // The lasting connection takes 80 units; two more attempts come within
    // 40 units after it only when its end reset the pause.
    EXPECT_TRUE(waitFor([&] { return peer.connectionCount() >= 9; }, 120 * pauseUnitMs))
        << peer.connectionCount();
    waitFor([&] { return readFile(dir.filePath("GOOD_090315")).size() >= good.payload.size(); }, 10000);
    endWorkers({guard, good.worker});
    EXPECT_EQ(readFile(dir.filePath("GOOD_090315")), good.payload);
    // The run of failures before the lasting connection ended with its count.
    EXPECT_EQ(log.count("RESET: Connection closed by the caster (5 more times)"), 1)
        << log.lines().join('\n').toStdString();
}

TEST_F(orvGetThreadReconnectTest, EachFailedAttemptHasItsReasonInWords)
{
    const orvRefusingPort refusing;
    const quint16 nobody = refusing.port();
    struct Row {
        const char* name;
        QByteArray version;
        QByteArray answer; // empty: nobody listens
        QByteArray line;
        QString host = "127.0.0.1";
    };
    // The .invalid domain never resolves: no name server is asked to time out.
    const QString unknown = "nonexistent.invalid";
    const Row rows[] = {
        {"REFUSED1", "1", "", "REFUSED1: Connection refused"},
        {"REFUSED2", "2", "", "REFUSED2: NetQueryV2: Connection refused"},
        {"REFUSEDN", "N", "", "REFUSEDN: Connection refused, reconnecting"},
        {"UNKNOWN1", "1", "", "UNKNOWN1: Host not found", unknown},
        {"UNKNOWN2", "2", "", "UNKNOWN2: NetQueryV2: Host not found", unknown},
        {"UNKNOWNN", "N", "", "UNKNOWNN: Host not found, reconnecting", unknown},
        {"LOCKED1", "1", "ICY 401 Unauthorized\r\n\r\n",
         "LOCKED1: Wrong caster response: ICY 401 Unauthorized"},
        {"LOCKED2", "2", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
         "LOCKED2: NetQueryV2: server replied: 401 Unauthorized"},
        {"NOTABLE1", "1", "SOURCETABLE 200 OK\r\n\r\nSTR;OTHER;x\r\nENDSOURCETABLE\r\n",
         "NOTABLE1: Mount point not in the caster's table"},
        {"NOTABLE2", "2",
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: 12\r\n\r\nSTR;OTHER;x\n",
         "NOTABLE2: Mount point not in the caster's table"},
    };
    logCapture log;
    goodStream good;
    std::vector<std::unique_ptr<scriptedPeer>> peers;
    QList<QPointer<orvGetThread>> workers{good.worker};
    for (const Row& r : rows) {
        int port = nobody;
        if (!r.answer.isEmpty()) {
            peers.push_back(std::make_unique<scriptedPeer>(scriptedPeer::script{
                scriptedPeer::waitRequest(), scriptedPeer::send(r.answer), scriptedPeer::close()}));
            port = peers.back()->port();
        }
        QUrl url = localUrl(port, r.name);
        url.setHost(r.host);
        auto* w = new orvGetThread(url, "ZERO", "", "", "no", r.version);
        workers << w;
        w->start();
    }
    QElapsedTimer clock;
    clock.start();
    // Several attempts of each: where nobody answers, the first failure is
    // in the log and 100 units have passed (attempts 1, 2, 4 units apart).
    EXPECT_TRUE(waitFor(
        [&] {
            for (auto& p : peers)
                if (p->connectionCount() < 3)
                    return false;
            for (const Row& r : rows)
                if (r.answer.isEmpty() && log.count(r.line) == 0)
                    return false;
            return clock.elapsed() > 100 * pauseUnitMs &&
                   readFile(dir.filePath("GOOD_090315")).size() >= good.payload.size();
        },
        20000));
    const QList<QByteArray> lines = log.lines();
    endWorkers(workers);
    const qint64 elapsed = clock.elapsed();
    const QList<QByteArray> withCounts = log.lines();
    EXPECT_EQ(readFile(dir.filePath("GOOD_090315")), good.payload);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lines.count(r.line), 1) << lines.join('\n').toStdString();
        if (r.answer.isEmpty()) {
            // The attempts that failed without a peer to count them: the
            // repeat count at the end, at the back-off's pace.
            int repeats = -1;
            for (const QByteArray& l : withCounts)
                if (l.startsWith(r.line + " (") && l.endsWith(" more times)"))
                    repeats = l.mid(r.line.size() + 2).split(' ').first().toInt();
            EXPECT_GE(repeats, 1) << "tried again; " << withCounts.join('\n').toStdString();
            EXPECT_LE(repeats + 1, backOffAttempts(elapsed) + 1) << "elapsed " << elapsed << " ms";
        }
        // Nothing else about the stream while it fails: no source table, no second line per attempt.
        for (const QByteArray& l : lines) {
            if (l.startsWith(QByteArray(r.name) + ":")) {
                EXPECT_TRUE(l == r.line || l.endsWith("format") || l.contains("outage") ||
                            l.contains("more times)"))
                    << l.toStdString();
            }
        }
    }
}

TEST_F(orvGetThreadReconnectTest, NtripUrlWithoutAPortCallsPort80)
{
    // Port 80 of 127.0.0.1 needs the right to listen on it and nobody else
    // there; without both, all that can be seen is that the stream starts
    // and tries.
    QTcpServer port80;
    const bool listening = port80.listen(QHostAddress::LocalHost, 80);
    RecordProperty("port80", listening ? "listened on" : "not available");
    for (const char* version : {"1", "2"}) {
        SCOPED_TRACE(version);
        const QByteArray name = QByteArray("PORTLESS") + version;
        logCapture log;
        QUrl url("http://bob:secret@127.0.0.1/" + QString::fromLatin1(name));
        ASSERT_EQ(url.port(), -1);
        QPointer<orvGetThread> w = new orvGetThread(url, "ZERO", "", "", "no", version);
        w->start();
        if (listening) {
            QByteArray request;
            QTcpSocket* peer = nullptr;
            EXPECT_TRUE(waitFor(
                [&] {
                    if (!peer && port80.hasPendingConnections())
                        peer = port80.nextPendingConnection();
                    if (peer)
                        request += peer->readAll();
                    return request.contains("\r\n\r\n");
                },
                10000));
            EXPECT_TRUE(request.startsWith("GET /" + name + " HTTP/1.")) << request.toStdString();
            EXPECT_TRUE(request.contains("Authorization: Basic " + QByteArray("bob:secret").toBase64()));
            delete peer;
        } else {
            EXPECT_TRUE(waitFor(
                [&] {
                    for (const QByteArray& l : log.lines())
                        if (l.startsWith(name + ": ") && !l.endsWith("format"))
                            return true;
                    return false;
                },
                10000));
        }
        for (const QByteArray& l : log.lines())
            EXPECT_FALSE(l.contains("Stream not started")) << l.toStdString();
        endWorkers({w});
    }
}
