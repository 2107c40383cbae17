/*
 * Starts a caster process that replays a tagged copy of a recording, and waits until it takes
 * connections. The constructor works in strict order: copy, tag, pick a port, launch, probe. A
 * failure at one of these steps returns early and leaves ok() false, so a test must check it
 * before connecting.
 */
#include "common/str2strcaster.h"
#include "common/testdata.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

void str2strCaster::require()
{
    requireProgram("str2str");
    requireProgram("python3");
    requireProgram("timeout");
}

// require throws when a program is missing, so this returns true or not at all.
bool str2strCaster::available()
{
    require();
    return true;
}

str2strCaster::str2strCaster(const QString& rtcmFile, const QString& firstEpoch, int speed, int lifetime_s)
{
    QFile in(rtcmFile);
    if (!dir.isValid() || !in.open(QIODevice::ReadOnly))
        return;
    bytes = in.readAll();
    QString copy = dir.filePath("stream.rtcm3");
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return;
    // Closed before tagging, so that the buffered bytes are on disk when the Python script reads
    // the copy.
    out.close();

    QString tagger = rtcm3Tagger();
    if (QProcess::execute("python3", {tagger, copy, firstEpoch}) != 0)
        return;

    _port = orvFreeTcpPort();
    QString caster = QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;35.16;"
                             "139.61;0;0;RTKLIB;none;B;N;2400;")
                         .arg(_port);
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Output is discarded, so nobody has to read it while the test runs.
    process.setStandardOutputFile(QProcess::nullDevice());
    // At the end of the lifetime timeout sends SIGTERM, then SIGKILL 0.3 s later if needed. A
    // speed of 50 gives the path suffix ::T::x50, replay by time tags at fifty times real time.
    process.start("timeout", {"-k", "0.3", QString::number(lifetime_s), "str2str", "-in",
                              QString("file://%1::T::x%2").arg(copy).arg(speed), "-out", caster});
    if (!process.waitForStarted(5000))
        return;

    // Ready once it accepts a connection; bounded.
    QElapsedTimer clock;
    clock.start();
    // Also ends early when the process exits, instead of probing a dead port for the full 5 s.
    while (clock.elapsed() < 5000 && process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, _port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            listening = true;
            return;
        }
        QThread::msleep(50);
    }
}

str2strCaster::~str2strCaster()
{
    if (process.state() != QProcess::NotRunning) {
        // timeout(1) passes SIGTERM on to str2str and follows with SIGKILL
        // (-k) when str2str lingers; killing timeout itself would orphan it.
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
}
