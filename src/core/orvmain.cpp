#include "core/orvmain.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QDate>
#include <QFont>
#include <QIcon>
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

// A stream list with at least one entry.
bool hasStreams(const QStringList& mountPoints)
{
    for (const QString& entry : mountPoints)
        if (!entry.trimmed().isEmpty())
            return true;
    return false;
}

// Returns the exit code when the run ends before the event loop, -1 to run it.
int runNoWindow(orvApp& app, const t_cmdLine& cmd)
{
    installCtrlCHandler(app);

    orvSettings settings;
    // The data hub (from "outFile" and "outPort") is built here once it
    // exists, handed over with setCaster and its getThreadsFinished()
    // connected to quit().
    app.setPort(settings.value("outEphPort").toInt());
    app.setPortCorr(settings.value("corrPort").toInt());

    app.slotMessage(startLine, true);

    if (cmd.rawFileName.isEmpty()) {
        // With no stream configured the run ends at once. Otherwise the hub
        // reads the stream list and starts one worker per entry here.
        if (!hasStreams(settings.value("mountPoints").toStringList()))
            return 0;
    } else {
        // Replay: the one worker for the raw file is handed to the hub here.
    }
    // Until the hub and the workers exist nothing runs the streams.
    return 0;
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
        replayStart = QDateTime(date, time, Qt::UTC);
    }

    // Qt 6 needs a platform plugin even without a display.
    if (!cmd.GUIenabled && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    orvApp app(argc, argv, cmd.GUIenabled);
    app.setApplicationName("ORV");
    app.setOrganizationName("KVD");
    app.setOrganizationDomain("orv.invalid");
    app.setConfFileName(cmd.confFileName);

    // Replay: the fixed start time stands in for the current GPS time.
    if (replayStart.isValid())
        setReplayDateTime(replayStart);

    orvSettings settings; // kept open until the end: writes the defaults into a new file

    if (cmd.GUIenabled) {
        runWindow(app, settings, makeWindow);
    } else {
        const int exitCode = runNoWindow(app, cmd);
        if (exitCode >= 0)
            return exitCode;
    }
    return app.exec();
}
