// NTRIP 1 transport against RTKLIB's str2str caster and scripted peers.
#include "net/orvnetqueryv1.h"

#include "common/scriptedpeer.h"
#include "common/str2strcaster.h"
#include "core/orvsettings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

namespace
{
using peer = scriptedPeer;

void setProxy(const QString& host, int port)
{
    orvSettings settings;
    settings.setValue("proxyHost", host);
    settings.setValue("proxyPort", port);
    settings.sync();
}

// Takes the text, the first argument of newMessage; the second, a bool, is checked directly where
// it matters.
QList<QByteArray> messages(const QSignalSpy& spy)
{
    QList<QByteArray> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toByteArray();
    return out;
}

// Without userInfo the "@" is left out as well, so the request carries no credentials.
QUrl localUrl(quint16 port, const QString& mount, const QString& userInfo = QString())
{
    QString auth = userInfo.isEmpty() ? QString() : userInfo + "@";
    return QUrl("http://" + auth + "127.0.0.1:" + QString::number(port) + "/" + mount);
}

// Reads chunks until done(received) holds or the transport fails; bounded.
QByteArray readUntil(orvNetQuery& q, const std::function<bool(const QByteArray&)>& done, int timeout_ms)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // The time limit is looked at only between reads, so one blocking waitForReadyRead can overrun
    // it. A transport that leaves the running state ends the loop early.
    while (clock.elapsed() < timeout_ms && q.status() == orvNetQuery::running && !done(received)) {
        QByteArray chunk;
        q.waitForReadyRead(chunk);
        received += chunk;
    }
    // Returned on timeout or failure too, possibly empty or incomplete, so callers have to check
    // the content themselves.
    return received;
}

class orvNetQueryV1Test : public ::testing::Test
{
  protected:
    // A proxy left in the stored settings would divert the requests meant for the local caster.
    void SetUp() override { setProxy(QString(), 0); }
};

// Joined by the compiler, so ORV_SHARED_DIR has to be a string literal.
const char* testglo = ORV_SHARED_DIR "/data/rtklib/testglo.rtcm3";

// Both tests skip rather than fail on a machine without the str2str program or the recording.
bool haveCaster() { return str2strCaster::available() && QFile::exists(testglo); }
} // namespace

TEST_F(orvNetQueryV1Test, StreamFromStr2strArrivesUnchanged)
{
    if (!haveCaster())
        GTEST_SKIP() << "str2str or testglo.rtcm3 missing";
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
    // The emptiness check is needed because every byte array ends with an empty one, which would
    // stop the loop before the first read.
    QByteArray received = readUntil(
        q, [&](const QByteArray& r) { return !r.isEmpty() && file.endsWith(r); }, 30000);
    // Guards against a trivial pass: a few bytes could match the end of the file by chance or
    // after joining very late.
    ASSERT_GT(received.size(), 20000);
    EXPECT_TRUE(file.endsWith(received));
    // Reaching the end of the recording must not count as an error or a finished request.
    EXPECT_EQ(q.status(), orvNetQuery::running);
    EXPECT_TRUE(messages(spy).isEmpty()) << messages(spy).join("|").toStdString();
}

TEST_F(orvNetQueryV1Test, Str2strRefusalsAreWrongCasterResponses)
{
    if (!haveCaster())
        GTEST_SKIP() << "str2str or testglo.rtcm3 missing";
    str2strCaster caster(testglo, "2009-12-18 23:07:00", 40);
    ASSERT_TRUE(caster.ok());

    struct Row {
        const char* name;
        QString mount, userInfo;
        QByteArray expectedStart; // the message begins so
        QByteArray notContained;
    };
    const Row rows[] = {
        {"badPassword", "MNT1", "user:wrong", "MNT1: Wrong caster response\nHTTP/1.0 401 Unauthorized\r\n",
         ""},
        {"noCredentials", "MNT1", "", "MNT1: Wrong caster response\nHTTP/1.0 401 Unauthorized\r\n", ""},
        // An unknown mount point gets the source table: its status and
        // header lines are reported, not the table itself.
        {"unknownMount", "NOPE", "user:pass", "NOPE: Wrong caster response\nSOURCETABLE 200 OK\r\n", "STR;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new query and spy for each row, so neither the error status nor a message carries over
        // from the previous refusal.
        orvNetQueryV1 q;
        QSignalSpy spy(&q, &orvNetQuery::newMessage);
        q.startRequest(localUrl(caster.port(), row.mount, row.userInfo), QByteArray());
        // Checked without reading anything: startRequest itself has to wait for the caster's
        // answer and judge it.
        EXPECT_EQ(q.status(), orvNetQuery::error);
        // Must stop the test on failure, since the lines below index the first message.
        ASSERT_EQ(spy.count(), 1);
        QByteArray msg = spy.at(0).at(0).toByteArray();
        EXPECT_TRUE(msg.startsWith(row.expectedStart)) << msg.toStdString();
        EXPECT_TRUE(spy.at(0).at(1).toBool());
        // An empty notContained means no check; contains() is true for an empty argument, so the
        // expectation would fail.
        if (!row.notContained.isEmpty()) {
            EXPECT_FALSE(msg.contains(row.notContained)) << msg.toStdString();
            EXPECT_TRUE(msg.endsWith("\r\n")) << msg.toStdString();
        }
        // The unknownMount row logs in with this password, and the reported text must not repeat
        // it.
        EXPECT_FALSE(msg.contains("pass")) << msg.toStdString();
    }
}
