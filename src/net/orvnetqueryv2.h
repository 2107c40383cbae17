#ifndef ORV_ORVNETQUERYV2_H
#define ORV_ORVNETQUERYV2_H

// NTRIP 2 transport over HTTP/1.1 through QNetworkAccessManager, which
// builds the request line and decodes the chunked transfer encoding. Also
// the blocking full request behind the RINEX skeleton download.

#include "net/orvnetquery.h"

#include <QAuthenticator>
#include <QNetworkProxy>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;

class orvNetQueryV2 : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryV2();
    ~orvNetQueryV2() override;

    void stop() override;
    // The whole reply body, bounded by the wait limit and maxFullReplyBytes;
    // state 2 on success, 3 on any failure (outData then untouched or the
    // error page's body).
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    // Returns at once with state 1; the outcome shows in the reads.
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    // Appends the next reply bytes to outData.
    void waitForReadyRead(QByteArray& outData) override;

    static const qint64 maxFullReplyBytes = 1024 * 1024;

  private slots:
    void slotFinished();
    void slotProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

  private:
    void startRequestPrivate(const QUrl& url, const QByteArray& gga, bool full);
    // Ends the reply without reporting: its signals no longer reach us.
    void abortQuietly();
    void logFailure(const QByteArray& text);

    QNetworkAccessManager* manager; // child
    QNetworkReply* reply = nullptr; // owned
    QEventLoop* eventLoop;          // child
    bool stopped = false;           // stop() came after the current request started
};

#endif
