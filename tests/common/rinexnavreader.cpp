/*
 * Reads a navigation file in two passes over one line index: the header gives the version and, for
 * version 2, the satellite system, and these then fix the column layout and the number of lines of
 * every record. Without a version line the version 2 layout applies.
 */
#include "common/rinexnavreader.h"

#include "common/filetestutil.h"

#include <QStringList>

double navValue(const QString& field)
{
    QString t = field.trimmed();
    t.replace('D', 'E').replace('d', 'e');
    return t.toDouble();
}

std::vector<navRecord> readNavFile(const QString& name, double* version)
{
    std::vector<navRecord> out;
    const QStringList lines = fileLines(name);
    int i = 0;
    double v = 0.0;
    char fileSys = 'G';
    for (; i < lines.size(); ++i) {
        if (lines[i].mid(60).startsWith("RINEX VERSION / TYPE")) {
            v = lines[i].left(9).toDouble();
            // In version 2 the type letter 'G' marks a GLONASS file, while GPS files carry 'N';
            // the records themselves name no system.
            fileSys = lines[i].at(20) == QChar('G') ? 'R' : 'G';
        }
        if (lines[i].mid(60).startsWith("END OF HEADER")) {
            ++i;
            break;
        }
    }
    if (version)
        *version = v;
    const bool v3 = v >= 3.0;
    while (i < lines.size()) {
        const QString& first = lines[i];
        navRecord r;
        int valueStart;
        if (v3) {
            r.sys = first.at(0).toLatin1();
            r.sat = first.mid(1, 2).toInt();
            r.year = first.mid(4, 4).toInt();
            r.month = first.mid(9, 2).toInt();
            r.day = first.mid(12, 2).toInt();
            r.hour = first.mid(15, 2).toInt();
            r.minute = first.mid(18, 2).toInt();
            r.second = first.mid(21, 2).toDouble();
            valueStart = 23;
        } else {
            r.sys = fileSys;
            r.sat = first.mid(0, 2).toInt();
            r.year = 2000 + first.mid(3, 2).toInt();
            r.month = first.mid(6, 2).toInt();
            r.day = first.mid(9, 2).toInt();
            r.hour = first.mid(12, 2).toInt();
            r.minute = first.mid(15, 2).toInt();
            r.second = first.mid(17, 5).toDouble();
            valueStart = 22;
        }
        // The clock values start at columns 22, 41 and 60 in version 2, one column later in
        // version 3.
        for (int k = 0; k < 3; ++k)
            r.values.push_back(navValue(first.mid(valueStart + 19 * k, 19)));
        const int orbitLines = r.sys == 'R' ? 3 : 7;
        const int orbitStart = v3 ? 4 : 3;
        for (int l = 1; l <= orbitLines && i + l < lines.size(); ++l) {
            const QString& line = lines[i + l];
            for (int k = 0; k < 4; ++k) {
                QString field = line.mid(orbitStart + 19 * k, 19);
                if (field.trimmed().isEmpty())
                    break;
                r.values.push_back(navValue(field));
            }
        }
        // Steps over the whole record, 4 lines for GLONASS and 8 otherwise, even if its values
        // ended early.
        i += orbitLines + 1;
        out.push_back(r);
    }
    return out;
}
