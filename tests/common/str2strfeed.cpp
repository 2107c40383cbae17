/*
 * Starts str2str under timeout(1) with a listening input port and a listening output port, and
 * waits until both accept connections. Only then does ok() turn true. feed() writes into the input
 * port over one connection that later calls reuse, while the test's client reads from port().
 */
#include "common/str2strfeed.h"

#include "common/nettestutil.h"
#include "common/testdata.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

namespace
{
// A refused or slow connection counts as not listening yet; the constructor then asks again after
// 50 ms.
bool accepts(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = probe.waitForConnected(200);
    probe.abort();
    return ok;
}
} // namespace

str2strFeed::str2strFeed(Output output, int lifetime_s)
{
    requireProgram("str2str");
    requireProgram("timeout");
    inPort = orvFreeTcpPort();
    outPort = orvFreeTcpPort();
    // The free ports are asked for one by one, so the second answer may repeat the first.
    while (outPort == inPort)
        outPort = orvFreeTcpPort();
    const QString out = output == ntripCaster
                            ? QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;35.16;"
                                      "139.61;0;0;RTKLIB;none;B;N;2400;")
                                  .arg(outPort)
                            : QString("tcpsvr://:%1").arg(outPort);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // If SIGTERM at the end of the lifetime has no effect, timeout sends SIGKILL 0.3 s later.
    process.start("timeout", {"-k", "0.3", QString::number(lifetime_s), "str2str", "-in",
                              QString("tcpsvr://:%1").arg(inPort), "-out", out});
    if (!process.waitForStarted(5000))
        return;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && process.state() == QProcess::Running) {
        if (accepts(inPort) && accepts(outPort)) {
            listening = true;
            return;
        }
        QThread::msleep(50);
    }
}

str2strFeed::~str2strFeed()
{
    delete input;
    if (process.state() != QProcess::NotRunning) {
        // timeout(1) passes SIGTERM on to str2str.
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
}

bool str2strFeed::feed(const QByteArray& bytes)
{
    // Connected on the first call, so a test can attach its client to port() beforehand.
    if (!input) {
        input = new QTcpSocket();
        input->connectToHost(QHostAddress::LocalHost, inPort);
        if (!input->waitForConnected(5000))
            return false;
    }
    input->write(bytes);
    QElapsedTimer clock;
    clock.start();
    // Bytes still unsent after about 10 s make the result false.
    while (input->bytesToWrite() > 0 && clock.elapsed() < 10000)
        input->waitForBytesWritten(200);
    return input->bytesToWrite() == 0;
}
