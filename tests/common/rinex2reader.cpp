/*
 * Turns the generic parse results of readRinexObs and readNavFile into the program's own record
 * types. Observations become one t_obsInternal per satellite, grouped by epoch; navigation records
 * become gpsephemeris structs filled by position in the value list. Both paths convert calendar
 * times to GPS week and seconds through gpsTime.
 */
#include "common/rinex2reader.h"

#include "common/rinexnavreader.h"
#include "common/rinexreader.h"

#include <QDate>

#include <cmath>
#include <cstring>

namespace
{
const QDate gpsOrigin(1980, 1, 6);

// Counts whole days since the GPS origin and splits them into weeks and a remainder, without a
// 1024-week rollover. 15 January 1980, 01:00:30 is day 9, so week 1 and 2 * 86400 + 3600 + 30 =
// 176430 s. Years from 100 up pass through unchanged.
void gpsTime(int yy, int mo, int dd, int hh, int mi, double ss, int& week, double& sow)
{
    int year = yy < 80 ? 2000 + yy : (yy < 100 ? 1900 + yy : yy);
    qint64 days = gpsOrigin.daysTo(QDate(year, mo, dd));
    week = int(days / 7);
    sow = double(days % 7) * 86400.0 + hh * 3600.0 + mi * 60.0 + ss;
}

} // namespace

std::vector<rinex2Epoch> readRinex2Obs(const QString& path, const char* staID)
{
    std::vector<rinex2Epoch> epochs;
    const t_rnxFile file = readRinexObs(path);
    for (const t_rnxEpoch& ep : file.epochs) {
        rinex2Epoch epo;
        gpsTime(ep.year, ep.month, ep.day, ep.hour, ep.minute, ep.second, epo.week, epo.sow);
        for (const t_rnxSat& sat : ep.sats) {
            t_obsInternal o;
            // A longer station name is cut; the last byte of StatID is not written here.
            std::strncpy(o.StatID, staID, sizeof(o.StatID) - 1);
            // A blank system letter is GPS.
            o.satSys = sat.sat.at(0) == '0' ? 'G' : sat.sat.at(0).toLatin1();
            o.satNum = sat.sat.mid(1).toInt();
            o.GPSWeek = epo.week;
            o.GPSWeeks = epo.sow;
            const std::pair<const char*, double*> fields[] = {{"C1", &o.C1}, {"C2", &o.C2}, {"P1", &o.P1},
                                                              {"P2", &o.P2}, {"L1", &o.L1}, {"L2", &o.L2},
                                                              {"S1", &o.S1}, {"S2", &o.S2}};
            // A type the file does not have yields a default t_rnxValue, so its field becomes 0.
            for (const auto& [type, target] : fields)
                *target = sat.values.value(type).value;
            epo.obs.push_back(o);
        }
        epochs.push_back(epo);
    }
    return epochs;
}

std::vector<gpsephemeris> readRinex2Nav(const QString& path)
{
    std::vector<gpsephemeris> records;
    for (const navRecord& r : readNavFile(path)) {
        if (r.sys != 'G')
            continue;
        // Clock values, then four a line on the seven orbit lines; blank ones 0.
        auto value = [&r](size_t k) { return k < r.values.size() ? r.values[k] : 0.0; };
        // Skips the three clock values: v(2, 0) is value 3 + 8 + 0 = 11, the first on the third
        // orbit line.
        auto v = [&value](int line, int k) { return value(3 + 4 * line + k); };
        gpsephemeris e;
        std::memset(&e, 0, sizeof(e));
        e.PRN = r.sat;
        int week;
        double toc;
        // Only the seconds are used; the week stored in the record comes from the orbit lines
        // below.
        gpsTime(r.year, r.month, r.day, r.hour, r.minute, r.second, week, toc);
        e.TOC = int(std::lround(toc));
        e.af0 = value(0);
        e.af1 = value(1);
        e.af2 = value(2);
        e.IODE = int(v(0, 0));
        e.Crs = v(0, 1);
        e.DeltaN = v(0, 2);
        e.M0 = v(0, 3);
        e.Cuc = v(1, 0);
        e.e = v(1, 1);
        e.Cus = v(1, 2);
        e.sqrtA = v(1, 3);
        e.TOE = int(std::lround(v(2, 0)));
        e.Cic = v(2, 1);
        e.OMEGA0 = v(2, 2);
        e.Cis = v(2, 3);
        e.i0 = v(3, 0);
        e.Crc = v(3, 1);
        e.omega = v(3, 2);
        e.OMEGADOT = v(3, 3);
        e.IDOT = v(4, 0);
        e.GPSweek = int(v(4, 2));
        e.SVhealth = int(v(5, 1));
        e.TGD = v(5, 2);
        e.IODC = int(v(5, 3));
        e.TOW = int(std::lround(v(6, 0)));
        records.push_back(e);
    }
    return records;
}
