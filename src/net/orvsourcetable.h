#ifndef ORV_ORVSOURCETABLE_H
#define ORV_ORVSOURCETABLE_H

// Source tables of casters, fetched over NTRIP 1 and kept per caster host
// for the life of the process. Used by the source-table dialog and by the
// RINEX skeleton lookup; callers pick records by their first field
// ("STR", "CAS", "NET").

#include <QString>
#include <QStringList>

class orvSourceTable
{
  public:
    // The table of casterHost: the reply's lines without their line ends,
    // status and header lines first, exactly as received. From the cache
    // unless alwaysRead or the host was never fetched; the cache key is the
    // host alone (another port on the same host shares the entry). Only a
    // successful fetch replaces an entry. Serialised process-wide: a call
    // may wait for a running fetch (connection and write up to 20 s each,
    // reply up to 10 s). Returns 0 with the lines in outTable, or -1 with
    // outTable empty when the fetch failed, or at once (outTable unchanged)
    // when called again from inside a running fetch of the same thread.
    // A reply the caster did not end (cut at the transport's size bound, or
    // still open after the wait) is returned but never cached, with a log
    // line saying so.
    static int getFullTable(const QString& casterHost, int casterPort, QStringList& outTable,
                            bool alwaysRead);

    // Test seam: lowers the 10000 ms a fetch waits for the caster to end its reply.
    static void setReplyTimeout(int timeout_ms);

    // The lines of a reply; a line ends at LF or CR LF, and a last line
    // without an end counts too. UTF-8 when valid, Latin-1 otherwise.
    static QStringList splitLines(const QByteArray& reply);

    // The record tags; a line is a record of its kind when it begins with one.
    static constexpr char strTag[] = "STR";
    static constexpr char casTag[] = "CAS";
    static constexpr char netTag[] = "NET";
    // The fields of a record, split at ";" with empty fields kept; the tag
    // is field 0.
    static QStringList recordFields(const QString& line);
    // Field positions read by more than the dialog's columns.
    enum { strMountpoint = 1, strNetwork = 7 };
    enum { netIdentifier = 1, netSkeletonDir = 6 };

    // How many fields, the tag counted, each reader needs of a record:
    // the skeleton lookup an STR record up to its network and a NET record
    // up to its skeleton directory ...
    static constexpr int skeletonStrFields = strNetwork + 1;
    static constexpr int skeletonNetFields = netSkeletonDir + 1;
    // ... the source-table dialog a row's 18 fields after the tag ...
    static constexpr int tableStrFields = 19;
    // ... and the caster list a row's 9 fields after the tag.
    static constexpr int casterListCasFields = 10;
};

#endif
