/*
 * Turns a stream entry into the texts of one table row and back. The constructor splits the
 * entry's address into account and visible stream text, so that user information stays out of the
 * stream cell. The static entry() reverses this, preferring the kept address to the shown text,
 * and readBy() matches a row against a worker thread.
 */
#include "gui/orvstreamrow.h"

#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "net/orvgetthread.h"

#include <QUrl>

orvStreamRow::orvStreamRow(const QString& entry)
{
    const orvStreamEntry fields(entry);
    _address = fields.address();
    const QUrl url(_address);
    const bool serial = fields.hasTransport() && orvTransportCode::isSerial(fields.transport());

    QString stream;
    if (serial) {
        // The two leading slashes are dropped here and put back by entry().
        stream = _address.mid(2);
    } else if (url.isValid() && !url.host().isEmpty()) {
        stream = url.host() + (url.port() >= 0 ? ":" + QString::number(url.port()) : QString()) +
                 url.path(QUrl::FullyEncoded);
    } else {
        // Not a URL: shown without anything before an "@" (no password on screen).
        QString rest = _address.startsWith("//") ? _address.mid(2) : _address;
        const int slash = rest.indexOf('/');
        // The search runs backwards from the first slash, so an "@" in the path is ignored:
        // "u:p@x/A@B" becomes "x/A@B". A start of -1 searches from the end.
        const int at = rest.lastIndexOf('@', slash < 0 ? -1 : slash);
        if (at >= 0)
            rest = rest.mid(at + 1);
        stream = rest;
    }

    vrs = fields.nmea() == orvStreamEntry::nmeaYes;
    texts[accountColumn] = serial ? QString() : url.userInfo(QUrl::FullyEncoded);
    texts[streamColumn] = stream;
    texts[formatColumn] = fields.format();
    texts[latColumn] = fields.lat();
    texts[lonColumn] = fields.lon();
    texts[nmeaColumn] = fields.nmea();
    texts[transportColumn] = fields.hasTransport() ? fields.transport() : QString(orvTransportCode::ntrip1);
}

QString orvStreamRow::text(int col) const { return col >= 0 && col < columnCount ? texts[col] : QString(); }

QString orvStreamRow::entry(const QString& address, const QString (&texts)[columnCount])
{
    QString field1 = address;
    const QString& account = texts[accountColumn];
    const QString& stream = texts[streamColumn];
    // A serial row is rebuilt from its stream cell even when an address was kept.
    if (orvTransportCode::isSerial(texts[transportColumn])) {
        field1 = "//" + stream;
    } else if (field1.isEmpty()) {
        field1 = account.isEmpty() ? "//" + stream : "//" + account + "@" + stream;
    } else if (field1.startsWith("//@")) {
        field1 = "//" + field1.mid(3); // an empty account: no "@"
    }
    return orvStreamEntry::make(field1, texts[formatColumn], texts[latColumn], texts[lonColumn],
                                texts[nmeaColumn], texts[transportColumn]);
}

bool orvStreamRow::readBy(const orvGetThread& thread, const QString& address, const QString& lat,
                          const QString& lon)
{
    // Positions are compared as text, so "50.1" and "50.10" count as different.
    return QUrl(address) == thread.mountPoint() && lat.toLatin1() == thread.latitude() &&
           lon.toLatin1() == thread.longitude();
}
