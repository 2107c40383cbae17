// NTRIP 2 transport against scripted HTTP/1.1 casters.
#include "net/orvnetqueryv2.h"

#include "common/nettestutil.h"
#include "common/scriptedpeer.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace
{
using peer = scriptedPeer;

// The header lines of a request, without their values.
QList<QByteArray> headerNames(const QByteArray& request)
{
    QList<QByteArray> names;
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    for (int i = 1; i < lines.size(); ++i)
        names << lines[i].left(lines[i].indexOf(':'));
    return names;
}

QByteArray header(const QByteArray& request, const QByteArray& name)
{
    for (const QByteArray& line : request.split('\n'))
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    return QByteArray();
}

const QByteArray okChunked =
    "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n";

class orvNetQueryV2Test : public noProxyTest
{
};
} // namespace

TEST_F(orvNetQueryV2Test, RequestHeaders)
{
    const QByteArray gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    struct Row {
        const char* name;
        QString userInfo;
        QByteArray gga;
        QList<QByteArray> ours; // our headers, in order
        QByteArray authorization;
    };
    const Row rows[] = {
        {"userPasswordGga",
         "us%40er:se%3Acret",
         gga,
         {"Host", "Ntrip-Version", "User-Agent", "Authorization", "Ntrip-GGA", "Connection"},
         "Basic " + QByteArray("us@er:se:cret").toBase64()},
        // Without a user name no Authorization, even with a password.
        {"passwordOnly", ":secret", "", {"Host", "Ntrip-Version", "User-Agent", "Connection"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer caster({peer::waitRequest(), peer::send(okChunked + httpChunked({"x"})), peer::close()});
        orvNetQueryV2 q;
        q.startRequest(localUrl(caster.port(), "MNT1", row.userInfo), row.gga);
        EXPECT_EQ(q.status(), orvNetQuery::running);
        QByteArray data = readUntil(
            q, [](const QByteArray& r) { return !r.isEmpty(); }, 5000);
        EXPECT_EQ(data, "x");
        QByteArray request = caster.received();
        EXPECT_TRUE(request.startsWith("GET /MNT1 HTTP/1.1\r\n")) << request.toStdString();
        QList<QByteArray> names = headerNames(request), order;
        for (const QByteArray& name : names)
            if (row.ours.contains(name))
                order << name;
        EXPECT_EQ(order, row.ours) << request.toStdString();
        EXPECT_EQ(header(request, "Host"), "127.0.0.1");
        EXPECT_EQ(header(request, "Ntrip-Version"), "Ntrip/2.0");
        EXPECT_EQ(header(request, "User-Agent"), "NTRIP ORV/2.0");
        EXPECT_EQ(header(request, "Connection"), "close");
        EXPECT_EQ(header(request, "Ntrip-GGA"), row.gga);
        EXPECT_EQ(header(request, "Authorization"), row.authorization);
        // The secret appears nowhere else, in no form.
        QByteArray rest = request;
        rest.replace(row.authorization, "");
        EXPECT_FALSE(rest.contains("secret")) << request.toStdString();
        EXPECT_FALSE(rest.contains("cret")) << request.toStdString();
    }
}

TEST_F(orvNetQueryV2Test, ChunkedStreamArrivesUnchanged)
{
    const QByteArray stream = readTestData("rtklib/testglo.rtcm3").left(6000);

    // Chunks of odd sizes, so that chunk boundaries fall inside frames, sent
    // in segments that split chunk headers too.
    QList<QByteArray> chunks;
    const int sizes[] = {1, 7, 250, 3, 1024, 511};
    for (int pos = 0, i = 0; pos < stream.size(); pos += sizes[i % 6], ++i)
        chunks << stream.mid(pos, sizes[i % 6]);
    QByteArray body = httpChunked(chunks);
    peer::script script{peer::waitRequest(), peer::send(okChunked)};
    for (int pos = 0; pos < body.size(); pos += 777)
        script << peer::send(body.mid(pos, 777)) << peer::pause(5);
    script << peer::close();
    peer caster(script);

    orvNetQueryV2 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
    QByteArray received = readUntil(
        q, [&](const QByteArray& r) { return r.size() >= stream.size(); }, 10000);
    EXPECT_EQ(received, stream);
    // The caster ended the reply after the last chunk: the reply ends without
    // error and the next read returns nothing.
    QByteArray more;
    q.waitForReadyRead(more);
    EXPECT_TRUE(more.isEmpty());
    EXPECT_EQ(q.status(), orvNetQuery::finished);
    EXPECT_TRUE(messages(spy).isEmpty()) << messages(spy).join("|").toStdString();
}

TEST_F(orvNetQueryV2Test, FailedAnswers)
{
    peer elsewhere({peer::waitRequest(), peer::send(okChunked + httpChunked({"redirected"}))});
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/MNT1";
    struct Row {
        const char* name;
        QByteArray answer;
        QByteArray reason;
    };
    const Row rows[] = {
        {"unauthorized",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
         "401 Unauthorized"},
        {"notFound",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n<html>x</",
         "404 Not Found"},
        {"notFoundStreaming", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         "404 Not Found"},
        // Redirects are never followed: the Authorization would go with them.
        {"redirect",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n",
         "301 Moved Permanently"},
        // An NTRIP 1 caster's answer is no HTTP status line: a clean failure.
        {"ntrip1Answer", "ICY 200 OK\r\n\r\n\xd3\x00\x13", "not an HTTP answer: ICY 200 OK"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer caster({peer::waitRequest(), peer::send(row.answer)});
        orvNetQueryV2 q;
        q.setTimeout(3000);
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), "MNT1", "user:secret"), QByteArray());
        QByteArray chunk;
        for (int i = 0; i < 3 && q.status() == orvNetQuery::running; ++i)
            q.waitForReadyRead(chunk);
        EXPECT_TRUE(chunk.isEmpty()) << chunk.toStdString();
        EXPECT_EQ(q.status(), orvNetQuery::error);
        EXPECT_EQ(messages(spy), QList<QByteArray>{"MNT1: NetQueryV2: server replied: " + row.reason});
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

TEST_F(orvNetQueryV2Test, RefusedAndSilentCasters)
{
    {
        SCOPED_TRACE("refused");
        orvNetQueryV2 q;
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        const orvRefusingPort refusing;
        q.startRequest(localUrl(refusing.port(), "MNT1"), QByteArray());
        EXPECT_EQ(q.status(), orvNetQuery::error);
        QByteArray chunk;
        q.waitForReadyRead(chunk);
        EXPECT_TRUE(chunk.isEmpty());
        EXPECT_EQ(q.status(), orvNetQuery::error);
        // The reason in words, at once.
        EXPECT_EQ(messages(spy), QList<QByteArray>{"MNT1: NetQueryV2: Connection refused"});
    }
    for (bool afterHeader : {false, true}) {
        SCOPED_TRACE(afterHeader ? "silentAfterHeader" : "silent");
        peer::script script{peer::waitRequest()};
        if (afterHeader)
            script << peer::send(okChunked);
        peer caster(script);
        orvNetQueryV2 q;
        q.setTimeout(300);
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
        QByteArray chunk;
        for (int i = 0; i < 3 && q.status() == orvNetQuery::running; ++i)
            q.waitForReadyRead(chunk);
        EXPECT_TRUE(chunk.isEmpty());
        EXPECT_EQ(q.status(), orvNetQuery::error);
        EXPECT_EQ(messages(spy), QList<QByteArray>{"MNT1: Read timeout"});
    }
}

// stop() from inside the wait and the end asked for from another thread end
// a long wait at once, without a false error.
TEST_F(orvNetQueryV2Test, WaitsEndWhenAsked)
{
    for (bool fromOtherThread : {true, false}) {
        SCOPED_TRACE(fromOtherThread ? "requestEnd" : "stop");
        peer caster({peer::waitRequest(), peer::send(okChunked)});
        orvNetQueryV2 q; // 20000 ms: a wait that is not ended would log "Read timeout"
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
        std::thread ender;
        if (fromOtherThread)
            ender = std::thread([&q] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                q.requestEnd();
            });
        else
            QTimer::singleShot(300, &q, [&q] { q.stop(); });
        QByteArray chunk;
        for (int i = 0; i < 3 && q.status() == orvNetQuery::running; ++i)
            q.waitForReadyRead(chunk);
        if (ender.joinable())
            ender.join();
        EXPECT_TRUE(chunk.isEmpty());
        EXPECT_EQ(q.status(), orvNetQuery::finished);
        q.stop();
        EXPECT_EQ(q.status(), orvNetQuery::finished);
        EXPECT_TRUE(messages(spy).isEmpty()) << messages(spy).join("|").toStdString();
    }
}

TEST_F(orvNetQueryV2Test, SendNmeaRestartsWithNewSentence)
{
    peer caster({peer::waitRequest(), peer::send(okChunked + "3\r\nabc\r\n")});
    orvNetQueryV2 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    q.startRequest(localUrl(caster.port(), "MNT1"), "$GPGGA,1*00");
    EXPECT_EQ(readUntil(
                  q, [](const QByteArray& r) { return !r.isEmpty(); }, 5000),
              "abc");
    q.sendNMEA("$GPGGA,2*00");
    EXPECT_EQ(readUntil(
                  q, [](const QByteArray& r) { return !r.isEmpty(); }, 5000),
              "abc");
    ASSERT_EQ(caster.connectionCount(), 2);
    EXPECT_EQ(header(caster.received(0), "Ntrip-GGA"), "$GPGGA,1*00");
    EXPECT_EQ(header(caster.received(1), "Ntrip-GGA"), "$GPGGA,2*00");
    EXPECT_TRUE(messages(spy).isEmpty()) << messages(spy).join("|").toStdString();
}

TEST_F(orvNetQueryV2Test, FullRequest)
{
    const QByteArray skeleton =
        "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n";
    const QByteArray big(orvNetQueryV2::maxFullReplyBytes + 4096, 'x');
    struct Row {
        const char* name;
        QByteArray answer;
        bool close;
        int state;
        QByteArray out;
        QList<QByteArray> messages;
    };
    const Row rows[] = {
        {"ok",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(skeleton.size()) + "\r\n\r\n" + skeleton,
         false,
         orvNetQuery::finished,
         skeleton,
         {}},
        {"chunkedUntilClose",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + httpChunked({skeleton}),
         true,
         orvNetQuery::finished,
         skeleton,
         {}},
        {"notFound",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         false,
         orvNetQuery::error,
         "untouched",
         {"/skel/X.skl: NetQueryV2: server replied: 404 Not Found"}},
        {"tooLarge",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big,
         false,
         orvNetQuery::error,
         "untouched",
         {"/skel/X.skl: Reply longer than 1048576 bytes"}},
        {"silent",
         "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc",
         false,
         orvNetQuery::error,
         "untouched",
         {"/skel/X.skl: Request timeout"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer::script script{peer::waitRequest(), peer::send(row.answer)};
        if (row.close)
            script << peer::close();
        peer server(script);
        orvNetQueryV2 q;
        q.setTimeout(2000);
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        QByteArray out = "untouched";
        q.waitForRequestResult(localUrl(server.port(), "skel/X.skl"), out);
        EXPECT_EQ(q.status(), row.state);
        EXPECT_EQ(out, row.out);
        // Lines about a server name it.
        QList<QByteArray> expected;
        for (const QByteArray& m : row.messages)
            expected << "127.0.0.1:" + QByteArray::number(server.port()) + m;
        EXPECT_EQ(messages(spy), expected);
    }
}

TEST_F(orvNetQueryV2Test, ThroughProxy)
{
    struct Row {
        const char* name;
        QByteArray answer;
        int state;
        QByteArray data;
        QList<QByteArray> messages;
    };
    const Row rows[] = {
        {"relayed", okChunked + httpChunked({"abc"}), orvNetQuery::finished, "abc", {}},
        // The proxy's own login is not answered: the request fails.
        {"proxyLogin",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 0\r\n\r\n",
         orvNetQuery::error,
         "",
         {"slotProxyAuthenticationRequired",
          "MNT1: NetQueryV2: server replied: 407 Proxy Authentication Required"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer proxy({peer::waitRequest(), peer::send(row.answer), peer::close()});
        {
            orvSettings settings;
            settings.setValue("proxyHost", "127.0.0.1");
            settings.setValue("proxyPort", proxy.port());
        }
        orvNetQueryV2 q;
        q.setTimeout(3000);
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(QUrl("http://user:secret@caster.test:2101/MNT1"), QByteArray());
        QByteArray data = readUntil(
            q, [](const QByteArray&) { return false; }, 5000);
        EXPECT_EQ(data, row.data);
        EXPECT_EQ(q.status(), row.state);
        EXPECT_EQ(messages(spy), row.messages);
        QByteArray request = proxy.received();
        EXPECT_TRUE(request.startsWith("GET http://caster.test:2101/MNT1 HTTP/1.1\r\n"))
            << request.toStdString();
        EXPECT_EQ(header(request, "Authorization"), "Basic " + QByteArray("user:secret").toBase64());
        EXPECT_FALSE(request.contains("secret")) << request.toStdString();
    }
}

// str2str speaks NTRIP 1 only: its "ICY 200 OK" is no HTTP/1.1 answer.
TEST_F(orvNetQueryV2Test, Ntrip1OnlyCasterFailsCleanly)
{
    const QString testglo = testData("rtklib/testglo.rtcm3");
    str2strCaster::require();
    str2strCaster caster(testglo, "2009-12-18 23:07:00", 40);
    ASSERT_TRUE(caster.ok());
    orvNetQueryV2 q;
    q.setTimeout(5000);
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    q.startRequest(localUrl(caster.port(), "MNT1", "user:pass"), QByteArray());
    QByteArray data;
    for (int i = 0; i < 3 && q.status() == orvNetQuery::running; ++i)
        q.waitForReadyRead(data);
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(q.status(), orvNetQuery::error);
    EXPECT_EQ(messages(spy),
              QList<QByteArray>{"MNT1: NetQueryV2: server replied: not an HTTP answer: ICY 200 OK"});
}

// As the stream worker uses it: in a thread without an event loop of its
// own, ended from the main thread.
TEST_F(orvNetQueryV2Test, InWorkerThreadEndedFromMainThread)
{
    peer caster({peer::waitRequest(), peer::send(okChunked + "5\r\nfirst\r\n"), peer::pause(100),
                 peer::send("6\r\nsecond\r\n")});
    std::atomic<orvNetQuery*> live{nullptr};
    std::atomic<int> receivedSize{0};
    QByteArray received;
    int finalState = -1;
    QThread* worker = QThread::create([&] {
        orvNetQueryV2 q;
        q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
        live = &q;
        while (!q.endRequested() && q.status() == orvNetQuery::running) {
            q.waitForReadyRead(received);
            receivedSize = received.size();
        }
        finalState = q.status();
        live = nullptr;
    });
    QSignalSpy log(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    worker->start();
    ASSERT_TRUE(scriptedPeer::waitUntil([&] { return live.load() != nullptr; }, 5000));
    ASSERT_TRUE(scriptedPeer::waitUntil([&] { return receivedSize.load() == 11; }, 5000));
    live.load()->requestEnd();
    EXPECT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_EQ(received, "firstsecond");
    EXPECT_EQ(finalState, orvNetQuery::finished);
    QCoreApplication::sendPostedEvents(); // whatever the worker left queued
    EXPECT_TRUE(log.isEmpty());
}
