/*
 * Carries both the request and the stream over one UDP socket, each datagram starting with a
 * 12-byte header. startRequest sends an HTTP-style request behind that header, takes the reply
 * through waitForReadyRead and stores the session number in the header member. slotKeepAlive then
 * sends this header alone at intervals, while waitForReadyRead delivers the payloads. The address
 * and port set by startRequest serve both as the destination and as the filter for what is
 * accepted.
 */
#include "net/orvnetqueryudp.h"

#include "net/orvwait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

namespace
{
const int rtpHeaderBytes = 12;
} // namespace

orvNetQueryUdp::orvNetQueryUdp()
    : eventLoop(new QEventLoop(this)), keepAliveTimer(new QTimer(this)), header(rtpHeaderBytes, '\0')
{
    // The fixed part of the header is written once; bytes 8 to 11 stay zero until a reply names a
    // session.
    header[0] = char(0x80);
    header[1] = char(0x60);
    keepAliveTimer->setSingleShot(true);
    connect(keepAliveTimer, &QTimer::timeout, this, &orvNetQueryUdp::slotKeepAlive);
}

orvNetQueryUdp::~orvNetQueryUdp()
{
    // Removes the loop from this object's children as well; the socket has no parent and is owned
    // here.
    delete eventLoop;
    delete udpSocket;
}

void orvNetQueryUdp::stop()
{
    // No message goes to the caster. Quitting the loop wakes a running wait, which sees the
    // finished state and returns.
    eventLoop->quit();
    state = finished;
}

void orvNetQueryUdp::waitForRequestResult(const QUrl&, QByteArray&) {}

void orvNetQueryUdp::startRequest(const QUrl& inUrl, const QByteArray& gga)
{
    state = running;
    url = inUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");
    // QUrl gives -1 when the URL names no port, which the check below turns into an error.
    port = url.port();

    delete udpSocket;
    udpSocket = new QUdpSocket();
    udpSocket->bind(QHostAddress::Any, 0);
    connect(udpSocket, &QUdpSocket::readyRead, eventLoop, &QEventLoop::quit);

    if (port <= 0) {
        state = error;
        emit newMessage(mountPoint() + ": No port given, cannot send the request", true);
        return;
    }
    // This lookup blocks until the resolver answers, outside the limit set by readWait_ms.
    QHostInfo info = QHostInfo::fromName(url.host());
    if (info.addresses().isEmpty()) {
        state = error;
        emit newMessage(mountPoint() + ": Cannot resolve host " + url.host().toLatin1(), true);
        return;
    }
    address = info.addresses().first();

    QByteArray authorization;
    QByteArray user = url.userName().toLatin1(), password = url.password().toLatin1();
    if (!user.isEmpty() || !password.isEmpty())
        authorization = "Authorization: Basic " + (user + ":" + password).toBase64() + "\r\n";

    QByteArray text = "GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n" +
                      "Host: " + url.host().toLatin1() + "\r\n" + "Ntrip-Version: Ntrip/2.0\r\n" +
                      "User-Agent: NTRIP ORV/2.0\r\n";
    if (!gga.isEmpty())
        text += "Ntrip-GGA: " + gga + "\r\n";
    text += authorization + "Connection: close\r\n\r\n";

    // The request changes a copy, so the header member keeps the value that the keep-alive
    // datagrams use.
    QByteArray datagram = header;
    datagram[1] = char(0x61); // payload type of the request
    udpSocket->writeDatagram(datagram + text, address, quint16(port));

    QByteArray reply;
    // The reply passes the same filter as the stream and arrives without its 12 header bytes, so
    // its text begins with the status line. A stop during the wait is the one case that returns
    // without a message.
    waitForReadyRead(reply);
    if (state == finished)
        return;
    if (state == error || reply.isEmpty()) {
        state = error;
        emit newMessage(mountPoint() + ": No reply from the caster", true);
        return;
    }

    // The reply names the session; anything but a 200 ends the request.
    const QList<QByteArray> lines = reply.split('\n');
    QByteArray status = lines.isEmpty() ? QByteArray() : lines.first().trimmed();
    if (!status.contains(" 200")) {
        state = error;
        emit newMessage(mountPoint() + ": Caster refused the request: " +
                            orvPrintable(orvHideCredentials(status, url), 80),
                        true);
        return;
    }
    for (QByteArray line : lines) {
        // Trimming removes the carriage return left by the split at line feeds; without it the
        // empty line that ends the header would not be recognized.
        line = line.trimmed();
        if (line.isEmpty())
            break;
        if (line.startsWith("Session:")) {
            bool ok = false;
            quint32 number = line.mid(9).trimmed().toUInt(&ok);
            // A session that is not a 32-bit number counts as 0. It is stored highest byte first:
            // "Session: 258" sets bytes 8 to 11 to 0, 0, 1, 2.
            session = ok ? number : 0;
            for (int i = 0; i < 4; ++i)
                header[8 + i] = char((session >> (24 - 8 * i)) & 0xff);
            break;
        }
    }
    keepAliveTimer->start(keepAlive_ms); // one schedule, re-armed on a restart
}

void orvNetQueryUdp::slotKeepAlive()
{
    if (udpSocket)
        udpSocket->writeDatagram(header, address, quint16(port));
    // The timer is single-shot, so each run has to arm the next one, even when there is no socket
    // to write to.
    keepAliveTimer->start(keepAlive_ms);
}

void orvNetQueryUdp::waitForReadyRead(QByteArray& outData)
{
    if (!udpSocket)
        return;
    QDeadlineTimer deadline(readWait_ms);
    for (;;) {
        while (udpSocket->hasPendingDatagrams()) {
            QNetworkDatagram datagram = udpSocket->receiveDatagram(udpSocket->pendingDatagramSize());
            // Only the caster's datagrams belong to the stream.
            if (!datagram.senderAddress().isEqual(address, QHostAddress::TolerantConversion) ||
                datagram.senderPort() != port)
                continue;
            // A datagram from the caster without a payload ends the stream with the error state,
            // whereas foreign ones are merely skipped.
            if (datagram.data().size() <= rtpHeaderBytes) {
                state = error;
                return;
            }
            outData.append(datagram.data().mid(rtpHeaderBytes));
            return;
        }
        int left = int(deadline.remainingTime());
        if (left <= 0 || !orvRunBounded(*eventLoop, left)) {
            // A caster silent for the whole wait has lost the session: the
            // worker sets up a new one.
            if (state == running && !endRequested())
                state = error;
            return;
        }
        if (state != running)
            return;
    }
}
