#include "core/orvclientport.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <algorithm>
#include <climits>
#include <cstring>

#include <cerrno>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr int burstQuietMs = 1000;       // a burst of clients ends after this without a new one
constexpr int listenBacklog = 50;        // connections the system holds until they are accepted
constexpr int resumeCheckMs = 1000;      // while stopped: descriptors counted this often
constexpr int firstHoldMs = 1000;        // a stop lasts at least this long ...
constexpr int longestHoldMs = 64000;     // ... doubled up to this while stops follow ...
constexpr int closeStopsMs = 60000;      // ... less than this apart
constexpr int confirmResumeMs = 5000;    // accepting again is logged after this without a stop
constexpr int recountMs = 1000;          // a count of free descriptors is trusted this long
constexpr qint64 flushBytes = 64 * 1024; // queued bytes handed to the connection at once
constexpr int writeWaits = 10;           // awaitWritten: number of waits ...
constexpr int writeWaitMs = 10;          // ... of at most this many ms each

// Descriptors open in this process and its limit; limit 0 when not known
// (no limit, or no /proc).
struct descriptorUse {
    int open = 0;
    int limit = 0;
};

descriptorUse descriptors()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return {};
    const int limit = int(std::min<rlim_t>(lim.rlim_cur, INT_MAX));
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return errno == EMFILE || errno == ENFILE ? descriptorUse{limit, limit} : descriptorUse{};
    int open = -1; // the directory's own descriptor is not the program's
    while (const dirent* entry = ::readdir(dir))
        open += entry->d_name[0] != '.';
    ::closedir(dir);
    return {open, limit};
}

// Descriptors no port takes: streams, files and the toolkit need them more
// than one more client does.
int reserveOf(int limit) { return std::clamp(limit / 8, 8, 32); }
} // namespace

orvClientPort::orvClientPort(const QString& name, const QString& newClientText)
    : name(name), newClientText(newClientText)
{
    burstTimer.setSingleShot(true);
    connect(&burstTimer, &QTimer::timeout, this, &orvClientPort::reportBurst);
    connect(&resumeTimer, &QTimer::timeout, this, &orvClientPort::tryResume);
    confirmTimer.setSingleShot(true);
    connect(&confirmTimer, &QTimer::timeout, this, &orvClientPort::confirmResume);
}

orvClientPort::~orvClientPort()
{
    closeListener();
    for (QTcpSocket* socket : clients) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

void orvClientPort::closeListener()
{
    delete waiting;
    waiting = nullptr;
    if (listener != -1)
        ::close(listener);
    listener = -1;
    resumeTimer.stop();
    confirmTimer.stop();
    stopped = false;
}

int orvClientPort::portNumber(const QString& text, const QString& settingKey, const QString& portName,
                              QByteArray& problem)
{
    problem.clear();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    bool ok = false;
    const int port = trimmed.toInt(&ok);
    if (ok)
        return port;
    problem = QString("%1 %2 is not a port number in 1..65535: %3 not opened")
                  .arg(settingKey, trimmed.left(40), portName)
                  .toLocal8Bit();
    return 0;
}

bool orvClientPort::open(int port, const QString& settingKey, const QByteArray& listenFailure)
{
    failedListen = false;
    if (!validPortNumber(port)) {
        emit newMessage(QString("%1 %2 is not a port number in 1..65535: %3 not opened")
                            .arg(settingKey)
                            .arg(port)
                            .arg(name)
                            .toLatin1(),
                        true);
        return false;
    }
    closeListener();
    for (QTcpSocket* socket : clients) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    clients.clear();

    // Accepted here, not by the toolkit's server: that retries a failing
    // accept at once and for ever when descriptors run out.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd == -1 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, listenBacklog) != 0) {
        const int reason = errno;
        if (fd != -1)
            ::close(fd);
        failedListen = true;
        emit newMessage(listenFailure + " " + QByteArray::number(port) + " (" + settingKey.toLatin1() +
                            "): " + QByteArray(std::strerror(reason)),
                        true);
        return false;
    }
    listener = fd;
    waiting = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(waiting, &QSocketNotifier::activated, this, [this] {
        // Off until the owner has taken them: no second signal meanwhile.
        waiting->setEnabled(false);
        emit clientsWaiting();
    });
    return true;
}

void orvClientPort::acceptClients()
{
    if (listener == -1 || stopped)
        return;
    for (;;) {
        if (clients.size() < maxClients &&
            (room <= 0 || !countedAt.isValid() || countedAt.hasExpired(recountMs))) {
            // Counted again when the clients since have used up what was
            // free, or the count is old: not once per client.
            const descriptorUse use = descriptors();
            countedAt.start();
            room = use.limit > 0 ? use.limit - use.open - reserveOf(use.limit) : maxClients;
            if (room <= 0) {
                stopAccepting(QString("%1 of %2 file descriptors in use").arg(use.open).arg(use.limit));
                break;
            }
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd == -1) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            // A client that left before it was accepted, or a network fault
            // of its connection: the next one is unaffected.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN ||
                error == ENETUNREACH || error == EHOSTDOWN || error == EHOSTUNREACH || error == ENONET ||
                error == ENOPROTOOPT || error == EOPNOTSUPP || error == ETIMEDOUT)
                continue;
            // Out of descriptors (the process's or the system's) or memory.
            stopAccepting(QString::fromLocal8Bit(std::strerror(error)));
            break;
        }
        // A client that left while it waited (the crowd that made the port
        // stop, say) takes no place.
        char first;
        const ssize_t peeked = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked == -1 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(fd);
            continue;
        }
        if (clients.size() >= maxClients) {
            // Closed at once, so an idle crowd cannot use up the descriptors.
            ::close(fd);
            ++refusedInBurst;
            continue;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(qintptr(fd))) {
            ::close(fd);
            delete socket;
            continue;
        }
        --room;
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
    if (!stopped)
        waiting->setEnabled(true);
    if (!burstTimer.isActive())
        reportBurst();
}

void orvClientPort::stopAccepting(const QString& why)
{
    // Clients wait in the system's queue meanwhile; nothing polls for them.
    stopped = true;
    waiting->setEnabled(false);
    // Stops that follow each other closely are held longer: a crowd that
    // keeps coming back cannot make the port stop and start every second.
    const bool soon = acceptingFor.isValid() && acceptingFor.elapsed() < closeStopsMs;
    holdMs = soon ? std::min(2 * holdMs, longestHoldMs) : firstHoldMs;
    stoppedFor.start();
    resumeTimer.start(resumeCheckMs);
    confirmTimer.stop();
    if (!stopReported) {
        stopReported = true;
        emit newMessage((name + ": not accepting clients: " + why).toLatin1(), true);
    }
}

void orvClientPort::tryResume()
{
    if (stoppedFor.elapsed() < holdMs)
        return;
    // Twice the reserve free: a port that accepts again does not run short
    // with its first client.
    const descriptorUse use = descriptors();
    if (use.limit > 0 && use.limit - use.open < 2 * reserveOf(use.limit))
        return;
    stopped = false;
    resumeTimer.stop();
    acceptingFor.start();
    room = use.limit > 0 ? use.limit - use.open - reserveOf(use.limit) : maxClients;
    countedAt.start();
    // What waits meanwhile is taken through the usual signal. Said once
    // the port has kept accepting for a while: a stop soon after is part
    // of the same shortage, not news.
    waiting->setEnabled(true);
    confirmTimer.start(confirmResumeMs);
}

void orvClientPort::confirmResume()
{
    if (stopReported) {
        stopReported = false;
        emit newMessage((name + ": accepting clients again").toLatin1(), true);
    }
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
