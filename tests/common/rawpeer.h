#ifndef ORV_TEST_RAWPEER_H
#define ORV_TEST_RAWPEER_H

// Scripted loopback peers on plain POSIX sockets, each in its own thread,
// so that a transport may block the test's thread while the peer runs.
// Every wait is bounded; every peer stops by itself.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace rawpeer
{

// Listens on 127.0.0.1 (free port); accepts one connection and runs the script on it.
class tcpServer
{
  public:
    explicit tcpServer(std::function<void(int fd)> script);
    ~tcpServer();
    int port() const { return _port; }

  private:
    int listenFd = -1;
    int _port = 0;
    std::thread worker;
};

// Listens on 127.0.0.1 (free port) for its whole lifetime and runs the
// script on every connection, each in a thread of its own; the script should
// return when stop is set. Counts the connections: accepted, open now (the
// script has not returned), and the most open at once.
class tcpCaster
{
  public:
    using script = std::function<void(int fd, const std::atomic<bool>& stop)>;
    tcpCaster(script perConnection, int lifetime_ms);
    ~tcpCaster();
    int port() const { return _port; }
    int accepted() const { return acceptedCount.load(); }
    int open() const { return openCount.load(); }
    int mostOpen() const { return mostOpenCount.load(); }

  private:
    int listenFd = -1;
    int _port = 0;
    std::atomic<bool> stopFlag{false};
    std::atomic<int> acceptedCount{0}, openCount{0}, mostOpenCount{0};
    std::thread acceptor;
};

// Sends all of data unless stop is set or the peer has gone; never blocks
// for more than 100 ms at a time.
bool sendWhile(int fd, const std::string& data, const std::atomic<bool>& stop);

// Holds the connection open until the peer hangs up, stop is set or bound_ms
// pass; true when the peer hung up.
bool holdOpen(int fd, const std::atomic<bool>& stop, int bound_ms);

// A UDP socket on 127.0.0.1 (free port) handed to the script.
class udpPeer
{
  public:
    explicit udpPeer(std::function<void(int fd)> script);
    ~udpPeer();
    int port() const { return _port; }

  private:
    int fd = -1;
    int _port = 0;
    std::thread worker;
};

// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 on a
// free port, which goes to *port.
int loopbackSocket(int type, int* port);

// Helpers for scripts: bounded reads and plain writes.
bool sendAll(int fd, const std::string& data);
// Reads until the text contains `until` or timeout_ms pass; returns what came.
std::string readUntil(int fd, const std::string& until, int timeout_ms);
// One datagram within timeout_ms (empty when none); sender port in *fromPort.
std::string recvDatagram(int fd, int timeout_ms, int* fromPort = nullptr);
bool sendDatagram(int fd, int port, const std::string& data);

} // namespace rawpeer

#endif
