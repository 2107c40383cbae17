#ifndef ORV_ORVMAIN_H
#define ORV_ORVMAIN_H

// The entry point's work: the command-line scan and the start-up in window,
// no-window and replay mode.

#include <QByteArray>
#include <QString>

class QWidget;

// What the command line asks for.
struct t_cmdLine {
    QString confFileName;
    QString rawFileName; // replay when not empty
    QString format;
    QString dateStr; // YYYY-MM-DD, UTC
    QString timeStr; // HH:MM:SS, UTC
    bool GUIenabled = true;
    bool help = false;    // "-h", "--help"
    bool version = false; // "--version"
    QString error;        // not empty: the command line is wrong, and why
};

// Options are whole arguments, each in a "-name" and a "--name" form;
// "-conf", "-file", "-format", "-date" and "-time" take the next argument
// as their value, whatever it says. A single argument that does not begin
// with "-" names the configuration file. An unknown option, an option
// without its value or any other argument is an error.
t_cmdLine scanCommandLine(int argc, const char* const argv[]);

// The usage text, each line ending in a newline.
QByteArray usageText();

// Exit codes of the program.
enum orvExitCode {
    orvExitOk = 0,
    orvExitFailed = 1,     // nothing could run or be written: see standard error
    orvExitUsage = 2,      // wrong command line, or a window without a display
    orvExitConfRefused = 3 // configuration file of another user, or writable by others
};

// Without a window (on): the toolkit's warnings go to the log as "Qt: "
// + text (not on screen), and its notes on the desktop session (the runtime
// directory, the platform plugin) nowhere; off: they go to standard error
// as before. Set by orvMain; open for the tests.
void orvToolkitMessagesToLog(bool on);

// Builds the main window (parentless, never deleted by the entry point).
// The window lives in the gui library, which the core cannot link.
using orvWindowFactory = QWidget* (*)();

// The whole program: returns the process exit code. A replay request with a
// missing or unparsable format, date or time prints the usage text and
// returns 2 before any file, port or log is opened; so does an unknown
// format. A replay file that cannot be read returns 1, also before.
// SIGINT, SIGTERM and SIGHUP end a run without a window in order (0).
int orvMain(int argc, char* argv[], orvWindowFactory makeWindow);

#endif
