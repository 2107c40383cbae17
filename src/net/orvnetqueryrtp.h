#ifndef ORV_ORVNETQUERYRTP_H
#define ORV_ORVNETQUERYRTP_H

#include "net/orvnetquery.h"

#include <QHostAddress>

class QEventLoop;
class QTcpSocket;
class QTimer;
class QUdpSocket;

// NTRIP 2 over RTSP: an RTSP control connection sets up the session, the
// stream arrives in RTP packets over UDP.
class orvNetQueryRtp : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryRtp();
    ~orvNetQueryRtp() override;

    void stop() override;
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    void waitForReadyRead(QByteArray& outData) override;

    int connectWait_ms = 5000;
    int readWait_ms = 20000; // a silent caster yields an empty chunk and state 3 after this
    int keepAlive_ms = 30000;

  private slots:
    void slotKeepAlive();

  private:
    QByteArray requestUrl() const;
    QByteArray request(const QByteArray& method, const QList<QByteArray>& lines);
    bool readReply(QList<QByteArray>& lines, QByteArray& why);
    void fail(const QByteArray& why);

    QTcpSocket* rtspSocket = nullptr;
    QUdpSocket* udpSocket = nullptr;
    QEventLoop* eventLoop;
    QTimer* keepAliveTimer;
    QByteArray session;
    int cSeq = 0;
    QHostAddress casterAddress;
};

#endif
