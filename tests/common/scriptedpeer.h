#ifndef ORV_TEST_SCRIPTEDPEER_H
#define ORV_TEST_SCRIPTEDPEER_H

// A scripted TCP peer on 127.0.0.1 (free port), running in its own thread so
// that it answers while the code under test blocks or runs local event loops.
// Each accepted connection plays a script: send bytes, pause, wait for the
// client's request, close. After its last step a connection stays open and
// silent until the client closes it. The peer stops by itself after its
// lifetime, and at the latest when the object is destroyed.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <functional>

class scriptedPeerServer;

class scriptedPeer
{
  public:
    struct step {
        enum kind { send, pause, waitRequest, close };
        kind what;
        QByteArray data;
        int ms;
    };
    using script = QList<step>;

    static step send(const QByteArray& data) { return {step::send, data, 0}; }
    static step pause(int ms) { return {step::pause, {}, ms}; }
    // Waits (at most ms) until the client's bytes hold an empty line
    // (the end of an HTTP request header).
    static step waitRequest(int ms = 5000) { return {step::waitRequest, {}, ms}; }
    // Closes after everything sent has been written.
    static step close() { return {step::close, {}, 0}; }

    // Connection i plays scripts[i], the last script again for later ones.
    // listenPort 0 takes a free port; a given port that is taken leaves
    // port() at 0.
    explicit scriptedPeer(const QList<script>& scripts, int lifetime_ms = 30000, quint16 listenPort = 0);
    explicit scriptedPeer(const script& oneScript, int lifetime_ms = 30000)
        : scriptedPeer(QList<script>{oneScript}, lifetime_ms)
    {
    }
    ~scriptedPeer();
    scriptedPeer(const scriptedPeer&) = delete;
    scriptedPeer& operator=(const scriptedPeer&) = delete;

    quint16 port() const { return _port; } // 0 when not listening
    int connectionCount() const;
    // Everything the client sent on connection i so far.
    QByteArray received(int connection = 0) const;

    // Runs the calling thread's events until pred holds or timeout_ms pass.
    static bool waitUntil(const std::function<bool()>& pred, int timeout_ms);

  private:
    friend class scriptedPeerServer;
    mutable QMutex mutex;
    QList<QByteArray> receivedData;
    QThread thread;
    scriptedPeerServer* server = nullptr;
    quint16 _port = 0;
};

// The bytes of an HTTP/1.1 chunked body made of these chunks, with the final
// zero-length chunk.
QByteArray httpChunked(const QList<QByteArray>& chunks);

#endif
