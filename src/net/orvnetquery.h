#ifndef ORV_ORVNETQUERY_H
#define ORV_ORVNETQUERY_H

// The transport interface: one stream from its source, chunk by chunk.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>

class QAbstractSocket;
class QEventLoop;

class orvNetQuery : public QObject
{
    Q_OBJECT
  public:
    enum queryStatus { init = 0, running = 1, finished = 2, error = 3 };

    orvNetQuery();
    ~orvNetQuery() override;

    virtual void stop() = 0;
    // One complete request; blocks until the whole reply is in (bounded).
    virtual void waitForRequestResult(const QUrl& url, QByteArray& outData) = 0;
    // Opens the stream; gga is a GGA sentence without line end, or empty.
    virtual void startRequest(const QUrl& url, const QByteArray& gga) = 0;
    // Next chunk of the stream; outData stays empty when the wait failed.
    virtual void waitForReadyRead(QByteArray& outData) = 0;

    int status() const { return state; }
    // Gives the source a new GGA sentence: here by restarting the stream with
    // it; a transport that can send it on the open connection does so.
    virtual void sendNMEA(const QByteArray& gga);
    // False when sendNMEA keeps the connection (the stream goes on unbroken).
    virtual bool restartsForNMEA() const { return true; }

    // Thread-safe: may be called from any thread while the owning thread waits
    // in this transport. The running wait and every later one return at once
    // with nothing, without a log line. When the transport lives in a thread
    // other than the main thread, that thread is also asked to end
    // (QThread::requestInterruption, which the sliced waits of orvwait.h
    // watch). The caller must keep the object alive for the call (it must not
    // race the owner's delete).
    void requestEnd();
    // True after requestEnd, or when the calling thread was asked to end.
    bool endRequested() const;

    // Test seam: lowers the limit of each blocking wait (20000 ms by default in
    // the transports that bound their waits with it).
    void setTimeout(int timeout_ms) { timeout = timeout_ms; }

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);

  protected:
    // The stream's mount point: the URL path without its leading "/".
    QByteArray mountPoint() const { return url.path().mid(1).toLatin1(); }
    // host:port of the request, for lines about a caster rather than a stream.
    QByteArray casterName() const { return (url.host() + ':' + QString::number(url.port(80))).toLatin1(); }

    // Runs loop until something quits it, timeout_ms elapse or the end is
    // requested. Returns true only when something else quit it in time.
    bool runLoop(QEventLoop* loop, int timeout_ms);

    int state = init;
    int timeout = 0; // ms, limit of each blocking socket wait
    QUrl url;

  private:
    void quitActiveLoop();

    std::atomic<bool> _endRequested{false};
    QPointer<QEventLoop> activeLoop; // the loop runLoop is running, if any
};

// Text from a peer made fit for one log line (orvOneLine).
QByteArray orvPrintable(const QByteArray& text, int maxLength = 512);

// Peer text without the credentials of url: no Authorization line (what
// follows the name on its line goes too), no Base64 of them, no password
// (percent-encoded or not). For replies that echo the request.
QByteArray orvHideCredentials(const QByteArray& text, const QUrl& url);

// Why a connection attempt or an open connection failed, in words
// ("Connection refused", "Host not found", "Connection timed out", ...).
QByteArray orvSocketFailure(const QAbstractSocket& socket);

// Base64 of "user:password" for "Authorization: Basic", both percent-decoded
// byte for byte from the URL.
QByteArray orvBasicCredentials(const QUrl& url);

#endif
