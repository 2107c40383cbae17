/*
 * Builds loopback URLs, finds ports, stores the proxy setting and unpacks recorded signals for
 * network tests.
 */
#include "common/nettestutil.h"

#include "core/orvsettings.h"

#include <QTcpServer>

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
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the caller should bind the
    // port soon.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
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
