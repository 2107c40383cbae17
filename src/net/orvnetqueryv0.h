#ifndef ORV_ORVNETQUERYV0_H
#define ORV_ORVNETQUERYV0_H

#include "net/orvnetquery.h"

class QTcpSocket;

// Plain TCP: a server that starts sending as soon as a client connects.
class orvNetQueryV0 : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryV0();
    ~orvNetQueryV0() override;

    void stop() override;
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    void waitForReadyRead(QByteArray& outData) override;

  private:
    void dropSocket();

    QTcpSocket* socket = nullptr;
};

#endif
