/*
 * Plays scripted TCP conversations from a separate thread. The public object lives with the test,
 * while the server object, its sockets and timers live in the peer's thread; calls between them
 * are queued and block until done. Each connection has a runner that advance moves through its
 * script until a step has to wait, and a timer or incoming data calls advance again. Received
 * bytes are the state both threads touch, guarded by the owner's mutex.
 */
#include "common/scriptedpeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Lives in the peer's thread; one runner per accepted connection.
class scriptedPeerServer : public QObject
{
  public:
    scriptedPeerServer(scriptedPeer* owner, QList<scriptedPeer::script> scripts)
        : owner(owner), scripts(std::move(scripts))
    {
    }

    void start(int lifetime_ms, quint16 listenPort)
    {
        // Created here rather than in the constructor, since start runs in the peer's thread and
        // the listener must belong to it.
        server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost, listenPort);
        connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                accept(socket);
        });
        QTimer::singleShot(lifetime_ms, this, [this] { shutDown(); });
    }

    quint16 port() const { return server->serverPort(); }

    // Can run twice, at the end of the lifetime and again from the destructor; the second call
    // finds little left to do.
    void shutDown()
    {
        server->close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

  private:
    struct runner {
        QTcpSocket* socket;
        int index; // connection number
        scriptedPeer::script steps;
        int next = 0;
        bool waiting = false; // in a waitRequest step
        QTimer* waitTimer = nullptr;
    };

    void accept(QTcpSocket* socket)
    {
        socket->setParent(this);
        int index;
        {
            // The connection number is also the slot in receivedData, so both are taken under one
            // lock.
            QMutexLocker locker(&owner->mutex);
            index = owner->receivedData.size();
            owner->receivedData.append(QByteArray());
        }
        // With two scripts, connections 0, 1, 2, 3 play scripts 0, 1, 1, 1. An empty list yields
        // an empty script, and the connection just stays silent.
        auto* r = new runner{socket, index, scripts.value(qMin(index, int(scripts.size()) - 1)), 0};
        connect(socket, &QTcpSocket::readyRead, socket, [this, r] {
            QByteArray data = r->socket->readAll();
            {
                // The lock must end before requestComplete, which takes the same non-recursive
                // mutex and would otherwise deadlock.
                QMutexLocker locker(&owner->mutex);
                owner->receivedData[r->index] += data;
            }
            if (r->waiting && requestComplete(r)) {
                r->waiting = false;
                r->waitTimer->stop();
                advance(r);
            }
        });
        // The runner lives as long as its socket, which stays after a disconnect until the server
        // object is deleted.
        connect(socket, &QObject::destroyed, [r] { delete r; });
        advance(r);
    }

    bool requestComplete(runner* r)
    {
        QMutexLocker locker(&owner->mutex);
        return owner->receivedData[r->index].contains("\r\n\r\n");
    }

    void advance(runner* r)
    {
        while (r->next < r->steps.size()) {
            // next moves on before the step runs, so a later call resumes after a pause or wait
            // instead of repeating it.
            const scriptedPeer::step& s = r->steps[r->next++];
            switch (s.what) {
            case scriptedPeer::step::send:
                r->socket->write(s.data);
                r->socket->flush();
                break;
            case scriptedPeer::step::pause:
                QTimer::singleShot(s.ms, r->socket, [this, r] { advance(r); });
                return;
            case scriptedPeer::step::waitRequest:
                // Looks at everything received on this connection so far, so a request that came
                // in during an earlier step counts, and a second waitRequest passes at once.
                if (requestComplete(r))
                    break;
                r->waiting = true;
                if (!r->waitTimer) {
                    r->waitTimer = new QTimer(r->socket);
                    r->waitTimer->setSingleShot(true);
                    // On timeout the script goes on with its next step as if the request had come.
                    connect(r->waitTimer, &QTimer::timeout, r->socket, [this, r] {
                        r->waiting = false;
                        advance(r);
                    });
                }
                r->waitTimer->start(s.ms);
                return;
            case scriptedPeer::step::close:
                // Pending writes still go out first. Steps after a close are not played.
                r->socket->disconnectFromHost();
                return;
            }
        }
    }

    scriptedPeer* owner;
    QList<scriptedPeer::script> scripts;
    QTcpServer* server = nullptr;
};

scriptedPeer::scriptedPeer(const QList<script>& scripts, int lifetime_ms, quint16 listenPort)
{
    server = new scriptedPeerServer(this, scripts);
    server->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();
    // Blocks until the server listens, so port() is settled when the constructor returns.
    QMetaObject::invokeMethod(
        server,
        [this, lifetime_ms, listenPort] {
            server->start(lifetime_ms, listenPort);
            _port = server->port();
        },
        Qt::BlockingQueuedConnection);
}

scriptedPeer::~scriptedPeer()
{
    // Sockets must be closed in their own thread while its event loop still runs, hence before
    // quit. The server object itself is deleted when the thread finishes.
    QMetaObject::invokeMethod(
        server, [this] { server->shutDown(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait(5000);
}

int scriptedPeer::connectionCount() const
{
    QMutexLocker locker(&mutex);
    return receivedData.size();
}

QByteArray scriptedPeer::received(int connection) const
{
    QMutexLocker locker(&mutex);
    return receivedData.value(connection);
}

bool scriptedPeer::waitUntil(const std::function<bool()>& pred, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    // pred is tested before the clock, so a condition that already holds succeeds even with a
    // timeout of 0.
    while (!pred()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QByteArray httpChunked(const QList<QByteArray>& chunks)
{
    QByteArray out;
    // Sizes are in hex: 26 bytes give "1a". An empty chunk in the list would read as the final one
    // and end the body early.
    for (const QByteArray& chunk : chunks)
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
}
