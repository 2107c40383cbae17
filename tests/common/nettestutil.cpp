#include "common/nettestutil.h"

#include "core/orvsettings.h"

#include <QList>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

QUrl localUrl(int port, const QString& mount, const QString& userInfo)
{
    QUrl url;
    url.setScheme("http");
    url.setHost("127.0.0.1");
    url.setPort(port);
    url.setPath("/" + mount);
    if (!userInfo.isEmpty())
        url.setUserInfo(userInfo);
    return url;
}

quint16 orvFreeTcpPort()
{
    // The port-range tests listen on or probe where an out-of-range number
    // would wrap to (99999 and -5 cut to 16 bits): never hand those out, or
    // a test running beside them takes them for a wrapped port.
    const QList<quint16> wrapped{quint16(99999 & 0xffff), quint16(-5 & 0xffff)};
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int i = 0; i < 8; ++i) {
        auto probe = std::make_unique<QTcpServer>();
        if (!probe->listen(QHostAddress::LocalHost, 0))
            return 0;
        if (!wrapped.contains(probe->serverPort()))
            return probe->serverPort();
        held.push_back(std::move(probe)); // kept open, so the next probe gets another
    }
    return 0;
}

orvRefusingPort::orvRefusingPort()
{
    const QList<quint16> wrapped{quint16(99999 & 0xffff), quint16(-5 & 0xffff)};
    std::vector<int> held; // bound too, so the next bind gets another port
    for (int i = 0; i < 8 && _port == 0; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(s);
            break;
        }
        if (wrapped.contains(ntohs(a.sin_port))) {
            held.push_back(s);
            continue;
        }
        fd = s;
        _port = ntohs(a.sin_port);
    }
    for (int s : held)
        ::close(s);
}

orvRefusingPort::~orvRefusingPort()
{
    if (fd >= 0)
        ::close(fd);
}

void setProxy(const QString& host, int port)
{
    orvSettings settings;
    settings.setValue("proxyHost", host);
    settings.setValue("proxyPort", port);
    settings.sync();
}

QList<QByteArray> messages(const QSignalSpy& spy)
{
    QList<QByteArray> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toByteArray();
    return out;
}
