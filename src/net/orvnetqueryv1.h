#ifndef ORV_ORVNETQUERYV1_H
#define ORV_ORVNETQUERYV1_H

// NTRIP 1 transport: one HTTP/1.0 GET over TCP, answered by "ICY 200 OK" and
// the raw stream; optionally through an HTTP proxy. Also the blocking full
// request behind the source-table fetch.

#include "net/orvnetquery.h"

class QEventLoop;
class QTcpSocket;

class orvNetQueryV1 : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryV1();
    ~orvNetQueryV1() override;

    void stop() override;
    // Every byte the server sent (status line, headers, body) within the
    // full-request wait; state 2 on success, 3 (outData untouched) on failure.
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    // Assigns the next chunk to outData.
    void waitForReadyRead(QByteArray& outData) override;
    // The sentence and CR LF up the open connection, as NTRIP 1 casters read it.
    void sendNMEA(const QByteArray& gga) override;
    bool restartsForNMEA() const override { return false; }

    // Test seam: lowers the 10000 ms that a full request waits for the server's close.
    void setFullRequestTimeout(int timeout_ms) { fullRequestTimeout = timeout_ms; }
    // Why the last full request's reply is not whole ("longer than ... bytes",
    // "not ended within ... ms"); empty when the server closed it in time.
    QByteArray fullReplyCut() const { return replyCut; }

  private:
    enum waitCondition { connected, written, readable };

    void startRequestPrivate(const QUrl& url, const QByteArray& gga, bool full);
    // Reads the caster's answer; true when the stream is accepted.
    bool readResponse();
    // Waits in eventLoop until the socket meets cond or fails (timeout ms).
    bool waitSocket(waitCondition cond);
    void deleteSocket();
    bool interrupted() const { return state == finished || endRequested(); }
    void logFailure(const QByteArray& text);

    QTcpSocket* socket = nullptr;   // owned, no parent
    QEventLoop* eventLoop;          // child
    QByteArray pending;             // stream bytes that arrived with the caster's answer
    int fullRequestTimeout = 10000; // ms
    QByteArray replyCut;            // of the last full request
};

#endif
