/*
 * Reads a raw TCP stream from a server that sends without being asked. startRequest connects and
 * discards the greeting line, then waitForReadyRead hands out what the socket has buffered.
 * Failures go through dropSocket, after which a null socket makes further reads return at once
 * until the next startRequest.
 */
#include "net/orvnetqueryv0.h"

#include "net/orvwait.h"

#include <QNetworkProxy>
#include <QTcpSocket>

// The base class starts with 0; setTimeout may lower this afterwards.
orvNetQueryV0::orvNetQueryV0() { timeout = 20000; }

orvNetQueryV0::~orvNetQueryV0() { delete socket; }

void orvNetQueryV0::dropSocket()
{
    delete socket;
    socket = nullptr;
    state = error;
}

void orvNetQueryV0::stop()
{
    if (socket)
        socket->abort();
    state = finished;
}

void orvNetQueryV0::waitForRequestResult(const QUrl&, QByteArray&) {}

void orvNetQueryV0::startRequest(const QUrl& inUrl, const QByteArray&)
{
    state = running;
    delete socket;
    socket = new QTcpSocket();
    // A source faster than the decoder is slowed down by TCP itself; one
    // read hands out a bounded chunk.
    socket->setReadBufferSize(256 * 1024);
    socket->setProxy(QNetworkProxy::NoProxy);

    url = inUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");
    if (url.port() <= 0) {
        dropSocket();
        emit newMessage(mountPoint() + ": No port given, cannot connect", true);
        return;
    }

    socket->connectToHost(url.host(), quint16(url.port()));
    if (!orvWaitForConnected(*socket, timeout)) {
        // The reason must be read before dropSocket deletes the socket.
        const QByteArray why = orvSocketFailure(*socket);
        dropSocket();
        if (!orvEndRequested())
            emit newMessage(mountPoint() + ": " + why + ", reconnecting", true);
        return;
    }

    // The server's first line is a greeting, not stream data.
    while (!socket->canReadLine()) {
        // The second canReadLine keeps a greeting whose sender closed the connection right after
        // it.
        if (!orvWaitForReadyRead(*socket, timeout) ||
            (socket->state() != QAbstractSocket::ConnectedState && !socket->canReadLine())) {
            dropSocket();
            if (!endRequested()) // the end of the worker is no timeout
                emit newMessage(mountPoint() + ": Read timeout", true);
            return;
        }
    }
    // Takes just the greeting; stream bytes that arrived with it stay buffered for
    // waitForReadyRead.
    socket->readLine();
}

void orvNetQueryV0::waitForReadyRead(QByteArray& outData)
{
    if (!socket)
        return;
    for (;;) {
        // Buffered data comes first, even after the peer has closed. With 150000 bytes waiting,
        // three calls return 65536, 65536 and 18928.
        if (socket->bytesAvailable() > 0) {
            outData = socket->read(64 * 1024);
            return;
        }
        if (socket->state() != QAbstractSocket::ConnectedState || !orvWaitForReadyRead(*socket, timeout) ||
            (socket->bytesAvailable() == 0 && socket->state() != QAbstractSocket::ConnectedState)) {
            if (orvEndRequested())
                return;
            dropSocket();
            emit newMessage(url.path().toLatin1() + " read timeout", true);
            return;
        }
    }
}
