#ifndef ORV_ORVSTREAMROW_H
#define ORV_ORVSTREAMROW_H

// One row of the window's stream table: the cells' texts taken from a stream
// entry, the entry made again from the cells, and whether a worker reads the
// row's stream.

#include <QString>

class orvGetThread;

class orvStreamRow
{
  public:
    enum column {
        accountColumn = 0, // user information; hidden, it holds passwords
        streamColumn,      // the stream as shown; the entry's address kept with it
        formatColumn,
        latColumn,
        lonColumn,
        nmeaColumn,
        transportColumn,
        bytesColumn, // the byte count, not part of the entry
        columnCount
    };
    // The columns that hold a field of the entry and can be edited in place.
    static bool isEntryField(int col) { return col >= formatColumn && col <= transportColumn; }

    explicit orvStreamRow(const QString& entry);

    // A cell's text (empty for the byte count).
    QString text(int col) const;
    // The entry's own first field, kept with the stream cell, so that what is
    // saved is what was loaded, user information encoded as it came.
    QString address() const { return _address; }
    // Latitude and longitude can be edited for a VRS stream only.
    bool positionEditable() const { return vrs; }

    // The entry as the configuration stores it: the cells' texts by column
    // (the byte count left out) and the address kept with the stream cell,
    // empty when none was.
    static QString entry(const QString& address, const QString (&texts)[columnCount]);
    // True when the worker reads the stream of the row with this address and
    // the position cells' texts.
    static bool readBy(const orvGetThread& thread, const QString& address, const QString& lat,
                       const QString& lon);

  private:
    QString _address;
    QString texts[columnCount];
    bool vrs = false;
};

#endif
