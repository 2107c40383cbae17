// The configuration file through the built program: a file that is no
// configuration is left alone, keys left out read as their defaults, keys
// ORV does not know are named, a path whose variable is unset is not used,
// and ports that cannot be opened are named and end the run.
#include "common/orvrun.h"
#include "common/rawpeer.h"
#include "common/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using runResult = orvRunResult;

// Runs orv to its end (bounded), with no display and the temporary
// directory as home, unless env names another platform.
runResult runOrv(const QStringList& args, const QString& dir, const QString& platform = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"})
        env.remove(name);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    env.insert("HOME", dir);
    env.remove("ORV_TEST_UNSET");
    return orvRunToEnd(args, dir, env, 30000);
}

void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(name).constData(), 0600);
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

// Defaults go only into a new or empty file; any other file that holds no
// setting is left byte for byte (and its mode too), with exit code 3, with
// and without a window.
TEST(orvMainConfTest, AFileThatIsNoConfigurationIsLeftAlone)
{
    QTemporaryDir tmp;
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* why;
    };
    const Row rows[] = {
        {"notes", "Meeting on Monday\nbuy milk\n\nrnxPath is where RINEX goes\n", " holds no ORV setting"},
        {"recording", readTestData("rtklib/testglo.rtcm3").left(4000), " holds no ORV setting"},
        {"onlyASection", "[General]\n", " holds no ORV setting"},
        {"onlyUnknownKeys", "[General]\nrnxpath=/tmp/x\n", " holds no ORV setting"},
    };
    for (const Row& row : rows) {
        for (const bool window : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (window ? " window" : " -nw"));
            const QString conf = tmp.filePath(QString(row.name) + ".txt");
            writeFile(conf, row.bytes);
            ::chmod(QFile::encodeName(conf).constData(), 0644);
            const runResult r = window ? runOrv({"-conf", conf}, tmp.path(), "offscreen")
                                       : runOrv({"-nw", "-conf", conf}, tmp.path());
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("Configuration file " + conf.toLocal8Bit() + row.why))
                << r.err.toStdString();
            EXPECT_EQ(orvReadFile(conf), row.bytes);
            EXPECT_EQ(modeOf(conf), 0644);
            // Keys that may be misspelt are named; lines of notes are not.
            EXPECT_EQ(r.err.count("unknown setting"), QByteArray(row.name) == "onlyUnknownKeys" ? 1 : 0)
                << r.err.toStdString();
        }
    }

    // A directory named as the file.
    const QString dir = tmp.filePath("conf.d");
    ASSERT_TRUE(QDir().mkdir(dir));
    runResult r = runOrv({"-nw", "-conf", dir}, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("Configuration file " + dir.toLocal8Bit() + " is a directory: refused"))
        << r.err.toStdString();
    EXPECT_TRUE(QDir(dir).isEmpty());

    // An empty file is filled in, the empty stream list as empty text.
    const QString empty = tmp.filePath("empty.ini");
    writeFile(empty, "");
    r = runOrv({"-nw", "-conf", empty}, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QSettings(empty, QSettings::IniFormat).allKeys().size(), 58);
    const QByteArray filled = orvReadFile(empty);
    EXPECT_TRUE(filled.contains("\nmountPoints=\n")) << filled.toStdString();
    EXPECT_FALSE(filled.contains("@Invalid()"));
}

// Every key ORV does not use is named once on standard error and once in
// the log, with the known key it resembles; the run goes on.
TEST(orvMainConfTest, UnknownSettingsAreNamedOnce)
{
    QTemporaryDir tmp;
    const QByteArray body = "[General]\n"
                            "rnxpath=/tmp/x\n"
                            "rinexV3=2\n"
                            "waitTime 5\n"
                            "rnxpath=/tmp/again\n"
                            "mountPoints=\n"
                            "[Streams]\n"
                            "miscMount=ALL\n";
    const QByteArray named[] = {
        ", line 2: unknown setting \"rnxpath\" ignored (did you mean \"rnxPath\"?)\n",
        ", line 3: unknown setting \"rinexV3\" ignored (did you mean \"rnxV3\"?)\n",
        ", line 4: unknown setting \"waitTime 5\" ignored: a line without \"=\" (write \"waitTime=...\")\n",
        ", line 8: unknown setting \"miscMount\" in [Streams] ignored: settings belong in [General]\n",
    };
    for (const bool logFile : {false, true}) {
        SCOPED_TRACE(logFile ? "log file" : "log on standard error");
        const QString conf = tmp.filePath(logFile ? "withlog.ini" : "nolog.ini");
        const QString log = tmp.filePath("orv");
        writeFile(conf, body + (logFile ? "[General]\nlogFile=" + log.toLocal8Bit() + "\n" : QByteArray()));
        const runResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QByteArray logged;
        for (const QString& name : QDir(tmp.path()).entryList({"orv_*"}, QDir::Files))
            logged += orvReadFile(tmp.filePath(name));
        for (const QByteArray& text : named) {
            const QByteArray line = "Configuration file " + conf.toLocal8Bit() + text;
            EXPECT_EQ(r.err.count(line), 1) << line.toStdString() << r.err.toStdString();
            EXPECT_EQ(logged.count(line), logFile ? 1 : 0) << logged.toStdString();
        }
        EXPECT_EQ(r.err.count("unknown setting"), 4) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("line 6")); // a known key, even empty
    }
}

// A path setting whose variable is not set is named with the variable, and
// the run ends with 1 before anything is written there.
TEST(orvMainConfTest, APathWithAnUnsetVariableIsNotUsed)
{
    QTemporaryDir tmp;
    // Names no other run uses, so nothing at the root can come from elsewhere.
    const QString tag = QString("orv-unset-%1").arg(::getpid());
    struct Row {
        const char* key;
        QString value;
        QString atRoot; // what the expanded path would have made
    };
    const Row rows[] = {
        {"rnxPath", "${ORV_TEST_UNSET}/" + tag + "-rinex", "/" + tag + "-rinex"},
        {"outFile", "${ORV_TEST_UNSET}/" + tag + "-sync/out.txt", "/" + tag + "-sync"},
        {"logFile", "${HOME}/log/${ORV_TEST_UNSET}" + tag, "/" + tag},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const QString conf = tmp.filePath(QString(row.key) + ".ini");
        writeFile(conf, "[General]\n" + QByteArray(row.key) + "=" + row.value.toLocal8Bit() + "\n");
        const runResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QByteArray line = "Setting \"" + QByteArray(row.key) + "\" is " + row.value.toLocal8Bit() +
                                ", but ${ORV_TEST_UNSET} is not set: \"" + row.key + "\" not used";
        EXPECT_TRUE(r.err.contains(line)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Created directory"));
        EXPECT_FALSE(QFileInfo::exists(row.atRoot));
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("log")));
    }
    EXPECT_TRUE(QDir("/").entryList({tag + "*"}, QDir::AllEntries).isEmpty());
}

// A port that another program holds is named with its number and the
// system's reason, and ends a run without a window with 1; a port setting
// that is no number is said and the run goes on.
TEST(orvMainConfTest, PortsThatCannotBeOpenedAreNamed)
{
    QTemporaryDir tmp;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(holder.serverPort());
    struct Row {
        const char* key;
        QByteArray failure;
    };
    const Row rows[] = {
        {"outPort", "orvCaster: Cannot listen on sync port "},
        {"outUPort", "orvCaster: Cannot listen on usync port "},
        {"nmeaPort", "orvCaster: Cannot listen on port "},
        {"outEphPort", "orvApp: Cannot listen on ephemeris port "},
        {"corrPort", "orvApp: Cannot listen on correction port "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const QString conf = tmp.filePath(QString(row.key) + ".ini");
        writeFile(conf, "[General]\n" + QByteArray(row.key) + "=" + taken.toLatin1() + "\n");
        const runResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(
            r.err.contains(row.failure + taken.toLatin1() + " (" + row.key + "): Address already in use\n"))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Configuration read:")); // no stream list was read
    }

    // Text that is no port number: said, as for a number out of range.
    const QString conf = tmp.filePath("abc.ini");
    writeFile(conf, "[General]\noutUPort=abc\ncorrPort=70000\n");
    const runResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("outUPort abc is not a port number in 1..65535: usync port not opened\n"))
        << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("corrPort 70000 is not a port number in 1..65535: correction port not opened\n"));
}

// A file that names only its streams and its log runs with the defaults of
// the keys it leaves out: a caster that refuses for 20 s brings no outage
// advisory ("adviseFail" 15 minutes), where "adviseFail=0" written out does.
TEST(orvMainConfTest, KeysLeftOutReadAsTheirDefaults)
{
    QTemporaryDir tmp;
    constexpr qint64 refuseMs = 20000;
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::atomic<int> lateConnections{0}; // those after the 20 s
    rawpeer::tcpCaster caster(
        [&](int fd, const std::atomic<bool>&) {
            if (sinceStart.elapsed() >= refuseMs)
                ++lateConnections;
            rawpeer::readUntil(fd, "\r\n\r\n", 2000);
            ::shutdown(fd, SHUT_RDWR); // refused
        },
        120000);
    const QString entry = QString("//127.0.0.1:%1/REFU RTCM_3 50.00 8.00 no 1").arg(caster.port());

    // The same file with "adviseFail=0": the advisory comes at the first reconnection.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("zero")) && QDir().mkpath(tmp.filePath("left")));
    {
        orvRun run(tmp.filePath("zero"));
        run.writeConf({{"mountPoints", QStringList{entry}},
                       {"logFile", tmp.filePath("zero/orv.log")},
                       {"adviseFail", 0}});
        ASSERT_TRUE(run.start());
        EXPECT_TRUE(run.waitForLog("REFU: Failure threshold exceeded, outage since", 15000))
            << run.logs().toStdString();
        EXPECT_TRUE(run.ctrlC(10000));
    }

    orvRun run(tmp.filePath("left"));
    run.writeConf({{"mountPoints", QStringList{entry}}, {"logFile", tmp.filePath("left/orv.log")}});
    ASSERT_TRUE(run.start());
    EXPECT_TRUE(orvWaitFor([&] { return lateConnections.load() > 0; }, refuseMs + 30000));
    EXPECT_TRUE(run.ctrlC(10000));
    EXPECT_EQ(run.exitCode(), 0);
    const QByteArray log = run.logs();
    EXPECT_GE(caster.accepted(), 3) << log.toStdString();
    EXPECT_TRUE(log.contains("REFU")) << log.toStdString();
    EXPECT_FALSE(log.contains("Failure threshold exceeded")) << log.toStdString();
}
