/*
 * Cuts long waits into slices and looks for an interruption request between them. orvRunBounded
 * does this for an event loop with a repeating timer. The socket waits share sliced, handing it a
 * function that tries one slice and tells whether to go on, succeed or fail.
 */
#include "net/orvwait.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

bool orvEndRequested()
{
    QThread* t = QThread::currentThread();
    return t && t->isInterruptionRequested();
}

bool orvRunBounded(QEventLoop& loop, int timeout_ms)
{
    // Checked before the loop starts, since the slice timer would notice the request only after
    // its first 50 ms.
    if (orvEndRequested())
        return false;
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        expired = true;
        loop.quit();
    });
    QTimer slice;
    QObject::connect(&slice, &QTimer::timeout, &loop, [&] {
        if (orvEndRequested()) {
            expired = true;
            loop.quit();
        }
    });
    deadline.start(timeout_ms);
    slice.start(orvWaitSlice_ms);
    loop.exec();
    return !expired;
}

namespace
{
enum sliceResult { waitOn, done, failed };

// A timeout of 120 ms becomes slices of about 50, 50 and 20 ms; a timeout of zero returns false
// without calling wait.
template <typename Wait> bool sliced(int timeout_ms, Wait wait)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!orvEndRequested()) {
        int left = int(deadline.remainingTime());
        if (left <= 0)
            return false;
        sliceResult r = wait(left < orvWaitSlice_ms ? left : orvWaitSlice_ms);
        if (r != waitOn)
            return r == done;
    }
    return false;
}
} // namespace

bool orvWaitForConnected(QAbstractSocket& socket, int timeout_ms)
{
    return sliced(timeout_ms, [&](int ms) {
        if (socket.waitForConnected(ms) || socket.state() == QAbstractSocket::ConnectedState)
            return done;
        // Refused or failed: no point in waiting on.
        return socket.state() == QAbstractSocket::UnconnectedState ? failed : waitOn;
    });
}

// True can also mean that the socket has closed, so the caller has to check what is there to read.
bool orvWaitForReadyRead(QAbstractSocket& socket, int timeout_ms)
{
    return sliced(timeout_ms, [&](int ms) {
        if (socket.waitForReadyRead(ms))
            return done;
        // Closed: let the caller see it at once.
        bool open = socket.state() == QAbstractSocket::ConnectedState ||
                    socket.state() == QAbstractSocket::BoundState;
        return open ? waitOn : done;
    });
}

bool orvWaitForBytesWritten(QAbstractSocket& socket, int timeout_ms)
{
    // Nothing to send counts as success even when the thread has been asked to end.
    if (socket.bytesToWrite() == 0)
        return true;
    return sliced(timeout_ms, [&](int ms) {
        if (socket.waitForBytesWritten(ms) || socket.bytesToWrite() == 0)
            return done;
        return socket.state() == QAbstractSocket::ConnectedState ? waitOn : failed;
    });
}
