#ifndef ORV_ORVSTREAMENTRY_H
#define ORV_ORVSTREAMENTRY_H

// One stream entry of the "mountPoints" list:
//   //user:pw@host:port/mount format lat lon nmea transport
// six fields split at single blanks (an empty field between two blanks
// counts). The address is kept as written. Each reader's rule for how many
// fields it needs stands here beside the others.

#include <QString>
#include <QStringList>
#include <QUrl>

class orvStreamEntry
{
  public:
    // Field positions.
    enum field { addressField = 0, formatField, latField, lonField, nmeaField, transportField };

    // How many fields each reader needs:
    // the hub runs a worker for, and the start-up counts as startable, an
    // entry of at least this many fields (address and format) ...
    static constexpr int hubFields = 2;
    // ... the window shows a row for an entry of at least this many (up to
    // the nmea field; without a transport the row shows NTRIP 1) ...
    static constexpr int windowFields = 5;
    // ... and the bar charts key a stream by the address alone, whatever
    // follows it.

    // The nmea field's two values.
    static constexpr char nmeaYes[] = "yes";
    static constexpr char nmeaNo[] = "no";

    explicit orvStreamEntry(const QString& entry);

    int fieldCount() const { return int(fields.size()); }
    // Field i, empty when the entry has fewer fields.
    QString value(int i) const { return fields.value(i); }
    QString address() const { return value(addressField); }
    QUrl url() const { return QUrl(address()); }
    QString format() const { return value(formatField); }
    QString lat() const { return value(latField); }
    QString lon() const { return value(lonField); }
    QString nmea() const { return value(nmeaField); }
    QString transport() const { return value(transportField); }
    bool hasTransport() const { return fieldCount() > transportField; }

    bool runsInHub() const { return fieldCount() >= hubFields; }
    bool showsInWindow() const { return fieldCount() >= windowFields; }
    // The bar charts' key of a stream: its address's path without the slash.
    QByteArray chartKey() const;

    // The entry of six fields, joined by single blanks.
    static QString make(const QString& address, const QString& format, const QString& lat, const QString& lon,
                        const QString& nmea, const QString& transport);
    // "//host:port/mount", as the port dialogs write it (no account).
    static QString hostAddress(const QString& host, const QString& port, const QString& mount);
    // True when the text holds a blank or a control character: as a field it
    // would split the entry there and shift the fields behind it.
    static bool splitsField(const QString& text);
    // The RINEX file namer counts the entries that hold a station's four
    // characters anywhere, in any field.
    static bool mentions(const QString& entry, const QString& id4) { return entry.contains(id4); }

  private:
    QStringList fields;
};

#endif
