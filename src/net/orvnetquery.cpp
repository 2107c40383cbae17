/*
 * Holds what the transports share: restarting a stream with a new GGA sentence, ending a blocked
 * wait from another thread, and making peer text and socket errors fit for a log line. requestEnd
 * sets an atomic flag and queues a quit for the loop that runLoop has recorded, so both a wait in
 * progress and a later one come to an end. The free functions work on the URL and text passed to
 * them and touch no object state.
 */
#include "net/orvnetquery.h"

#include "core/orvapp.h"
#include "core/orvlogtext.h"
#include "net/orvwait.h"

#include <QAbstractSocket>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

orvNetQuery::orvNetQuery()
{
    if (auto* app = orvApp::instance())
        connect(this, &orvNetQuery::newMessage, app, &orvApp::slotMessage);
}

orvNetQuery::~orvNetQuery() = default;

void orvNetQuery::sendNMEA(const QByteArray& gga)
{
    stop();
    startRequest(url, gga);
}

void orvNetQuery::requestEnd()
{
    // Stored before the quit is queued: a runLoop call that starts after the quit was handled
    // still sees the flag and does not wait.
    _endRequested.store(true);
    QThread* owner = thread();
    if (owner && owner != QCoreApplication::instance()->thread())
        owner->requestInterruption();
    // Queued into the owning thread: a local event loop may only be quit there.
    QMetaObject::invokeMethod(this, &orvNetQuery::quitActiveLoop, Qt::QueuedConnection);
}

bool orvNetQuery::endRequested() const { return _endRequested.load() || orvEndRequested(); }

void orvNetQuery::quitActiveLoop()
{
    if (activeLoop)
        activeLoop->quit();
}

bool orvNetQuery::runLoop(QEventLoop* loop, int timeout_ms)
{
    if (endRequested())
        return false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    // An end asked for through the thread alone shows in slices.
    QTimer slice;
    connect(&slice, &QTimer::timeout, loop, [loop] {
        if (orvEndRequested())
            loop->quit();
    });
    slice.start(orvWaitSlice_ms);
    // Loops can nest, so the enclosing one is put back after exec. As a QPointer it reads null if
    // that loop was destroyed meanwhile.
    QPointer<QEventLoop> outer = activeLoop;
    activeLoop = loop;
    loop->exec();
    activeLoop = outer;
    // The single-shot timer is inactive once it has fired, so an active timer means something else
    // quit the loop before the limit.
    return timer.isActive() && !endRequested();
}

QByteArray orvBasicCredentials(const QUrl& url)
{
    // Percent-decode the raw bytes ourselves: QUrl's decoding would turn bytes
    // that are not UTF-8 into replacement characters.
    QByteArray user = QByteArray::fromPercentEncoding(url.userName(QUrl::FullyEncoded).toLatin1());
    QByteArray password = QByteArray::fromPercentEncoding(url.password(QUrl::FullyEncoded).toLatin1());
    return (user + ':' + password).toBase64();
}

QByteArray orvPrintable(const QByteArray& text, int maxLength) { return orvOneLine(text, maxLength); }

QByteArray orvHideCredentials(const QByteArray& text, const QUrl& url)
{
    QByteArray out = text;
    // An echoed request: its Authorization line goes whole, from the name on.
    static const QByteArray header = "authorization";
    // The position is not advanced after a removal, because the following text has moved to it.
    // Lowering the case keeps the length, so an index found in the lowered copy fits the text
    // itself. The line feed stays.
    for (int at = 0; (at = int(out.toLower().indexOf(header, at))) >= 0;) {
        int end = int(out.indexOf('\n', at));
        if (end < 0)
            end = int(out.size());
        out.remove(at, end - at);
    }
    const QByteArray encodedUser = url.userName(QUrl::FullyEncoded).toLatin1();
    const QByteArray encodedPassword = url.password(QUrl::FullyEncoded).toLatin1();
    if (encodedUser.isEmpty() && encodedPassword.isEmpty())
        return out;
    // Longer forms come first: replacing the password alone would turn "user:pw" into "user:***",
    // and the pair would no longer match.
    const QByteArray secrets[] = {orvBasicCredentials(url), encodedUser + ':' + encodedPassword,
                                  encodedPassword, QByteArray::fromPercentEncoding(encodedPassword)};
    for (const QByteArray& secret : secrets)
        if (!secret.isEmpty())
            out.replace(secret, "***");
    return out;
}

QByteArray orvSocketFailure(const QAbstractSocket& socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return "Connection refused";
    case QAbstractSocket::HostNotFoundError:
        return "Host not found";
    case QAbstractSocket::SocketTimeoutError:
        return "Connection timed out";
    case QAbstractSocket::RemoteHostClosedError:
        return "Connection closed by the caster";
    case QAbstractSocket::SocketResourceError:
        return "Out of resources (file descriptors?)";
    case QAbstractSocket::UnknownSocketError:
        // No error of its own: a wait of ours ran out.
        return socket.state() == QAbstractSocket::ConnectedState ? "Read timeout" : "Connection timed out";
    default:
        return orvOneLine(socket.errorString().toLatin1(), 200);
    }
}
