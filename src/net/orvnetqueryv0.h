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

    // The longest first line taken as a greeting, line end included.
    static const int maxGreetingBytes = 256;

  private:
    // A greeting is a printable text line: no control byte but CR before its
    // LF. Its length with the LF, 0 when head starts no greeting, -1 when
    // head is too short to tell.
    static int greetingLength(const QByteArray& head);
    void dropSocket();

    QTcpSocket* socket = nullptr;
    bool greetingOpen = false; // the first bytes of the connection are still to be checked
};

#endif
