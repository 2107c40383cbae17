/*
 * Turns the parsed RINEX text into a table keyed by second of week and satellite, where each row
 * has one slot per header type.
 */
#include "convbinobs.h"

#include "common/rinexreader.h"

#include <QDate>

#include <cmath>

ConvbinObs readConvbinObs(const QByteArray& text)
{
    ConvbinObs out;
    const t_rnxFile file = readRinexObsText(text);
    const QStringList types = file.obsTypes.value(' ');
    for (const QString& t : types)
        out.types.push_back(t.toStdString());
    for (const t_rnxEpoch& ep : file.epochs) {
        const QDate date(ep.year, ep.month, ep.day);
        // Qt counts Monday as 1 and Sunday as 7, so the modulo starts the week on Sunday: Friday
        // 23:07:00 gives 5 * 86400 + 83220 = 515220.
        const long sow = long(date.dayOfWeek() % 7) * 86400 + ep.hour * 3600 + ep.minute * 60 +
                         long(std::lround(ep.second));
        for (const t_rnxSat& sat : ep.sats) {
            std::vector<std::optional<double>> v(types.size());
            for (int t = 0; t < types.size(); ++t) {
                const auto it = sat.values.find(types[t]);
                // Missing values stay empty, keeping indexes aligned with types.
                if (it != sat.values.end() && it->present)
                    v[t] = it->value;
            }
            out.values[{sow, sat.sat.toStdString()}] = v;
        }
        ++out.epochs;
    }
    return out;
}
