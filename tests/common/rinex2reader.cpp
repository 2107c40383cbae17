#include "common/rinex2reader.h"

#include <QDate>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <cstring>

namespace
{
const QDate gpsOrigin(1980, 1, 6);

void gpsTime(int yy, int mo, int dd, int hh, int mi, double ss, int& week, double& sow)
{
    int year = yy < 80 ? 2000 + yy : (yy < 100 ? 1900 + yy : yy);
    qint64 days = gpsOrigin.daysTo(QDate(year, mo, dd));
    week = int(days / 7);
    sow = double(days % 7) * 86400.0 + hh * 3600.0 + mi * 60.0 + ss;
}

int whole(const QString& line, int start, int width) { return line.mid(start, width).trimmed().toInt(); }

double field(const QString& line, int start, int width)
{
    QString s = line.mid(start, width).trimmed();
    s.replace('D', 'E').replace('d', 'E');
    return s.isEmpty() ? 0.0 : s.toDouble();
}

bool readHeader(QTextStream& in, QStringList* types)
{
    int guard = 0;
    while (!in.atEnd() && guard++ < 1000) {
        QString line = in.readLine();
        QString label = line.mid(60).trimmed();
        if (types && label == "# / TYPES OF OBSERV") {
            for (int i = 0; i < 9; ++i) {
                QString t = line.mid(10 + 6 * i, 2).trimmed();
                if (!t.isEmpty())
                    types->append(t);
            }
        }
        if (label == "END OF HEADER")
            return true;
    }
    return false;
}
} // namespace

std::vector<rinex2Epoch> readRinex2Obs(const QString& path, const char* staID)
{
    std::vector<rinex2Epoch> epochs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return epochs;
    QTextStream in(&file);
    QStringList types;
    if (!readHeader(in, &types))
        return epochs;

    while (!in.atEnd()) {
        QString line = in.readLine();
        if (line.size() < 32)
            continue;
        int flag = whole(line, 28, 1);
        int nSat = whole(line, 29, 3);
        QStringList prns;
        QString list = line.mid(32);
        while (prns.size() < nSat) {
            for (int i = 0; i < 12 && prns.size() < nSat; ++i)
                prns.append(list.mid(3 * i, 3));
            if (prns.size() < nSat)
                list = in.readLine().mid(32);
        }
        if (flag > 1) {
            for (int i = 0; i < nSat; ++i) // event records: skip their lines
                in.readLine();
            continue;
        }
        rinex2Epoch epo;
        gpsTime(whole(line, 1, 2), whole(line, 4, 2), whole(line, 7, 2), whole(line, 10, 2),
                whole(line, 13, 2), line.mid(15, 11).toDouble(), epo.week, epo.sow);
        const int linesPerSat = (int(types.size()) + 4) / 5;
        for (const QString& prn : std::as_const(prns)) {
            QString values;
            for (int k = 0; k < linesPerSat; ++k)
                values += in.readLine().leftJustified(80, ' ');
            t_obsInternal o;
            std::strncpy(o.StatID, staID, sizeof(o.StatID) - 1);
            o.satSys = prn.at(0) == ' ' ? 'G' : prn.at(0).toLatin1();
            o.satNum = prn.mid(1).trimmed().toInt();
            o.GPSWeek = epo.week;
            o.GPSWeeks = epo.sow;
            for (int t = 0; t < types.size(); ++t) {
                double v = field(values, (t / 5) * 80 + (t % 5) * 16, 14);
                const QString& ty = types[t];
                if (ty == "C1")
                    o.C1 = v;
                else if (ty == "C2")
                    o.C2 = v;
                else if (ty == "P1")
                    o.P1 = v;
                else if (ty == "P2")
                    o.P2 = v;
                else if (ty == "L1")
                    o.L1 = v;
                else if (ty == "L2")
                    o.L2 = v;
                else if (ty == "S1")
                    o.S1 = v;
                else if (ty == "S2")
                    o.S2 = v;
            }
            epo.obs.push_back(o);
        }
        epochs.push_back(epo);
    }
    return epochs;
}

std::vector<gpsephemeris> readRinex2Nav(const QString& path)
{
    std::vector<gpsephemeris> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return records;
    QTextStream in(&file);
    if (!readHeader(in, nullptr))
        return records;

    while (!in.atEnd()) {
        QString l0 = in.readLine();
        if (l0.trimmed().isEmpty())
            continue;
        double v[8][4] = {};
        for (int k = 0; k < 7 && !in.atEnd(); ++k) {
            QString l = in.readLine();
            for (int j = 0; j < 4; ++j)
                v[k][j] = field(l, 3 + 19 * j, 19);
        }
        gpsephemeris e;
        std::memset(&e, 0, sizeof(e));
        e.PRN = whole(l0, 0, 2);
        int week;
        double toc;
        gpsTime(whole(l0, 3, 2), whole(l0, 6, 2), whole(l0, 9, 2), whole(l0, 12, 2), whole(l0, 15, 2),
                l0.mid(17, 5).toDouble(), week, toc);
        e.TOC = int(std::lround(toc));
        e.af0 = field(l0, 22, 19);
        e.af1 = field(l0, 41, 19);
        e.af2 = field(l0, 60, 19);
        e.IODE = int(v[0][0]);
        e.Crs = v[0][1];
        e.DeltaN = v[0][2];
        e.M0 = v[0][3];
        e.Cuc = v[1][0];
        e.e = v[1][1];
        e.Cus = v[1][2];
        e.sqrtA = v[1][3];
        e.TOE = int(std::lround(v[2][0]));
        e.Cic = v[2][1];
        e.OMEGA0 = v[2][2];
        e.Cis = v[2][3];
        e.i0 = v[3][0];
        e.Crc = v[3][1];
        e.omega = v[3][2];
        e.OMEGADOT = v[3][3];
        e.IDOT = v[4][0];
        e.GPSweek = int(v[4][2]);
        e.SVhealth = int(v[5][1]);
        e.TGD = v[5][2];
        e.IODC = int(v[5][3]);
        e.TOW = int(std::lround(v[6][0]));
        records.push_back(e);
    }
    return records;
}
