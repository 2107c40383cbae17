// The built program against casters that misbehave, each beside a good
// stream (str2str serving a recording) that must keep every epoch: a caster
// that accepts and drops at once (reconnect storm), NTRIP 2 casters that
// flood (an announced 2^31-byte chunk), send an endless header or break
// their chunk framing, a reply that forges a log line, an unknown mount
// point, a refused connection, and stream URLs whose port is no port. One
// run of orv serves every check; each test asserts one fault.
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/rawpeer.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cmath>
#include <memory>

namespace
{
using rawpeer::sendWhile;
using rawpeer::tcpCaster;

const QString testglo = testData("rtklib/testglo.rtcm3");
const QString fakeStart =
    "2009-12-18 23:10:00";   // UTC, after the last epoch: no stream runs ahead of the clock
const int pauseUnit_ms = 50; // the reconnect pause unit of orvRun
const int lifetime_ms = 60000;
const QByteArray forged = "09-12-18 23:07:30 FORGED: all streams ended";

void request(int fd) { rawpeer::readUntil(fd, "\r\n\r\n", 5000); }

// Answers, then ends its side of the connection.
tcpCaster::script answerAndClose(const std::string& answer)
{
    return [answer](int fd, const std::atomic<bool>& stop) {
        request(fd);
        sendWhile(fd, answer, stop);
        ::shutdown(fd, SHUT_WR);
    };
}

// Sends head, then filler for as long as the client takes it.
tcpCaster::script endless(const std::string& head, char filler)
{
    return [head, filler](int fd, const std::atomic<bool>& stop) {
        request(fd);
        if (!sendWhile(fd, head, stop))
            return;
        const std::string block(64 * 1024, filler);
        while (sendWhile(fd, block, stop)) {
        }
    };
}

// Connections over the run that the back-off allows: attempts after pauses
// of 1, 2, 4, ... units, counted from the run's length (not a time asserted).
int backOffAttempts(qint64 elapsed_ms)
{
    const double units = double(elapsed_ms) / pauseUnit_ms;
    return 1 + int(std::ceil(std::log2(units + 1.0)));
}

qint64 peakMemoryKiB(qint64 pid)
{
    for (const QByteArray& line : orvReadFile(QString("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct hostileRun {
    QTemporaryDir dir;
    std::unique_ptr<str2strCaster> good;
    std::unique_ptr<tcpCaster> storm, chunkBreak, flood, header, forger, noTable;
    orvRefusingPort refused;
    QTcpServer wrapped; // where port 99999 once ended up (99999 & 0xffff)
    bool wrappedListening = false;
    std::unique_ptr<orvRun> orv;
    QString outFile;
    qint64 elapsed_ms = 0;
    qint64 peakKiB = -1;
    QByteArray logs;
    bool started = false;
    QString skipReason;

    void run()
    {
        if (QStandardPaths::findExecutable("faketime").isEmpty() || !str2strCaster::available()) {
            skipReason = "faketime or str2str not installed";
            return;
        }
        const orvEpochs ref = orvTestgloReference();
        if (ref.empty()) {
            skipReason = "shared data missing";
            return;
        }
        good = std::make_unique<str2strCaster>(testglo, "2009-12-18 23:07:00");
        if (!good->ok())
            return;
        storm = std::make_unique<tcpCaster>(answerAndClose("ICY 200 OK\r\nab"), lifetime_ms);
        chunkBreak = std::make_unique<tcpCaster>(
            answerAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n"),
            lifetime_ms);
        flood = std::make_unique<tcpCaster>(
            endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", 'U'), lifetime_ms);
        header = std::make_unique<tcpCaster>(endless("HTTP/1.1 200 OK\r\nX-Endless: ", 'x'), lifetime_ms);
        forger = std::make_unique<tcpCaster>(
            answerAndClose("HTTP/1.0 404 Not Found\r\n" + forged.toStdString() + "\r\n\r\n"), lifetime_ms);
        noTable = std::make_unique<tcpCaster>(
            answerAndClose(
                "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;MNT1;x;RTCM 3;;;;NET;;;;;\r\n"
                "ENDSOURCETABLE\r\n"),
            lifetime_ms);
        wrappedListening = wrapped.listen(QHostAddress::LocalHost, 99999 & 0xffff);

        auto entry = [](int port, const char* mount, const char* format, const char* version,
                        const char* user = "bob:secret@") {
            return "http://" + QString(user) + "127.0.0.1:" + QString::number(port) + "/" + mount + " " +
                   format + " 0.00 0.00 no " + version;
        };
        QStringList mounts{
            entry(good->port(), "MNT1", "RTCM_3", "1", "user:pass@"),
            entry(storm->port(), "STORM", "RTCM_3", "1"),
            entry(chunkBreak->port(), "CHUNK", "RTCM_3", "2"),
            entry(flood->port(), "FLOOD", "RTCM_3", "2"),
            entry(header->port(), "HEADER", "RTCM_3", "2"),
            entry(forger->port(), "FORGER", "RTCM_3", "1"),
            entry(noTable->port(), "NOPE", "RTCM_3", "1"),
            entry(refused.port(), "REFUSED", "RTCM_3", "1"),
            entry(refused.port(), "REFUSED2", "RTCM_3", "2"),
        };
        for (const char* version : {"1", "2", "N", "R", "U"}) {
            mounts << QString("http://bob:secret@127.0.0.1:99999/BIG%1 RTCM_3 0.00 0.00 no %1").arg(version)
                   << QString("http://bob:secret@127.0.0.1:-5/NEG%1 RTCM_3 0.00 0.00 no %1").arg(version)
                   << QString("http://bob:secret@127.0.0.1:abc/ABC%1 RTCM_3 0.00 0.00 no %1").arg(version);
        }
        orv = std::make_unique<orvRun>(dir.path());
        outFile = dir.filePath("out.txt");
        // Every output port outside 1..65535, too: refused, never wrapped.
        orv->writeConf({{"outFile", outFile},
                        {"waitTime", 2},
                        {"outPort", 99999},
                        {"outUPort", -1},
                        {"mountPoints", mounts}});
        QElapsedTimer clock;
        clock.start();
        if (!orv->start({}, fakeStart))
            return;
        started = true;
        auto complete = [&] {
            const orvEpochs got = orvReadOutFile(outFile).epochs;
            return !got.empty() && got.rbegin()->first >= ref.rbegin()->first - 2; // "waitTime"
        };
        orvWaitFor(complete, 45000);
        // The hostile casters go on until each was met as often as the checks need.
        auto tried = [&] {
            const QByteArray l = orv->logs();
            return storm->accepted() >= 3 && chunkBreak->accepted() >= 3 && header->accepted() >= 2 &&
                   flood->accepted() >= 1 && l.contains("STORM: Connection closed by the caster\n") &&
                   l.contains("CHUNK: NetQueryV2: broken stream framing") &&
                   l.contains("HEADER: NetQueryV2: reply header longer than 16 KiB\n") &&
                   l.contains("FORGER: Wrong caster response") &&
                   l.contains("REFUSED2: NetQueryV2: Connection refused\n");
        };
        orvWaitFor(tried, 30000);
        peakKiB = peakMemoryKiB(orv->pid());
        elapsed_ms = clock.elapsed();
        orv->ctrlC(15000);
        logs = orv->logs();
    }
};

hostileRun& theRun()
{
    static hostileRun run;
    static bool once = (run.run(), true);
    Q_UNUSED(once);
    return run;
}

class orvHostileCasterEndToEndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hostileRun& r = theRun();
        if (!r.skipReason.isEmpty())
            GTEST_SKIP() << r.skipReason.toStdString();
        ASSERT_TRUE(r.started);
    }
    int linesWith(const QByteArray& text) const { return int(theRun().logs.count(text)); }
};
} // namespace

TEST_F(orvHostileCasterEndToEndTest, GoodStreamKeepsEveryEpoch)
{
    EXPECT_TRUE(orvSameObservations(orvReadOutFile(theRun().outFile, "MNT1"), orvTestgloReference()))
        << theRun().logs.toStdString();
}

TEST_F(orvHostileCasterEndToEndTest, CasterThatDropsAtOnceIsCalledAtTheBackOffsPace)
{
    hostileRun& r = theRun();
    const int allowed = backOffAttempts(r.elapsed_ms);
    for (const auto& caster :
         {std::make_pair("STORM", r.storm.get()), std::make_pair("CHUNK", r.chunkBreak.get())}) {
        SCOPED_TRACE(caster.first);
        RecordProperty(std::string(caster.first) + "Connections", caster.second->accepted());
        RecordProperty("allowedConnections", allowed);
        EXPECT_GE(caster.second->accepted(), 3) << "it is tried again";
        EXPECT_LE(caster.second->accepted(), allowed + 1);
    }
    // The repeated failure is logged once (and its count at the end), not per attempt.
    EXPECT_EQ(linesWith("STORM: Connection closed by the caster\n"), 1) << r.logs.toStdString();
    EXPECT_EQ(linesWith("CHUNK: NetQueryV2: broken stream framing: chunk size not valid: zz\n"), 1)
        << r.logs.toStdString();
    EXPECT_LE(linesWith("STORM: Connection closed by the caster ("), 1);
}

TEST_F(orvHostileCasterEndToEndTest, Ntrip2FloodKeepsMemoryBounded)
{
    hostileRun& r = theRun();
    EXPECT_GE(r.flood->accepted(), 1);
    ASSERT_GT(r.peakKiB, 0);
    RecordProperty("orvPeakKiB", int(r.peakKiB));
    EXPECT_LT(r.peakKiB, 100 * 1024) << "peak resident memory of orv";
}

TEST_F(orvHostileCasterEndToEndTest, EndlessNtrip2HeaderHoldsAtMostOneConnection)
{
    hostileRun& r = theRun();
    EXPECT_GE(r.header->accepted(), 2) << "the header is cut off and the caster tried again";
    RecordProperty("headerConnections", r.header->accepted());
    RecordProperty("headerMostOpen", r.header->mostOpen());
    EXPECT_LE(r.header->mostOpen(), 1);
    EXPECT_LE(r.flood->mostOpen(), 1);
    EXPECT_EQ(linesWith("HEADER: NetQueryV2: reply header longer than 16 KiB\n"), 1) << r.logs.toStdString();
}

TEST_F(orvHostileCasterEndToEndTest, PortsOutside1To65535StartNothingAndSendNoCredentials)
{
    hostileRun& r = theRun();
    for (const char* version : {"1", "2", "N", "R", "U"})
        for (const char* mount : {"BIG", "NEG", "ABC"}) {
            const QByteArray line = QByteArray(mount) + version +
                                    ": Stream not started: the port of its URL is not a number in 1..65535";
            EXPECT_GE(linesWith(line), 1) << line.toStdString();
        }
    if (r.wrappedListening) {
        EXPECT_FALSE(r.wrapped.hasPendingConnections()) << "a listener on the wrapped port saw a client";
    }
    EXPECT_TRUE(r.logs.contains("outPort 99999 is not a port number in 1..65535: sync port not opened"));
    EXPECT_TRUE(r.logs.contains("outUPort -1 is not a port number in 1..65535: usync port not opened"));
    EXPECT_FALSE(r.logs.contains("secret"));
}

TEST_F(orvHostileCasterEndToEndTest, CasterTextCannotForgeALogLine)
{
    hostileRun& r = theRun();
    for (const QByteArray& line : r.logs.split('\n')) {
        EXPECT_FALSE(line.startsWith(forged)) << line.toStdString();
        EXPECT_LE(line.size(), 700);
    }
    EXPECT_TRUE(r.logs.contains("FORGER: Wrong caster response: HTTP/1.0 404 Not Found | " + forged))
        << r.logs.toStdString();
}

TEST_F(orvHostileCasterEndToEndTest, EachFailureIsLoggedInWords)
{
    hostileRun& r = theRun();
    EXPECT_EQ(linesWith("REFUSED: Connection refused\n"), 1) << r.logs.toStdString();
    EXPECT_EQ(linesWith("REFUSED2: NetQueryV2: Connection refused\n"), 1);
    EXPECT_EQ(linesWith("NOPE: Mount point not in the caster's table\n"), 1);
    EXPECT_FALSE(r.logs.contains("STR;MNT1")) << "the caster's table stays out of the log";
}
