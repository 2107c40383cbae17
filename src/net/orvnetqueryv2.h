#ifndef ORV_ORVNETQUERYV2_H
#define ORV_ORVNETQUERYV2_H

// NTRIP 2 transport: one HTTP/1.1 GET over TCP (TLS for https), optionally
// through an HTTP proxy, answered by a status line, a header and the stream
// as the reply body (chunked, counted or until the connection ends). Also
// the blocking full request behind the RINEX skeleton download.
//
// Everything a caster decides is bounded: the header (64 lines, 16 KiB), the
// bytes buffered from the connection (readBufferBytes, beyond which TCP
// slows the caster down), the bytes handed out by one read (maxChunkBytes)
// and every wait. Every attempt that ends closes its connection.

#include "net/orvnetquery.h"

#include <QAuthenticator>
#include <QNetworkProxy>

class QEventLoop;
class QTcpSocket;

class orvNetQueryV2 : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryV2();
    ~orvNetQueryV2() override;

    void stop() override;
    // The whole reply body, bounded by the wait limit and maxFullReplyBytes;
    // state 2 on success, 3 on any failure (outData then untouched).
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    // Connects, sends the request and reads the caster's answer up to the
    // stream: state 1 when the caster accepted it, 3 (with a log line) when not.
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    // Appends the next stream bytes to outData, at most maxChunkBytes.
    void waitForReadyRead(QByteArray& outData) override;

    static const qint64 maxFullReplyBytes = 1024 * 1024;
    static const qint64 readBufferBytes = 256 * 1024;
    static const qint64 maxChunkBytes = 64 * 1024;

  private slots:
    // End of the reply without error.
    void slotFinished();
    void slotProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

  private:
    enum bodyKind { untilClose, counted, chunked };
    enum chunkPhase { sizeLine, data, dataEnd, trailer };

    bool startRequestPrivate(const QUrl& url, const QByteArray& gga, bool full);
    bool readHeader(bool full);
    // Moves at most room decoded body bytes into body; false when the
    // caster's framing is broken (with the reason in framingError).
    bool decodeBody(qint64 room);
    // Waits until met() holds, the connection fails or ends, or timeout_ms
    // pass; true when met() holds.
    template <typename Cond> bool waitUntil(Cond met, int timeout_ms);
    bool connectionOpen() const;
    bool interrupted() const { return stopped || endRequested(); }
    void fail(const QByteArray& why);
    void closeConnection();
    // Names the stream, or the server for a full request.
    QByteArray who() const;

    QTcpSocket* socket = nullptr; // owned, no parent
    QEventLoop* eventLoop;        // child
    QByteArray raw;               // bytes from the connection not yet decoded
    QByteArray body;              // decoded body bytes not yet handed out
    bodyKind kind = untilClose;
    chunkPhase phase = sizeLine;
    qint64 left = 0; // bytes left of a counted body or of the current chunk
    int trailerLines = 0;
    bool bodyComplete = false;
    bool fullRequest = false;
    bool stopped = false; // stop() came after the current request started
    QByteArray framingError;
};

#endif
