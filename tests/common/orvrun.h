#ifndef ORV_TEST_ORVRUN_H
#define ORV_TEST_ORVRUN_H

// The built orv as a process of an end-to-end test: its configuration, its
// start (under faketime when the data need a clock near their date), Ctrl-C,
// its log, and the synchronized output file read back.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

class orvRun
{
  public:
    // Configuration, log and output files go to dir.
    explicit orvRun(const QString& dir);
    ~orvRun(); // kills a run that is still going
    orvRun(const orvRun&) = delete;
    orvRun& operator=(const orvRun&) = delete;

    QString confName() const { return _confName; }
    // Writes these keys (and nothing else) into the configuration file.
    void writeConf(const std::map<QString, QVariant>& values);

    // "orv -nw -conf <conf>" plus extra arguments; fakeStart ("YYYY-MM-DD
    // hh:mm:ss", UTC) starts the program's clock there and lets it run.
    // Under faketime a wait on a condition with a deadline (QThread::wait)
    // returns at once, so the bounded wait for the workers at the end does
    // not wait: runs that check an orderly end go without it.
    bool start(const QStringList& extraArgs = {}, const QString& fakeStart = QString());
    // SIGINT to orv itself; true when it ended within timeout_ms.
    bool ctrlC(int timeout_ms);
    bool waitForFinished(int timeout_ms) { return process.waitForFinished(timeout_ms); }
    int exitCode() const { return process.exitCode(); }
    bool running() const { return process.state() != QProcess::NotRunning; }
    // The process id of orv itself (under faketime the child of the started process).
    qint64 pid() const;
    QByteArray standardOutput() { return stdOut += process.readAllStandardOutput(); }
    QByteArray standardError() { return stdErr += process.readAllStandardError(); }

    // Everything logged so far (daily log files of any date).
    QByteArray logs() const;
    // Waits until the log holds text; bounded.
    bool waitForLog(const QByteArray& text, int timeout_ms) const;
    // Waits until orv has taken in what reached its sockets and its threads
    // are asleep (orvInputRead); bounded.
    bool waitForInputRead(int timeout_ms) const;

  private:
    QString dir;
    QString _confName;
    QProcess process;
    QByteArray stdOut;
    QByteArray stdErr;
};

// The built program (orv itself, no wrapper) run in dir to its end, killed
// when it has not ended within timeout_ms.
struct orvRunResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};
orvRunResult orvRunToEnd(const QStringList& args, const QString& dir, const QProcessEnvironment& env,
                         int timeout_ms);

// Runs the calling thread's events until done() holds or timeout_ms pass,
// the due ones together every 20 ms (the live casters of the end-to-end
// tests tick in this thread).
bool orvWaitFor(const std::function<bool()>& done, int timeout_ms);

// The program a QProcess runs: the process itself, or the child of a wrapper
// (faketime, timeout).
qint64 orvProgramPid(const QProcess& process);

// Waits until process pid (this one too) is quiet: no thread but the
// caller's runs and no socket of it takes in more, seen twice in a row; bounded.
bool orvInputRead(qint64 pid, int timeout_ms);

QByteArray orvReadFile(const QString& name);

// Observations by whole GPS second of week and satellite ("G05", "R13",
// "S29"); the value is C1 in metres.
using orvEpochs = std::map<int, std::map<std::string, double>>;

struct orvOutFile {
    orvEpochs epochs;
    int lines = 0;        // observation lines
    int badLines = 0;     // lines that are no observation
    QStringList stations; // station identifiers seen
};
// Reads the synchronized output file ("outFile"): every station, or only
// the lines of one.
orvOutFile orvReadOutFile(const QString& name, const QString& station = QString());

// Every observation of ref in got, once, with its C1 (within 1 cm), and
// nothing else; the message names the first difference.
::testing::AssertionResult orvSameObservations(const orvOutFile& got, const orvEpochs& ref);

// The observations of testglo.rtcm3 (1004, 1012) as gpsdecode decoded them.
orvEpochs orvTestgloReference();
int orvCount(const orvEpochs& epochs);

// Tags a copy of an RTCM 3 file for str2str's "::T" input so that its first
// byte leaves delay_ms after str2str starts, at the given replay speed.
bool orvTagForStr2str(const QString& rtcmFile, const QString& firstEpoch, int speed, int delay_ms);

// A port on 127.0.0.1 that was free a moment ago.
quint16 orvFreeUdpPort();
// True when some socket of this machine is bound to the UDP port.
bool orvUdpPortBound(quint16 port);
// Threads of process pid with this name (a QThread's is its class name, cut
// to 15 characters).
int orvThreadsNamed(qint64 pid, const QByteArray& name);
// Waits until every thread of process pid with this name is asleep (in a
// wait, a pause or a blocking read), seen twice in a row; bounded.
bool orvThreadsAsleep(qint64 pid, const QByteArray& name, int timeout_ms);
// Processes of this machine whose command line holds arg (as one argument).
int orvProcessesWith(const QByteArray& arg);
// True when a TCP server of this machine listens on the port.
bool orvTcpListening(quint16 port);
// True when some TCP connection to the local port is established.
bool orvTcpPeerConnected(quint16 serverPort);

#endif
