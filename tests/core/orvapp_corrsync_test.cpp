#include "core/orvapp.h"

#include "core/gpstime.h"
#include "core/orvsettings.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace
{

orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

const long secPerWeek = 604800;

// The application object lives for the whole test program and its last
// released epoch only grows: every test works at an epoch base of its own,
// and lines left in the buffer by earlier tests are flushed out first.
class orvAppCorrSyncTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static long nextBase = 1520 * secPerWeek + 100000;
        base = nextBase;
        nextBase += 20000;
        setNow(0);
        setCorrTime("1");
        app()->slotNewCorrLine("flush", flushId, base - 100);
        app()->slotNewCorrLine("flush", flushId, base - 50);
        setCorrTime("5");
    }
    void TearDown() override { setReplayDateTime(QDateTime()); }

    // The current GPS time, in seconds after the test's base.
    void setNow(long offset)
    {
        long t = base + offset;
        setReplayDateTime(dateAndTimeFromGPSweek(int(t / secPerWeek), double(t % secPerWeek)));
    }
    static void setCorrTime(const QVariant& value)
    {
        orvSettings settings;
        settings.setValue("corrTime", value);
    }
    void line(const QString& text, long offset, const QString& staID = "STA1")
    {
        app()->slotNewCorrLine(text, staID, base + offset);
    }
    // The released lists, without the lines of the flush.
    static QList<QStringList> releases(const QSignalSpy& spy)
    {
        QList<QStringList> out;
        for (const QList<QVariant>& args : spy) {
            QStringList lines = args.at(0).value<QList<QString>>();
            if (!(lines.size() == 1 && lines[0].endsWith(QString(" ") + flushId)))
                out << lines;
        }
        return out;
    }
    // Binds a free loopback port and gives it to the correction port.
    static quint16 openCorrPort()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        quint16 port = probe.serverPort();
        probe.close();
        app()->setPortCorr(port);
        return port;
    }
    static bool connectClient(QTcpSocket& client, quint16 port)
    {
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!client.waitForConnected(5000))
            return false;
        // Let the application object take the pending connection.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return true;
    }

    static constexpr const char* flushId = "FLUSH";
    long base = 0;
};

} // namespace

TEST_F(orvAppCorrSyncTest, ReleasedByArrivalOfLaterLines)
{
    QSignalSpy spy(app(), &orvApp::newCorrections);
    line("a", 100);
    line("b", 100);
    line("c", 101);
    line("d", 103);
    EXPECT_TRUE(releases(spy).isEmpty());

    line("e", 106); // releases up to 101
    EXPECT_EQ(releases(spy), (QList<QStringList>{{"b STA1", "a STA1"}, {"c STA1"}}));

    // Second 102 holds no line and is not visited; 103 is released.
    spy.clear();
    line("f", 108, "STA2");
    EXPECT_EQ(releases(spy), (QList<QStringList>{{"d STA1"}}));

    spy.clear();
    line("g", 200);
    EXPECT_EQ(releases(spy), (QList<QStringList>{{"e STA1"}, {"f STA2"}}));
}

TEST_F(orvAppCorrSyncTest, LateLineIsDroppedWithItsOverage)
{
    line("a", 100);
    line("b", 106); // releases up to 101
    QSignalSpy spy(app(), &orvApp::newCorrections);
    QSignalSpy messages(app(), &orvApp::newMessage);
    line("late", 101, "STA2");
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toByteArray(),
              "STA2: Correction for one sat neglected because overaged by  5 sec");
    EXPECT_TRUE(messages.at(0).at(1).toBool());

    // The dropped line changed nothing: 106 comes out next, alone.
    line("c", 112);
    EXPECT_EQ(releases(spy), (QList<QStringList>{{"b STA1"}}));
}

TEST_F(orvAppCorrSyncTest, WaitBelowOneSecondActsAsOne)
{
    const char* values[] = {"0", "", "abc", "-3"};
    long offset = 0;
    for (const char* v : values) {
        SCOPED_TRACE(v);
        offset += 1000;
        setNow(offset);
        setCorrTime(v);
        line("first", offset);
        QSignalSpy spy(app(), &orvApp::newCorrections);
        line("second", offset + 2); // releases up to offset + 1
        EXPECT_EQ(releases(spy), (QList<QStringList>{{"first STA1"}}));
    }
}

// An epoch far from the current time never enters the buffer, so it can
// neither stall the release nor make every later line late.
TEST_F(orvAppCorrSyncTest, LineFarFromCurrentTimeIsDropped)
{
    QSignalSpy messages(app(), &orvApp::newMessage);
    QSignalSpy spy(app(), &orvApp::newCorrections);
    line("ahead", 601);
    line("behind", -601);
    line("nextWeek", secPerWeek);
    ASSERT_EQ(messages.count(), 3);
    for (const QList<QVariant>& m : messages) {
        EXPECT_EQ(m.at(0).toByteArray(), "STA1: Wrong correction epoch(s)");
        EXPECT_FALSE(m.at(1).toBool());
    }
    messages.clear();
    line("a", 600); // exactly 600 s ahead is accepted
    line("b", 10);
    EXPECT_EQ(messages.count(), 1); // b is late behind a, as any late line
    setNow(606);
    line("c", 606);
    EXPECT_EQ(releases(spy), (QList<QStringList>{{"a STA1"}}));
}

TEST_F(orvAppCorrSyncTest, PortClientsReceiveEveryReleasedLine)
{
    const quint16 port = openCorrPort();
    line("1058 0 1520 345600.0 G05 x", 100); // flushes the earlier lines out
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client, port));
    line("1058 0 1520 345600.0 G06 y", 100, "STA2");
    line("z", 106);
    const QByteArray expected = "1058 0 1520 345600.0 G06 y STA2\n1058 0 1520 345600.0 G05 x STA1\n";
    QByteArray got;
    for (int i = 0; i < 500 && got.size() < expected.size(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        got += client.readAll();
    }
    EXPECT_EQ(got, expected);
}

// A client that never reads is closed once more than 4 MiB wait for it; a
// reading client goes on receiving.
TEST_F(orvAppCorrSyncTest, ClientThatDoesNotReadIsClosed)
{
    const quint16 port = openCorrPort();
    line("start", 99); // flushes the earlier lines out
    QTcpSocket sleeper;
    sleeper.setReadBufferSize(1);
    ASSERT_TRUE(connectClient(sleeper, port));
    QTcpSocket reader;
    ASSERT_TRUE(connectClient(reader, port));

    const QString big(1024 * 1024, QChar('x'));
    const qint64 bigLine = big.size() + 6; // " STA1\n"
    const int lines = 40;
    qint64 received = 0;
    for (int i = 0; i < lines; ++i) {
        line(big, 100 + i);
        const qint64 expected = (i - 4) * bigLine; // lines up to 5 s older are out
        for (int k = 0; k < 500 && received < expected; ++k) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            received += reader.readAll().size();
        }
    }
    EXPECT_GE(received, (lines - 5) * bigLine);
    EXPECT_EQ(reader.state(), QAbstractSocket::ConnectedState);

    // The sleeper wakes up: it finds its connection gone before all was sent.
    sleeper.setReadBufferSize(0);
    qint64 sleeperGot = 0;
    for (int k = 0; k < 500 && sleeper.state() == QAbstractSocket::ConnectedState; ++k) {
        sleeper.waitForReadyRead(10);
        sleeperGot += sleeper.readAll().size();
    }
    EXPECT_NE(sleeper.state(), QAbstractSocket::ConnectedState);
    EXPECT_LT(sleeperGot, (lines - 5) * bigLine);
}
