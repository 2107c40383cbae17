#include "start/orvmain.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclientport.h"
#include "core/orvconst.h"
#include "core/orvoutputfile.h"
#include "core/orvoutputs.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "net/orvcaster.h"
#include "net/orvgetthread.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char startLine[] = "========== Start ORV v2.0 =========";

// SIGINT, SIGTERM and SIGHUP: the handler only writes one byte into a
// socket pair; the main thread's event loop reads it and stops once.
int stopFd[2] = {-1, -1};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void catch_signal(int sig)
{
    const int savedErrno = errno;
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, sig)) {
        char byte = 1;
        ssize_t n = ::write(stopFd[1], &byte, 1);
        (void)n;
    }
    errno = savedErrno;
}

// Installed before the application object exists, so that a service
// manager's stop during start-up also ends the run in order.
void installStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopFd) != 0) {
        std::perror("socketpair");
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = catch_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    // A file size limit then fails the write (EFBIG), which the output
    // files report, instead of killing the program.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

const char* stopText(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "Program Interrupted by SIGTERM";
    case SIGHUP:
        return "Program Interrupted by SIGHUP";
    default:
        return "Program Interrupted by Ctrl-C";
    }
}

// With a window the loop is left without closing it: closing would ask
// whether to save the options, and nobody answers a service manager's stop.
void watchStopSignals(orvApp& app, bool window = false)
{
    if (stopFd[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(stopFd[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier, window]() {
        notifier->setEnabled(false);
        char byte;
        ssize_t n = ::read(stopFd[0], &byte, 1);
        (void)n;
        std::printf("%s\n", stopText(stopSignal.load()));
        std::fflush(stdout);
        // The log tells why it ends, too.
        app.slotMessage(stopText(stopSignal.load()), true);
        if (window)
            QCoreApplication::exit(0);
        else
            app.slotQuit();
    });
}

void printErr(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// Without a display Qt would abort; the window needs X11 (or another
// platform named in QT_QPA_PLATFORM).
bool displayNamed()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const char noDisplayText[] =
    "No display found: ORV needs one for its window; use -nw to run without a window";

// A display that is named but cannot be reached ends in a fatal message of
// the platform plugin while the application object is built.
QtMessageHandler previousHandler = nullptr;
std::atomic<bool> buildingApp{false};
std::atomic<bool> toolkitToLog{false};
thread_local bool inToolkitLog = false; // a warning raised while logging one goes the old way

// What the toolkit says about the desktop session: the runtime directory
// (for sockets ORV never opens) and the platform plugin that stands in for
// a display.
bool sessionNote(const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0)
        return true;
    return text.startsWith("QStandardPaths: ") &&
           (text.contains("XDG_RUNTIME_DIR") || text.contains("runtime directory"));
}

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg && buildingApp.load()) {
        std::fprintf(stderr, "%s\n", noDisplayText);
        std::fflush(stderr);
        std::_Exit(orvExitUsage);
    }
    if (toolkitToLog.load() && (type == QtWarningMsg || type == QtCriticalMsg)) {
        if (sessionNote(context, text))
            return;
        if (!buildingApp.load() && !inToolkitLog && orvApp::instance()) {
            inToolkitLog = true;
            orvApp::log("Qt: " + text.toLocal8Bit(), false, orvApp::logQueued);
            inToolkitLog = false;
            return;
        }
    }
    if (previousHandler)
        previousHandler(type, context, text);
    else
        qt_message_output(type, context, text);
}

void installToolkitHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = qInstallMessageHandler(startupMessageHandler); });
}

// A configuration file names scripts that run as this user: one of another
// user, or one that others may change, is refused (as ssh refuses such
// files). One of the user's own that others may read is made private.
int checkConfTrust(const QString& confFile, bool tighten)
{
    struct stat st;
    const QByteArray path = QFile::encodeName(confFile);
    if (::stat(path.constData(), &st) != 0)
        return orvExitOk;
    if (st.st_uid != ::getuid()) {
        printErr("Configuration file " + confFile + " belongs to another user (uid " +
                 QString::number(st.st_uid) + "): refused, as the scripts it names would run as this user");
        return orvExitConfRefused;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        printErr("Configuration file " + confFile +
                 " is writable by group or others: refused, as the scripts it names would run as this "
                 "user (chmod 600 " +
                 confFile + ")");
        return orvExitConfRefused;
    }
    if (tighten && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600 &&
        ::chmod(path.constData(), S_IRUSR | S_IWUSR) == 0)
        printErr("Configuration file " + confFile + " had mode " +
                 QString::number(st.st_mode & 0777, 8).rightJustified(4, '0') +
                 ": now 0600, as it holds caster passwords");
    return orvExitOk;
}

// A line on standard error and in the log; once only when the log is
// standard error itself.
void reportEverywhere(orvApp& app, const QString& text)
{
    if (app.logsToFile())
        printErr(text);
    app.slotMessage(text.toLocal8Bit(), true);
}

// A configuration file that exists but holds no setting is no configuration:
// it is left as it is (defaults go only into a new or empty file). Every
// line of an accepted file that ORV does not use goes to unknown.
int checkConfContent(const QString& confFile, QStringList& unknown)
{
    if (!QFileInfo::exists(confFile) && !QFileInfo(confFile).isSymLink())
        return orvExitOk;
    const orvConfScan scan = scanConfFile(confFile);
    if (!scan.readable) {
        printErr("Configuration file " + confFile +
                 (QFileInfo(confFile).isDir() ? " is a directory" : " cannot be read") +
                 ": refused, and left as it is");
        return orvExitConfRefused;
    }
    if (scan.empty)
        return orvExitOk;
    if (scan.knownKeys == 0) {
        printErr("Configuration file " + confFile +
                 " holds no ORV setting: refused, and left as it is (ORV writes its defaults only into a "
                 "new or empty file)");
        // Misspelt keys are the likely cause; notes without "=" are not listed.
        for (const QString& line : scan.unknownKeys.mid(0, 20))
            printErr("Configuration file " + confFile + ", " + line);
        return orvExitConfRefused;
    }
    for (const QString& line : scan.unknown)
        unknown.append("Configuration file " + confFile + ", " + line);
    return orvExitOk;
}

// The number of a port setting; text that is no number is said in the log.
int portSetting(orvApp& app, const orvSettings& settings, const char* key, const char* portName)
{
    QByteArray problem;
    const int port = orvClientPort::portNumber(settings.value(key).toString(), key, portName, problem);
    if (!problem.isEmpty())
        app.slotMessage(problem, true);
    return port;
}

// The stream entries that name a format a worker can decode.
int startableEntries(const QStringList& entries)
{
    int n = 0;
    for (const QString& entry : entries) {
        const orvStreamEntry fields(entry);
        if (fields.runsInHub() && orvGetThread::knownFormat(fields.format().toLatin1()))
            ++n;
    }
    return n;
}

// Replay progress on a terminal, at most once a second.
QByteArray progressLine(qint64 elapsedMs, qint64 epochsBefore, qint64 msBefore)
{
    const orvReplayProgress& p = orvGetThread::replayProgress();
    QByteArray line = "Replay";
    const qint64 total = p.bytesTotal.load();
    if (total > 0)
        line += " " + QByteArray::number(100.0 * double(p.bytesRead.load()) / double(total), 'f', 1) + " %";
    const qint64 key = p.lastEpochKey.load();
    if (key >= 0)
        line +=
            ", GPS " + dateAndTimeFromGPSweek(int(key / t_CST::secPerWeek), double(key % t_CST::secPerWeek))
                           .toString("yyyy-MM-dd hh:mm:ss")
                           .toLatin1();
    const qint64 epochs = p.epochs.load();
    const qint64 dt = elapsedMs - msBefore;
    if (dt > 0)
        line += ", " + QByteArray::number(qint64(double(epochs - epochsBefore) * 1000.0 / double(dt))) +
                " epochs/s";
    return line;
}

// Files in the output directories, and output files, changed since the run
// began.
int filesWrittenSince(const QStringList& outputs, const QDateTime& since)
{
    QSet<QString> seen;
    for (const QString& output : outputs) {
        const QFileInfo out(output);
        const QFileInfoList infos =
            out.isDir() ? QDir(output).entryInfoList(QDir::Files) : QFileInfoList{out};
        for (const QFileInfo& info : infos)
            if (info.exists() && info.lastModified() >= since)
                seen.insert(info.absoluteFilePath());
    }
    return int(seen.size());
}

// Returns the exit code when the run ends before the event loop, -1 to run it.
int runNoWindow(orvApp& app, const t_cmdLine& cmd, QPointer<orvCaster>& hub, QStringList& outDirs)
{
    watchStopSignals(app);

    orvSettings settings;
    const orvOutputPlaces places = prepareOutputPlaces(settings);
    outDirs = places.outputs;
    if (!places.problems.isEmpty()) {
        for (const QString& problem : places.problems)
            printErr(problem);
        return orvExitFailed;
    }
    if (!cmd.rawFileName.isEmpty() && !outDirs.isEmpty() && places.writable == 0) {
        printErr("The replay can write none of its outputs: no output directory is writable (" +
                 outDirs.join(", ") + ")");
        return orvExitFailed;
    }

    hub = new orvCaster(settings.value("outFile").toString(),
                        portSetting(app, settings, "outPort", "sync port"));
    app.setCaster(hub);
    app.setPort(portSetting(app, settings, "outEphPort", "ephemeris port"));
    app.setPortCorr(portSetting(app, settings, "corrPort", "correction port"));
    QObject::connect(hub, &orvCaster::getThreadsFinished, &app, &QCoreApplication::quit);
    // A port that clients expect but that another program holds: the run
    // would serve nobody while it looked fine.
    if (hub->portFailed() || app.portFailed()) {
        if (app.logsToFile())
            printErr("A port could not be opened (see the log): the run ends");
        return orvExitFailed;
    }

    app.slotMessage(startLine, true);

    if (cmd.rawFileName.isEmpty()) {
        const QStringList entries = settings.value("mountPoints").toStringList();
        hub->slotReadMountPoints();
        if (!entries.isEmpty() && startableEntries(entries) == 0) {
            printErr("No stream could start: every entry of \"mountPoints\" in " + app.confFileName() +
                     " lacks a known format (RTCM_2, RTCM_3, RTIGS, DAXT, ZERO)");
            return orvExitFailed;
        }
        return hub->numStations() == 0 ? orvExitOk : -1;
    }
    // Replay: one worker reads the raw file; the stream list is not read.
    auto* worker = new orvGetThread(cmd.rawFileName.toLocal8Bit(), cmd.format.toLocal8Bit());
    if (worker->setupFailed()) {
        worker->terminate();
        return orvExitFailed;
    }
    hub->addGetThread(worker);
    return -1;
}

QWidget* runWindow(orvApp& app, orvSettings& settings, orvWindowFactory makeWindow)
{
    // A service manager's stop ends the window's retrieval in order too.
    watchStopSignals(app, true);
    const QString fontText = settings.value("font").toString();
    if (!fontText.isEmpty()) {
        QFont font;
        if (font.fromString(fontText)) {
            QApplication::setFont(font);
        } else {
            QByteArray msg =
                "Font setting \"" + fontText.toLocal8Bit() + "\" is not a font: default font kept";
            std::fprintf(stderr, "%s\n", msg.constData());
            app.slotMessage(msg, true);
        }
    }
    QApplication::setWindowIcon(QIcon(":ntrip-logo.png"));
    if (!makeWindow)
        return nullptr;
    QWidget* window = makeWindow();
    window->show();
    return window;
}

} // namespace

void orvToolkitMessagesToLog(bool on)
{
    installToolkitHandler();
    toolkitToLog = on;
}

t_cmdLine scanCommandLine(int argc, const char* const argv[])
{
    t_cmdLine cmd;
    QString* const valueOf[] = {&cmd.confFileName, &cmd.rawFileName, &cmd.format, &cmd.dateStr, &cmd.timeStr};
    static const char* const valued[] = {"conf", "file", "format", "date", "time"};
    auto named = [](const QString& arg, const char* name) {
        return arg == QLatin1String("-") + QLatin1String(name) ||
               arg == QLatin1String("--") + QLatin1String(name);
    };
    QString stray;           // an argument that is no option: the configuration file
    bool confOption = false; // "-conf" was given
    for (int i = 1; i < argc && cmd.error.isEmpty(); ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (named(arg, "nw")) {
            cmd.GUIenabled = false;
            continue;
        }
        if (arg == "-h" || named(arg, "help")) {
            cmd.help = true;
            continue;
        }
        if (named(arg, "version")) {
            cmd.version = true;
            continue;
        }
        bool known = false;
        for (size_t k = 0; k < std::size(valued); ++k) {
            if (!named(arg, valued[k]))
                continue;
            known = true;
            if (i + 1 >= argc) {
                cmd.error = "option " + arg + " needs a value";
                break;
            }
            *valueOf[k] = QString::fromLocal8Bit(argv[++i]);
            confOption = confOption || k == 0;
        }
        if (known)
            continue;
        if (arg.startsWith('-'))
            cmd.error = "unknown option " + arg;
        else if (stray.isEmpty())
            stray = arg;
        else
            cmd.error = "unexpected argument " + stray + " (one configuration file, alone or after -conf)";
    }
    if (cmd.error.isEmpty() && !stray.isEmpty()) {
        if (confOption)
            cmd.error = "unexpected argument " + stray + " (a configuration file is already given by -conf)";
        else
            cmd.confFileName = stray;
    }
    if (!cmd.rawFileName.isEmpty())
        cmd.GUIenabled = false;
    return cmd;
}

QByteArray usageText()
{
    const QByteArray indent(11, ' ');
    return "Usage: orv -nw\n" + indent + "--conf <confFileName>\n" + indent + "--file <rawFileName>\n" +
           indent + "--format <RTIGS | RTCM_2 | RTCM_3>\n" + indent + "--date YYYY-MM-DD  --time HH:MM:SS\n" +
           indent + "--help | --version\n";
}

int orvMain(int argc, char* argv[], orvWindowFactory makeWindow)
{
    const t_cmdLine cmd = scanCommandLine(argc, argv);
    if (!cmd.error.isEmpty()) {
        printErr("orv: " + cmd.error);
        std::fputs(usageText().constData(), stderr);
        return orvExitUsage;
    }
    if (cmd.help) {
        std::fputs(usageText().constData(), stdout);
        return orvExitOk;
    }
    if (cmd.version) {
        std::puts("ORV 2.0");
        return orvExitOk;
    }

    // A replay needs all three values; checked before anything is opened.
    QDateTime replayStart;
    if (!cmd.rawFileName.isEmpty()) {
        const QDate date = QDate::fromString(cmd.dateStr, "yyyy-MM-dd");
        const QTime time = QTime::fromString(cmd.timeStr, "hh:mm:ss");
        QStringList why;
        if (cmd.format.isEmpty())
            why << "a replay (-file) needs -format";
        if (cmd.dateStr.isEmpty())
            why << "a replay (-file) needs -date YYYY-MM-DD";
        else if (!date.isValid())
            why << "-date " + cmd.dateStr + " is not a date YYYY-MM-DD";
        if (cmd.timeStr.isEmpty())
            why << "a replay (-file) needs -time HH:MM:SS";
        else if (!time.isValid())
            why << "-time " + cmd.timeStr + " is not a time HH:MM:SS";
        if (!why.isEmpty()) {
            for (const QString& line : why)
                printErr("orv: " + line);
            std::fflush(stderr);
            std::fputs(usageText().constData(), stdout);
            std::fflush(stdout);
            return orvExitUsage;
        }
        if (!orvGetThread::knownFormat(cmd.format.toLocal8Bit())) {
            std::fputs(usageText().constData(), stdout);
            std::fflush(stdout);
            std::fprintf(stderr, "Unknown data format %s\n", cmd.format.toLocal8Bit().constData());
            return orvExitUsage;
        }
        // A file that cannot be read would replay as an empty stream and
        // end as a success. A named pipe is not opened here: closing it
        // again would leave a writer that started first without a reader.
        QFile rawFile(cmd.rawFileName);
        struct stat st;
        const bool pipe =
            ::stat(QFile::encodeName(cmd.rawFileName).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (pipe ? ::access(QFile::encodeName(cmd.rawFileName).constData(), R_OK) != 0
                 : !rawFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "Cannot open replay file %s: %s\n",
                         cmd.rawFileName.toLocal8Bit().constData(),
                         pipe ? std::strerror(errno) : rawFile.errorString().toLocal8Bit().constData());
            return orvExitFailed;
        }
        replayStart = QDateTime(date, time, Qt::UTC);
    }

    if (cmd.GUIenabled && !displayNamed()) {
        printErr(noDisplayText);
        return orvExitUsage;
    }
    installStopSignals();

    // Qt 6 needs a platform plugin even without a display.
    if (!cmd.GUIenabled && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a window the plain Unix event loop serves: it wakes once for a
    // run of queued observations where the GLib loop wakes for each one.
    const bool plainLoop = !cmd.GUIenabled && !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (plainLoop)
        qputenv("QT_NO_GLIB", "1");

    installToolkitHandler();
    toolkitToLog = !cmd.GUIenabled;
    buildingApp = true;
    orvApp app(argc, argv, cmd.GUIenabled);
    buildingApp = false;
    // Off again before the application object goes.
    struct toolkitLogEnd {
        ~toolkitLogEnd() { toolkitToLog = false; }
    } toolkitLogGuard;
    if (plainLoop)
        qunsetenv("QT_NO_GLIB"); // chosen; scripts started later get the user's environment
    app.setApplicationName("ORV");
    app.setOrganizationName("KVD");
    app.setOrganizationDomain("orv.invalid");
    app.setConfFileName(cmd.confFileName);

    // Refused files are left as they are, mode included.
    QStringList unknownSettings;
    if (const int code = checkConfTrust(app.confFileName(), false))
        return code;
    if (const int code = checkConfContent(app.confFileName(), unknownSettings))
        return code;
    checkConfTrust(app.confFileName(), true);
    for (const QString& line : unknownSettings)
        reportEverywhere(app, line);
    if (!QFileInfo::exists(app.confFileName()))
        printErr("Configuration file " + app.confFileName() + " does not exist: created with the defaults");

    // Replay: the fixed start time stands in for the current GPS time.
    if (replayStart.isValid())
        setReplayDateTime(replayStart);

    orvSettings settings; // kept open until the end: writes the defaults into a new file

    QPointer<orvCaster> hub;
    QPointer<QWidget> window;
    QStringList outDirs;
    const QDateTime runStart = QDateTime::currentDateTimeUtc().addSecs(-1);
    int exitCode = -1;
    if (cmd.GUIenabled)
        window = runWindow(app, settings, makeWindow);
    else
        exitCode = runNoWindow(app, cmd, hub, outDirs);

    // Replay progress, only for a person watching a terminal.
    const bool showProgress = exitCode < 0 && !cmd.rawFileName.isEmpty() && ::isatty(STDERR_FILENO);
    QElapsedTimer clock;
    clock.start();
    QTimer progressTimer;
    qint64 epochsBefore = 0, msBefore = 0;
    if (showProgress) {
        QObject::connect(&progressTimer, &QTimer::timeout, &app, [&]() {
            const qint64 now = clock.elapsed();
            app.setStatusLine(progressLine(now, epochsBefore, msBefore));
            epochsBefore = orvGetThread::replayProgress().epochs.load();
            msBefore = now;
        });
        progressTimer.start(1000);
    }

    if (exitCode < 0)
        exitCode = app.exec();
    progressTimer.stop();

    // Every end of a no-window run passes here: the hub ends its workers
    // (bounded wait), so RINEX files are closed and the last epochs written.
    if (hub) {
        app.setCaster(nullptr);
        delete hub.data();
    }
    // The window's hub goes with the window, which ends its workers the same
    // way; after a stop signal the window was never closed.
    delete window.data();
    // What the ended workers queued for the log and the ephemeris store
    // (log lines of their end, last records) is delivered before the end.
    QCoreApplication::sendPostedEvents();
    app.releaseWaitingCorrections();
    if (showProgress) {
        app.setStatusLine(QByteArray());
        const orvReplayProgress& p = orvGetThread::replayProgress();
        std::fprintf(stderr, "Replay done: %lld epochs, %lld observations, %d files written\n",
                     static_cast<long long>(p.epochs.load()), static_cast<long long>(p.observations.load()),
                     filesWrittenSince(outDirs, runStart));
    }
    // A replay is a job whose result is its files: one that lost outputs failed.
    if (!cmd.rawFileName.isEmpty() && exitCode == orvExitOk && orvOutputFile::anyFailed()) {
        printErr("Some outputs of the replay could not be opened or written: see the log");
        exitCode = orvExitFailed;
    }
    return exitCode;
}
