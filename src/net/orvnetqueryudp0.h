#ifndef ORV_ORVNETQUERYUDP0_H
#define ORV_ORVNETQUERYUDP0_H

#include "net/orvnetquery.h"

class QEventLoop;
class QUdpSocket;

// Plain UDP: datagrams that a sender directs to a local port.
class orvNetQueryUdp0 : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryUdp0();
    ~orvNetQueryUdp0() override;

    void stop() override;
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    void waitForReadyRead(QByteArray& outData) override;

    int readWait_ms = 20000; // a silent sender yields an empty chunk after this

  private:
    QUdpSocket* udpSocket = nullptr;
    QEventLoop* eventLoop;
};

#endif
