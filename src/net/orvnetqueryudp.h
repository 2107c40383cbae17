#ifndef ORV_ORVNETQUERYUDP_H
#define ORV_ORVNETQUERYUDP_H

#include "net/orvnetquery.h"

#include <QHostAddress>

class QEventLoop;
class QTimer;
class QUdpSocket;

// NTRIP 2 over UDP: request, reply and stream in datagrams that begin with
// a 12-byte RTP-style header carrying the session number.
class orvNetQueryUdp : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryUdp();
    ~orvNetQueryUdp() override;

    void stop() override;
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    void waitForReadyRead(QByteArray& outData) override;

    int readWait_ms = 20000; // a silent caster yields an empty chunk and state 3 after this
    int keepAlive_ms = 15000;
    quint32 sessionNumber() const { return session; }

  private slots:
    void slotKeepAlive();

  private:
    QUdpSocket* udpSocket = nullptr;
    QEventLoop* eventLoop;
    QTimer* keepAliveTimer;
    QHostAddress address;
    int port = 0;
    QByteArray header;
    quint32 session = 0;
};

#endif
