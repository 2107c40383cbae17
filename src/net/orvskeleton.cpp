/*
 * Leads from a mount point to its skeleton file in two passes over the caster's table, first to
 * the network, then to that network's directory, and downloads the file in a blocking query. A
 * download starts with result -1 and gets 0 only at the very end, so every early return means
 * there is no usable body.
 */
#include "net/orvskeleton.h"

#include "core/orvapp.h"
#include "net/orvnetqueryv2.h"
#include "net/orvsourcetable.h"

namespace
{
bool isPrintableText(const QByteArray& body)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters, so accented text would be rejected. An empty body passes.
    for (char ch : body) {
        unsigned char u = static_cast<unsigned char>(ch);
        if ((u < 0x20 && u != '\t' && u != '\r' && u != '\n') || u == 0x7f)
            return false;
    }
    return true;
}
} // namespace

QUrl orvSkeleton::skeletonUrl(const QStringList& table, const QString& mount, QByteArray& why)
{
    QString net;
    bool found = false;
    for (const QString& line : table) {
        if (!line.startsWith(orvSourceTable::strTag))
            continue;
        const QStringList fields = orvSourceTable::recordFields(line);
        // The size is tested first because the network is field 7, so a record with fewer than 8
        // fields must not be indexed. The first match wins.
        if (fields.size() >= orvSourceTable::skeletonStrFields &&
            fields[orvSourceTable::strMountpoint] == mount) {
            net = fields[orvSourceTable::strNetwork];
            found = true;
            break;
        }
    }
    if (!found)
        return QUrl();

    QString dir;
    found = false;
    for (const QString& line : table) {
        if (!line.startsWith(orvSourceTable::netTag))
            continue;
        const QStringList fields = orvSourceTable::recordFields(line);
        if (fields.size() >= orvSourceTable::skeletonNetFields &&
            fields[orvSourceTable::netIdentifier] == net) {
            dir = fields[orvSourceTable::netSkeletonDir].trimmed();
            found = true;
            break;
        }
    }
    // why stays empty here: having no skeleton directory is not worth a log line.
    if (!found || dir.isEmpty() || dir == "none")
        return QUrl();

    QUrl url(dir + "/" + mount.left(4).toLower() + ".skl");
    QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        // User info is still in the address at this point, so it is left out of the text.
        why = "skeleton address " + url.toDisplayString(QUrl::RemoveUserInfo).toLatin1() +
              " is not an http or https address, not fetched";
        return QUrl();
    }
    // The address comes from the caster's table: no credentials go with it.
    url.setUserInfo(QString());
    if (url.port() == -1)
        url.setPort(scheme == "https" ? 443 : 80);
    return url;
}

orvSkeleton::download orvSkeleton::fetch(const QUrl& mountPoint, bool refreshTable)
{
    download d;
    QStringList table;
    // A failed fetch leaves the table empty, which the search reports.
    orvSourceTable::getFullTable(mountPoint.host(), mountPoint.port(), table, refreshTable);
    // mid(1) drops the path's leading "/", as the table lists mount points without it.
    d.url = skeletonUrl(table, mountPoint.path().mid(1), d.note);
    if (!d.url.isValid())
        return d;

    orvNetQueryV2 query;
    if (orvApp* app = orvApp::instance())
        QObject::connect(&query, &orvNetQuery::newMessage, app, &orvApp::slotMessage);
    // The transport bounds the request (20 s, 1 MiB) and follows no redirect.
    query.waitForRequestResult(d.url, d.body);
    if (query.status() != orvNetQuery::finished) {
        // Whatever the query left is dropped, so that a body comes only with result 0.
        d.body.clear();
        d.note = "skeleton " + d.url.toString().toLatin1() + " not used: download failed";
        return d;
    }
    if (!isPrintableText(d.body)) {
        d.body.clear();
        d.note = "skeleton " + d.url.toString().toLatin1() + " not used: not a text file";
        return d;
    }
    d.result = 0;
    return d;
}
