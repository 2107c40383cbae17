/*
 * An entry's timer starts when its key is reported, so the interval runs from the last report, not
 * from the latest fault. Cases counted meanwhile stay in the entry until count(), overdue() or
 * remaining() turns them into a line.
 */
#include "core/orvloglimit.h"

bool orvLogLimit::due(const QByteArray& key, int* heldBack)
{
    entry& e = entries[key];
    if (e.since.isValid() && !e.since.hasExpired(interval_ms)) {
        ++e.held;
        return false;
    }
    if (heldBack)
        *heldBack = e.held;
    e.held = 0;
    e.since.start();
    return true;
}

QByteArray orvLogLimit::count(const QByteArray& key, qint64 n, const QByteArray& head, const QByteArray& tail)
{
    entry& e = entries[key];
    // Counts the step from none to some held cases; a key's first case is reported at once.
    if (e.cases == 0 && e.since.isValid())
        ++pending;
    e.cases += n;
    e.head = head;
    e.tail = tail;
    if (e.since.isValid() && !e.since.hasExpired(interval_ms))
        return QByteArray();
    if (e.since.isValid())
        --pending;
    // Single cases at 0, 10, 20 and 70 s with a 60 s interval give lines with 1 and 3.
    return takeLine(e);
}

QByteArray orvLogLimit::takeLine(entry& e)
{
    QByteArray line = e.head + QByteArray::number(e.cases) + e.tail;
    e.cases = 0;
    e.since.start();
    return line;
}

QList<QByteArray> orvLogLimit::overdue()
{
    QList<QByteArray> lines;
    if (pending == 0)
        return lines;
    for (entry& e : entries) {
        if (e.cases > 0 && e.since.hasExpired(interval_ms)) {
            --pending;
            lines.append(takeLine(e));
        }
    }
    return lines;
}

QList<QByteArray> orvLogLimit::remaining()
{
    QList<QByteArray> lines;
    for (entry& e : entries)
        if (e.cases > 0)
            lines.append(takeLine(e));
    pending = 0;
    return lines;
}
