#include "common/nettestutil.h"

#include "core/orvsettings.h"

#include <QList>
#include <QTcpServer>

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
