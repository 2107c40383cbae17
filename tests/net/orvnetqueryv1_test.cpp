// NTRIP 1 transport against RTKLIB's str2str caster and scripted peers.
#include "net/orvnetqueryv1.h"

#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/scriptedpeer.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace
{
using peer = scriptedPeer;

class orvNetQueryV1Test : public noProxyTest
{
};

const QString testglo = testData("rtklib/testglo.rtcm3");
} // namespace

TEST_F(orvNetQueryV1Test, StreamFromStr2strArrivesUnchanged)
{
    str2strCaster::require();
    str2strCaster caster(testglo, "2009-12-18 23:07:00", 40);
    ASSERT_TRUE(caster.ok());

    orvNetQueryV1 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    EXPECT_EQ(q.status(), orvNetQuery::init);
    q.startRequest(localUrl(caster.port(), "MNT1", "user:pass"), QByteArray());
    ASSERT_EQ(q.status(), orvNetQuery::running);

    // The caster starts pacing at once, so we join somewhere inside the file:
    // what arrives must be the file's tail, byte for byte, up to its end.
    const QByteArray file = caster.fileBytes();
    QByteArray received = readUntil(
        q, [&](const QByteArray& r) { return !r.isEmpty() && file.endsWith(r); }, 30000);
    ASSERT_GT(received.size(), 20000);
    EXPECT_TRUE(file.endsWith(received));
    EXPECT_EQ(q.status(), orvNetQuery::running);
    EXPECT_TRUE(messages(spy).isEmpty()) << messages(spy).join("|").toStdString();
}

TEST_F(orvNetQueryV1Test, Str2strRefusalsAreWrongCasterResponses)
{
    str2strCaster::require();
    str2strCaster caster(testglo, "2009-12-18 23:07:00", 40);
    ASSERT_TRUE(caster.ok());

    struct Row {
        const char* name;
        QString mount, userInfo;
        QByteArray expectedStart; // the message begins so
        QByteArray notContained;
    };
    const Row rows[] = {
        {"badPassword", "MNT1", "user:wrong", "MNT1: Wrong caster response: HTTP/1.0 401 Unauthorized", ""},
        {"noCredentials", "MNT1", "", "MNT1: Wrong caster response: HTTP/1.0 401 Unauthorized", ""},
        // An unknown mount point gets the source table: it is named so, and
        // neither the table nor its header lines reach the log.
        {"unknownMount", "NOPE", "user:pass", "NOPE: Mount point not in the caster's table", "STR;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvNetQueryV1 q;
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), row.mount, row.userInfo), QByteArray());
        EXPECT_EQ(q.status(), orvNetQuery::error);
        ASSERT_EQ(spy.count(), 1);
        QByteArray msg = spy.at(0).at(0).toByteArray();
        EXPECT_TRUE(msg.startsWith(row.expectedStart)) << msg.toStdString();
        EXPECT_TRUE(spy.at(0).at(1).toBool());
        if (!row.notContained.isEmpty()) {
            EXPECT_FALSE(msg.contains(row.notContained)) << msg.toStdString();
        }
        EXPECT_FALSE(msg.contains('\n') || msg.contains('\r')) << "one line";
        EXPECT_FALSE(msg.contains("pass")) << msg.toStdString();
    }
}

TEST_F(orvNetQueryV1Test, RequestCarriesCredentialsOnlyInAuthorization)
{
    const QByteArray gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    struct Row {
        const char* name;
        QString mount, userInfo;
        QByteArray gga;
        QByteArray expected; // with %1 for the port
    };
    const Row rows[] = {
        {"userPasswordGga", "MNT1", "us%40er:p%3Ass", gga,
         "GET /MNT1 HTTP/1.0\r\nUser-Agent: NTRIP ORV/2.0\r\nHost: 127.0.0.1\r\n"
         "Authorization: Basic " +
             QByteArray("us@er:p:ss").toBase64() + "\r\n\r\n" + gga + "\r\n"},
        {"noCredentials", "MNT1", "", "",
         "GET /MNT1 HTTP/1.0\r\nUser-Agent: NTRIP ORV/2.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"passwordOnly", "MNT1", ":secret", "",
         "GET /MNT1 HTTP/1.0\r\nUser-Agent: NTRIP ORV/2.0\r\nHost: 127.0.0.1\r\n"
         "Authorization: Basic " +
             QByteArray(":secret").toBase64() + "\r\n\r\n"},
        {"rootPath", "", "", "", "GET / HTTP/1.0\r\nUser-Agent: NTRIP ORV/2.0\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer caster({peer::waitRequest(), peer::send("ICY 200 OK\r\n\r\n")});
        orvNetQueryV1 q;
        q.startRequest(localUrl(caster.port(), row.mount, row.userInfo), row.gga);
        EXPECT_EQ(q.status(), orvNetQuery::running);
        EXPECT_EQ(caster.received(), row.expected);
    }
}

TEST_F(orvNetQueryV1Test, ProxyGetsAbsoluteUrlWithoutUserInfo)
{
    const QByteArray data("\xd3\x00\x01\n", 4);
    peer proxy({peer::waitRequest(),
                peer::send("HTTP/1.0 200 OK\r\nVia: 1.0 proxy\r\n\r\nICY 200 OK\r\n\r\n" + data),
                peer::pause(30), peer::send("rest")});
    setProxy("127.0.0.1", proxy.port());
    orvNetQueryV1 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    q.startRequest(QUrl("http://user:secret@127.0.0.1:2101/MNT1"), QByteArray());
    EXPECT_EQ(q.status(), orvNetQuery::running);
    QByteArray request = proxy.received();
    EXPECT_TRUE(request.startsWith("GET http://127.0.0.1:2101/MNT1 HTTP/1.0\r\n")) << request.toStdString();
    EXPECT_TRUE(request.contains("Authorization: Basic " + QByteArray("user:secret").toBase64() + "\r\n"));
    EXPECT_EQ(request.count("secret"), 0);
    QByteArray received = readUntil(
        q, [](const QByteArray& r) { return r.endsWith("rest"); }, 5000);
    EXPECT_EQ(received, data + "rest");
    EXPECT_TRUE(messages(spy).isEmpty());
}

// What the caster answers, split into the segments it sends, and what the
// transport makes of it.
TEST_F(orvNetQueryV1Test, CasterAnswers)
{
    const QByteArray frame("\xd3\x00\x03\n\r\n\x01\x02\x03", 9); // stream bytes holding line ends
    QByteArray endlessHeader = "ICY 404 Nope\r\n";
    for (int i = 0; i < 100; ++i)
        endlessHeader += "X-Junk: " + QByteArray::number(i) + "\r\n";
    QByteArray binaryGarbage(20000, '\x01');

    struct Row {
        const char* name;
        QList<QByteArray> segments;
        int state;
        QByteArray message;    // expected message; empty: none
        QByteArray firstChunk; // for accepted streams
    };
    const Row rows[] = {
        {"icyWithStreamInOneSegment", {"ICY 200 OK\r\n\r\n" + frame}, orvNetQuery::running, "", frame},
        {"icyWithoutEmptyLine", {"ICY 200 OK\r\n" + frame}, orvNetQuery::running, "", frame},
        {"icySplitAcrossSegments",
         {"IC", "Y 200 O", "K\r\n\r\n" + frame.left(4), frame.mid(4)},
         orvNetQuery::running,
         "",
         frame.left(4)},
        {"firstLineBlank", {"\r\n" + frame}, orvNetQuery::running, "", frame},
        {"sourceTable",
         {"SOURCETABLE 200 OK\r\nServer: X\r\nContent-Type: text/plain\r\nContent-Length: "
          "10\r\n\r\nSTR;A;B\r\n"},
         orvNetQuery::error,
         "MNT1: Mount point not in the caster's table",
         ""},
        {"html",
         {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html><body>x</body></html>"},
         orvNetQuery::error,
         "MNT1: Wrong caster response: HTTP/1.1 404 Not Found | Content-Type: text/html",
         ""},
        {"unauthorized",
         {"HTTP/1.0 401 Unauthorized\r\n"},
         orvNetQuery::error,
         "MNT1: Wrong caster response: HTTP/1.0 401 Unauthorized",
         ""},
        {"endlessHeader", {endlessHeader}, orvNetQuery::error, "MNT1: Wrong caster response: *", ""},
        {"binaryGarbage", {binaryGarbage}, orvNetQuery::error, "MNT1: Wrong caster response: *", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer::script script{peer::waitRequest()};
        for (const QByteArray& segment : row.segments)
            script << peer::send(segment) << peer::pause(30);
        peer caster(script);
        orvNetQueryV1 q;
        q.setTimeout(2000);
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
        EXPECT_EQ(q.status(), row.state);
        QList<QByteArray> msgs = messages(spy);
        if (row.message.isEmpty()) {
            EXPECT_TRUE(msgs.isEmpty()) << msgs.join("|").toStdString();
        } else {
            ASSERT_EQ(msgs.size(), 1);
            if (row.message.endsWith('*')) {
                // Bounded, printable text on one line.
                QByteArray prefix = row.message.chopped(1);
                EXPECT_TRUE(msgs[0].startsWith(prefix)) << msgs[0].toStdString();
                EXPECT_LE(msgs[0].size() - prefix.size(), 512);
                for (char c : msgs[0])
                    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
            } else {
                EXPECT_EQ(msgs[0], row.message);
            }
        }
        if (row.state == orvNetQuery::running) {
            QByteArray chunk;
            q.waitForReadyRead(chunk);
            EXPECT_EQ(chunk, row.firstChunk);
        }
    }
}

TEST_F(orvNetQueryV1Test, SilentOrClosingPeers)
{
    struct Row {
        const char* name;
        peer::script script;
        bool readAfterAccept; // the failure comes in the first read, not the request
        QByteArray message;
    };
    const Row rows[] = {
        {"silentBeforeAnswer", {peer::waitRequest()}, false, "MNT1: Response timeout"},
        {"closeBeforeAnswer",
         {peer::waitRequest(), peer::close()},
         false,
         "MNT1: Connection closed by the caster"},
        {"closeInsideAnswer",
         {peer::waitRequest(), peer::send("ICY 2"), peer::close()},
         false,
         "MNT1: Wrong caster response: ICY 2"},
        {"silentAfterAccept",
         {peer::waitRequest(), peer::send("ICY 200 OK\r\n")},
         true,
         "MNT1: Read timeout"},
        {"closeAfterAccept",
         {peer::waitRequest(), peer::send("ICY 200 OK\r\n"), peer::close()},
         true,
         "MNT1: Connection closed by the caster"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer caster(row.script);
        orvNetQueryV1 q;
        q.setTimeout(300);
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
        if (row.readAfterAccept) {
            EXPECT_EQ(q.status(), orvNetQuery::running);
            EXPECT_TRUE(messages(spy).isEmpty());
            QByteArray chunk;
            q.waitForReadyRead(chunk);
            EXPECT_TRUE(chunk.isEmpty());
        }
        EXPECT_EQ(q.status(), orvNetQuery::error);
        EXPECT_EQ(messages(spy), QList<QByteArray>{row.message});
        // A failed transport is not revived by further reads.
        QByteArray chunk;
        q.waitForReadyRead(chunk);
        EXPECT_TRUE(chunk.isEmpty());
        EXPECT_EQ(q.status(), orvNetQuery::error);
    }
}

// A refused connection is reported at once, in words (not silently, as it
// used to be for 45 s of retries).
TEST_F(orvNetQueryV1Test, RefusedConnectionIsReportedInWords)
{
    orvNetQueryV1 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    const orvRefusingPort refusing;
    q.startRequest(localUrl(refusing.port(), "MNT1"), QByteArray());
    EXPECT_EQ(q.status(), orvNetQuery::error);
    EXPECT_EQ(messages(spy), QList<QByteArray>{"MNT1: Connection refused"});
}

TEST_F(orvNetQueryV1Test, DataAfterCloseIsDeliveredFirst)
{
    peer caster({peer::waitRequest(), peer::send("ICY 200 OK\r\n\r\n"), peer::pause(50), peer::send("tail"),
                 peer::close()});
    orvNetQueryV1 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
    ASSERT_EQ(q.status(), orvNetQuery::running);
    // Let the close arrive before reading.
    scriptedPeer::waitUntil(
        [&] { return caster.connectionCount() == 1 && !orvTcpPeerConnected(caster.port()); }, 5000);
    QByteArray received = readUntil(
        q, [](const QByteArray&) { return false; }, 5000);
    EXPECT_EQ(received, QByteArray("tail"));
    EXPECT_EQ(q.status(), orvNetQuery::error);
    EXPECT_EQ(messages(spy), QList<QByteArray>{"MNT1: Connection closed by the caster"});
}

// The end asked for from another thread, and stop() from inside the wait,
// both end a long wait at once and log nothing.
TEST_F(orvNetQueryV1Test, WaitsEndWhenAsked)
{
    for (bool fromOtherThread : {true, false}) {
        SCOPED_TRACE(fromOtherThread ? "requestEnd" : "stop");
        peer caster({peer::waitRequest(), peer::send("ICY 200 OK\r\n")});
        orvNetQueryV1 q; // 20000 ms waits: a wait that is not ended would log "Read timeout"
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
        ASSERT_EQ(q.status(), orvNetQuery::running);
        std::thread ender;
        if (fromOtherThread)
            ender = std::thread([&q] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                q.requestEnd();
            });
        else
            QTimer::singleShot(200, &q, [&q] { q.stop(); });
        QByteArray chunk;
        q.waitForReadyRead(chunk);
        if (ender.joinable())
            ender.join();
        EXPECT_TRUE(chunk.isEmpty());
        EXPECT_EQ(q.status(), orvNetQuery::finished);
        EXPECT_TRUE(messages(spy).isEmpty()) << messages(spy).join("|").toStdString();
    }
}

// A new sentence goes up the open connection: no new login, and the stream
// bytes around it all arrive.
TEST_F(orvNetQueryV1Test, SendNmeaWritesTheSentenceOnTheOpenConnection)
{
    peer caster({peer::waitRequest(), peer::send("ICY 200 OK\r\nAB"), peer::pause(300), peer::send("CD")});
    orvNetQueryV1 q;
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    q.startRequest(localUrl(caster.port(), "MNT1"), "$GPGGA,1*00");
    ASSERT_EQ(q.status(), orvNetQuery::running);
    QByteArray got;
    q.waitForReadyRead(got);
    q.sendNMEA("$GPGGA,2*00");
    q.sendNMEA("$GPGGA,3*00");
    EXPECT_EQ(q.status(), orvNetQuery::running);
    for (int i = 0; i < 5 && got.size() < 4; ++i) {
        QByteArray chunk;
        q.waitForReadyRead(chunk);
        got += chunk;
    }
    EXPECT_EQ(got, "ABCD");
    EXPECT_TRUE(peer::waitUntil([&] { return caster.received(0).endsWith("$GPGGA,3*00\r\n"); }, 5000));
    EXPECT_EQ(caster.connectionCount(), 1);
    EXPECT_TRUE(caster.received(0).endsWith("\r\n\r\n$GPGGA,1*00\r\n$GPGGA,2*00\r\n$GPGGA,3*00\r\n"))
        << caster.received(0).toStdString();
    EXPECT_TRUE(spy.isEmpty());
}

TEST_F(orvNetQueryV1Test, FullRequest)
{
    const QByteArray table =
        "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n";
    struct Row {
        const char* name;
        peer::script script;
        int state;
        QByteArray out;
        QByteArray cut;
    };
    const Row rows[] = {
        {"closedByServer",
         {peer::waitRequest(), peer::send(table), peer::close()},
         orvNetQuery::finished,
         table,
         ""},
        {"neverClosed",
         {peer::waitRequest(), peer::send(table.left(30))},
         orvNetQuery::finished,
         table.left(30),
         "not ended within 500 ms"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer caster(row.script);
        orvNetQueryV1 q;
        q.setFullRequestTimeout(500);
        QByteArray out;
        q.waitForRequestResult(localUrl(caster.port(), ""), out);
        EXPECT_EQ(q.status(), row.state);
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(q.fullReplyCut(), row.cut);
        EXPECT_EQ(caster.received(),
                  "GET / HTTP/1.0\r\nUser-Agent: NTRIP ORV/2.0\r\nHost: 127.0.0.1\r\n\r\n");
    }

    SCOPED_TRACE("unreachable");
    orvNetQueryV1 q;
    QByteArray out = "untouched";
    const orvRefusingPort refusing;
    q.waitForRequestResult(localUrl(refusing.port(), ""), out);
    EXPECT_EQ(q.status(), orvNetQuery::error);
    EXPECT_EQ(out, "untouched");
}

TEST_F(orvNetQueryV1Test, FullRequestIsBounded)
{
    const int cap = 16 * 1024 * 1024;
    peer caster({peer::waitRequest(), peer::send(QByteArray(cap + 65536, 'x'))});
    orvNetQueryV1 q;
    q.setFullRequestTimeout(10000);
    QSignalSpy spy(&q, &orvNetQuery::newMessage);
    QByteArray out;
    q.waitForRequestResult(localUrl(caster.port(), ""), out);
    EXPECT_EQ(q.status(), orvNetQuery::finished);
    EXPECT_EQ(out.size(), cap);
    EXPECT_EQ(q.fullReplyCut(), "longer than 16777216 bytes");
    // The line names the caster: the request's path "/" names nothing.
    EXPECT_EQ(messages(spy), QList<QByteArray>{"127.0.0.1:" + QByteArray::number(caster.port()) +
                                               ": Reply longer than 16777216 bytes, cut"});
}

// As the stream worker uses it: created, read and deleted in a thread of its
// own without an event loop of its own, ended from the main thread through
// the transport or through the thread alone.
TEST_F(orvNetQueryV1Test, InWorkerThreadEndedFromMainThread)
{
    for (bool throughTransport : {true, false}) {
        SCOPED_TRACE(throughTransport ? "requestEnd" : "requestInterruption");
        peer caster({peer::waitRequest(), peer::send("ICY 200 OK\r\n\r\nfirst"), peer::pause(100),
                     peer::send("second")});
        std::atomic<orvNetQuery*> live{nullptr};
        std::atomic<int> receivedSize{0};
        QByteArray received;
        int finalState = -1;
        bool threadAskedToEnd = false;
        QThread* worker = QThread::create([&] {
            orvNetQueryV1 q;
            q.startRequest(localUrl(caster.port(), "MNT1"), QByteArray());
            live = &q;
            while (!q.endRequested() && q.status() == orvNetQuery::running) {
                QByteArray chunk;
                q.waitForReadyRead(chunk);
                received += chunk;
                receivedSize = received.size();
            }
            finalState = q.status();
            // The sliced waits of the other transports see the end too.
            threadAskedToEnd = orvEndRequested();
            live = nullptr;
        });
        QSignalSpy log(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
        worker->start();
        // The transport lives until the end is asked for: the thread deletes it only after that.
        ASSERT_TRUE(scriptedPeer::waitUntil([&] { return live.load() != nullptr; }, 5000));
        // Both segments are in; the worker goes on to wait up to 20000 ms.
        ASSERT_TRUE(scriptedPeer::waitUntil([&] { return receivedSize.load() == 11; }, 5000));
        if (throughTransport)
            live.load()->requestEnd();
        else
            worker->requestInterruption();
        EXPECT_TRUE(worker->wait(5000));
        delete worker;
        EXPECT_EQ(received, "firstsecond");
        EXPECT_EQ(finalState, orvNetQuery::finished);
        EXPECT_TRUE(threadAskedToEnd);
        QCoreApplication::sendPostedEvents(); // whatever the worker left queued
        EXPECT_TRUE(log.isEmpty());
    }
}

TEST_F(orvNetQueryV1Test, LogLinesReachTheApplicationLog)
{
    peer caster({peer::waitRequest(), peer::send("HTTP/1.0 401 Unauthorized\r\n"), peer::close()});
    QSignalSpy log(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    QThread* worker = QThread::create([&] {
        orvNetQueryV1 q;
        q.startRequest(localUrl(caster.port(), "MNT1", "user:secret"), QByteArray());
    });
    worker->start();
    EXPECT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_TRUE(scriptedPeer::waitUntil([&] { return !log.isEmpty(); }, 5000));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log.at(0).at(0).toByteArray(), "MNT1: Wrong caster response: HTTP/1.0 401 Unauthorized");
    EXPECT_TRUE(log.at(0).at(1).toBool());
}
