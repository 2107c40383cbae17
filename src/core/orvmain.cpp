#include "core/orvmain.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"
#include "net/orvgetthread.h"

#include <QDate>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

const char startLine[] = "========== Start ORV v2.0 =========";

// Ctrl-C: the handler only writes one byte into a socket pair; the main
// thread's event loop reads it and stops once.
int sigintFd[2] = {-1, -1};
std::atomic<bool> stopRequested{false};

void catch_signal(int)
{
    if (stopRequested.exchange(true))
        return;
    char byte = 1;
    ssize_t n = ::write(sigintFd[1], &byte, 1);
    (void)n;
}

void installCtrlCHandler(orvApp& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sigintFd) != 0) {
        std::perror("socketpair");
        return;
    }
    auto* notifier = new QSocketNotifier(sigintFd[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier]() {
        notifier->setEnabled(false);
        char byte;
        ssize_t n = ::read(sigintFd[0], &byte, 1);
        (void)n;
        std::printf("Program Interrupted by Ctrl-C\n");
        std::fflush(stdout);
        app.slotQuit();
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = catch_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

// Returns the exit code when the run ends before the event loop, -1 to run it.
int runNoWindow(orvApp& app, const t_cmdLine& cmd, QPointer<orvCaster>& hub)
{
    installCtrlCHandler(app);

    orvSettings settings;
    hub = new orvCaster(settings.value("outFile").toString(), settings.value("outPort").toInt());
    app.setCaster(hub);
    app.setPort(settings.value("outEphPort").toInt());
    app.setPortCorr(settings.value("corrPort").toInt());
    QObject::connect(hub, &orvCaster::getThreadsFinished, &app, &QCoreApplication::quit);

    app.slotMessage(startLine, true);

    if (cmd.rawFileName.isEmpty()) {
        hub->slotReadMountPoints();
        return hub->numStations() == 0 ? 0 : -1;
    }
    // Replay: one worker reads the raw file; the stream list is not read.
    auto* worker = new orvGetThread(cmd.rawFileName.toLocal8Bit(), cmd.format.toLocal8Bit());
    if (worker->setupFailed()) {
        worker->terminate();
        return 1;
    }
    hub->addGetThread(worker);
    return -1;
}

void runWindow(orvApp& app, orvSettings& settings, orvWindowFactory makeWindow)
{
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
    if (makeWindow) {
        QWidget* window = makeWindow();
        window->show();
    }
}

} // namespace

t_cmdLine scanCommandLine(int argc, const char* const argv[])
{
    t_cmdLine cmd;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "-nw")
            cmd.GUIenabled = false;
        if (i + 1 < argc) {
            const QString value = QString::fromLocal8Bit(argv[i + 1]);
            if (arg.contains("-conf"))
                cmd.confFileName = value;
            if (arg.contains("-file")) {
                cmd.rawFileName = value;
                cmd.GUIenabled = false;
            }
            if (arg.contains("-format"))
                cmd.format = value;
            if (arg.contains("-date"))
                cmd.dateStr = value;
            if (arg.contains("-time"))
                cmd.timeStr = value;
        }
    }
    if (argc == 2 && cmd.GUIenabled)
        cmd.confFileName = QString::fromLocal8Bit(argv[1]);
    return cmd;
}

QByteArray usageText()
{
    const QByteArray indent(11, ' ');
    return "Usage: orv -nw\n" + indent + "--conf <confFileName>\n" + indent + "--file <rawFileName>\n" +
           indent + "--format <RTIGS | RTCM_2 | RTCM_3>\n" + indent + "--date YYYY-MM-DD  --time HH:MM:SS\n";
}

int orvMain(int argc, char* argv[], orvWindowFactory makeWindow)
{
    const t_cmdLine cmd = scanCommandLine(argc, argv);

    // A replay needs all three values; checked before anything is opened.
    QDateTime replayStart;
    if (!cmd.rawFileName.isEmpty()) {
        const QDate date = QDate::fromString(cmd.dateStr, Qt::ISODate);
        const QTime time = QTime::fromString(cmd.timeStr, "hh:mm:ss");
        if (cmd.format.isEmpty() || !date.isValid() || !time.isValid()) {
            std::fputs(usageText().constData(), stdout);
            std::fflush(stdout);
            return 2;
        }
        if (!orvGetThread::knownFormat(cmd.format.toLocal8Bit())) {
            std::fputs(usageText().constData(), stdout);
            std::fflush(stdout);
            std::fprintf(stderr, "Unknown data format %s\n", cmd.format.toLocal8Bit().constData());
            return 2;
        }
        // A file that cannot be read would replay as an empty stream and
        // end as a success.
        QFile rawFile(cmd.rawFileName);
        if (!rawFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "Cannot open replay file %s: %s\n",
                         cmd.rawFileName.toLocal8Bit().constData(),
                         rawFile.errorString().toLocal8Bit().constData());
            return 1;
        }
        replayStart = QDateTime(date, time, Qt::UTC);
    }

    // Qt 6 needs a platform plugin even without a display.
    if (!cmd.GUIenabled && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a window the plain Unix event loop serves: it wakes once for a
    // run of queued observations where the GLib loop wakes for each one.
    const bool plainLoop = !cmd.GUIenabled && !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (plainLoop)
        qputenv("QT_NO_GLIB", "1");

    orvApp app(argc, argv, cmd.GUIenabled);
    if (plainLoop)
        qunsetenv("QT_NO_GLIB"); // chosen; scripts started later get the user's environment
    app.setApplicationName("ORV");
    app.setOrganizationName("KVD");
    app.setOrganizationDomain("orv.invalid");
    app.setConfFileName(cmd.confFileName);

    // Replay: the fixed start time stands in for the current GPS time.
    if (replayStart.isValid())
        setReplayDateTime(replayStart);

    orvSettings settings; // kept open until the end: writes the defaults into a new file

    QPointer<orvCaster> hub;
    int exitCode = -1;
    if (cmd.GUIenabled)
        runWindow(app, settings, makeWindow);
    else
        exitCode = runNoWindow(app, cmd, hub);
    if (exitCode < 0)
        exitCode = app.exec();

    // Every end of a no-window run passes here: the hub ends its workers
    // (bounded wait), so RINEX files are closed and the last epochs written.
    if (hub) {
        app.setCaster(nullptr);
        delete hub.data();
    }
    // What the ended workers queued for the log and the ephemeris store
    // (log lines of their end, last records) is delivered before the end.
    QCoreApplication::sendPostedEvents();
    return exitCode;
}
