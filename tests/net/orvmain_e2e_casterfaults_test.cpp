// The built program against casters that end or bend their replies, each
// beside a good stream (a recording re-timed to the clock: no faketime,
// whose timed waits would spin and spoil the CPU figure) that must keep
// every epoch: NTRIP 2 casters that close inside the chunk framing, RTSP casters
// that cut their reply inside its last line, send a line that never ends,
// or hand out a session or server port that must not be used, and casters
// whose error reply echoes the request with its credentials. One run of orv
// serves these checks; a second run takes a RINEX header skeleton whose
// lines a caster bent.
#include "common/orvrun.h"
#include "common/rawpeer.h"
#include "common/retimedcaster.h"
#include "common/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace
{
using rawpeer::sendWhile;
using rawpeer::tcpCaster;

const QString testglo = testData("rtklib/testglo.rtcm3");
const QString fakeStart = "2009-12-18 23:10:00"; // UTC, after the last epoch
const int lifetime_ms = 60000;
const int goodEpochs = 24; // one each 500 ms: the run lasts at least 12 s

// The credentials of every stream: a password with a percent-encoded byte.
const char userInfo[] = "bob:s3cr%40t@";
const QByteArray secrets[] = {"s3cr%40t", "s3cr@t", QByteArray("bob:s3cr@t").toBase64(), "Authorization"};

std::string request(int fd) { return rawpeer::readUntil(fd, "\r\n\r\n", 5000); }

// Answers the request, then ends its side of the connection.
tcpCaster::script answerAndClose(const std::string& answer)
{
    return [answer](int fd, const std::atomic<bool>& stop) {
        request(fd);
        sendWhile(fd, answer, stop);
        ::shutdown(fd, SHUT_WR);
    };
}

// Answers with what reply makes of the request, then ends its side.
tcpCaster::script echo(std::function<std::string(const std::string&)> reply)
{
    return [reply](int fd, const std::atomic<bool>& stop) {
        sendWhile(fd, reply(request(fd)), stop);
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

// Answers SETUP with setupReply; notes whether a PLAY follows.
tcpCaster::script rtspSetup(const std::string& setupReply, std::atomic<bool>* played)
{
    return [setupReply, played](int fd, const std::atomic<bool>& stop) {
        request(fd);
        if (!sendWhile(fd, setupReply, stop))
            return;
        if (rawpeer::readUntil(fd, "PLAY ", 3000).find("PLAY ") != std::string::npos)
            *played = true;
    };
}

qint64 statusKiB(qint64 pid, const char* field)
{
    for (const QByteArray& line : orvReadFile(QString("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// utime + stime in seconds; -1 when it cannot be read.
double cpuSeconds(qint64 pid)
{
    const QByteArray stat = orvReadFile(QString("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (end < 0 || fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

QString entry(int port, const QString& mount, const char* version)
{
    return "http://" + QString(userInfo) + "127.0.0.1:" + QString::number(port) + "/" + mount +
           " RTCM_3 0.00 0.00 no " + version;
}

const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n";
const std::string rtspOk = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";

struct faultRun {
    QTemporaryDir dir;
    std::unique_ptr<retimedCaster> good;
    // Name (the mount point) and caster of each cut framing, cut RTSP reply and endless line.
    std::vector<std::pair<QString, std::unique_ptr<tcpCaster>>> cut;
    std::unique_ptr<tcpCaster> rtspEndless, crSession, longSession, bigPort, echo1, echo2, echo2Body;
    std::atomic<bool> crPlayed{false}, longPlayed{false}, bigPortPlayed{false};
    std::unique_ptr<orvRun> orv;
    QString outFile;
    double cpu_s = -1, elapsed_s = 0;
    qint64 peakKiB = -1;
    QByteArray logs;
    bool started = false;
    QString skipReason;

    void run()
    {
        QFile rec(testglo);
        if (!rec.open(QIODevice::ReadOnly)) {
            skipReason = "shared data missing";
            return;
        }
        good = std::make_unique<retimedCaster>(rec.readAll(), goodEpochs, retimedCaster::ntrip1, "GOOD", 500);
        const std::pair<const char*, std::string> cuts[] = {
            {"SIZELINE", chunkedHead + "1"},             // a size line cut short
            {"LONECR", chunkedHead + "2\r\ncd\r"},       // a chunk's lone CR
            {"TRAILER", chunkedHead + "0\r\nX-Sum: 12"}, // inside a trailer line
            {"RTSPCUT", rtspOk + "Session: 1234"},       // the RTSP reply's last line
        };
        for (const auto& c : cuts)
            cut.emplace_back(c.first, std::make_unique<tcpCaster>(answerAndClose(c.second), lifetime_ms));
        rtspEndless = std::make_unique<tcpCaster>(endless(rtspOk + "X-Endless: ", 'x'), lifetime_ms);
        const std::string transport = "Transport: RTP/GNSS;unicast;client_port=5000;server_port=";
        crSession = std::make_unique<tcpCaster>(
            rtspSetup(rtspOk + "Session: 12\r34;timeout=60\r\n" + transport + "6000\r\n\r\n", &crPlayed),
            lifetime_ms);
        longSession = std::make_unique<tcpCaster>(
            rtspSetup(rtspOk + "Session: " + std::string(4000, '7') + "\r\n" + transport + "6000\r\n\r\n",
                      &longPlayed),
            lifetime_ms);
        bigPort = std::make_unique<tcpCaster>(
            rtspSetup(rtspOk + "Session: 12345678\r\n" + transport + "70000\r\n\r\n", &bigPortPlayed),
            lifetime_ms);
        // Error pages that show the request they answer.
        echo1 = std::make_unique<tcpCaster>(
            echo([](const std::string& req) { return "HTTP/1.0 400 Bad Request\r\n" + req; }), lifetime_ms);
        echo2 = std::make_unique<tcpCaster>(echo([](const std::string& req) {
                                                std::string flat = req.substr(0, req.size() - 4);
                                                for (char& c : flat)
                                                    if (c == '\r' || c == '\n')
                                                        c = ' ';
                                                return "HTTP/1.1 400 Bad Request: " + flat + "\r\n\r\n";
                                            }),
                                            lifetime_ms);
        echo2Body =
            std::make_unique<tcpCaster>(echo([](const std::string& req) {
                                            const size_t at = req.find("Authorization");
                                            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                   req.substr(at == std::string::npos ? 0 : at);
                                        }),
                                        lifetime_ms);

        QStringList mounts{entry(good->port(), "GOOD", "1")};
        for (const auto& c : cut)
            mounts << entry(c.second->port(), c.first, c.first.startsWith("RTSP") ? "R" : "2");
        mounts << entry(rtspEndless->port(), "ENDLESS", "R") << entry(crSession->port(), "CRSESSION", "R")
               << entry(longSession->port(), "LONGSESSION", "R") << entry(bigPort->port(), "BIGPORT", "R")
               << entry(echo1->port(), "ECHO1", "1") << entry(echo2->port(), "ECHO2", "2")
               << entry(echo2Body->port(), "ECHO2BODY", "2");
        orv = std::make_unique<orvRun>(dir.path());
        outFile = dir.filePath("out.txt");
        orv->writeConf({{"outFile", outFile}, {"waitTime", 2}, {"mountPoints", mounts}});
        QElapsedTimer clock;
        clock.start();
        if (!orv->start())
            return;
        started = true;
        auto complete = [&] {
            return good->served() && int(orvReadOutFile(outFile, "GOOD").epochs.size()) >= goodEpochs - 3;
        };
        // Every cut caster called again (a reconnect), and the good stream through.
        auto reconnected = [&] {
            for (const auto& c : cut)
                if (c.second->accepted() < 3)
                    return false;
            return rtspEndless->accepted() >= 2;
        };
        orvWaitFor([&] { return complete() && reconnected() && clock.elapsed() >= 12000; }, 45000);
        cpu_s = cpuSeconds(orv->pid());
        elapsed_s = double(clock.elapsed()) / 1000.0;
        peakKiB = statusKiB(orv->pid(), "VmHWM:");
        orv->ctrlC(15000);
        logs = orv->logs();
    }
};

faultRun& theRun()
{
    static faultRun run;
    static bool once = (run.run(), true);
    Q_UNUSED(once);
    return run;
}

class orvCasterFaultsEndToEndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        faultRun& r = theRun();
        if (!r.skipReason.isEmpty())
            GTEST_SKIP() << r.skipReason.toStdString();
        ASSERT_TRUE(r.started);
    }
};
} // namespace

TEST_F(orvCasterFaultsEndToEndTest, GoodStreamKeepsEveryEpoch)
{
    const orvOutFile out = orvReadOutFile(theRun().outFile, "GOOD");
    EXPECT_EQ(int(out.epochs.size()), goodEpochs) << theRun().logs.toStdString();
    EXPECT_EQ(out.badLines, 0);
    EXPECT_GT(out.lines, 10 * goodEpochs);
}

// A reply that ends with its framing or its last line unfinished is a
// failure with its log line and a reconnect, not a read that never ends.
TEST_F(orvCasterFaultsEndToEndTest, CutRepliesFailAndReconnectWithoutSpinning)
{
    faultRun& r = theRun();
    const std::pair<const char*, QByteArray> lines[] = {
        {"SIZELINE", "SIZELINE: NetQueryV2: Connection closed by the caster before the end of the reply\n"},
        {"LONECR", "LONECR: NetQueryV2: Connection closed by the caster before the end of the reply\n"},
        {"TRAILER", "TRAILER: NetQueryV2: Connection closed by the caster before the end of the reply\n"},
        {"RTSPCUT", "RTSPCUT: NetQuery, waiting for connect (reply cut off)\n"},
    };
    for (size_t i = 0; i < r.cut.size(); ++i) {
        SCOPED_TRACE(lines[i].first);
        EXPECT_GE(r.cut[i].second->accepted(), 3) << "called again";
        EXPECT_LE(r.cut[i].second->mostOpen(), 1);
        EXPECT_EQ(r.logs.count(lines[i].second), 1) << r.logs.toStdString();
    }
    // A spinning worker alone would take a core for the whole run.
    RecordProperty("orvCpuMs", int(r.cpu_s * 1000));
    RecordProperty("runMs", int(r.elapsed_s * 1000));
    ASSERT_GE(r.cpu_s, 0);
    EXPECT_LT(r.cpu_s, 2.0 * r.elapsed_s / 12.0) << "CPU seconds of orv in " << r.elapsed_s << " s";
}

TEST_F(orvCasterFaultsEndToEndTest, EndlessRtspLineStaysBounded)
{
    faultRun& r = theRun();
    EXPECT_GE(r.rtspEndless->accepted(), 2) << "the reply is cut off and the caster tried again";
    EXPECT_EQ(r.logs.count("ENDLESS: NetQuery, waiting for connect (reply longer than 16384 bytes)\n"), 1)
        << r.logs.toStdString();
    ASSERT_GT(r.peakKiB, 0);
    RecordProperty("orvPeakKiB", int(r.peakKiB));
    EXPECT_LT(r.peakKiB, 150 * 1024) << "peak resident memory of orv";
}

// The caster's session value goes into every later request: one with a CR
// or of 4000 characters is refused, as is a server port above 65535; none
// of them reaches a PLAY.
TEST_F(orvCasterFaultsEndToEndTest, UnusableSessionOrServerPortIsRefused)
{
    faultRun& r = theRun();
    EXPECT_TRUE(
        r.logs.contains("CRSESSION: NetQuery, waiting for connect (Session value not usable: 12 | 34)\n"))
        << r.logs.toStdString();
    EXPECT_TRUE(
        r.logs.contains("LONGSESSION: NetQuery, waiting for connect (Session value not usable: 7777"));
    EXPECT_TRUE(r.logs.contains(
        "BIGPORT: NetQuery, waiting for connect (server_port 70000 is not a port number in 1..65535)\n"));
    EXPECT_FALSE(r.crPlayed);
    EXPECT_FALSE(r.longPlayed);
    EXPECT_FALSE(r.bigPortPlayed);
    for (const char* mount : {"CRSESSION", "LONGSESSION", "BIGPORT"})
        EXPECT_FALSE(r.logs.contains(QByteArray(mount) + ": UDP connection established")) << mount;
}

TEST_F(orvCasterFaultsEndToEndTest, EchoedCredentialsNeverReachTheLog)
{
    faultRun& r = theRun();
    EXPECT_TRUE(
        r.logs.contains("ECHO1: Wrong caster response: HTTP/1.0 400 Bad Request | GET /ECHO1 HTTP/1.0"))
        << r.logs.toStdString();
    EXPECT_TRUE(r.logs.contains("ECHO2: NetQueryV2: server replied: 400 Bad Request: GET /ECHO2 HTTP/1.1"));
    EXPECT_TRUE(r.logs.contains("ECHO2BODY: NetQueryV2: broken stream framing: chunk size not valid: "));
    for (const QByteArray& secret : secrets)
        EXPECT_FALSE(r.logs.contains(secret)) << secret.toStdString() << "\n" << r.logs.toStdString();
    const QStringList logFiles = QDir(r.dir.path()).entryList({"orv.log_*"}, QDir::Files);
    ASSERT_FALSE(logFiles.isEmpty());
    for (const QString& name : logFiles) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(r.dir.filePath(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name.toStdString();
    }
}

// A caster's skeleton whose lines hold a CR, a TAB or run past 80 columns:
// those lines stay out of the RINEX header, with a log line; the others are
// taken.
TEST(orvSkeletonEndToEndTest, BentSkeletonLinesStayOutOfTheHeader)
{
    if (QStandardPaths::findExecutable("faketime").isEmpty())
        GTEST_SKIP() << "faketime not installed";
    QFile rec(testglo);
    ASSERT_TRUE(rec.open(QIODevice::ReadOnly)) << testglo.toStdString();
    const std::string recording = rec.readAll().toStdString();
    auto label = [](const std::string& text, const std::string& name) {
        return text + std::string(60 - text.size(), ' ') + name + "\n";
    };
    const std::string skeleton =
        label("     2.11           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
        label("SKEL", "MARKER NAME") + label("FORGED\rLINE", "COMMENT") + label("A\tTAB", "COMMENT") +
        std::string(100, 'W') + "\n" + label("KEPT LINE", "COMMENT") + label("", "END OF HEADER");
    std::atomic<int> port{0};
    // The stream, the caster's table (naming the skeleton directory) and the skeleton.
    tcpCaster caster(
        [&](int fd, const std::atomic<bool>& stop) {
            const std::string req = request(fd);
            std::string reply;
            if (req.rfind("GET /SKEL ", 0) == 0) {
                reply = "ICY 200 OK\r\n\r\n" + recording;
            } else if (req.rfind("GET /skl/skel.skl ", 0) == 0) {
                reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(skeleton.size()) + "\r\n\r\n" +
                        skeleton;
            } else if (req.rfind("GET / ", 0) == 0) {
                const std::string base = "http://127.0.0.1:" + std::to_string(port.load());
                reply =
                    "SOURCETABLE 200 OK\r\n\r\nSTR;SKEL;x;RTCM 3;;2;GPS;TESTNET;;0;0;0;0;x;none;N;N;0;\r\n"
                    "NET;TESTNET;x;N;N;" +
                    base + ";" + base + "/skl;x;none\r\nENDSOURCETABLE\r\n";
            }
            sendWhile(fd, reply, stop);
            if (reply.rfind("ICY", 0) != 0)
                ::shutdown(fd, SHUT_WR);
        },
        lifetime_ms);
    port = caster.port();
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("obs");
    orvRun orv(dir.path());
    orv.writeConf(
        {{"rnxPath", dir.filePath("obs")}, {"mountPoints", QStringList{entry(caster.port(), "SKEL", "1")}}});
    ASSERT_TRUE(orv.start({}, fakeStart));
    auto header = [&]() -> QByteArray {
        for (const QString& name : QDir(dir.filePath("obs")).entryList({"SKEL*"}, QDir::Files)) {
            const QByteArray text = orvReadFile(dir.filePath("obs/" + name));
            const int end = text.indexOf("END OF HEADER");
            if (end >= 0)
                return text.left(end);
        }
        return QByteArray();
    };
    EXPECT_TRUE(orvWaitFor([&] { return !header().isEmpty(); }, 30000)) << orv.logs().toStdString();
    const QByteArray text = header();
    orv.ctrlC(15000);
    const QByteArray logs = orv.logs();
    EXPECT_TRUE(text.contains("KEPT LINE")) << text.toStdString();
    EXPECT_TRUE(text.contains("SKEL                                                        MARKER NAME"));
    EXPECT_FALSE(text.contains("FORGED"));
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_FALSE(text.contains('\t'));
    for (const QByteArray& line : text.split('\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();
    const QByteArray note =
        "skeleton http://127.0.0.1:" + QByteArray::number(caster.port()) +
        "/skl/skel.skl: 3 header line(s) left out: control characters or longer than 80 columns";
    EXPECT_EQ(logs.count(note), 1) << logs.toStdString();
}
