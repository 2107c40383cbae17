#include "net/orvnetqueryv2.h"

#include "core/orvsettings.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{
const int defaultTimeout_ms = 20000;
const int maxLoggedReason = 512;
} // namespace

orvNetQueryV2::orvNetQueryV2() : manager(new QNetworkAccessManager(this)), eventLoop(new QEventLoop(this))
{
    timeout = defaultTimeout_ms;
    connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &orvNetQueryV2::slotProxyAuthenticationRequired);
}

orvNetQueryV2::~orvNetQueryV2()
{
    delete eventLoop;
    eventLoop = nullptr;
    if (reply) {
        abortQuietly();
        delete reply;
    }
    delete manager;
}

void orvNetQueryV2::logFailure(const QByteArray& text) { emit newMessage(mountPoint() + ": " + text, true); }

void orvNetQueryV2::abortQuietly()
{
    // abort() emits finished synchronously; nobody must take that for a
    // failure of the caster.
    disconnect(reply, nullptr, this, nullptr);
    if (eventLoop)
        disconnect(reply, nullptr, eventLoop, nullptr);
    reply->abort();
}

void orvNetQueryV2::stop()
{
    if (reply)
        abortQuietly();
    eventLoop->quit();
    stopped = true;
    state = finished;
}

void orvNetQueryV2::startRequest(const QUrl& url, const QByteArray& gga)
{
    startRequestPrivate(url, gga, false);
}

void orvNetQueryV2::startRequestPrivate(const QUrl& requestUrl, const QByteArray& gga, bool full)
{
    state = running;
    stopped = false;
    url = requestUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");

    QString proxyHost;
    int proxyPort = 0;
    {
        orvSettings settings;
        proxyHost = settings.value("proxyHost").toString();
        proxyPort = settings.value("proxyPort").toInt();
    }
    if (!proxyHost.isEmpty())
        manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, proxyPort));

    // The user info stays out of the request URL: credentials travel only in
    // the Authorization header, and Qt would otherwise use them on its own.
    QNetworkRequest request(url.adjusted(QUrl::RemoveUserInfo));
    // A redirect would carry the Authorization header to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Host", url.host().toLatin1());
    request.setRawHeader("Ntrip-Version", "Ntrip/2.0");
    request.setRawHeader("User-Agent", "NTRIP ORV/2.0");
    if (!url.userName().isEmpty())
        request.setRawHeader("Authorization", "Basic " + orvBasicCredentials(url));
    if (!gga.isEmpty())
        request.setRawHeader("Ntrip-GGA", gga);
    request.setRawHeader("Connection", "close");

    if (reply) {
        abortQuietly();
        delete reply;
    }
    reply = manager->get(request);
    connect(reply, &QNetworkReply::finished, this, &orvNetQueryV2::slotFinished);
    connect(reply, &QNetworkReply::finished, eventLoop, &QEventLoop::quit);
    if (!full)
        connect(reply, &QIODevice::readyRead, eventLoop, &QEventLoop::quit);
}

void orvNetQueryV2::waitForReadyRead(QByteArray& outData)
{
    if (!reply)
        return;
    if (reply->bytesAvailable() == 0 && !reply->isFinished() && state == running) {
        bool quitInTime = runLoop(eventLoop, timeout);
        if (endRequested()) {
            abortQuietly();
            state = finished;
            return;
        }
        if (!quitInTime && state == running) {
            abortQuietly();
            state = error;
            logFailure("Read timeout");
            return;
        }
    }
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.toInt() != 200) {
        // The abort reaches slotFinished, which reports the caster's answer.
        if (!reply->isFinished())
            reply->abort();
        return;
    }
    if (reply->isOpen()) // an aborted reply is closed
        outData.append(reply->readAll());
}

void orvNetQueryV2::slotFinished()
{
    if (eventLoop)
        eventLoop->quit();
    if (!reply)
        return;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only 200 opens a stream: a 3xx (no redirect is followed) or any other
    // answer ends it, although Qt reports some of them without an error.
    if (reply->error() != QNetworkReply::NoError || (status.isValid() && status.toInt() != 200)) {
        state = error;
        QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        logFailure("NetQueryV2: server replied: " + orvPrintable(reason, maxLoggedReason));
    } else {
        state = finished;
    }
}

void orvNetQueryV2::slotProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    Q_UNUSED(proxy);
    Q_UNUSED(authenticator);
    emit newMessage("slotProxyAuthenticationRequired", true);
}

void orvNetQueryV2::waitForRequestResult(const QUrl& requestUrl, QByteArray& outData)
{
    startRequestPrivate(requestUrl, QByteArray(), true);
    bool tooLarge = false;
    auto progress =
        connect(reply, &QNetworkReply::downloadProgress, eventLoop, [this, &tooLarge](qint64 received) {
            if (received > maxFullReplyBytes) {
                tooLarge = true;
                eventLoop->quit();
            }
        });
    bool quitInTime = runLoop(eventLoop, timeout);
    disconnect(progress);
    if (stopped || endRequested()) {
        abortQuietly();
        state = error; // interrupted: no whole reply
        return;
    }
    if (reply->isFinished() && !tooLarge) {
        outData = reply->isOpen() ? reply->readAll() : QByteArray();
        return; // slotFinished has set the state
    }
    abortQuietly();
    state = error;
    if (tooLarge)
        logFailure("Reply longer than " + QByteArray::number(maxFullReplyBytes) + " bytes");
    else if (!quitInTime)
        logFailure("Request timeout");
}
