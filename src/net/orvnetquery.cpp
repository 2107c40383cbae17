#include "net/orvnetquery.h"

#include "core/orvapp.h"

#include <QEventLoop>
#include <QTimer>

orvNetQuery::orvNetQuery()
{
    if (auto* app = qobject_cast<orvApp*>(QCoreApplication::instance()))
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
    _endRequested.store(true);
    // Queued into the owning thread: a local event loop may only be quit there.
    QMetaObject::invokeMethod(this, &orvNetQuery::quitActiveLoop, Qt::QueuedConnection);
}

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
    QPointer<QEventLoop> outer = activeLoop;
    activeLoop = loop;
    loop->exec();
    activeLoop = outer;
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
