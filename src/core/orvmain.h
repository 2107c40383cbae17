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
};

// "-nw" counts only as an exact argument; "-conf", "-file", "-format",
// "-date" and "-time" count wherever an argument contains them and a further
// argument follows, which is their value (and is itself examined in turn).
// A single argument in window mode names the configuration file.
t_cmdLine scanCommandLine(int argc, const char* const argv[]);

// The five-line usage text, each line ending in a newline.
QByteArray usageText();

// Builds the main window (parentless, never deleted by the entry point).
// The window lives in the gui library, which the core cannot link.
using orvWindowFactory = QWidget* (*)();

// The whole program: returns the process exit code. A replay request with a
// missing or unparsable format, date or time prints the usage text and
// returns 2 before any file, port or log is opened; so does an unknown
// format. A replay file that cannot be read returns 1, also before.
int orvMain(int argc, char* argv[], orvWindowFactory makeWindow);

#endif
