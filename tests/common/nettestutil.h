#ifndef ORV_TEST_NETTESTUTIL_H
#define ORV_TEST_NETTESTUTIL_H

// Small helpers of the network tests: loopback URLs and ports, proxy setting, what a
// QSignalSpy on newMessage saw, and a bounded read of a transport.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>

// http://[userInfo@]127.0.0.1:port/mount
QUrl localUrl(int port, const QString& mount, const QString& userInfo = QString());

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was. Only
// for ports that a child process or the program under test must listen on:
// between this call and their listen, another test may take the port.
quint16 orvFreeTcpPort();

// A TCP port on 127.0.0.1 that refuses every connection while this lives: it
// is bound but never listens, so no other test can take it meanwhile.
class orvRefusingPort
{
  public:
    orvRefusingPort();
    ~orvRefusingPort();
    orvRefusingPort(const orvRefusingPort&) = delete;
    orvRefusingPort& operator=(const orvRefusingPort&) = delete;
    quint16 port() const { return _port; } // 0 when no port could be bound

  private:
    int fd = -1;
    quint16 _port = 0;
};

// Writes proxyHost and proxyPort to the application's settings.
void setProxy(const QString& host, int port);

// Fixture of transport tests: connections go direct, whatever an earlier
// test set as proxy.
class noProxyTest : public ::testing::Test
{
  protected:
    void SetUp() override { setProxy(QString(), 0); }
};

// First argument of every signal the spy recorded.
QList<QByteArray> messages(const QSignalSpy& spy);

// Reads chunks until done(received) holds, the transport leaves its running
// state or timeout_ms pass. Works with any transport of the orvNetQuery
// interface (status(), running, waitForReadyRead(QByteArray&)).
template <class Query>
QByteArray readUntil(Query& q, const std::function<bool(const QByteArray&)>& done, int timeout_ms)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms && q.status() == Query::running && !done(received)) {
        QByteArray chunk;
        q.waitForReadyRead(chunk);
        received += chunk;
    }
    return received;
}

#endif
