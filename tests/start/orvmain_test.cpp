/*
 * Checks the program's start in two ways: in-process calls of the command line scan, the usage
 * text and the toolkit message redirection, and runs of the built binary as a child process. The
 * process tests work in a fresh temporary directory, and most go through runOrv, which makes that
 * directory the home as well, so what a run leaves behind can be inspected there. They then judge
 * the exit code, the file modes, the log or the two output streams. The usage text is pinned once
 * as a literal and then serves as the expected output of refused replays.
 */
#include "start/orvmain.h"

#include "common/orvrun.h"
#include "core/gpstime.h"
#include "core/orvapp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace
{

// One command line with the scan result it must give. A row with an error text is compared by that
// text alone; its other expected values count only when error is empty.
struct ScanRow {
    const char* name;
    std::vector<const char*> args; // without the program name
    const char* conf;
    const char* raw;
    const char* format;
    const char* date;
    const char* time;
    // Expected GUIenabled. It is false after -nw, and also for a replay, where -file turns the
    // window off without -nw being given.
    bool window;
    const char* error; // start of the error text; "" for none
};

// A bare name is accepted only when it is the single one and no -conf is given. With a.ini and
// b.ini the error names the first, while beside -conf a.ini it names the extra b.ini. In
// valueIsTakenWhole, -conf consumes -time as its value, so the time stays empty and the following
// -nw is still read as an option.
const ScanRow scanRows[] = {
    {"none", {}, "", "", "", "", "", true, ""},
    {"loneArgument", {"my.ini"}, "my.ini", "", "", "", "", true, ""},
    {"loneNw", {"-nw"}, "", "", "", "", "", false, ""},
    {"loneDashConfNeedsItsValue", {"-conf"}, "", "", "", "", "", true, "option -conf needs a value"},
    {"loneDashIsNoFileName", {"-x.ini"}, "", "", "", "", "", true, "unknown option -x.ini"},
    // A lone file name is the configuration in both modes, wherever it stands.
    {"nwThenName", {"-nw", "my.ini"}, "my.ini", "", "", "", "", false, ""},
    {"nameThenNw", {"my.ini", "--nw"}, "my.ini", "", "", "", "", false, ""},
    {"twoNames", {"a.ini", "b.ini"}, "", "", "", "", "", true, "unexpected argument a.ini"},
    {"nameBesideConf",
     {"-conf", "a.ini", "b.ini"},
     "a.ini",
     "",
     "",
     "",
     "",
     true,
     "unexpected argument b.ini"},
    {"conf", {"-conf", "a.ini"}, "a.ini", "", "", "", "", true, ""},
    {"doubleDashConf", {"--conf", "a.ini"}, "a.ini", "", "", "", "", true, ""},
    {"doubleDashNw", {"--nw", "--conf", "a.ini"}, "a.ini", "", "", "", "", false, ""},
    {"noSubstringMatch", {"x-confy", "a.ini"}, "", "", "", "", "", true, "unexpected argument x-confy"},
    {"pathsNamingOptions",
     {"-conf", "conf-files/x.ini", "-nw"},
     "conf-files/x.ini",
     "",
     "",
     "",
     "",
     false,
     ""},
    {"replay",
     {"-file", "rec.rtcm3", "-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:07:00"},
     "",
     "rec.rtcm3",
     "RTCM_3",
     "2009-12-18",
     "23:07:00",
     false,
     ""},
    {"replayFileNamingOptions",
     {"--file", "site-file-format-date.rtcm3", "--format", "RTCM_3", "--date", "2012-10-14", "--time",
      "00:00:00", "--conf", "my-conf-time.ini"},
     "my-conf-time.ini",
     "site-file-format-date.rtcm3",
     "RTCM_3",
     "2012-10-14",
     "00:00:00",
     false,
     ""},
    {"fileLastNeedsItsValue",
     {"-conf", "a.ini", "-file"},
     "a.ini",
     "",
     "",
     "",
     "",
     true,
     "option -file needs a value"},
    // The value is the next argument, whatever it says.
    {"valueIsTakenWhole", {"-conf", "-time", "-nw"}, "-time", "", "", "", "", false, ""},
    {"laterWins", {"-conf", "a", "-conf", "b"}, "b", "", "", "", "", true, ""},
    {"unknownOption", {"-nw", "-fromat", "RTCM_3"}, "", "", "", "", "", false, "unknown option -fromat"},
};

} // namespace

TEST(orvMainTest, CommandLineScan)
{
    for (const ScanRow& r : scanRows) {
        SCOPED_TRACE(r.name);
        // The scan expects the layout main receives, so the program name fills index 0 and the
        // row's arguments start at index 1.
        std::vector<const char*> argv{"orv"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const t_cmdLine cmd = scanCommandLine(int(argv.size()), argv.data());
        // Only the start of the message is compared, so explanatory text after it may change
        // without breaking the row.
        if (*r.error) {
            EXPECT_TRUE(cmd.error.startsWith(QString(r.error))) << cmd.error.toStdString();
            continue;
        }
        EXPECT_TRUE(cmd.error.isEmpty()) << cmd.error.toStdString();
        EXPECT_EQ(cmd.confFileName, QString(r.conf));
        EXPECT_EQ(cmd.rawFileName, QString(r.raw));
        EXPECT_EQ(cmd.format, QString(r.format));
        EXPECT_EQ(cmd.dateStr, QString(r.date));
        EXPECT_EQ(cmd.timeStr, QString(r.time));
        EXPECT_EQ(cmd.GUIenabled, r.window);
        EXPECT_FALSE(cmd.help);
        EXPECT_FALSE(cmd.version);
    }
    for (const char* help : {"-h", "--help", "-help"}) {
        const char* argv[] = {"orv", help};
        EXPECT_TRUE(scanCommandLine(2, argv).help) << help;
    }
    const char* argv[] = {"orv", "--version"};
    EXPECT_TRUE(scanCommandLine(2, argv).version);
}

TEST(orvMainTest, UsageText)
{
    // Compared byte for byte, line breaks and indentation included, so any new option in the usage
    // text has to be entered here too.
    EXPECT_EQ(usageText(), QByteArray("Usage: orv -nw\n"
                                      "           --conf <confFileName>\n"
                                      "           --file <rawFileName>\n"
                                      "           --format <RTIGS | RTCM_2 | RTCM_3>\n"
                                      "           --date YYYY-MM-DD  --time HH:MM:SS\n"
                                      "           --help | --version\n"));
}

// The built program, run as a process with bounded waits.
namespace
{

using RunResult = orvRunResult;

// Runs the binary to its end, or until waitMs has passed; callers assert finished before they
// trust the exit code or the output. XDG_CONFIG_HOME is removed because Qt prefers it to HOME when
// it looks for the configuration directory, which would lead the run out of workDir.
RunResult runOrv(const QStringList& args, const QString& workDir, int waitMs = 20000)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM"); // -nw must choose offscreen itself
    env.remove("XDG_CONFIG_HOME");
    env.insert("HOME", workDir); // keeps the default file away from the real one
    return orvRunToEnd(args, workDir, env, waitMs);
}

// Permission bits of a file or directory, without the file type. A path that cannot be read gives
// -1, which equals no mode, so a missing file fails the comparison.
int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Writes body as keys of the General section, which QSettings reads as keys without a group. The
// file is closed on return, so a process started afterwards sees all of it. A failed ASSERT here
// leaves only this helper, and the calling test goes on.
void writeIni(const QString& name, const QString& body)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\n" + body.toUtf8());
}

} // namespace

TEST(orvMainTest, NoWindowFreshConfiguration)
{
    QTemporaryDir tmp;
    // The conf directory does not exist yet, so the program has to create it along with the file;
    // both modes are checked below.
    const QString conf = tmp.filePath("conf/x.ini");
    const QDate before = currentDateAndTimeGPS().date();
    RunResult r = runOrv({"-nw", "-conf", conf}, tmp.path());
    const QDate after = currentDateAndTimeGPS().date();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(modeOf(conf), 0600);
    EXPECT_EQ(modeOf(tmp.filePath("conf")), 0700);
    QSettings ini(conf, QSettings::IniFormat);
    // A fresh run writes out its full set of settings. A setting added to or dropped from that set
    // changes this number.
    EXPECT_EQ(ini.allKeys().size(), 58);

    // Now with a log file: named after the GPS date of the run.
    QSettings(conf, QSettings::IniFormat).setValue("logFile", tmp.filePath("orv"));
    // The temporary QSettings above writes its change when it is destroyed at the end of its
    // statement, so this run already finds the logFile key.
    r = runOrv({"-nw", "-conf", conf}, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(modeOf(conf), 0600);
    // The configured name is only a stem: the value ending in orv yields a file orv_yyMMdd.
    const QStringList logs = QDir(tmp.path()).entryList({"orv_*"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0] == "orv_" + before.toString("yyMMdd") ||
                logs[0] == "orv_" + after.toString("yyMMdd"));
    QFile log(tmp.filePath(logs[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The start line comes first; the hub's own lines follow it.
    const QByteArray line = log.readLine();
    EXPECT_TRUE(line.endsWith(" ========== Start ORV v2.0 =========\n")) << line.constData();
    EXPECT_EQ(line.indexOf(' '), 8); // "yy-MM-dd hh:mm:ss "
}

// "-nw" alone: the default file under the home directory.
TEST(orvMainTest, DefaultConfigurationUnderHome)
{
    QTemporaryDir tmp;
    RunResult r = runOrv({"-nw"}, tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    const QString conf = tmp.filePath(".config/KVD/ORV.ini");
    EXPECT_EQ(modeOf(conf), 0600);
    EXPECT_EQ(modeOf(tmp.filePath(".config/KVD")), 0700);
    // The home starts out empty, so .config is created by the run as well and must be as private
    // as the directory below it.
    EXPECT_EQ(modeOf(tmp.filePath(".config")), 0700);
}

TEST(orvMainTest, ReplayClockStampsTheLog)
{
    QTemporaryDir tmp;
    const QString conf = tmp.filePath("x.ini");
    writeIni(conf, "logFile=" + tmp.filePath("orv") + "\nrnxPath=" + tmp.path() + "\n");
    QFile recording(tmp.filePath("rec.rtcm3")); // empty: a replay file must exist
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.close();
    RunResult r = runOrv({"-nw", "-conf", conf, "-file", tmp.filePath("rec.rtcm3"), "-format", "RTCM_3",
                          "-date", "2009-06-15", "-time", "12:00:00"},
                         tmp.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    // The name follows the replay date, not today's: 2009-06-15 gives the suffix 090615.
    QFile log(tmp.filePath("orv_090615"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The whole line can be compared, time included, because the replay clock starts at the given
    // -time and the empty recording has no epoch that could move it.
    EXPECT_EQ(log.readLine(), "09-06-15 12:00:00 ========== Start ORV v2.0 =========\n");
}

TEST(orvMainTest, IncompleteReplayPrintsUsageBeforeOpeningAnything)
{
    struct Row {
        const char* name;
        QStringList args;
        QByteArray why; // the line on standard error that names the argument
    };
    // Every row has a single defect, so the expected line is the only possible complaint: an
    // option left out, month 13, hour 25, or a time without its seconds.
    const Row rows[] = {
        {"noFormat", {"-date", "2009-12-18", "-time", "23:07:00"}, "orv: a replay (-file) needs -format\n"},
        {"noDate",
         {"-format", "RTCM_3", "-time", "23:07:00"},
         "orv: a replay (-file) needs -date YYYY-MM-DD\n"},
        {"noTime",
         {"-format", "RTCM_3", "-date", "2009-12-18"},
         "orv: a replay (-file) needs -time HH:MM:SS\n"},
        {"badDate",
         {"-format", "RTCM_3", "-date", "2009-13-18", "-time", "23:07:00"},
         "orv: -date 2009-13-18 is not a date YYYY-MM-DD\n"},
        {"badTime",
         {"-format", "RTCM_3", "-date", "2009-12-18", "-time", "25:07:00"},
         "orv: -time 25:07:00 is not a time HH:MM:SS\n"},
        {"shortTime",
         {"-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:07"},
         "orv: -time 23:07 is not a time HH:MM:SS\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tmp;
        const QString conf = tmp.filePath("x.ini");
        // rec.rtcm3 is never created, so the complaint about the argument also shows that the
        // arguments are checked before the recording is looked for.
        RunResult r = runOrv(QStringList{"-conf", conf, "-file", "rec.rtcm3"} + row.args, tmp.path());
        ASSERT_TRUE(r.finished);
        // A refused command line exits with 2, with the usage on standard output and the reason on
        // standard error.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, usageText());
        EXPECT_TRUE(r.err.contains(row.why)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(conf));
        // The directory is also the home of the run, so listing hidden entries would reveal a
        // default configuration under .config too.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
}

// Window mode keeps running; a font text that is no font is named on stderr.
TEST(orvMainTest, WindowModeSurvivesBadFont)
{
    QTemporaryDir tmp;
    const QString conf = tmp.filePath("x.ini");
    // The quotes keep the value one string; without them QSettings would split it at the commas
    // into a list.
    writeIni(conf, "font=\"a,b,c\"\n");
    // Started directly rather than through runOrv, because a window run does not end by itself and
    // needs the offscreen platform set for it.
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.start(ORV_BINARY, {"-conf", conf});
    ASSERT_TRUE(proc.waitForStarted(10000));
    QByteArray err;
    // Waits about ten seconds at most. The output is accumulated because the message may arrive in
    // several pieces.
    for (int i = 0; i < 100 && !err.contains("not a font"); ++i) {
        proc.waitForReadyRead(100);
        err += proc.readAllStandardError();
    }
    // Has to be read before the kill below, which ends the process in any case.
    EXPECT_EQ(proc.state(), QProcess::Running); // the event loop runs
    proc.kill();
    proc.waitForFinished(5000);
    EXPECT_TRUE(err.contains("Font setting \"a,b,c\" is not a font")) << err.constData();
}

TEST(orvMainTest, ToolkitWarningsGoToTheLogWithoutSessionNotes)
{
    QSignalSpy log(orvApp::instance(), &orvApp::newMessage);
    orvToolkitMessagesToLog(true);
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-x'");
    qWarning("QIODevice::write (QFile, \"x\"): device not open");
    qCritical("QThread: Destroyed while thread is still running");
    // Switched off before the first assertion, so a failing one cannot leave the redirection on
    // for later tests.
    orvToolkitMessagesToLog(false);
    // wait reports only signals that arrive while it runs; the count covers messages that were
    // delivered before it.
    ASSERT_TRUE(log.wait(5000) || log.count() > 0);
    // Two of the three messages are expected; the loop ends once both are there or a second passes
    // without a new one.
    while (log.count() < 2 && log.wait(1000)) {
    }
    QList<QByteArray> texts;
    for (const QList<QVariant>& args : log) {
        texts.append(args.at(0).toByteArray());
        EXPECT_FALSE(args.at(1).toBool()) << "not on screen";
    }
    // The runtime directory note is dropped, while the warning and the critical message arrive in
    // the order sent, with Qt: put in front.
    EXPECT_EQ(texts, QList<QByteArray>({"Qt: QIODevice::write (QFile, \"x\"): device not open",
                                        "Qt: QThread: Destroyed while thread is still running"}));
}
