/*
 * Starts the program under test, optionally under faketime, and watches it from outside through
 * its log files, its output files and /proc. Most waits go through orvWaitFor, which polls a
 * condition while Qt events keep running. The /proc helpers tell a test when sockets are bound,
 * connected or drained and when threads sleep, so it need not rely on fixed pauses. The rest turns
 * observation files and a decoded reference into the same map of epoch, satellite and C1, so that
 * the two can be compared, and prepares time tags for replaying a recording.
 */
#include "common/orvrun.h"

#include "common/filetestutil.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "common/waitfor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

namespace
{
const int tagHeaderBytes = 76; // "TIMETAG ..." text (60) + tick, time, seconds (16)
const int tagRecordBytes = 8;  // tick (ms), file position, both little-endian 32-bit

// Lines of /proc/net/<name>: local and remote "address:port" hex fields and state.
QList<QStringList> procNet(const char* name)
{
    // Row 0 is the table's heading and is skipped. Rows with fewer than four fields are dropped,
    // so callers may index up to the state in field 3 without a check; later fields need their
    // own.
    QList<QStringList> rows;
    const QList<QByteArray> lines = orvReadFile(QString("/proc/net/") + name).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList f = QString::fromLatin1(lines[i]).split(' ', Qt::SkipEmptyParts);
        if (f.size() > 3)
            rows.append(f);
    }
    return rows;
}

// The port is the hex number after the last colon: "0100007F:1F90" gives 8080.
int portOf(const QString& addressAndPort) { return addressAndPort.section(':', -1).toInt(nullptr, 16); }

// What the process's sockets hold unread (inode and bytes), or "busy" when
// one of its threads but the caller's is running.
QByteArray inputState(qint64 pid)
{
    const QString proc = QString("/proc/%1").arg(pid);
    const QByteArray busy = "busy";
    // When a process inspects itself, the thread doing the looking is running by definition, so it
    // must not count as busy.
    const QString self = QString::number(::syscall(SYS_gettid));
    const QStringList tasks = QDir(proc + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return busy; // gone, or not started
    for (const QString& task : tasks) {
        if (task == self)
            continue;
        // "pid (name) state ...": the name may hold spaces, the state follows its ')'.
        const QByteArray stat = orvReadFile(proc + "/task/" + task + "/stat");
        // In "42 (a b) S 1" the last ')' is at index 7 and the state at index 9, hence the offset
        // of 2.
        const int close = int(stat.lastIndexOf(')'));
        if (close > 0 && stat.mid(close + 2, 1) == "R")
            return busy;
    }
    QStringList inodes;
    // Socket descriptors are links to names that are no real files, which QDir lists only with the
    // System filter. Qt reports the target as a path, so its last part is taken: "socket:[12345]"
    // loses 8 characters in front and one behind, leaving the inode 12345.
    for (const QFileInfo& fd : QDir(proc + "/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().section('/', -1);
        if (target.startsWith("socket:["))
            inodes << target.mid(8).chopped(1);
    }
    // Field 9 is the inode and field 4 is "sent:received" queue sizes in hex, of which the
    // received half counts. Inode and size together make two looks differ when data moves from one
    // socket to another.
    QByteArray state;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"})
        for (const QStringList& row : procNet(table))
            if (row.size() > 9 && inodes.contains(row[9]))
                state += row[9].toLatin1() + ':' + row[4].section(':', 1).toLatin1() + ' ';
    return state;
}
} // namespace

bool orvInputRead(qint64 pid, int timeout_ms)
{
    // Quiet: its threads asleep and its sockets' unread bytes the same, in
    // two looks in a row. A byte that arrives wakes the thread that reads it;
    // a socket nobody reads any more keeps what it holds.
    QByteArray last = "busy";
    // Starting from "busy" means the first look can never succeed. A process without sockets gives
    // an empty state, which is quiet when seen twice; one that has ended stays "busy", so the wait
    // runs out and returns false.
    return orvWaitFor(
        [&] {
            const QByteArray now = inputState(pid);
            const bool quiet = now != "busy" && now == last;
            last = now;
            return quiet;
        },
        timeout_ms);
}

orvRun::orvRun(const QString& dir) : dir(dir), _confName(dir + "/orv.ini") {}

orvRun::~orvRun()
{
    if (running()) {
        // orv first: faketime removes its shared-memory files only when it
        // ends by itself, and a later wrapper whose process id matches a
        // left-over file cannot start.
        const qint64 self = pid();
        // Without a wrapper both ids are the same, and the kill after the bounded wait ends the
        // program instead.
        if (self != process.processId())
            ::kill(pid_t(self), SIGKILL);
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

void orvRun::writeConf(const std::map<QString, QVariant>& values)
{
    // The log goes into the run's directory unless values names another logFile. logs() and
    // waitForLog() look only for orv.log_* in that directory.
    std::map<QString, QVariant> all{{"logFile", dir + "/orv.log"}};
    for (const auto& kv : values)
        all[kv.first] = kv.second;
    orvWriteConf(_confName, all);
}

bool orvRun::start(const QStringList& extraArgs, const QString& fakeStart)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORV_PAUSE_UNIT_MS", "50"); // reconnect pauses of 50 ms units
    const QStringList args = QStringList{"-nw", "-conf", _confName} + extraArgs;
    if (fakeStart.isEmpty()) {
        process.setProcessEnvironment(env);
        process.start(ORV_TEST_BINARY, args);
    } else {
        // Only the calendar time is shifted: the monotonic clock stays real, so timers and
        // timeouts keep their length. The "@" makes the clock start at fakeStart and run on from
        // there.
        env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        process.setProcessEnvironment(env);
        process.start("faketime", QStringList{"-f", "@" + fakeStart, ORV_TEST_BINARY} + args);
    }
    return process.waitForStarted(5000);
}

bool orvRun::waitForInputRead(int timeout_ms) const { return orvInputRead(pid(), timeout_ms); }

qint64 orvRun::pid() const
{
    // Under faketime orv is the child of the started process.
    return orvProgramPid(process);
}

qint64 orvProgramPid(const QProcess& process)
{
    // The kernel lists the children of the main thread separated by spaces. With none, the started
    // process is itself the program.
    const qint64 pid = process.processId();
    const QByteArray children = orvReadFile(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
    return children.isEmpty() ? pid : children.split(' ').first().toLongLong();
}

bool orvRun::ctrlC(int timeout_ms)
{
    ::kill(pid_t(pid()), SIGINT);
    // The signal goes to the program, but the wait is for the process that was started, which
    // under faketime is the wrapper around it.
    const bool ended = process.waitForFinished(timeout_ms);
    standardOutput();
    return ended;
}

QByteArray orvRun::logs() const
{
    // The files are joined in name order, and read anew on each call, so waitForLog sees text that
    // was added since its last look.
    QByteArray all;
    for (const QString& name : QDir(dir).entryList({"orv.log_*"}, QDir::Files, QDir::Name))
        all += orvReadFile(dir + "/" + name);
    return all;
}

bool orvRun::waitForLog(const QByteArray& text, int timeout_ms) const
{
    return orvWaitFor([&] { return logs().contains(text); }, timeout_ms);
}

orvRunResult orvRunToEnd(const QStringList& args, const QString& dir, const QProcessEnvironment& env,
                         int timeout_ms)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessEnvironment(env);
    p.start(ORV_BINARY, args);
    // The result keeps its defaults when the program never starts. After a timeout the output
    // written so far is still collected, but the exit code then comes from the kill, so finished
    // has to be checked first.
    orvRunResult r;
    // A loaded machine may take long to start a process: a generous bound.
    if (!p.waitForStarted(60000))
        return r;
    r.finished = p.waitForFinished(timeout_ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool orvWaitFor(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0. Processing events lets sockets, timers and slots in the test process go on
    // during the wait.
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

QByteArray orvReadFile(const QString& name) { return readFile(name); }

orvOutFile orvReadOutFile(const QString& name, const QString& station)
{
    // Line: station, satellite, week, seconds of week, C1 C2 P1 P2 L1 L2 S1 S2, SNR1 SNR2.
    orvOutFile out;
    for (const QString& line : QString::fromLatin1(orvReadFile(name)).split('\n', Qt::SkipEmptyParts)) {
        if (line == "BEGEPOCH" || line == "ENDEPOCH")
            continue;
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        // Four leading fields, eight values and two SNR numbers make 14. Malformed lines are
        // counted before the station filter, so they show up whichever station is asked for.
        if (f.size() != 14) {
            ++out.badLines;
            continue;
        }
        if (!station.isEmpty() && f[0] != station)
            continue;
        ++out.lines;
        if (!out.stations.contains(f[0]))
            out.stations << f[0];
        // Seconds of week are rounded to a whole number to serve as the key, and only C1 is kept.
        // A repeated satellite in an epoch overwrites its entry but still adds to lines.
        out.epochs[int(std::lround(f[3].toDouble()))][f[1].toStdString()] = f[4].toDouble();
    }
    return out;
}

::testing::AssertionResult orvSameObservations(const orvOutFile& got, const orvEpochs& ref)
{
    if (got.badLines != 0)
        return ::testing::AssertionFailure() << got.badLines << " lines that are no observation";
    // Comparing the line count catches duplicates, which the map has already merged.
    if (got.lines != orvCount(ref))
        return ::testing::AssertionFailure() << got.lines << " observation lines for " << orvCount(ref);
    if (got.epochs.size() != ref.size())
        return ::testing::AssertionFailure() << got.epochs.size() << " epochs for " << ref.size();
    for (const auto& epoch : ref) {
        auto found = got.epochs.find(epoch.first);
        if (found == got.epochs.end())
            return ::testing::AssertionFailure() << "epoch " << epoch.first << " missing";
        // With equal sizes, finding every reference satellite below also proves that there is no
        // extra one.
        if (found->second.size() != epoch.second.size())
            return ::testing::AssertionFailure() << "epoch " << epoch.first << ": " << found->second.size()
                                                 << " satellites for " << epoch.second.size();
        for (const auto& sat : epoch.second) {
            auto s = found->second.find(sat.first);
            if (s == found->second.end())
                return ::testing::AssertionFailure() << sat.first << " missing at " << epoch.first;
            if (std::fabs(s->second - sat.second) > 0.01)
                return ::testing::AssertionFailure()
                       << sat.first << " at " << epoch.first << ": C1 " << s->second << " for " << sat.second;
        }
    }
    return ::testing::AssertionSuccess();
}

orvEpochs orvTestgloReference()
{
    orvEpochs ref;
    QFile f(testReference("testglo.rtcm3.gpsdecode.json"));
    // A missing file gives an empty reference, so a caller should check that it holds something
    // before comparing.
    if (!f.open(QIODevice::ReadOnly))
        return ref;
    constexpr double gpsAmbiguity_m = 299792.458; // one light-millisecond
    constexpr double gloAmbiguity_m = 599584.916; // two light-milliseconds
    constexpr int leapSeconds2009 = 15;           // GPS - UTC on 2009-12-18
    constexpr int dayOfWeek = 5;                  // Friday
    constexpr int moscowOffset_s = 3 * 3600;      // GLONASS time is UTC + 3 h
    while (!f.atEnd()) {
        const QJsonObject m = QJsonDocument::fromJson(f.readLine()).object();
        const int type = m.value("type").toInt();
        if (type != 1004 && type != 1012)
            continue;
        int sow = int(std::lround(m.value("tow").toDouble() / 1000.0));
        // Message 1012 carries time of day in Moscow time, which is moved to GPS time and then
        // into the week. For 02:06:45, 7605 - 10800 + 15 + 86400 = 83220, and adding 432000 gives
        // 515220, the second of week that 1004 has for the same epoch. Adding a day before the
        // remainder keeps times before 03:00 Moscow from going negative.
        if (type == 1012)
            sow = dayOfWeek * 86400 + (sow - moscowOffset_s + leapSeconds2009 + 86400) % 86400;
        for (const QJsonValue& v : m.value("satellites").toArray()) {
            const QJsonObject sat = v.toObject();
            const int ident = sat.value("ident").toInt();
            const QJsonObject l1 = sat.value("L1").toObject();
            QString id;
            double c1 = l1.value("prange").toDouble();
            if (type == 1004) {
                // Numbers from 40 up are SBAS satellites, so 49 becomes "S29". The ids must be
                // spelled as in the program's output, since orvSameObservations looks them up as
                // text.
                id = ident >= 40 ? QString::asprintf("S%02d", ident - 20) : QString::asprintf("G%02d", ident);
                // The message holds the range only modulo one light-millisecond, and the ambiguity
                // counts the whole ones: 70 of them add 20985472.06 m. GLONASS uses a unit twice
                // as long, so 35 add the same.
                c1 += l1.value("amb").toInt() * gpsAmbiguity_m;
            } else {
                id = QString::asprintf("R%02d", ident);
                c1 += l1.value("amb").toInt() * gloAmbiguity_m;
            }
            ref[sow][id.toStdString()] = c1;
        }
    }
    return ref;
}

int orvCount(const orvEpochs& epochs)
{
    int n = 0;
    for (const auto& e : epochs)
        n += int(e.second.size());
    return n;
}

bool orvTagForStr2str(const QString& rtcmFile, const QString& firstEpoch, int speed, int delay_ms)
{
    const QString tagger = rtcm3Tagger();
    // Waits for the script to end; a python3 that cannot be started or crashes gives a negative
    // result and fails here too.
    if (QProcess::execute("python3", {tagger, rtcmFile, firstEpoch}) != 0)
        return false;
    QFile tag(rtcmFile + ".tag");
    if (!tag.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = tag.readAll();
    if (bytes.size() < tagHeaderBytes)
        return false;
    // Ticks are file time, scaled down by the speed. The bytes before the
    // first tagged position leave at once, so a first record at position 0
    // holds them back too.
    const quint32 shift = quint32(delay_ms) * quint32(speed);
    QByteArray records;
    records.resize(tagRecordBytes);
    qToLittleEndian<quint32>(shift, records.data());
    qToLittleEndian<quint32>(0, records.data() + 4);
    // Each tick moves by the same shift, so the spacing between records stays, and the file
    // position in the second half is left alone. An incomplete record at the end is dropped.
    for (int at = tagHeaderBytes; at + tagRecordBytes <= bytes.size(); at += tagRecordBytes) {
        char* rec = bytes.data() + at;
        qToLittleEndian<quint32>(qFromLittleEndian<quint32>(rec) + shift, rec);
        records.append(rec, tagRecordBytes);
    }
    // Reading left the position at the end of the file, so it is moved back before the file is
    // emptied and written again with one more record.
    tag.seek(0);
    tag.resize(0);
    return tag.write(bytes.left(tagHeaderBytes) + records) == tagHeaderBytes + records.size();
}

quint16 orvFreeUdpPort()
{
    // Binding to port 0 lets the system choose. The probe closes on return, so another process may
    // take the port before the caller uses it.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

bool orvUdpPortBound(quint16 port)
{
    // Only the port of the local address is compared, so a socket bound to any interface counts.
    for (const char* table : {"udp", "udp6"})
        for (const QStringList& row : procNet(table))
            if (portOf(row[1]) == port)
                return true;
    return false;
}

int orvThreadsNamed(qint64 pid, const QByteArray& name)
{
    const QString task = QString("/proc/%1/task").arg(pid);
    int n = 0;
    // The kernel cuts thread names to 15 characters, so a longer name never matches. Trimming
    // removes the line end of comm.
    for (const QString& t : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += orvReadFile(task + "/" + t + "/comm").trimmed() == name;
    return n;
}

bool orvThreadsAsleep(qint64 pid, const QByteArray& name, int timeout_ms)
{
    const QString task = QString("/proc/%1/task").arg(pid);
    auto asleep = [&] {
        int named = 0;
        for (const QString& t : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (orvReadFile(task + "/" + t + "/comm").trimmed() != name)
                continue;
            ++named;
            const QByteArray stat = orvReadFile(task + "/" + t + "/stat");
            const int close = int(stat.lastIndexOf(')'));
            // A thread that ended after the listing has no readable state and counts as not
            // asleep, which costs another look.
            if (close < 0 || stat.mid(close + 2, 1) == "R")
                return false;
        }
        // No thread of that name is not the same as asleep: the wait goes on until one has
        // started.
        return named > 0;
    };
    int looks = 0;
    return orvWaitFor(
        [&] {
            // One look may fall between two short bursts of work, so a busy look sets the count
            // back to 0.
            looks = asleep() ? looks + 1 : 0;
            return looks >= 2;
        },
        timeout_ms);
}

int orvProcessesWith(const QByteArray& arg)
{
    int n = 0;
    for (const QString& p : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        p.toLongLong(&isPid);
        // Arguments in cmdline are separated by zero bytes, and arg must equal a whole one; a part
        // of a longer argument does not count.
        if (isPid && orvReadFile("/proc/" + p + "/cmdline").split('\0').contains(arg))
            ++n;
    }
    return n;
}

bool orvTcpListening(quint16 port)
{
    const QString listening = "0A";
    for (const char* table : {"tcp", "tcp6"})
        for (const QStringList& row : procNet(table))
            if (portOf(row[1]) == port && row[3] == listening)
                return true;
    return false;
}

bool orvTcpPeerConnected(quint16 serverPort)
{
    const QString established = "01";
    for (const char* table : {"tcp", "tcp6"})
        for (const QStringList& row : procNet(table))
            if (portOf(row[2]) == serverPort && row[3] == established)
                return true;
    return false;
}
