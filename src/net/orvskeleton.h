#ifndef ORV_ORVSKELETON_H
#define ORV_ORVSKELETON_H

// The public RINEX header skeleton of a stream: the caster's source table
// names the stream's network (its "STR" record), the network's "NET" record
// the directory of the network's skeleton files, and the file is the first
// four characters of the mount point in lower case with ".skl". Looked up
// through the source-table cache and fetched over http or https (20 s, 1 MiB,
// no redirect). Blocking: the RINEX writer runs it in a thread of its own,
// so that no stream waits for it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

class orvSkeleton
{
  public:
    struct download {
        int result = -1; // 0: body holds the fetched file
        QByteArray body;
        QUrl url;        // the skeleton's address, once known
        QByteArray note; // why there is no body, for the log; empty when nothing is worth a line
    };

    // The skeleton of the stream at mountPoint; the caster's table is fetched
    // anew when refreshTable is set.
    static download fetch(const QUrl& mountPoint, bool refreshTable);
    // Bound of the whole download (20 s unless a test sets less).
    static void setDownloadTimeout(int timeout_ms);

    // The skeleton's address from the lines of a caster's table; invalid
    // (with why, when worth a log line) when the table does not give one.
    static QUrl skeletonUrl(const QStringList& table, const QString& mount, QByteArray& why);
};

#endif
