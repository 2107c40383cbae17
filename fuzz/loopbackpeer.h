#ifndef ORV_FUZZ_LOOPBACKPEER_H
#define ORV_FUZZ_LOOPBACKPEER_H

// A peer on 127.0.0.1 for the transport targets: one listening socket for
// the whole run; each input is one connection that answers the client's
// requests (each ended by an empty line) with the input's parts, one part per
// request, sent in slices whose sizes the input chooses, then ends its side
// and waits (bounded) until the client has gone. Plain POSIX sockets, in a
// thread of its own, so that the transport under test blocks as it does in
// a worker.

#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvnetquery.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace fuzzpeer
{

// The application object the transports read their settings through.
inline void application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static orvApp* app = [] {
        auto* a = new orvApp(argc, argv, false);
        static QTemporaryDir dir;
        a->setConfFileName(dir.filePath("fuzz.ini"));
        orvSettings s;
        return a;
    }();
    (void)app;
}

// The input's parts, one reply each: split at each "\n--\n" (a line that a
// reply rarely holds).
inline std::vector<std::string> parts(const uint8_t* data, size_t size)
{
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = all.find("\n--\n", from)) != std::string::npos; from = at + 4)
        out.push_back(all.substr(from, at - from));
    out.push_back(all.substr(from));
    return out;
}

class server
{
  public:
    server()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd, 4);
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
    }
    int port() const { return _port; }

    // Serves one connection with these replies; join() waits for its end.
    void serve(std::vector<std::string> replies, size_t slice)
    {
        worker = std::thread([this, replies = std::move(replies), slice] { run(replies, slice); });
    }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }

  private:
    static bool readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    void run(const std::vector<std::string>& replies, size_t slice)
    {
        if (!readable(listenFd, 3000))
            return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string request;
        for (const std::string& reply : replies) {
            // Up to the end of the next request (bounded).
            size_t end;
            while ((end = request.find("\r\n\r\n")) == std::string::npos) {
                char buf[4096];
                if (!readable(fd, 500))
                    break;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, size_t(n));
            }
            if (end == std::string::npos)
                break;
            request.erase(0, end + 4);
            for (size_t at = 0; at < reply.size(); at += slice)
                if (::send(fd, reply.data() + at, std::min(slice, reply.size() - at), MSG_NOSIGNAL) < 0)
                    break;
        }
        ::shutdown(fd, SHUT_WR);
        // Until the client closes: data that arrives unread would reset the
        // connection and cut what the client has not read yet.
        char buf[4096];
        while (readable(fd, 3000) && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }

    int listenFd = -1;
    int _port = 0;
    std::thread worker;
};

const char password[] = "s=cr3t!";

// The stream's address, with credentials that must never reach a log line.
inline QUrl url(const char* scheme, int port, const char* mount)
{
    QUrl u;
    u.setScheme(scheme);
    u.setHost("127.0.0.1");
    u.setPort(port);
    u.setPath(QString("/") + mount);
    u.setUserName("bob");
    u.setPassword(password);
    return u;
}

// A log text that carries the password in any form is a finding.
inline void checkNoSecret(const QByteArray& msg)
{
    const QByteArray plain(password);
    if (msg.contains(plain) || msg.contains(plain.toPercentEncoding()) ||
        msg.contains(("bob:" + plain).toBase64()) || msg.toLower().contains("authorization"))
        abort();
}

// One input against an HTTP transport (NTRIP 1 or 2): its first byte picks a
// whole request (a source table) or a stream, and how the reply is cut; the
// rest is the caster's reply.
template <class Query> int fuzzHttpQuery(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    application();
    static server peer;
    const uint8_t mode = data[0];
    peer.serve({std::string(reinterpret_cast<const char*>(data) + 1, size - 1)}, 1 + (mode >> 1) * 41);
    {
        Query query;
        query.setTimeout(2000);
        QObject::connect(&query, &orvNetQuery::newMessage,
                         [](const QByteArray& msg, bool) { checkNoSecret(msg); });
        const QUrl u = url("http", peer.port(), "MNT");
        if (mode & 1) {
            QByteArray out;
            query.waitForRequestResult(u, out);
        } else {
            query.startRequest(u, "$GPGGA,1*00");
            int idle = 0;
            while (query.status() == orvNetQuery::running) {
                QByteArray chunk;
                query.waitForReadyRead(chunk);
                if (chunk.isEmpty() && ++idle > 100)
                    abort(); // a read that neither gets bytes nor ends
            }
        }
    }
    peer.join();
    return 0;
}

} // namespace fuzzpeer

#endif
