#ifndef ORV_TEST_XVFB_H
#define ORV_TEST_XVFB_H

// An X server of its own (Xvfb on a display it picks itself) for tests that
// run the window as a process and act on it as a user and a window manager
// would: xdotool finds windows and types, tests/tools/xwmdelete.py sends the
// close request. The server is killed with the object.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class xvfbDisplay
{
  public:
    // Throws, naming it, when Xvfb, xdotool or python3 is missing.
    xvfbDisplay();
    ~xvfbDisplay();

    bool ok() const { return display >= 0; }
    // The environment of a client of this display with the given home.
    QProcessEnvironment clientEnvironment(const QString& home) const;

    // Runs a short X client to its end (bounded); its standard output,
    // empty on failure; its exit code in *rc (-1 when it hung).
    QString run(const QString& program, const QStringList& args, int* rc = nullptr) const;
    // The first visible window whose name matches the pattern, polled
    // within the time; empty when none came.
    QString findWindow(const QString& pattern, int timeoutMs) const;
    // True once no visible window matches the pattern, polled within the time.
    bool waitGone(const QString& pattern, int timeoutMs) const;
    // Gives the window the focus and types the keys (xdotool key names).
    void type(const QString& window, const QStringList& keys) const;
    // The window manager's close request; false when it could not be sent.
    bool requestClose(const QString& window) const;
    // Saves the whole screen as <build>/screenshots/<name>.png; the path,
    // empty on failure.
    QString screenshot(const QString& name) const;
    // Runs the current test again in a child process on this display, with
    // childFlag set in its environment, bounded by limitMs; the child's
    // result becomes the test's.
    void rerunCurrentTest(const char* childFlag, int limitMs) const;

  private:
    QTemporaryDir frameBuffer; // the screen as an image file
    QProcess xvfb;
    int display = -1;
    QString xdotool, python;
};

#endif
