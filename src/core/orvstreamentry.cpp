#include "core/orvstreamentry.h"

orvStreamEntry::orvStreamEntry(const QString& entry) : fields(entry.split(' ')) {}

QByteArray orvStreamEntry::chartKey() const { return url().path().mid(1).toLatin1(); }

QString orvStreamEntry::make(const QString& address, const QString& format, const QString& lat,
                             const QString& lon, const QString& nmea, const QString& transport)
{
    return QStringList({address, format, lat, lon, nmea, transport}).join(' ');
}

QString orvStreamEntry::hostAddress(const QString& host, const QString& port, const QString& mount)
{
    return "//" + host + ":" + port + "/" + mount;
}

bool orvStreamEntry::splitsField(const QString& text)
{
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}
