#include "decoders/RTCM2Decoder.h"

#include "common/rtcm2encoder.h"
#include "core/gpstime.h"
#include "decoders/rtcm_utils.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace
{

const double two23 = 8388608.0; // cycles

// Replay clock for one test; switched back to the system clock at the end.
class ReplayClock
{
  public:
    explicit ReplayClock(const QDateTime& gps) { setReplayDateTime(gps); }
    ~ReplayClock() { setReplayDateTime(QDateTime()); }
};

std::string sharedFile(const char* rel)
{
    QFile f(QString(ORV_SHARED_DIR) + "/data/" + rel);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

// Feeds bytes in chunks; takes every observation out of the decoder.
struct Decoded {
    std::vector<t_obsInternal> obs;
    std::vector<std::string> errors;
    int successes = 0;
};

void feed(RTCM2Decoder& dec, const std::string& bytes, Decoded& out, size_t chunk = 1000)
{
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
        std::string part = bytes.substr(pos, chunk);
        std::vector<std::string> errmsg;
        if (dec.Decode(part.data(), int(part.size()), errmsg) == 0)
            ++out.successes;
        out.errors.insert(out.errors.end(), errmsg.begin(), errmsg.end());
        for (p_obs& o : dec.obsList) {
            out.obs.push_back(o->record);
            delete o.data();
        }
        dec.obsList.clear();
    }
}

void gpsTimeOf(int year, int month, int day, int hour, int minute, double sec, int& week, double& sow)
{
    qint64 days = QDate(1980, 1, 6).daysTo(QDate(year, month, day));
    week = int(days / 7);
    sow = double(days % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + sec;
}

// A tiny RINEX 2.11 observation reader (at most five types, one line per satellite).
struct RnxEpoch {
    int week;
    double sow;
    std::map<std::string, std::vector<double>> sats;
};
std::vector<RnxEpoch> readObs(const QString& path, QStringList& types)
{
    std::vector<RnxEpoch> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QStringList ll = QString::fromLatin1(f.readAll()).split('\n');
    int i = 0;
    for (; i < ll.size() && !ll[i].contains("END OF HEADER"); ++i)
        if (ll[i].mid(60).startsWith("# / TYPES OF OBSERV"))
            types = ll[i].left(60).mid(6).split(' ', Qt::SkipEmptyParts);
    ++i;
    while (i < ll.size() && ll[i].size() > 30) {
        const QString& h = ll[i];
        RnxEpoch ep;
        gpsTimeOf(2000 + h.mid(1, 2).toInt(), h.mid(4, 2).toInt(), h.mid(7, 2).toInt(), h.mid(10, 2).toInt(),
                  h.mid(13, 2).toInt(), h.mid(15, 11).toDouble(), ep.week, ep.sow);
        int n = h.mid(29, 3).toInt();
        QStringList prns;
        QString list = h.mid(32);
        int line = i;
        for (int k = 0; k < n; ++k) {
            if (k > 0 && k % 12 == 0)
                list = ll[++line].mid(32);
            prns << list.mid((k % 12) * 3, 3).replace(' ', '0');
        }
        i = line + 1;
        for (int k = 0; k < n && i < ll.size(); ++k, ++i) {
            std::vector<double> vals;
            for (int t = 0; t < types.size(); ++t)
                vals.push_back(ll[i].mid(16 * t, 14).trimmed().toDouble());
            ep.sats[prns[k].toStdString()] = vals;
        }
        out.push_back(ep);
    }
    return out;
}

std::string satName(const t_obsInternal& o)
{
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%c%02d", o.satSys, o.satNum);
    return buf;
}

gpsephemeris sampleEph(int prn, double M0, double OMEGA0, int IODC)
{
    gpsephemeris ee{};
    ee.PRN = prn;
    ee.GPSweek = 1562;
    ee.IODE = IODC & 0xFF;
    ee.IODC = IODC;
    ee.TOC = 518400;
    ee.TOE = 518400;
    ee.af0 = 1.2e-4;
    ee.af1 = 5.2e-12;
    ee.Crs = -2.28;
    ee.DeltaN = 5.3e-9;
    ee.M0 = M0;
    ee.Cuc = -4.7e-8;
    ee.e = 0.0127;
    ee.Cus = 9.2e-6;
    ee.sqrtA = 5153.68;
    ee.Cic = -1.3e-7;
    ee.OMEGA0 = OMEGA0;
    ee.Cis = 9.3e-8;
    ee.i0 = 0.9265;
    ee.Crc = 187.3;
    ee.omega = 0.9737;
    ee.OMEGADOT = -8.4e-9;
    ee.IDOT = 4.4e-10;
    return ee;
}

} // namespace

// testglo.rtcm2 (types 1, 3, 18, 19, 22 with junk between words) gives the
// observations RTKLIB's convbin makes of it.
TEST(RTCM2DecoderRealData, TestgloMatchesConvbin)
{
    QString input = QString(ORV_SHARED_DIR) + "/data/rtklib/testglo.rtcm2";
    QString convbin = QStandardPaths::findExecutable("convbin");
    QTemporaryDir dir;
    if (!QFileInfo::exists(input) || convbin.isEmpty() || !dir.isValid())
        GTEST_SKIP() << "convbin or testglo.rtcm2 not available";
    QProcess p;
    p.start(convbin,
            {input, "-r", "rtcm2", "-tr", "2009/12/18", "23:20", "-v", "2.11", "-o", dir.filePath("X.obs")});
    ASSERT_TRUE(p.waitForFinished(60000));
    QStringList types;
    std::vector<RnxEpoch> ref = readObs(dir.filePath("X.obs"), types);
    ASSERT_GT(ref.size(), 100u);
    int iC1 = int(types.indexOf("C1")), iL1 = int(types.indexOf("L1")), iP2 = int(types.indexOf("P2")),
        iL2 = int(types.indexOf("L2"));
    ASSERT_TRUE(iC1 >= 0 && iL1 >= 0 && iP2 >= 0 && iL2 >= 0);

    // RTCM 2 gives time within the hour only: replay from the file's date,
    // half an hour before its end, so every hour must come from the epochs.
    ReplayClock clock(QDateTime(QDate(2009, 12, 18), QTime(22, 50, 0), Qt::UTC));
    RTCM2Decoder dec("TEST");
    Decoded out;
    feed(dec, sharedFile("rtklib/testglo.rtcm2"), out, 777);
    ASSERT_FALSE(out.obs.empty());

    std::map<std::pair<long, std::string>, t_obsInternal> ours;
    for (const t_obsInternal& o : out.obs)
        ours[{epochKey(o.GPSWeek, o.GPSWeeks), satName(o)}] = o;

    std::map<std::string, double> firstPhaseOffset; // per satellite and frequency: ours - theirs
    int compared = 0, phases = 0;
    for (const RnxEpoch& ep : ref) {
        for (const auto& [prn, vals] : ep.sats) {
            auto it = ours.find({epochKey(ep.week, ep.sow), prn});
            ASSERT_NE(it, ours.end()) << prn << " at " << ep.sow;
            const t_obsInternal& o = it->second;
            SCOPED_TRACE(prn + " at " + std::to_string(ep.sow));
            EXPECT_NEAR(o.GPSWeeks, ep.sow, 1e-6);
            double c1 = o.C1 != 0.0 ? o.C1 : o.P1;
            if (vals[iC1] != 0.0)
                EXPECT_NEAR(c1, vals[iC1], 0.001);
            if (vals[iP2] != 0.0)
                EXPECT_NEAR(o.P2, vals[iP2], 0.001);
            // RTKLIB starts each phase arc near 0; ours carries the 2^23-cycle
            // resolution. The difference is whole cycles, constant up to
            // multiples of 2^23.
            const std::pair<int, double> phase[2] = {{iL1, o.L1}, {iL2, o.L2}};
            for (int f = 0; f < 2; ++f) {
                double theirs = vals[phase[f].first];
                if (theirs == 0.0)
                    continue;
                ASSERT_NE(phase[f].second, 0.0);
                double d = phase[f].second - theirs;
                EXPECT_NEAR(d, std::round(d), 0.002);
                std::string key = prn + (f ? "L2" : "L1");
                auto first = firstPhaseOffset.emplace(key, d).first;
                double k = (d - first->second) / two23;
                EXPECT_NEAR(k, std::round(k), 1e-6);
                ++phases;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(phases, 4000);
    // No epoch was made that convbin does not have either.
    std::map<long, int> refEpochs;
    for (const RnxEpoch& ep : ref)
        refEpochs[epochKey(ep.week, ep.sow)] = 1;
    for (const auto& [key, o] : ours)
        EXPECT_TRUE(refEpochs.count(key.first)) << key.first;
    EXPECT_TRUE(out.errors.empty());
}
