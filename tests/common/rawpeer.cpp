/*
 * Runs test peers on loopback sockets, each with a worker thread that executes a caller's script.
 * Constructors bind the socket before they start the thread, so the port is known as soon as the
 * object exists. Destructors join the thread first and close the object's own socket afterwards,
 * because the thread still uses it. The TCP classes also close each accepted connection
 * themselves, so a script must leave its descriptor open.
 */
#include "rawpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace rawpeer
{

int loopbackSocket(int type, int* port)
{
    int fd = ::socket(AF_INET, type, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname() then reads back.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

tcpServer::tcpServer(std::function<void(int)> script)
{
    listenFd = loopbackSocket(SOCK_STREAM, &_port);
    ::listen(listenFd, 4);
    // The socket already listens here, so a client may connect before the thread reaches accept().
    // Without a client within 10 s the thread ends and the script never runs.
    worker = std::thread([this, script] {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return;
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        script(fd);
        ::close(fd);
    });
}

tcpServer::~tcpServer()
{
    // No stop flag exists here: the destructor waits until the script returns or the wait for a
    // client runs out.
    if (worker.joinable())
        worker.join();
    ::close(listenFd);
}

tcpCaster::tcpCaster(script perConnection, int lifetime_ms)
{
    listenFd = loopbackSocket(SOCK_STREAM, &_port);
    ::listen(listenFd, 64);
    acceptor = std::thread([this, perConnection, lifetime_ms] {
        std::vector<std::thread> connections;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime_ms);
        while (!stopFlag && std::chrono::steady_clock::now() < end) {
            pollfd p{listenFd, POLLIN, 0};
            // The short poll makes the loop look at stopFlag and the lifetime about every 50 ms
            // even when nobody connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++acceptedCount;
            // Counted before the connection's thread starts, so open() includes the connection at
            // once.
            const int now = ++openCount;
            int most = mostOpenCount.load();
            // A failed exchange reloads most with the current maximum, and the loop then tries
            // again only if now is still larger.
            while (now > most && !mostOpenCount.compare_exchange_weak(most, now)) {
            }
            connections.emplace_back([this, fd, perConnection] {
                perConnection(fd, stopFlag);
                // Until the client has closed too: a connection it keeps open counts.
                char byte;
                while (!stopFlag) {
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, 50) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
                        break;
                }
                ::close(fd);
                --openCount;
            });
        }
        // The end of the lifetime must raise the flag too, or the joins below would wait for
        // scripts and clients that see no reason to finish.
        stopFlag = true;
        for (std::thread& t : connections)
            t.join();
    });
}

tcpCaster::~tcpCaster()
{
    stopFlag = true;
    if (acceptor.joinable())
        acceptor.join();
    ::close(listenFd);
}

bool sendWhile(int fd, const std::string& data, const std::atomic<bool>& stop)
{
    size_t sent = 0;
    while (sent < data.size()) {
        if (stop)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP))
            return false;
        // The kernel may take only part of the data: if 4096 of 10000 bytes go, the next round
        // starts at offset 4096. MSG_NOSIGNAL turns a write to a closed connection into an error
        // return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool holdOpen(int fd, const std::atomic<bool>& stop, int bound_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!stop && std::chrono::steady_clock::now() < until) {
        char c;
        // Bytes from the peer are read and discarded one per round, and the hang-up shows only
        // after them: 50 pending bytes delay it by about half a second.
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

udpPeer::udpPeer(std::function<void(int)> script)
{
    fd = loopbackSocket(SOCK_DGRAM, &_port);
    worker = std::thread([this, script] { script(fd); });
}

udpPeer::~udpPeer()
{
    if (worker.joinable())
        worker.join();
    ::close(fd);
}

bool sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

std::string readUntil(int fd, const std::string& until, int timeout_ms)
{
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text.find(until) == std::string::npos) {
        // The time left is computed anew against a fixed deadline, so a peer that trickles bytes
        // cannot stretch the wait.
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        // Text after the searched string may come along in the same read and is returned as well.
        text.append(buf, size_t(n));
    }
    return text;
}

std::string recvDatagram(int fd, int timeout_ms, int* fromPort)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0)
        return std::string();
    // Large enough for any UDP datagram over IPv4, so none is cut off.
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (fromPort)
        *fromPort = ntohs(from.sin_port);
    // An empty datagram also gives an empty string; on a timeout *fromPort stays untouched.
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool sendDatagram(int fd, int port, const std::string& data)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           ssize_t(data.size());
}

} // namespace rawpeer
