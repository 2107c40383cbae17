/*
 * Plays two scripted casters, each a single worker thread that polls its sockets, answers requests
 * and sends whatever packets are due. The RTSP caster takes requests over TCP and streams from a
 * separate UDP socket once PLAY arrives; the UDP caster uses one socket for everything and streams
 * straight after a GET. Both keep an outgoing entry per session and call sendDue() on all of them
 * in every round. Tests read the counters as atomics and the control text under a mutex, while the
 * rest of the running state is local to the worker.
 */
#include "common/ntrip2peers.h"

#include "common/rawpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace
{
using clock_type = std::chrono::steady_clock;
const int rtpHeaderBytes = 12;
// Longest wait in one round, and so roughly how late a due packet or the stop flag may be noticed.
const int pollSlice_ms = 10;

std::string rtpPacket(uint16_t sequence, const std::string& payload)
{
    // The length is passed because the text holds zero bytes, at which a plain C string would end.
    // The first two bytes mean RTP version 2 and payload type 96; timestamp and source identifier
    // stay 0.
    std::string p("\x80\x60\0\0\0\0\0\0\0\0\0\0", rtpHeaderBytes);
    // High byte first, as in network order: sequence 258 becomes the bytes 1 and 2.
    p[2] = char(sequence >> 8);
    p[3] = char(sequence & 0xff);
    return p + payload;
}

// Value of "key" up to the next ';' or line end; empty when absent.
std::string field(const std::string& text, const std::string& key)
{
    // The key carries its own separator: "CSeq: " in "CSeq: 3\r\n" gives "3". The first match
    // anywhere in the text counts.
    size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    at += key.size();
    size_t end = text.find_first_of(";\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// One session's payloads going out at their pace.
struct outgoing {
    // Points into the caster's scripts, which stay unchanged while the worker runs. Null means
    // that nothing is to be sent: not played yet, or replaced.
    const std::vector<std::string>* payloads = nullptr;
    size_t next = 0;
    int port = 0;
    clock_type::time_point due;
};

// Sends at most one packet per call. The next due time counts from this sending, so a delayed
// round shifts the later packets instead of releasing a burst.
void sendDue(int fd, outgoing& o, int gap_ms, uint16_t& sequence)
{
    if (!o.payloads || o.next >= o.payloads->size() || clock_type::now() < o.due)
        return;
    rawpeer::sendDatagram(fd, o.port, rtpPacket(sequence++, (*o.payloads)[o.next++]));
    o.due = clock_type::now() + std::chrono::milliseconds(gap_ms);
}
} // namespace

std::vector<std::string> splitPayloads(const std::string& bytes, size_t n)
{
    std::vector<std::string> out;
    // Ten bytes with n = 4 give pieces of 4, 4 and 2. n must be above 0, or at would not advance.
    for (size_t at = 0; at < bytes.size(); at += n)
        out.push_back(bytes.substr(at, n));
    return out;
}

rtspCaster::rtspCaster(casterSessions sessions, int gap_ms, int lifetime_ms)
    : scripts(std::move(sessions)), gap_ms(gap_ms)
{
    // Both sockets are set up before the thread starts, because run() uses them from its first
    // line.
    listenFd = rawpeer::loopbackSocket(SOCK_STREAM, &controlPort);
    ::listen(listenFd, 4);
    int udpPort = 0;
    udpFd = rawpeer::loopbackSocket(SOCK_DGRAM, &udpPort);
    worker = std::thread([this, lifetime_ms] { run(lifetime_ms); });
}

rtspCaster::~rtspCaster()
{
    // The worker must have ended before the sockets are closed, since it still polls and sends on
    // them.
    stopFlag = true;
    worker.join();
    ::close(listenFd);
    ::close(udpFd);
}

std::string rtspCaster::controlText() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

void rtspCaster::run(int lifetime_ms)
{
    struct connection {
        std::string buffer;
        // Index into streams; -1 until this connection has sent a SETUP.
        int session = -1;
    };
    std::map<int, connection> connections; // by socket
    // Entries are never removed, and each SETUP adds one while raising setups by one, so the
    // session number is the index.
    std::vector<outgoing> streams;
    uint16_t sequence = 0;
    sockaddr_in udpAddr{};
    socklen_t udpLen = sizeof(udpAddr);
    ::getsockname(udpFd, reinterpret_cast<sockaddr*>(&udpAddr), &udpLen);
    const int serverPort = ntohs(udpAddr.sin_port);
    const auto end = clock_type::now() + std::chrono::milliseconds(lifetime_ms);

    while (!stopFlag && clock_type::now() < end) {
        // Rebuilt every round with the listening socket at index 0. A connection accepted below is
        // first polled in the next round.
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        for (auto& c : connections)
            fds.push_back({c.first, POLLIN, 0});
        ::poll(fds.data(), fds.size(), pollSlice_ms);
        if (fds[0].revents & POLLIN) {
            int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd >= 0)
                connections[fd] = connection();
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int fd = fds[i].fd;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                ::close(fd);
                // The loop walks the fds snapshot, so erasing from the map does not disturb it.
                connections.erase(fd);
                continue;
            }
            connection& c = connections[fd];
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.append(buf, size_t(n));
            }
            c.buffer.append(buf, size_t(n));
            size_t endOfRequest;
            // TCP may split a request or join several, so each one is cut off at its blank line
            // and an unfinished rest waits in the buffer for more bytes.
            while ((endOfRequest = c.buffer.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = c.buffer.substr(0, endOfRequest + 4);
                c.buffer.erase(0, endOfRequest + 4);
                // Any method gets this reply; only SETUP and PLAY do more.
                std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + field(request, "CSeq: ") + "\r\n";
                if (request.compare(0, 6, "SETUP ") == 0) {
                    c.session = setups++;
                    reply += "Session: " + sessionName(c.session) +
                             "\r\nTransport: RTP/GNSS;unicast;client_port=" + field(request, "client_port=") +
                             ";server_port=" + std::to_string(serverPort) + "\r\n";
                    outgoing o;
                    // The leading 0 turns a missing port into 0 where stoi would throw; "05004"
                    // still reads as 5004.
                    o.port = std::stoi("0" + field(request, "client_port="));
                    streams.push_back(o);
                } else if (request.compare(0, 5, "PLAY ") == 0 && c.session >= 0) {
                    outgoing& o = streams[size_t(c.session)];
                    // With two lists, session 2 takes index min(2, 1) = 1, the last one. At least
                    // one list is needed.
                    o.payloads = &scripts[std::min(size_t(c.session), scripts.size() - 1)];
                    // The first packet waits one gap as well, which lets the reply to PLAY go out
                    // ahead of it.
                    o.due = clock_type::now() + std::chrono::milliseconds(gap_ms);
                }
                reply += "\r\n";
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        // All sessions share one sequence counter, so a client sees jumps in the numbers while
        // another session is streaming.
        for (outgoing& o : streams)
            sendDue(udpFd, o, gap_ms, sequence);
    }
    for (auto& c : connections)
        ::close(c.first);
}

udpCaster::udpCaster(casterSessions sessions, int gap_ms, int lifetime_ms)
    : scripts(std::move(sessions)), gap_ms(gap_ms)
{
    fd = rawpeer::loopbackSocket(SOCK_DGRAM, &_port);
    worker = std::thread([this, lifetime_ms] { run(lifetime_ms); });
}

udpCaster::~udpCaster()
{
    stopFlag = true;
    worker.join();
    ::close(fd);
}

void udpCaster::run(int lifetime_ms)
{
    std::vector<outgoing> streams;
    uint16_t sequence = 0;
    const auto end = clock_type::now() + std::chrono::milliseconds(lifetime_ms);
    while (!stopFlag && clock_type::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, pollSlice_ms) > 0) {
            char buf[65536];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            const std::string datagram = n > 0 ? std::string(buf, size_t(n)) : std::string();
            // A datagram of just the RTP header carries no request and counts as a keep-alive.
            if (datagram.size() == size_t(rtpHeaderBytes)) {
                ++headers;
            } else if (datagram.size() > size_t(rtpHeaderBytes) &&
                       datagram.compare(rtpHeaderBytes, 4, "GET ") == 0) {
                const int session = requests++;
                outgoing o;
                o.port = ntohs(from.sin_port);
                o.payloads = &scripts[std::min(size_t(session), scripts.size() - 1)];
                o.due = clock_type::now() + std::chrono::milliseconds(gap_ms);
                // The reply takes a sequence number of its own, before those of the payloads.
                rawpeer::sendDatagram(fd, o.port,
                                      rtpPacket(sequence++, "HTTP/1.1 200 OK\r\nSession: " +
                                                                std::to_string(sessionNumber(session)) +
                                                                "\r\n\r\n"));
                // A new request replaces the stream to the same client port.
                for (outgoing& old : streams)
                    if (old.port == o.port)
                        old.payloads = nullptr;
                // Added after the loop above, which would otherwise silence the new stream too.
                streams.push_back(o);
            }
        }
        for (outgoing& o : streams)
            sendDue(fd, o, gap_ms, sequence);
    }
}
