// A caster's source table as bytes: its lines, the lookup of a stream's
// skeleton address through its STR and NET records (a mount point the input
// names), and the skeleton file's header lines as a RINEX writer takes them.
// No crash; the address is http or https without credentials; every header
// line taken fits a RINEX header (80 columns, no control character).
#include "net/orvrinex.h"
#include "net/orvskeleton.h"
#include "net/orvsourcetable.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void checkHeader(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (line.size() > 80)
            abort();
        for (QChar c : line)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if (data[0] & 1) {
        // A skeleton file.
        for (int version : {2, 3}) {
            QStringList lines;
            QList<QByteArray> notes;
            orvRinex::skeletonHeader(
                bytes, "http://127.0.0.1/x.skl",
                "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE", version,
                lines, notes);
            checkHeader(lines);
        }
        return 0;
    }
    const QStringList table = orvSourceTable::splitLines(bytes);
    // The mount point: the second field of the input's first STR line, or a fixed one.
    QString mount = "MNT";
    for (const QString& line : table)
        if (line.startsWith("STR")) {
            mount = line.section(';', 1, 1);
            break;
        }
    QByteArray why;
    const QUrl url = orvSkeleton::skeletonUrl(table, mount, why);
    if (url.isValid()) {
        const QString scheme = url.scheme().toLower();
        if ((scheme != "http" && scheme != "https") || !url.userInfo().isEmpty() || url.host().isEmpty())
            abort();
    }
    return 0;
}
