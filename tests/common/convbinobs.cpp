#include "convbinobs.h"

#include <QDate>
#include <QList>

#include <cmath>

ConvbinObs readConvbinObs(const QByteArray& text)
{
    ConvbinObs out;
    const QList<QByteArray> lines = text.split('\n');
    int k = 0;
    for (; k < lines.size(); ++k) {
        const QByteArray& l = lines[k];
        if (l.mid(60).startsWith("# / TYPES OF OBSERV")) {
            const int n = l.left(6).trimmed().toInt();
            for (int j = 0; j < n; ++j)
                out.types.push_back(l.mid(10 + 6 * j, 2).toStdString());
        }
        if (l.mid(60).startsWith("END OF HEADER"))
            break;
    }
    const int nTypes = int(out.types.size());
    for (++k; k < lines.size(); ++k) {
        const QByteArray& l = lines[k];
        if (l.size() < 32)
            continue;
        const QDate date(2000 + l.mid(1, 2).toInt(), l.mid(4, 2).toInt(), l.mid(7, 2).toInt());
        const double sec = l.mid(16, 11).toDouble();
        const long sow = long(date.dayOfWeek() % 7) * 86400 + l.mid(10, 2).toInt() * 3600 +
                         l.mid(13, 2).toInt() * 60 + long(std::lround(sec));
        const int nSat = l.mid(29, 3).trimmed().toInt();
        std::vector<std::string> sats;
        QByteArray satLine = l;
        for (int s = 0; s < nSat; ++s) {
            if (s > 0 && s % 12 == 0)
                satLine = lines[++k];
            sats.push_back(satLine.mid(32 + 3 * (s % 12), 3).replace(' ', '0').toStdString());
        }
        for (const std::string& sat : sats) {
            std::vector<std::optional<double>> v(nTypes);
            QByteArray obsLine;
            for (int t = 0; t < nTypes; ++t) {
                if (t % 5 == 0)
                    obsLine = lines[++k];
                const QByteArray field = obsLine.mid(16 * (t % 5), 14).trimmed();
                if (!field.isEmpty())
                    v[t] = field.toDouble();
            }
            out.values[{sow, sat}] = v;
        }
        ++out.epochs;
    }
    return out;
}
