#include "net/orvnetqueryv2.h"

#include "core/orvlogtext.h"
#include "core/orvsettings.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>

namespace
{
const int defaultTimeout_ms = 20000;
// Bounds of the caster's answer before the stream, as for NTRIP 1.
const int maxHeaderLines = 64;
const int maxHeaderBytes = 16 * 1024;
const int maxChunkSizeLine = 1024; // hex digits, extensions and line end
const int maxChunkHexDigits = 15;  // below 2^60: never near any integer's limit
const int maxLoggedText = 200;

// The value of a header line "Name: value" when its name is name (any case).
bool headerValue(const QByteArray& line, const QByteArray& name, QByteArray& value)
{
    const int colon = line.indexOf(':');
    // Only the line's side is put in lower case, so name must be passed in lower case.
    // "Content-Length: 120" with "content-length" gives "120"; a value with further colons stays
    // whole, as the first one splits.
    if (colon < 0 || line.left(colon).trimmed().toLower() != name)
        return false;
    value = line.mid(colon + 1).trimmed();
    return true;
}
} // namespace

// For a stream this limits each wait separately; waitForRequestResult also uses it as the deadline
// for its whole reply.
orvNetQueryV2::orvNetQueryV2() : eventLoop(new QEventLoop(this)) { timeout = defaultTimeout_ms; }

orvNetQueryV2::~orvNetQueryV2()
{
    closeConnection();
    delete eventLoop;
}

QByteArray orvNetQueryV2::who() const
{
    return fullRequest ? casterName() + url.path().toLatin1() : mountPoint();
}

// The handlers are dropped before abort(), which emits disconnected and would otherwise quit the
// loop from here. Without a socket nothing happens, so callers need not check.
void orvNetQueryV2::closeConnection()
{
    if (!socket)
        return;
    disconnect(socket, nullptr, eventLoop, nullptr);
    socket->abort();
    delete socket;
    socket = nullptr;
}

void orvNetQueryV2::fail(const QByteArray& why)
{
    closeConnection();
    raw.clear();
    body.clear();
    state = error;
    // why may hold the caster's text, which may echo the request.
    emit newMessage(who() + ": " + orvHideCredentials(why, url), true);
}

void orvNetQueryV2::stop()
{
    eventLoop->quit();
    closeConnection();
    // A separate flag is needed because state finished also stands for a reply that ended
    // normally. startRequestPrivate clears it.
    stopped = true;
    state = finished;
}

void orvNetQueryV2::startRequest(const QUrl& url, const QByteArray& gga)
{
    startRequestPrivate(url, gga, false);
}

bool orvNetQueryV2::connectionOpen() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

// The socket must exist on entry, since the conditions passed in use it unchecked. Each linked
// signal merely wakes the loop; the condition is then tested again, so a signal that does not
// fulfil it only leads to another round.
template <typename Cond> bool orvNetQueryV2::waitUntil(Cond met, int timeout_ms)
{
    if (met())
        return true;
    QList<QMetaObject::Connection> links;
    auto quit = [this] { eventLoop->quit(); };
    links << connect(socket, &QAbstractSocket::errorOccurred, eventLoop, quit);
    links << connect(socket, &QAbstractSocket::disconnected, eventLoop, quit);
    links << connect(socket, &QAbstractSocket::connected, eventLoop, quit);
    links << connect(socket, &QIODevice::readyRead, eventLoop, quit);
    links << connect(socket, &QIODevice::bytesWritten, eventLoop, quit);
    // With TLS the connected signal comes before the handshake; this one tells that encryption is
    // on, which the connect condition waits for.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        links << connect(ssl, &QSslSocket::encrypted, eventLoop, quit);
    // One deadline covers all rounds. If a signal after 15000 of 20000 ms does not fulfil the
    // condition, the next round gets the remaining 5000 ms.
    QDeadlineTimer deadline(timeout_ms);
    bool ok = met();
    while (!ok && !interrupted() && !deadline.hasExpired() && socket &&
           socket->state() != QAbstractSocket::UnconnectedState) {
        // At least 1 ms is passed, so the limit stays positive even if the deadline expires
        // between the loop's test and this call.
        runLoop(eventLoop, int(qMax<qint64>(1, deadline.remainingTime())));
        // stop() may have deleted the socket while the loop ran, so the pointer is tested before
        // the condition uses it.
        ok = socket && met();
        // A connection that has closed (its last bytes read) gets no further.
        if (!ok && socket && socket->state() != QAbstractSocket::ConnectedState &&
            socket->state() != QAbstractSocket::ConnectingState &&
            socket->state() != QAbstractSocket::HostLookupState)
            break;
    }
    for (const auto& link : links)
        disconnect(link);
    return ok && !interrupted();
}

// True means that the header was read and accepted, and the body may be decoded. False leaves no
// socket, with state finished after an interruption and error after a failure.
bool orvNetQueryV2::startRequestPrivate(const QUrl& requestUrl, const QByteArray& gga, bool full)
{
    state = running;
    stopped = false;
    fullRequest = full;
    closeConnection();
    raw.clear();
    body.clear();
    // Body end and framing error outlive a reply as members; left set, they would end the new one
    // before its first byte.
    bodyComplete = false;
    framingError.clear();

    url = requestUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");
    const bool tls = url.scheme().compare("https", Qt::CaseInsensitive) == 0;

    QString proxyHost;
    int proxyPort = 0;
    {
        orvSettings settings;
        proxyHost = settings.value("proxyHost").toString();
        proxyPort = settings.value("proxyPort").toInt();
    }
    const bool viaProxy = !proxyHost.isEmpty();

    if (tls) {
        auto* ssl = new QSslSocket;
        socket = ssl;
        // Through a proxy the connection is tunnelled (CONNECT).
        ssl->setProxy(viaProxy ? QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, quint16(proxyPort))
                               : QNetworkProxy(QNetworkProxy::NoProxy));
        connect(ssl, &QAbstractSocket::proxyAuthenticationRequired, this,
                &orvNetQueryV2::slotProxyAuthenticationRequired);
        // Qt starts the handshake by itself once the connection stands. No handler here ignores
        // TLS errors, so a certificate that Qt rejects shows up as a failed connect.
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        socket = new QTcpSocket;
        // Keeps a proxy set for the whole application out of the way. The configured one is
        // addressed directly as the peer, and the request line names the real destination.
        socket->setProxy(QNetworkProxy::NoProxy);
        if (viaProxy)
            socket->connectToHost(proxyHost, quint16(proxyPort));
        else
            socket->connectToHost(url.host(), quint16(url.port(80)));
    }
    // A caster faster than the decoder is slowed down by TCP itself.
    socket->setReadBufferSize(readBufferBytes);

    auto* ssl = qobject_cast<QSslSocket*>(socket);
    // For TLS an open TCP connection is not enough: the request with its credentials must wait
    // until the socket is encrypted.
    const bool connected = waitUntil(
        [this, ssl] {
            return socket->state() == QAbstractSocket::ConnectedState && (!ssl || ssl->isEncrypted());
        },
        timeout);
    if (!connected) {
        // An interruption is no error: it ends quietly with state finished and no message.
        if (interrupted()) {
            closeConnection();
            state = finished;
            return false;
        }
        QByteArray why = orvSocketFailure(*socket);
        if (ssl && socket->error() == QAbstractSocket::SslHandshakeFailedError)
            why = "TLS handshake failed: " + orvOneLine(socket->errorString().toLatin1(), maxLoggedText);
        fail("NetQueryV2: " + why);
        return false;
    }

    // Credentials travel only in the Authorization header, never in the
    // request line; no redirect is ever followed, so they stay with this host.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // A plain proxy needs the whole address to find the server. With TLS the request runs inside
    // the tunnel, where the server itself reads it, so path and query suffice.
    if (viaProxy && !tls)
        target = url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + url.host().toLatin1() + "\r\n";
    request += "Ntrip-Version: Ntrip/2.0\r\n";
    request += "User-Agent: NTRIP ORV/2.0\r\n";
    if (!url.userName().isEmpty())
        request += "Authorization: Basic " + orvBasicCredentials(url) + "\r\n";
    // The position is sent as a header field, so it must come before the empty line that ends the
    // request.
    if (!gga.isEmpty())
        request += "Ntrip-GGA: " + gga + "\r\n";
    // Asks the server to close after this reply, which lets a body with neither length nor chunks
    // end with the connection.
    request += "Connection: close\r\n\r\n";
    socket->write(request);
    if (!waitUntil([this] { return socket->bytesToWrite() == 0; }, timeout)) {
        if (interrupted()) {
            closeConnection();
            state = finished;
            return false;
        }
        fail("NetQueryV2: Write timeout");
        return false;
    }
    return readHeader(full);
}

// Takes the status line and header fields out of raw up to the empty line. Whatever stays in raw
// afterwards is the start of the body and must be kept for decodeBody.
bool orvNetQueryV2::readHeader(bool full)
{
    int lines = 0;
    int bytes = 0;
    int status = 0;
    QByteArray reason;
    bool isChunked = false;
    // Minus one means that no length was given, which has to differ from a stated length of 0.
    qint64 length = -1;
    bool sourceTable = false;
    for (;;) {
        const int eol = raw.indexOf('\n');
        if (eol < 0) {
            // The unfinished line counts too, so a header without line ends is also stopped. As
            // one read adds at most 16 KiB, raw stays within about 32 KiB here.
            if (bytes + raw.size() > maxHeaderBytes) {
                fail("NetQueryV2: reply header longer than 16 KiB");
                return false;
            }
            const bool more = waitUntil([this] { return socket->bytesAvailable() > 0; }, timeout);
            if (interrupted()) {
                closeConnection();
                state = finished;
                return false;
            }
            if (!more) {
                // Open but silent is a timeout. After a close, the socket's error is the reason
                // only if nothing at all arrived; otherwise the header was cut off.
                if (connectionOpen())
                    fail("Read timeout");
                else
                    fail("NetQueryV2: " + (raw.isEmpty() && lines == 0 ? orvSocketFailure(*socket)
                                                                       : QByteArray("reply header cut off")));
                return false;
            }
            raw += socket->read(maxHeaderBytes);
            continue;
        }
        QByteArray line = raw.left(eol + 1);
        raw.remove(0, eol + 1);
        bytes += int(line.size());
        ++lines;
        if (lines > maxHeaderLines || bytes > maxHeaderBytes) {
            fail("NetQueryV2: reply header longer than 64 lines or 16 KiB");
            return false;
        }
        line = line.trimmed();
        if (lines == 1) {
            // "HTTP/1.1 200 OK": anything else (an NTRIP 1 "ICY 200 OK") is no answer of this protocol.
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            if (line.startsWith("HTTP/1.") && parts.size() >= 2)
                status = parts[1].toInt(&ok);
            if (!ok) {
                fail("NetQueryV2: server replied: not an HTTP answer: " + orvOneLine(line, maxLoggedText));
                return false;
            }
            // For "HTTP/1.1 200 OK" the text is taken from position 8 + 1 + 3 = 12, which leaves
            // "OK". Cutting by position keeps a reason of several words whole.
            reason = line.mid(parts[0].size() + 1 + parts[1].size()).trimmed();
            continue;
        }
        if (line.isEmpty())
            break;
        QByteArray value;
        if (headerValue(line, "transfer-encoding", value))
            isChunked = value.toLower().contains("chunked");
        else if (headerValue(line, "content-length", value))
            length = value.toLongLong();
        else if (headerValue(line, "content-type", value))
            sourceTable = value.toLower().startsWith("gnss/sourcetable");
    }

    const QByteArray answer =
        QByteArray::number(status) + (reason.isEmpty() ? "" : " ") + orvOneLine(reason, maxLoggedText);
    // Only the TLS socket is linked to this slot, so for a plain proxy it is called by hand to
    // give the same message. The request still fails just below.
    if (status == 407) {
        QAuthenticator authenticator;
        slotProxyAuthenticationRequired(QNetworkProxy(), &authenticator);
    }
    if (status != 200) {
        fail("NetQueryV2: server replied: " + answer);
        return false;
    }
    // A caster answers an unknown mount point with its table and status 200, so the status alone
    // would let the table pass as stream data. For a full request the table is a valid reply.
    if (sourceTable && !full) {
        fail("Mount point not in the caster's table");
        return false;
    }
    // Chunks take precedence over a stated length, and without either the body runs until the
    // connection ends.
    kind = isChunked ? chunked : length >= 0 ? counted : untilClose;
    left = length;
    phase = sizeLine;
    trailerLines = 0;
    // An empty body is complete at once; no byte will come whose decoding could set this later.
    bodyComplete = kind == counted && left == 0;
    return true;
}

// True does not mean that the reply has ended: it is also returned when room is used up or more
// bytes are needed, so callers look at body and bodyComplete. For "5", "hello", "0" and an empty
// line, the phases run sizeLine, data, dataEnd, sizeLine, trailer, and the empty line completes
// the body. Phase and left are members, so a later call goes on where this one stopped.
bool orvNetQueryV2::decodeBody(qint64 room)
{
    // The framing after a chunk is read on even when room is used up, so the
    // end of the reply shows with its last bytes.
    while (!bodyComplete && (body.size() < room || (kind == chunked && phase != data))) {
        // In a body or chunk data a single byte is enough to go on, but size lines, chunk ends and
        // trailer lines are refilled until raw holds a line end.
        if (raw.isEmpty() || (kind == chunked && phase != data && !raw.contains('\n'))) {
            if (!socket || socket->bytesAvailable() == 0)
                return true; // wait for more
            raw += socket->read(maxChunkBytes);
        }
        const qint64 space = room - body.size();
        switch (kind) {
        case untilClose: {
            const qint64 n = qMin<qint64>(space, raw.size());
            body += raw.left(n);
            raw.remove(0, n);
            break;
        }
        case counted: {
            // The smallest of three limits: with room for 65536 bytes, 1000 in raw and 300 left of
            // the body, 300 are taken and the body is complete.
            const qint64 n = qMin<qint64>(qMin<qint64>(space, raw.size()), left);
            body += raw.left(n);
            raw.remove(0, n);
            left -= n;
            bodyComplete = left == 0;
            break;
        }
        case chunked:
            switch (phase) {
            case sizeLine: {
                const int eol = raw.indexOf('\n');
                if (eol < 0) {
                    // Bounds a size line whose end never comes. Below the limit, the method
                    // returns for the caller to wait, or goes round again to read what the socket
                    // holds.
                    if (raw.size() > maxChunkSizeLine) {
                        framingError = "chunk size line too long";
                        return false;
                    }
                    if (!socket || socket->bytesAvailable() == 0)
                        return true;
                    continue;
                }
                QByteArray hex = raw.left(eol).trimmed();
                raw.remove(0, eol + 1);
                // Anything after a semicolon is a chunk extension and is dropped: "1a;x=y" becomes
                // "1a", a chunk of 26 bytes.
                const int ext = hex.indexOf(';');
                if (ext >= 0)
                    hex = hex.left(ext).trimmed();
                bool ok = false;
                const qint64 size = hex.toLongLong(&ok, 16);
                // An empty or non-hexadecimal size fails the conversion, and a minus sign gives a
                // negative one. Leading zeros count towards the 15 digits.
                if (!ok || hex.size() > maxChunkHexDigits || size < 0) {
                    framingError = "chunk size not valid: " + orvOneLine(hex, 40);
                    return false;
                }
                if (size == 0) {
                    phase = trailer;
                } else {
                    left = size;
                    phase = data;
                }
                break;
            }
            case data: {
                // A chunk may be larger than room: of 100000 bytes with room for 65536, the first
                // call takes 65536 and leaves 34464 in left for the next.
                const qint64 n = qMin<qint64>(qMin<qint64>(space, raw.size()), left);
                body += raw.left(n);
                raw.remove(0, n);
                left -= n;
                if (left == 0)
                    phase = dataEnd;
                break;
            }
            case dataEnd:
                // Both line end forms are accepted. A lone "\r" may be the first half of one whose
                // "\n" is still on its way, so it asks for more bytes and is not treated as an
                // error.
                if (raw.startsWith("\r\n")) {
                    raw.remove(0, 2);
                } else if (raw.startsWith('\n')) {
                    raw.remove(0, 1);
                } else if (raw.size() >= 2 || raw != "\r") {
                    framingError = "chunk not ended by a line end";
                    return false;
                } else if (!socket || socket->bytesAvailable() == 0) {
                    return true;
                } else {
                    raw += socket->read(maxChunkBytes);
                    continue;
                }
                phase = sizeLine;
                break;
            case trailer: {
                const int eol = raw.indexOf('\n');
                if (eol < 0) {
                    if (raw.size() > maxChunkSizeLine) {
                        framingError = "trailer line too long";
                        return false;
                    }
                    if (!socket || socket->bytesAvailable() == 0)
                        return true;
                    continue;
                }
                // Trailer lines are read and dropped; only the empty line after them completes the
                // body. Their number is limited, so a caster cannot keep the reply open with them.
                const bool blank = raw.left(eol).trimmed().isEmpty();
                raw.remove(0, eol + 1);
                if (blank)
                    bodyComplete = true;
                else if (++trailerLines > maxHeaderLines) {
                    framingError = "trailer too long";
                    return false;
                }
                break;
            }
            }
            break;
        }
    }
    return true;
}

void orvNetQueryV2::waitForReadyRead(QByteArray& outData)
{
    if (!socket || state != running)
        return;
    for (;;) {
        // What came before broken framing is stream data all the same: it
        // is handed out first, the failure follows with the next read.
        const bool broken = !framingError.isEmpty() || !decodeBody(maxChunkBytes);
        if (broken && body.isEmpty()) {
            fail("NetQueryV2: broken stream framing: " + framingError);
            return;
        }
        if (!body.isEmpty()) {
            outData.append(body);
            body.clear();
            if (bodyComplete) {
                closeConnection();
                slotFinished();
            }
            return;
        }
        if (bodyComplete) {
            closeConnection();
            slotFinished();
            return;
        }
        // Closed with nothing left to read: what raw still holds is framing
        // cut short (a size line, a lone CR, a trailer line), which no later
        // byte can complete.
        if (!connectionOpen() && socket->bytesAvailable() == 0) {
            if (kind == untilClose && raw.isEmpty()) {
                closeConnection();
                slotFinished();
            } else {
                fail("NetQueryV2: " + orvSocketFailure(*socket) + " before the end of the reply");
            }
            return;
        }
        if (!waitUntil([this] { return socket->bytesAvailable() > 0; }, timeout)) {
            if (interrupted()) {
                closeConnection();
                state = finished;
                return;
            }
            if (connectionOpen()) {
                fail("Read timeout");
                return;
            }
        }
    }
}

// Changes state only while a request is running, so an earlier stop or error is not overwritten.
void orvNetQueryV2::slotFinished()
{
    eventLoop->quit();
    if (state == running)
        state = finished;
}

// The authenticator is left unfilled, so no proxy credentials are ever supplied; the demand is
// only made visible in the log.
void orvNetQueryV2::slotProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    Q_UNUSED(proxy);
    Q_UNUSED(authenticator);
    emit newMessage("slotProxyAuthenticationRequired", true);
}

void orvNetQueryV2::waitForRequestResult(const QUrl& requestUrl, QByteArray& outData)
{
    QDeadlineTimer deadline(timeout);
    if (!startRequestPrivate(requestUrl, QByteArray(), true)) {
        state = error;
        return;
    }
    QByteArray all;
    for (;;) {
        if (!decodeBody(maxFullReplyBytes + 1 - all.size())) {
            fail("NetQueryV2: broken reply framing: " + framingError);
            return;
        }
        all += body;
        body.clear();
        if (all.size() > maxFullReplyBytes) {
            fail("Reply longer than " + QByteArray::number(maxFullReplyBytes) + " bytes");
            return;
        }
        const bool closed = !connectionOpen() && socket->bytesAvailable() == 0;
        if (bodyComplete || (closed && kind == untilClose && raw.isEmpty())) {
            closeConnection();
            outData = all;
            state = finished;
            return;
        }
        if (closed) {
            fail("NetQueryV2: " + orvSocketFailure(*socket) + " before the end of the reply");
            return;
        }
        const int left_ms = int(deadline.remainingTime());
        if (left_ms <= 0 || !waitUntil([this] { return socket->bytesAvailable() > 0; }, left_ms)) {
            if (interrupted()) {
                closeConnection();
                state = error; // interrupted: no whole reply
                return;
            }
            if (deadline.hasExpired()) {
                fail("Request timeout");
                return;
            }
        }
    }
}
