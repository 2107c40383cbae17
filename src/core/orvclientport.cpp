#include "core/orvclientport.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include <sys/socket.h>

namespace
{
constexpr int burstQuietMs = 1000;       // a burst of clients ends after this without a new one
constexpr int resumeAcceptMs = 1000;     // retry of accepting while descriptors ran out
constexpr qint64 flushBytes = 64 * 1024; // queued bytes handed to the connection at once
constexpr int writeWaits = 10;           // awaitWritten: number of waits ...
constexpr int writeWaitMs = 10;          // ... of at most this many ms each
} // namespace

orvClientPort::orvClientPort(const QString& name, const QString& newClientText)
    : name(name), newClientText(newClientText)
{
    burstTimer.setSingleShot(true);
    connect(&burstTimer, &QTimer::timeout, this, &orvClientPort::reportBurst);
    resumeTimer.setSingleShot(true);
    connect(&resumeTimer, &QTimer::timeout, this, [this] {
        if (server)
            server->resumeAccepting();
    });
}

orvClientPort::~orvClientPort() { delete server; }

bool orvClientPort::open(int port, const QString& settingKey, const QByteArray& listenFailure)
{
    if (!validPortNumber(port)) {
        emit newMessage(QString("%1 %2 is not a port number in 1..65535: %3 not opened")
                            .arg(settingKey)
                            .arg(port)
                            .arg(name)
                            .toLatin1(),
                        true);
        return false;
    }
    delete server;
    clients.clear();
    server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, &orvClientPort::clientsWaiting);
    connect(server, &QTcpServer::acceptError, this, &orvClientPort::acceptFailed);
    if (!server->listen(QHostAddress::AnyIPv4, quint16(port))) {
        emit newMessage(listenFailure, true);
        return false;
    }
    return true;
}

bool orvClientPort::isListening() const { return server && server->isListening(); }

void orvClientPort::acceptClients()
{
    if (!server)
        return;
    if (outOfDescriptors) {
        outOfDescriptors = false;
        emit newMessage((name + ": accepting clients again").toLatin1(), true);
    }
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (clients.size() >= maxClients) {
            // Closed at once, so an idle crowd cannot use up the descriptors.
            socket->abort();
            socket->deleteLater();
            ++refusedInBurst;
            continue;
        }
        // A client that leaves frees its place (and descriptor) at once,
        // not only at the next write.
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            if (clients.removeOne(socket))
                socket->deleteLater();
        });
        // Marker and record go out as separate small writes: without this
        // the second waits for the client's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients.append(socket);
        ++acceptedInBurst;
    }
    if (!burstTimer.isActive())
        reportBurst();
}

void orvClientPort::reportBurst()
{
    const bool any = acceptedInBurst > 0 || refusedInBurst > 0;
    if (acceptedInBurst > 0 && !newClientText.isEmpty())
        emit newMessage(newClientText.arg(clients.size()).toLatin1(), true);
    if (refusedInBurst > 0)
        emit newMessage(QString("%1: %2 client(s) refused, %3 served already")
                            .arg(name)
                            .arg(refusedInBurst)
                            .arg(maxClients)
                            .toLatin1(),
                        true);
    acceptedInBurst = 0;
    refusedInBurst = 0;
    // Clients that keep coming are reported once per interval.
    if (any)
        burstTimer.start(burstQuietMs);
}

void orvClientPort::acceptFailed(QAbstractSocket::SocketError error)
{
    // The toolkit stops accepting on such an error and never starts again
    // by itself; descriptors may come back, so it is tried again later.
    if (error == QAbstractSocket::SocketResourceError && !outOfDescriptors) {
        outOfDescriptors = true;
        emit newMessage((name + ": out of file descriptors, new clients wait").toLatin1(), true);
    }
    server->pauseAccepting();
    resumeTimer.start(resumeAcceptMs);
}

void orvClientPort::drop(QTcpSocket* socket)
{
    clients.removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    // Not close(): that would keep the unsent bytes and wait for a reader.
    // Nor do the bytes the system holds for the client linger on after it.
    if (socket->socketDescriptor() != -1) {
        const linger now{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    }
    socket->abort();
    socket->deleteLater();
}

void orvClientPort::send(const char* data, qint64 length)
{
    for (int i = int(clients.size()) - 1; i >= 0; --i) {
        QTcpSocket* socket = clients.at(i);
        switch (socket->state()) {
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            continue;
        case QAbstractSocket::ConnectedState:
            if (socket->write(data, length) == length) {
                // A long turn of the event loop must not hold back a client
                // that reads: what its connection takes leaves now.
                if (socket->bytesToWrite() > flushBytes)
                    socket->flush();
                if (socket->bytesToWrite() <= maxUnsentBytes)
                    continue;
            }
            break;
        default:
            break;
        }
        drop(socket);
    }
}

void orvClientPort::awaitWritten()
{
    for (int i = int(clients.size()) - 1; i >= 0; --i) {
        QTcpSocket* socket = clients.at(i);
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() == 0)
            continue; // the next send deals with a client that went away
        QDeadlineTimer deadline(writeWaits * writeWaitMs);
        bool written = false;
        while (socket->bytesToWrite() > 0 && !deadline.hasExpired())
            written = socket->waitForBytesWritten(writeWaitMs) || written;
        if (!written)
            drop(socket);
    }
}

void orvClientPort::awaitAll(const QDeadlineTimer& deadline)
{
    const QList<QTcpSocket*> all = clients; // a client that leaves meanwhile goes from the list
    for (QTcpSocket* client : all) {
        while (client->state() == QAbstractSocket::ConnectedState && client->bytesToWrite() > 0 &&
               !deadline.hasExpired()) {
            if (!client->waitForBytesWritten(int(std::min<qint64>(deadline.remainingTime(), 1000))))
                break;
        }
    }
}
