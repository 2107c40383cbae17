// The built program as a Unix command: options, help and version, exit codes
// and the lines on standard error, configuration trust, output directories,
// the orderly end on SIGTERM and SIGHUP (replay and live run, outputs read
// back by convbin), replay progress on a terminal and the message types a
// stream gets but nothing decodes.
#include "common/bitwriter.h"
#include "common/nettestutil.h"
#include "common/obsrecordreader.h"
#include "common/orvrun.h"
#include "common/rinexreader.h"
#include "common/rtcm3encoder.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp_ephstore_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <set>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QByteArray usage = "Usage: orv -nw\n"
                         "           --conf <confFileName>\n"
                         "           --file <rawFileName>\n"
                         "           --format <RTIGS | RTCM_2 | RTCM_3>\n"
                         "           --date YYYY-MM-DD  --time HH:MM:SS\n"
                         "           --help | --version\n";
const QString testglo = testData("rtklib/testglo.rtcm3");
const QString gmsd = testData("rtklib/GMSD7_20121014.rtcm3");
const QStringList replayOfTestglo = {"-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:07:00"};

using runResult = orvRunResult;

// The environment of every run: no display, no configuration of the real user.
QProcessEnvironment baseEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"})
        env.remove(name);
    env.insert("HOME", home);
    return env;
}

runResult runOrv(const QStringList& args, const QString& dir, QProcessEnvironment env = {},
                 int waitMs = 30000)
{
    return orvRunToEnd(args, dir, env.isEmpty() ? baseEnv(dir) : env, waitMs);
}

void writeConf(const QString& name, const std::map<QString, QVariant>& values)
{
    orvWriteConf(name, values);
    ::chmod(QFile::encodeName(name).constData(), 0600);
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QByteArray readAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// convbin reads a RINEX observation file back and writes it again; the
// epochs it kept.
int epochsConvbinReads(const QString& rinexFile, const QString& workDir)
{
    if (!ephstore::runTool("convbin", {rinexFile, "-r", "rinex", "-v", "3.04", "-o", "back.obs"}, workDir))
        return -1;
    const t_rnxFile back = readRinexObs(workDir + "/back.obs");
    return back.error.isEmpty() ? int(back.epochs.size()) : -1;
}

} // namespace

// Help, version and wrong command lines end at once with their exit codes,
// and paths that contain option names are plain paths.
TEST(orvMainTest, OptionsThroughTheProgram)
{
    QTemporaryDir tmp;
    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        QByteArray out; // exact, or null for any
        const char* errStart;
    };
    const Row rows[] = {
        {"help", {"--help"}, 0, usage, ""},
        {"shortHelp", {"-h"}, 0, usage, ""},
        {"version", {"--version"}, 0, "ORV 2.0\n", ""},
        {"unknownOption",
         {"-nw", "-fromat", "RTCM_3"},
         2,
         "",
         "orv: unknown option -fromat\nUsage: orv -nw\n"},
        {"twoFileNames", {"-nw", "a.ini", "b.ini"}, 2, "", "orv: unexpected argument a.ini"},
        {"missingValue", {"-nw", "-conf"}, 2, "", "orv: option -conf needs a value\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const runResult r = runOrv(row.args, tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_EQ(r.out, row.out);
        EXPECT_TRUE(r.err.startsWith(row.errStart)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath(".config"))); // nothing was opened
    }

    // "-nw my.ini": a lone file name is the configuration without a window too.
    runResult lone = runOrv({"-nw", "my.ini"}, tmp.path());
    ASSERT_TRUE(lone.finished);
    EXPECT_EQ(lone.exitCode, 0) << lone.err.toStdString();
    EXPECT_EQ(modeOf(tmp.filePath("my.ini")), 0600);

    // "-conf conf-files/x-file.ini -nw": the path is the value, whatever it contains.
    const runResult r = runOrv({"-conf", "conf-files/x-file-format.ini", "-nw"}, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString made = tmp.filePath("conf-files/x-file-format.ini");
    EXPECT_EQ(modeOf(made), 0600);
    EXPECT_TRUE(
        r.err.contains(("Configuration file conf-files/x-file-format.ini does not exist: created with "
                        "the defaults\n")))
        << r.err.toStdString();
}

// A window without a display: a clear line and exit code 2, not an abort.
TEST(orvMainTest, NoDisplaySaysToUseNw)
{
    QTemporaryDir tmp;
    const QString conf = tmp.filePath("x.ini");
    writeConf(conf, {{"logFile", ""}});
    QProcessEnvironment unreachable = baseEnv(tmp.path());
    unreachable.insert("DISPLAY", ":9731"); // no server there
    unreachable.insert("XAUTHORITY", tmp.filePath("none"));
    for (const QProcessEnvironment& env : {baseEnv(tmp.path()), unreachable}) {
        SCOPED_TRACE(env.value("DISPLAY").toStdString());
        const runResult r = runOrv({"-conf", conf}, tmp.path(), env);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("No display found: ORV needs one for its window; use -nw to run without a "
                                   "window\n"))
            << r.err.toStdString();
    }
}

// Runs that cannot do what they were asked end with a line on standard error
// and a non-zero code; without a log file every log line is there too.
TEST(orvMainTest, FailuresAreReported)
{
    QTemporaryDir tmp;
    QFile plain(tmp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Row {
        const char* name;
        std::map<QString, QVariant> conf;
        int exitCode;
        std::vector<QByteArray> errLines;
    };
    const Row rows[] = {
        {"everyStreamRejected",
         {{"mountPoints", QStringList{"//127.0.0.1:9/AAA rtcm3 0 0 no N", "//127.0.0.1:9/BBB"}}},
         1,
         {"AAA: Unknown data format rtcm3", "Stream entry without format ignored: //127.0.0.1:9/BBB",
          "No stream could start: every entry of \"mountPoints\" in "}},
        {"noStreamAtAll", {}, 0, {"========== Start ORV v2.0 =========", "Configuration read: "}},
        {"missingDirectoriesAreMade",
         {{"rnxPath", tmp.filePath("made/rinex")}, {"outFile", tmp.filePath("made/sync/out.txt")}},
         0,
         {"Created directory " + tmp.filePath("made/rinex").toLocal8Bit() + " for \"rnxPath\"",
          "Created directory " + tmp.filePath("made/sync").toLocal8Bit() + " for \"outFile\""}},
        {"directoryCannotBeMade",
         {{"ephPath", tmp.filePath("plain/nav")}},
         1,
         {"Cannot create directory " + tmp.filePath("plain/nav").toLocal8Bit() + " for \"ephPath\""}},
        {"tilde",
         {{"rnxPath", "~/rinex"}},
         1,
         {"Setting \"rnxPath\" is ~/rinex: ORV does not expand \"~\", write ${HOME} instead"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString conf = tmp.filePath(QString(row.name) + ".ini");
        std::map<QString, QVariant> values = row.conf;
        values["logFile"] = "";
        writeConf(conf, values);
        const runResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
        for (const QByteArray& line : row.errLines)
            EXPECT_TRUE(r.err.contains(line)) << line.toStdString() << "\n" << r.err.toStdString();
    }
    EXPECT_TRUE(QFileInfo(tmp.filePath("made/rinex")).isDir());
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("~")));

    // A replay into a directory that cannot be made, and one into a new one.
    const QString conf = tmp.filePath("replay.ini");
    writeConf(conf, {{"rnxPath", tmp.filePath("plain/obs")}, {"logFile", ""}});
    runResult r = runOrv(QStringList{"-nw", "-conf", conf, "-file", testglo} + replayOfTestglo, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Cannot create directory")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("no more data"));
    writeConf(conf, {{"rnxPath", tmp.filePath("new/obs")}});
    r = runOrv(QStringList{"-nw", "-conf", conf, "-file", testglo} + replayOfTestglo, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("new/obs/test3520.09O")));
    EXPECT_TRUE(r.err.contains(" test: Get data in RTCM 3.x format\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Replay done")); // not a terminal: no progress
}

// Configuration files that others could have written are refused; one that
// others may read is made private and said so once.
TEST(orvMainTest, ConfigurationTrust)
{
    QTemporaryDir tmp;
    struct Row {
        const char* name;
        int mode;
        bool otherOwner;
        int exitCode;
        const char* errText; // "" for no line about the file
        int modeAfter;
    };
    const Row rows[] = {
        {"groupWritable", 0664, false, 3, " is writable by group or others: refused", 0664},
        {"othersWritable", 0606, false, 3, " is writable by group or others: refused", 0606},
        {"otherOwner", 0600, true, 3, " belongs to another user (uid ", 0600},
        {"readableIsTightened", 0644, false, 0, " had mode 0644: now 0600, as it holds caster passwords",
         0600},
        {"private", 0600, false, 0, "", 0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString conf = tmp.filePath(QString(row.name) + ".ini");
        writeConf(conf, {{"logFile", tmp.filePath("orv.log")}});
        if (row.otherOwner) {
            // As root the file is given away; otherwise a system file serves.
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(conf).constData(), 65534, 65534), 0);
            } else {
                conf = "/etc/passwd";
            }
        }
        if (conf != "/etc/passwd") {
            ASSERT_EQ(::chmod(QFile::encodeName(conf).constData(), mode_t(row.mode)), 0);
        }
        const runResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
        if (*row.errText) {
            EXPECT_EQ(r.err.count("Configuration file " + conf.toLocal8Bit() + row.errText), 1)
                << r.err.toStdString();
        } else {
            EXPECT_FALSE(r.err.contains("Configuration file")) << r.err.toStdString();
        }
        if (conf != "/etc/passwd") {
            EXPECT_EQ(modeOf(conf), row.modeAfter);
        }
    }

    // The default file follows XDG_CONFIG_HOME.
    QProcessEnvironment env = baseEnv(tmp.path());
    env.insert("XDG_CONFIG_HOME", tmp.filePath("xdg"));
    const runResult r = runOrv({"-nw"}, tmp.path(), env);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(modeOf(tmp.filePath("xdg/KVD/ORV.ini")), 0600);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(".config")));
}

namespace
{

// A replay read from a named pipe that the test fills: the run can be
// stopped in the middle, where a file would be read to its end at once.
class pipeReplay
{
  public:
    explicit pipeReplay(const QString& dir) : fifo(dir + "/test.rtcm3")
    {
        ::signal(SIGPIPE, SIG_IGN);
        ok = ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0;
    }
    ~pipeReplay()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Opens the writing end once orv has the reading end open (bounded).
    bool connect()
    {
        waitFor(
            [&] {
                fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                return fd >= 0;
            },
            10000);
        if (fd < 0)
            return false;
        return ::fcntl(fd, F_SETFL, 0) == 0; // blocking writes from now on
    }
    bool write(const QByteArray& bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    void close()
    {
        ::close(fd);
        fd = -1;
    }
    QString fifo;
    bool ok = false;

  private:
    int fd = -1;
};

// The whole epochs of a cut recording as convbin sees them.
int convbinEpochs(const QString& rtcmFile, const QString& workDir)
{
    if (!ephstore::runTool(
            "convbin", {rtcmFile, "-r", "rtcm3", "-tr", "2009/12/18", "23:20", "-v", "2.11", "-o", "ref.obs"},
            workDir))
        return -1;
    const t_rnxFile ref = readRinexObs(workDir + "/ref.obs");
    return ref.error.isEmpty() ? int(ref.epochs.size()) : -1;
}

int lineCount(const QByteArray& text, const QByteArray& line) { return text.count(line); }

} // namespace

// A pipe that no writer has opened yet: the replay waits for it where a
// signal is seen, so SIGTERM ends it with exit code 0.
TEST(orvMainTest, ReplayOfAPipeWithoutWriterEndsOnSIGTERM)
{
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir("obs");
    const QString conf = tmp.filePath("orv.ini");
    writeConf(conf, {{"rnxPath", tmp.filePath("obs")}, {"logFile", tmp.filePath("orv.log")}});
    pipeReplay pipe(tmp.path());
    ASSERT_TRUE(pipe.ok);
    QProcess p;
    p.setProcessEnvironment(baseEnv(tmp.path()));
    p.start(ORV_BINARY, QStringList{"-nw", "-conf", conf, "-file", pipe.fifo} + replayOfTestglo);
    ASSERT_TRUE(p.waitForStarted(60000));
    // The reading end is open (one of orv's descriptors names the pipe).
    const QString fdDir = QString("/proc/%1/fd").arg(p.processId());
    const QString fifo = QFileInfo(pipe.fifo).canonicalFilePath();
    EXPECT_TRUE(waitFor(
        [&] {
            for (const QFileInfo& fd : QDir(fdDir).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget() == fifo)
                    return true;
            return false;
        },
        10000));
    ::kill(pid_t(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(15000);
    if (!ended)
        p.kill();
    ASSERT_TRUE(ended) << "SIGTERM did not end the replay";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput().count("Program Interrupted by SIGTERM\n"), 1);
}

// SIGTERM and SIGHUP in the middle of a replay end it as Ctrl-C does: exit
// code 0, the RINEX 3 file closed with its end record and holding every
// epoch received (convbin reads it back), every epoch in the output file.
TEST(orvMainTest, SignalsEndAReplayInOrder)
{
    ASSERT_TRUE(ephstore::haveTool("convbin")) << "convbin (RTKLIB) is needed";
    const QByteArray recording = readAll(testglo);
    ASSERT_FALSE(recording.isEmpty()) << testglo.toStdString();
    // Cut where an epoch begins (its GPS 1004 frame) past the middle: the
    // part holds whole epochs only.
    int cutAt = recording.indexOf(char(0xD3), recording.size() / 2);
    const auto u = [&](int k) { return int(static_cast<unsigned char>(recording[k])); };
    while (cutAt > 0 && cutAt + 6 < recording.size() && ((u(cutAt + 3) << 4) | (u(cutAt + 4) >> 4)) != 1004)
        cutAt += (((u(cutAt + 1) & 3) << 8) | u(cutAt + 2)) + 6;
    ASSERT_LT(cutAt + 6, recording.size());
    const QByteArray part = recording.left(cutAt);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        QTemporaryDir tmp;
        QDir(tmp.path()).mkdir("obs");
        QDir(tmp.path()).mkdir("ref");
        QFile cut(tmp.filePath("ref/part.rtcm3"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(part);
        cut.close();
        const int refEpochs = convbinEpochs(cut.fileName(), tmp.filePath("ref"));
        ASSERT_GT(refEpochs, 10);

        const QString conf = tmp.filePath("orv.ini");
        writeConf(conf, {{"rnxPath", tmp.filePath("obs")},
                         {"rnxV3", 2},
                         {"outFile", tmp.filePath("out.txt")},
                         {"waitTime", 5},
                         {"logFile", tmp.filePath("orv.log")}});
        pipeReplay pipe(tmp.path());
        ASSERT_TRUE(pipe.ok);
        QProcess p;
        p.setProcessEnvironment(baseEnv(tmp.path()));
        p.start(ORV_BINARY, QStringList{"-nw", "-conf", conf, "-file", pipe.fifo} + replayOfTestglo);
        ASSERT_TRUE(p.waitForStarted(60000));
        ASSERT_TRUE(pipe.connect());
        ASSERT_TRUE(pipe.write(part));
        // Every epoch but the last few is in the output file: the rest wait for "waitTime".
        const QString outFile = tmp.filePath("out.txt");
        ASSERT_TRUE(
            waitFor([&] { return lineCount(readAll(outFile), "BEGEPOCH\n") >= refEpochs - 6; }, 20000))
            << lineCount(readAll(outFile), "BEGEPOCH\n");
        EXPECT_LT(lineCount(readAll(outFile), "BEGEPOCH\n"), refEpochs);
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        const char* said = sig == SIGTERM  ? "Program Interrupted by SIGTERM\n"
                           : sig == SIGHUP ? "Program Interrupted by SIGHUP\n"
                                           : "Program Interrupted by Ctrl-C\n";
        EXPECT_EQ(out.count(said), 1) << out.toStdString();
        EXPECT_FALSE(out.contains("no more data"));

        EXPECT_EQ(lineCount(readAll(outFile), "BEGEPOCH\n"), refEpochs);
        const QString rinex = tmp.filePath("obs/test3520.09O");
        const t_rnxFile ours = readRinexObs(rinex);
        EXPECT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
        EXPECT_EQ(int(ours.epochs.size()), refEpochs);
        EXPECT_EQ(ours.eventFlags, std::vector<int>{4}); // the end record
        EXPECT_EQ(epochsConvbinReads(rinex, tmp.filePath("ref")), refEpochs);
    }
}

namespace
{

// A plain TCP source on 127.0.0.1 that greets, sends GPS 1004 epochs stamped
// with the current GPS time, one a second, then stays connected and silent.
class liveSource : public QThread
{
  public:
    explicit liveSource(int epochs) : epochs(epochs) {}
    quint16 port = 0;
    std::set<long> sent; // GPS seconds of week sent
    std::atomic<bool> ready{false}, done{false}, stop{false};

  protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return;
        port = server.serverPort();
        ready = true;
        if (!server.waitForNewConnection(15000))
            return;
        QTcpSocket* client = server.nextPendingConnection();
        client->write("test source\r\n"); // a plain TCP source greets first
        for (int i = 0; i < epochs && !stop; ++i) {
            int week = 0;
            double sow = 0.0;
            currentGPSWeeks(week, sow);
            const long second = long(sow);
            rtcm3enc::ObsMessage m;
            m.type = 1004;
            m.staID = 7;
            m.epochTime = uint32_t(second * 1000);
            for (int sat : {3, 8, 14, 22}) {
                rtcm3enc::ObsSat s;
                s.id = sat;
                s.l1Range = 1000000u + uint32_t(sat) * 1000u + uint32_t(i);
                s.l1PhaseDiff = 100;
                s.ambiguity = 70;
                s.l1Cnr = 180;
                s.l2RangeDiff = 20;
                s.l2PhaseDiff = 150;
                s.l2Cnr = 160;
                m.sats.push_back(s);
            }
            const std::string frame = frameRtcm3(rtcm3enc::encodeObs(m));
            client->write(frame.data(), qint64(frame.size()));
            client->waitForBytesWritten(1000);
            sent.insert(second);
            // On to the next whole second.
            while (!stop && (currentGPSWeeks(week, sow), long(sow)) == second)
                QThread::msleep(20);
        }
        done = true;
        while (!stop && client->state() == QAbstractSocket::ConnectedState)
            client->waitForReadyRead(100);
        delete client;
    }

  private:
    int epochs;
};

} // namespace

// SIGTERM and SIGHUP during a live run: every epoch received reaches the
// output file and the RINEX file, which is closed with its end record.
TEST(orvMainTest, SignalsEndALiveRunInOrder)
{
    ASSERT_TRUE(ephstore::haveTool("convbin")) << "convbin (RTKLIB) is needed";
    // Without a window, and with one that started retrieval by itself.
    for (auto [sig, window] : {std::pair{SIGTERM, false}, std::pair{SIGHUP, false}, std::pair{SIGTERM, true},
                               std::pair{SIGHUP, true}}) {
        SCOPED_TRACE(sig);
        SCOPED_TRACE(window ? "window" : "no window");
        QTemporaryDir tmp;
        liveSource source(4);
        source.start();
        ASSERT_TRUE(waitFor([&] { return source.ready.load(); }, 5000));
        const QString conf = tmp.filePath("orv.ini");
        const quint16 usyncPort = orvFreeTcpPort();
        // One file even when the run straddles a minute: for a missing key the
        // window shows its first file length, "1 min", and stores it at Start.
        writeConf(conf, {{"rnxPath", tmp.filePath("obs")},
                         {"rnxIntr", "1 day"},
                         {"rnxV3", 2},
                         {"outFile", tmp.filePath("out.txt")},
                         {"outUPort", usyncPort},
                         {"waitTime", 10},
                         {"logFile", tmp.filePath("orv.log")},
                         {"mountPoints",
                          QStringList{QString("//127.0.0.1:%1/LIVE RTCM_3 0 0 no N").arg(source.port)}},
                         {"autoStart", 2}});
        // The window does not create missing output directories at Start.
        if (window)
            QDir(tmp.path()).mkdir("obs");
        QProcess p;
        QProcessEnvironment env = baseEnv(tmp.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(ORV_BINARY, window ? QStringList{"-conf", conf} : QStringList{"-nw", "-conf", conf});
        ASSERT_TRUE(p.waitForStarted(60000));
        // The unsynchronized port shows every observation as orv takes it.
        QTcpSocket usync;
        ASSERT_TRUE(waitFor(
            [&] {
                usync.abort();
                usync.connectToHost(QHostAddress::LocalHost, usyncPort);
                return usync.waitForConnected(200);
            },
            15000));
        ASSERT_TRUE(waitFor([&] { return source.done.load(); }, 20000));
        // The last epoch has reached orv: its four observations are on the port.
        const double lastSecond = double(*source.sent.rbegin());
        QByteArray records;
        int lastSeen = 0;
        EXPECT_TRUE(waitFor(
            [&] {
                usync.waitForReadyRead(20);
                records += usync.readAll();
                bool ok = true;
                for (const obsRecordImage& r : takeUsyncRecords(records, ok))
                    lastSeen += r.sow == lastSecond;
                return lastSeen == 4;
            },
            10000));
        // "waitTime" has not passed for any epoch: nothing was written yet.
        EXPECT_EQ(lineCount(readAll(tmp.filePath("out.txt")), "BEGEPOCH\n"), 0);
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(15000));
        source.stop = true;
        source.wait(5000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);

        const int sent = int(source.sent.size());
        EXPECT_EQ(lineCount(readAll(tmp.filePath("out.txt")), "BEGEPOCH\n"), sent)
            << readAll(tmp.filePath("orv.log_" + currentDateAndTimeGPS().toString("yyMMdd"))).toStdString()
            << readAll(tmp.filePath("out.txt")).toStdString();
        const QStringList names = QDir(tmp.filePath("obs")).entryList(QDir::Files);
        ASSERT_EQ(names.size(), 1) << names.join(' ').toStdString();
        const QString rinex = tmp.filePath("obs/" + names[0]);
        const t_rnxFile ours = readRinexObs(rinex);
        EXPECT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
        EXPECT_EQ(int(ours.epochs.size()), sent);
        EXPECT_EQ(ours.eventFlags, std::vector<int>{4});
        EXPECT_EQ(epochsConvbinReads(rinex, tmp.path()), sent);
    }
}

// A replay whose standard error is a terminal shows its progress and a
// summary line.
TEST(orvMainTest, ReplayProgressOnATerminal)
{
    const QByteArray recording = readAll(testglo);
    ASSERT_FALSE(recording.isEmpty());
    QTemporaryDir tmp;
    const QString conf = tmp.filePath("orv.ini");
    writeConf(conf, {{"rnxPath", tmp.filePath("obs")}, {"logFile", tmp.filePath("orv.log")}});
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pipeReplay pipe(tmp.path());
    ASSERT_TRUE(pipe.ok);
    QProcess p;
    p.setProcessEnvironment(baseEnv(tmp.path()));
    p.setChildProcessModifier([slave]() { ::dup2(slave, STDERR_FILENO); });
    p.start(ORV_BINARY, QStringList{"-nw", "-conf", conf, "-file", pipe.fifo} + replayOfTestglo);
    ASSERT_TRUE(p.waitForStarted(60000));
    ::close(slave);
    ASSERT_TRUE(pipe.connect());
    QByteArray screen;
    auto readScreen = [&]() {
        char buf[4096];
        for (;;) {
            ::fcntl(master, F_SETFL, O_NONBLOCK);
            const ssize_t n = ::read(master, buf, sizeof(buf));
            if (n <= 0)
                break;
            screen.append(buf, int(n));
        }
    };
    ASSERT_TRUE(pipe.write(recording.left(recording.size() / 2)));
    EXPECT_TRUE(waitFor(
        [&] {
            readScreen();
            // A tick before the first epoch shows no GPS time yet.
            return QRegularExpression("Replay, GPS 2009-12-18 23:0\\d:\\d\\d, \\d+ epochs/s")
                .match(screen)
                .hasMatch();
        },
        10000))
        << screen.toStdString();
    ASSERT_TRUE(pipe.write(recording.mid(recording.size() / 2)));
    pipe.close();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    readScreen();
    ::close(master);
    EXPECT_TRUE(screen.contains("Replay done: 186 epochs, ")) << screen.toStdString();
    EXPECT_TRUE(screen.contains(" observations, 1 files written")) << screen.toStdString();
}

// A stream of messages no decoder reads says so, once, scan or no scan: the
// MSM recording of GMSD.
TEST(orvMainTest, UndecodedMessageTypesAreNamedOnce)
{
    const QByteArray bytes = readAll(gmsd);
    ASSERT_FALSE(bytes.isEmpty()) << gmsd.toStdString();
    // The message numbers of the recording's frames (CRC not checked).
    std::set<int> types;
    for (int i = 0; i + 6 <= bytes.size();) {
        const auto u = [&](int k) { return int(static_cast<unsigned char>(bytes[k])); };
        const int length = ((u(i + 1) & 3) << 8) | u(i + 2);
        if (u(i) == 0xD3 && length >= 2 && i + length + 6 <= bytes.size()) {
            types.insert((u(i + 3) << 4) | (u(i + 4) >> 4));
            i += length + 6;
        } else {
            ++i;
        }
    }
    const std::set<int> decoded = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                   1009, 1010, 1011, 1012, 1019, 1020, 1033};
    QByteArray expected = "GMSD: Message types that ORV does not decode:";
    for (int t : types)
        if (!decoded.count(t))
            expected += " " + QByteArray::number(t);
    EXPECT_EQ(expected, "GMSD: Message types that ORV does not decode: 1077 1087 1117 1127");

    for (int scan : {0, 2}) {
        SCOPED_TRACE(scan);
        QTemporaryDir tmp;
        const QString conf = tmp.filePath("orv.ini");
        writeConf(conf, {{"rnxPath", tmp.path()},
                         {"logFile", tmp.filePath("orv.log")},
                         {"scanRTCM", scan},
                         {"miscMount", "ALL"}});
        const runResult r = runOrv({"-nw", "-conf", conf, "-file", gmsd, "-format", "RTCM_3", "-date",
                                    "2012-10-14", "-time", "00:00:00"},
                                   tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        const QByteArray log = readAll(tmp.filePath("orv.log_121014"));
        EXPECT_EQ(log.count(expected + "\n"), 1) << log.toStdString();
        EXPECT_EQ(log.count("does not decode"), 1);
        EXPECT_EQ(log.contains("Received message type 1077 "), scan == 2);
    }
}
