#include "net/orvsourcetable.h"

#include "core/orvapp.h"
#include "core/orvlogtext.h"
#include "net/orvnetqueryv1.h"

#include <QMap>
#include <QMutex>
#include <QStringDecoder>
#include <QUrl>

#include <atomic>

namespace
{
std::atomic<int> replyTimeout_ms{10000};
} // namespace

void orvSourceTable::setReplyTimeout(int timeout_ms) { replyTimeout_ms = timeout_ms; }

int orvSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& outTable,
                                 bool alwaysRead)
{
    static QMutex mutex;
    static QMap<QString, QStringList> allTables;
    // The fetch waits in a local event loop, so a caller's own events (a
    // second click, a timer) can call again from inside it; locking the
    // mutex again in that thread would hang it for good.
    static thread_local bool fetching = false;
    if (fetching)
        return -1;
    QMutexLocker locker(&mutex);

    if (!alwaysRead && allTables.contains(casterHost)) {
        outTable = allTables.value(casterHost);
        return 0;
    }
    outTable.clear();

    QUrl url;
    url.setScheme("http");
    url.setHost(casterHost);
    url.setPort(casterPort);
    url.setPath("/");

    orvNetQueryV1 query;
    query.setFullRequestTimeout(replyTimeout_ms);
    QByteArray reply;
    fetching = true;
    query.waitForRequestResult(url, reply);
    fetching = false;
    if (query.status() != orvNetQuery::finished)
        return -1;

    outTable = splitLines(reply);
    reply.clear();
    // A cut table would stand for the caster's whole table for the rest of
    // the process (and could hold a hostile caster's megabytes).
    const QByteArray cut = query.fullReplyCut();
    if (cut.isEmpty())
        allTables.insert(casterHost, outTable);
    else
        orvApp::log("Source table of " + orvOneLine(casterHost.toUtf8(), 200) + ':' +
                        QByteArray::number(casterPort) + " cut, reply " + cut + ": not kept",
                    true);
    return 0;
}

QStringList orvSourceTable::splitLines(const QByteArray& reply)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(reply);
    if (utf8.hasError())
        text = QString::fromLatin1(reply);

    QStringList lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            lines << text.mid(start);
            break;
        }
        qsizetype cut = end > start && text.at(end - 1) == '\r' ? end - 1 : end;
        lines << text.mid(start, cut - start);
        start = end + 1;
    }
    return lines;
}

QStringList orvSourceTable::recordFields(const QString& line) { return line.split(';', Qt::KeepEmptyParts); }
