/*
 * Parses observation files line by line from memory. The header has to come first, because its
 * type lists decide how many values a satellite record holds and which type each column belongs
 * to. One index, i, then runs through the epoch records, and each branch must leave it on the
 * first line after its record. Errors end the parse with a message in the result, next to the
 * epochs read so far. The table reader flattens that result into rows.
 */
#include "common/rinexreader.h"

#include <QDate>
#include <QFile>

namespace
{

// Columns past the end of a short line read as an empty string and so as 0.
double field(const QString& line, int start, int width)
{
    return line.mid(start, width).trimmed().toDouble();
}

// One observation value as F14.3 followed by its two indicator columns.
t_rnxValue value(const QString& line, int start)
{
    t_rnxValue v;
    // The number alone cannot tell a blank field from a written 0, as both parse to 0.
    v.present = !line.mid(start, 14).trimmed().isEmpty();
    v.value = field(line, start, 14);
    // Lines often lose their trailing blanks, so either indicator column may be missing; its
    // default ' ' then stays.
    QString ind = line.mid(start + 14, 2);
    if (ind.size() > 0)
        v.lli = ind[0].toLatin1();
    if (ind.size() > 1)
        v.ssi = ind[1].toLatin1();
    return v;
}

} // namespace

t_rnxFile readRinexObs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        t_rnxFile out;
        out.error = "cannot open " + path;
        return out;
    }
    return readRinexObsText(file.readAll());
}

t_rnxFile readRinexObsText(const QByteArray& text)
{
    t_rnxFile out;
    QStringList lines;
    for (QByteArray raw : text.split('\n')) {
        while (raw.endsWith('\r'))
            raw.chop(1);
        lines << QString::fromLatin1(raw);
    }
    // Splitting "a\nb\n" gives a third, empty piece after the last line end, and splitting an
    // empty text gives one empty piece; neither is a line of the file.
    if (text.isEmpty() || text.endsWith('\n'))
        lines.removeLast();

    int i = 0;
    QChar lastSys;
    for (; i < lines.size(); ++i) {
        const QString& line = lines[i];
        out.headerLines << line;
        QString label = line.mid(60).trimmed();
        if (label == "RINEX VERSION / TYPE") {
            out.version = field(line, 0, 9);
        } else if (label == "SYS / # / OBS TYPES") {
            // A continuation line leaves the system letter blank and adds its types to the system
            // named last.
            QChar sys = line[0];
            if (sys == ' ')
                sys = lastSys;
            lastSys = sys;
            for (int k = 0; k < 13; ++k) {
                QString t = line.mid(7 + 4 * k, 3).trimmed();
                if (!t.isEmpty())
                    out.obsTypes[sys] << t;
            }
        } else if (label == "# / TYPES OF OBSERV") {
            for (int k = 0; k < 9; ++k) {
                QString t = line.mid(6 + 6 * k, 6).trimmed();
                if (!t.isEmpty())
                    out.obsTypes[' '] << t;
            }
        } else if (label == "END OF HEADER") {
            ++i;
            break;
        }
    }
    // Version 0 means that the label was never met, or that its number could not be read.
    if (out.version == 0.0) {
        out.error = "no RINEX VERSION / TYPE line";
        return out;
    }
    bool v3 = out.version >= 3.0;

    while (i < lines.size()) {
        const QString& line = lines[i++];
        if (line.trimmed().isEmpty())
            continue;
        t_rnxEpoch ep;
        int count = 0;
        QStringList satList;
        if (v3) {
            if (!line.startsWith('>')) {
                // The index has already moved past this line, so i is its line number counted from
                // 1.
                out.error = QString("line %1: epoch line expected: %2").arg(i).arg(line);
                return out;
            }
            ep.flag = line.mid(31, 1).toInt();
            count = line.mid(32, 3).trimmed().toInt();
            if (ep.flag > 1) {
                out.eventFlags.push_back(ep.flag);
                // For event flags the count gives the number of lines that follow, not satellites.
                i += count;
                continue;
            }
            ep.year = line.mid(2, 4).toInt();
            ep.month = line.mid(7, 2).toInt();
            ep.day = line.mid(10, 2).toInt();
            ep.hour = line.mid(13, 2).toInt();
            ep.minute = line.mid(16, 2).toInt();
            ep.second = field(line, 18, 11);
            for (int k = 0; k < count && i < lines.size(); ++k) {
                const QString& rec = lines[i++];
                t_rnxSat s;
                // Some writers pad the number with a blank: "G 5" becomes "G05", so that names
                // compare equal.
                s.sat = rec.left(3).replace(' ', '0');
                const QStringList types = out.obsTypes.value(rec[0]);
                for (int t = 0; t < types.size(); ++t) {
                    int start = 3 + 16 * t;
                    // Each value takes 14 + 2 columns, so the third starts at 3 + 32 = 35. Types
                    // beyond the end of the line get no map entry here, whereas version 2 records
                    // store them as not present.
                    if (start < rec.size())
                        s.values[types[t]] = value(rec, start);
                }
                ep.sats.push_back(s);
            }
        } else {
            ep.flag = line.mid(28, 1).toInt();
            count = line.mid(29, 3).trimmed().toInt();
            if (ep.flag > 1) {
                out.eventFlags.push_back(ep.flag);
                i += count;
                continue;
            }
            int yy = line.mid(1, 2).trimmed().toInt();
            ep.year = yy < 80 ? 2000 + yy : 1900 + yy;
            ep.month = line.mid(4, 2).trimmed().toInt();
            ep.day = line.mid(7, 2).trimmed().toInt();
            ep.hour = line.mid(10, 2).trimmed().toInt();
            ep.minute = line.mid(13, 2).trimmed().toInt();
            ep.second = field(line, 15, 11);
            QString cur = line;
            for (int k = 0; k < count; ++k) {
                // An epoch line names 12 satellites, and the rest follow on continuation lines in
                // the same columns. With 14 satellites, k = 12 fetches the next line and reads its
                // column 32 again. The whole list has to be read before the first observation
                // line.
                if (k > 0 && k % 12 == 0 && i < lines.size())
                    cur = lines[i++];
                satList << cur.mid(32 + 3 * (k % 12), 3).replace(' ', '0');
            }
            const QStringList types = out.obsTypes.value(' ');
            // Five values fit on a line, rounded up: 7 types take (7 + 4) / 5 = 2 lines, the
            // second holding types 5 and 6.
            int perSat = (types.size() + 4) / 5;
            for (const QString& sat : satList) {
                t_rnxSat s;
                s.sat = sat;
                for (int l = 0; l < perSat && i < lines.size(); ++l) {
                    const QString& rec = lines[i++];
                    for (int t = 5 * l; t < std::min(int(types.size()), 5 * l + 5); ++t)
                        s.values[types[t]] = value(rec, 16 * (t - 5 * l));
                }
                ep.sats.push_back(s);
            }
        }
        // In version 3 the satellite loop stops when the lines run out, so a cut-off last epoch is
        // reported and not stored.
        if (int(ep.sats.size()) != count) {
            out.error = QString("epoch before line %1 is short").arg(i);
            return out;
        }
        out.epochs.push_back(ep);
    }
    return out;
}

std::vector<t_rnxTableEpoch> readRinexObsTable(const QString& path, QStringList& types)
{
    std::vector<t_rnxTableEpoch> out;
    const t_rnxFile file = readRinexObs(path);
    types = file.obsTypes.value(' ');
    for (const t_rnxEpoch& ep : file.epochs) {
        t_rnxTableEpoch row;
        const qint64 days = QDate(1980, 1, 6).daysTo(QDate(ep.year, ep.month, ep.day));
        row.week = int(days / 7);
        row.sow = double(days % 7) * 86400.0 + ep.hour * 3600.0 + ep.minute * 60.0 + ep.second;
        for (const t_rnxSat& sat : ep.sats) {
            std::vector<double>& values = row.sats[sat.sat];
            // Walking the header's type list, not the satellite's map, keeps column k of every row
            // on types[k].
            for (const QString& t : types)
                values.push_back(sat.values.value(t).value);
        }
        out.push_back(row);
    }
    return out;
}
