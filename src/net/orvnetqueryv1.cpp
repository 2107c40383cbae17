#include "net/orvnetqueryv1.h"

#include "core/orvsettings.h"

#include <QEventLoop>
#include <QTcpSocket>

namespace
{
const int defaultTimeout_ms = 20000;
// Bounds of the caster's answer before the stream: a peer that never ends
// its header must not hold the stream or grow memory.
const int maxHeaderLines = 64;
const int maxHeaderBytes = 16 * 1024;
// How much of a rejected answer goes into the log.
const int maxLoggedResponse = 512;
// Bound of a full request's reply (source tables run to a few hundred KiB).
const qint64 maxFullReplyBytes = 16 * 1024 * 1024;
// A stream's bytes buffered from the connection (beyond, TCP slows the
// caster down) and handed out by one read (one decoding step).
const qint64 readBufferBytes = 256 * 1024;
const qint64 maxChunkBytes = 64 * 1024;

} // namespace

// The timeout is given to runLoop anew by each wait, not once for the request: connecting, writing
// and each wait for more answer bytes may take up to 20000 ms apiece.
orvNetQueryV1::orvNetQueryV1() : eventLoop(new QEventLoop(this)) { timeout = defaultTimeout_ms; }

// The socket has no parent and must be deleted here; it goes first, while the loop that its
// handlers quit still exists. Deleting the loop by hand is compatible with its parent, since Qt
// takes a deleted child off the parent's list.
orvNetQueryV1::~orvNetQueryV1()
{
    deleteSocket();
    delete eventLoop;
}

// Harmless without a socket, so callers need not check. Setting the pointer to null matters:
// waitForRequestResult recognizes a failed start by it.
void orvNetQueryV1::deleteSocket()
{
    delete socket;
    socket = nullptr;
}

void orvNetQueryV1::logFailure(const QByteArray& text) { emit newMessage(mountPoint() + ": " + text, true); }

// The socket is aborted but not deleted: if this is called while waitSocket is in its loop, that
// method still reads the socket once the loop returns. The state finished makes interrupted()
// true, so startRequest and waitForReadyRead then return without logging an error.
void orvNetQueryV1::stop()
{
    eventLoop->quit();
    if (socket)
        socket->abort();
    state = finished;
}

void orvNetQueryV1::startRequest(const QUrl& url, const QByteArray& gga)
{
    startRequestPrivate(url, gga, false);
}

// A condition that already holds returns true without entering the loop. Otherwise the loop runs
// once, until a linked signal or the time limit ends it. The socket must exist, as it is used
// unchecked.
bool orvNetQueryV1::waitSocket(waitCondition cond)
{
    QList<QMetaObject::Connection> links;
    auto quit = [this] { eventLoop->quit(); };
    links << connect(socket, &QAbstractSocket::errorOccurred, eventLoop, quit);
    links << connect(socket, &QAbstractSocket::disconnected, eventLoop, quit);
    switch (cond) {
    case connected:
        links << connect(socket, &QAbstractSocket::connected, eventLoop, quit);
        break;
    case written:
        // The signal comes for each part written, so only an empty buffer ends the wait. If 300
        // bytes leave as 200 and then 100, the first signal finds 100 still waiting and the second
        // one quits the loop.
        links << connect(socket, &QIODevice::bytesWritten, eventLoop, [this] {
            if (socket->bytesToWrite() == 0)
                eventLoop->quit();
        });
        break;
    case readable:
        links << connect(socket, &QIODevice::readyRead, eventLoop, quit);
        break;
    }
    auto met = [this, cond] {
        switch (cond) {
        case connected:
            return socket->state() == QAbstractSocket::ConnectedState;
        case written:
            return socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0;
        case readable:
            return socket->bytesAvailable() > 0;
        }
        return false;
    };
    // Looked at before waiting because signals tell only of new events: bytes that arrived earlier
    // would not raise readyRead again, and the wait could run to its limit with data at hand.
    bool ok = met();
    if (!ok) {
        // Only a connection in progress (or open, for the other conditions) can still get there.
        bool pendingWork = cond == connected ? socket->state() != QAbstractSocket::UnconnectedState
                                             : socket->state() == QAbstractSocket::ConnectedState;
        if (pendingWork)
            runLoop(eventLoop, timeout);
        // startRequestPrivate returns without touching state when it was interrupted, so the final
        // value has to be set here.
        if (endRequested())
            state = finished;
        // The loop may have ended by success, error, disconnect, time limit or stop(), so its
        // return says nothing and the condition is tested again.
        ok = met() && !interrupted();
    }
    // Links left in place would pile up with each wait and let a signal meant for an earlier
    // condition end a later wait.
    for (const auto& link : links)
        disconnect(link);
    return ok;
}

// With full set, the caller has already made the socket and reads the reply itself; otherwise a
// new socket is made here and the answer is checked too. Failures leave socket null, success
// leaves it open with state running.
void orvNetQueryV1::startRequestPrivate(const QUrl& requestUrl, const QByteArray& gga, bool full)
{
    state = running;
    pending.clear();
    if (!full) {
        deleteSocket();
        socket = new QTcpSocket;
        socket->setReadBufferSize(readBufferBytes);
    }

    url = requestUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");

    QString proxyHost;
    int proxyPort = 0;
    {
        // The inner block ends the settings object before the network waits begin.
        orvSettings settings;
        proxyHost = settings.value("proxyHost").toString();
        proxyPort = settings.value("proxyPort").toInt();
    }

    if (proxyHost.isEmpty())
        socket->connectToHost(url.host(), url.port(80));
    else
        socket->connectToHost(proxyHost, proxyPort);
    if (!waitSocket(connected)) {
        // Taken before deleteSocket, because the text is made from the socket's error.
        const QByteArray why = orvSocketFailure(*socket);
        deleteSocket();
        if (!interrupted()) {
            state = error;
            if (full)
                emit newMessage(casterName() + ": " + why, true);
            else
                logFailure(why);
        }
        return;
    }

    // Credentials travel only here, never in the request line.
    QByteArray authorization;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        authorization = "Authorization: Basic " + orvBasicCredentials(url) + "\r\n";

    QByteArray request;
    if (proxyHost.isEmpty()) {
        QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
        if (!path.startsWith('/'))
            path = "/";
        request = "GET " + path + " HTTP/1.0\r\n";
    } else {
        // A proxy learns the destination from the request line, so the whole address stands there,
        // without user name, password and fragment.
        request = "GET " + url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment) + " HTTP/1.0\r\n";
    }
    request += "User-Agent: NTRIP ORV/2.0\r\n"
               "Host: " +
               url.host().toLatin1() + "\r\n" + authorization + "\r\n";
    // The position line follows the empty line that ends the header, so it travels as data on the
    // open connection and not as a header field.
    if (!gga.isEmpty())
        request += gga + "\r\n";

    socket->write(request);
    if (!waitSocket(written)) {
        // QAbstractSocket reports UnknownSocketError as long as no error has occurred, so here it
        // means that the time ran out.
        const QByteArray why = socket->error() == QAbstractSocket::UnknownSocketError
                                   ? "Write timeout"
                                   : orvSocketFailure(*socket);
        deleteSocket();
        if (interrupted())
            return;
        state = error;
        logFailure(why);
        return;
    }

    if (full)
        return;

    if (!readResponse()) {
        pending.clear();
        deleteSocket();
        if (!interrupted())
            state = error;
    }
}

bool orvNetQueryV1::readResponse()
{
    QByteArray buffer;       // received, not yet taken as lines
    QList<QByteArray> lines; // collected answer lines, each with its line end
    bool proxyResponse = false;
    int lineCount = 0;
    int consumed = 0; // bytes of the answer taken as lines

    auto reject = [this, &lines, &buffer] {
        QByteArray text = lines.join();
        if (text.isEmpty())
            text = buffer;
        text = orvHideCredentials(text, url);
        state = error;
        // An unknown mount point is answered with the caster's table: it is
        // not logged (it can run to thousands of lines).
        if (!lines.isEmpty() && lines.first().contains("SOURCETABLE"))
            logFailure("Mount point not in the caster's table");
        else
            logFailure("Wrong caster response: " + orvPrintable(text, maxLoggedResponse));
        return false;
    };

    for (;;) {
        int eol = buffer.indexOf('\n');
        if (eol < 0) {
            if (consumed + buffer.size() > maxHeaderBytes)
                return reject();
            if (socket->bytesAvailable() == 0 && !waitSocket(readable)) {
                if (interrupted())
                    return false;
                if (socket->state() == QAbstractSocket::ConnectedState) {
                    state = error;
                    logFailure("Response timeout");
                    return false;
                }
                if (!lines.isEmpty() || !buffer.isEmpty())
                    return reject();
                state = error;
                logFailure(orvSocketFailure(*socket));
                return false;
            }
            buffer += socket->readAll();
            continue;
        }

        QByteArray line = buffer.left(eol + 1);
        buffer.remove(0, eol + 1);
        consumed += line.size();
        ++lineCount;
        bool blank = line.trimmed().isEmpty();

        if (!line.contains("ICY 200 OK") && line.contains("HTTP") && line.contains("200 OK"))
            proxyResponse = true;
        if (!proxyResponse && !blank)
            lines.append(line);
        if (blank) {
            if (proxyResponse)
                proxyResponse = false;
            else
                break;
        }
        if (line.contains("Unauthorized"))
            break;
        if (!proxyResponse && line.contains("200 OK") && !line.contains("SOURCETABLE")) {
            lines.clear();
            // Only the empty line that closes the status line is consumed:
            // whatever follows is stream data.
            if (buffer.startsWith("\r\n"))
                buffer.remove(0, 2);
            else if (buffer.startsWith('\n'))
                buffer.remove(0, 1);
            break;
        }
        if (lineCount >= maxHeaderLines || consumed > maxHeaderBytes)
            return reject();
    }

    if (!lines.isEmpty()) {
        buffer.clear();
        return reject();
    }
    pending = buffer;
    return true;
}

void orvNetQueryV1::waitForReadyRead(QByteArray& outData)
{
    // These bytes came before those still in the socket, so they must go out first to keep the
    // stream in order. What the socket already holds is added without waiting.
    if (!pending.isEmpty()) {
        outData = pending;
        pending.clear();
        if (socket)
            outData += socket->read(maxChunkBytes);
        return;
    }
    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
        while (socket->bytesAvailable() > 0 || waitSocket(readable)) {
            if (socket->bytesAvailable() > 0) {
                outData = socket->read(maxChunkBytes);
                return;
            }
        }
    }
    // A closed connection first hands over what it still holds.
    if (socket && socket->bytesAvailable() > 0) {
        outData = socket->read(maxChunkBytes);
        return;
    }
    if (interrupted())
        return;
    // A caster that closes the connection leaves RemoteHostClosedError in the socket, so this text
    // remains for a connection that is open but silent.
    QByteArray text = "Read timeout";
    if (socket && socket->error() != QAbstractSocket::UnknownSocketError)
        text = orvSocketFailure(*socket);
    deleteSocket();
    state = error;
    logFailure(text);
}

void orvNetQueryV1::sendNMEA(const QByteArray& gga)
{
    // A connection that is gone gets the sentence with its next request.
    if (gga.isEmpty() || state != running || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(gga + "\r\n");
    // Sent now where the socket can take it; the rest goes with the next wait.
    socket->flush();
}

void orvNetQueryV1::waitForRequestResult(const QUrl& requestUrl, QByteArray& outData)
{
    replyCut.clear();
    deleteSocket();
    socket = new QTcpSocket;
    startRequestPrivate(requestUrl, QByteArray(), true);
    if (!socket) {
        // Connection or write failed (or the end was asked for): no reply.
        state = error;
        return;
    }

    bool tooLarge = false;
    auto quit = [this] { eventLoop->quit(); };
    auto closed = connect(socket, &QAbstractSocket::disconnected, eventLoop, quit);
    auto grown = connect(socket, &QIODevice::readyRead, eventLoop, [this, &tooLarge] {
        if (socket->bytesAvailable() > maxFullReplyBytes) {
            tooLarge = true;
            eventLoop->quit();
        }
    });
    if (socket->state() == QAbstractSocket::ConnectedState)
        runLoop(eventLoop, fullRequestTimeout);
    disconnect(closed);
    disconnect(grown);

    if (endRequested() || state == finished) {
        // Interrupted: the reply is incomplete and must not pass for a whole one.
        deleteSocket();
        state = error;
        return;
    }
    outData = socket->read(maxFullReplyBytes);
    if (tooLarge) {
        replyCut = "longer than " + QByteArray::number(maxFullReplyBytes) + " bytes";
        emit newMessage(casterName() + ": Reply longer than " + QByteArray::number(maxFullReplyBytes) +
                            " bytes, cut",
                        true);
    } else if (socket->state() == QAbstractSocket::ConnectedState) {
        // Still open after the whole wait: the server never ended its reply.
        replyCut = "not ended within " + QByteArray::number(fullRequestTimeout) + " ms";
    }
    deleteSocket();
    state = finished;
}
