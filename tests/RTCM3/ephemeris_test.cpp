#include "RTCM3/ephemeris.h"

#include "common/rinex2reader.h"
#include "common/rinexnavreader.h"
#include "common/rinexreader.h"
#include "common/testdata.h"
#include "core/gpstime.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace
{

const double cLight = 299792458.0;         // m/s
const double omegaEarth = 7.2921151467e-5; // rad/s

// Antenna reference point of testglo.rtcm3, from its own message 1005.
const Eigen::Vector3d testgloArp(-3869297.5138, 3436571.3345, 3717369.3757);

// GPS week and seconds of a GPS calendar time.
void gpsTimeOf(int year, int month, int day, int hour, int minute, double sec, int& week, double& sow)
{
    qint64 days = QDate(1980, 1, 6).daysTo(QDate(year, month, day));
    week = int(days / 7);
    sow = double(days % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + sec;
}

// The value of a navigation record: clock values, then four a line on the
// orbit lines; a blank one is 0.
double navAt(const navRecord& r, int line, int k)
{
    const size_t i = line == 0 ? size_t(k) : size_t(3 + 4 * (line - 1) + k);
    return i < r.values.size() ? r.values[i] : 0.0;
}

// RINEX 2 GLONASS navigation records, epoch in UTC.
std::vector<glonassephemeris> readGloNav(const QString& path, int leap_s)
{
    std::vector<glonassephemeris> out;
    for (const navRecord& r : readNavFile(path)) {
        if (r.sys != 'R')
            continue;
        glonassephemeris ee{};
        ee.slotNumber = r.sat;
        int week;
        double sow;
        gpsTimeOf(r.year, r.month, r.day, r.hour, r.minute, r.second, week, sow);
        ee.GPSweek = week;
        ee.TOW = int(sow) + leap_s; // the record's making time, GPS
        ee.tb = (int(r.hour * 3600 + r.minute * 60 + r.second) + 10800) % 86400;
        auto v = [&r](int line, int k) { return navAt(r, line, k); };
        ee.tau = -v(0, 0);
        ee.gamma = v(0, 1);
        ee.tk = (int(v(0, 2)) + 10800) % 86400;
        ee.x = v(1, 0);
        ee.vx = v(1, 1);
        ee.ax = v(1, 2);
        ee.y = v(2, 0);
        ee.vy = v(2, 1);
        ee.ay = v(2, 2);
        ee.frequencyNumber = int(v(2, 3));
        ee.z = v(3, 0);
        ee.vz = v(3, 1);
        ee.az = v(3, 2);
        ee.E = int(v(3, 3));
        out.push_back(ee);
    }
    return out;
}

using ObsEpoch = t_rnxTableEpoch; // one value per observation type, 0 = blank

// Navigation and observation files of testglo.rtcm3, written by RTKLIB's convbin.
class TestgloFiles
{
  public:
    TestgloFiles()
    {
        QString input = testData("rtklib/testglo.rtcm3");
        QString convbin = requireProgram("convbin");
        if (!dir.isValid())
            return;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(convbin, {input, "-r", "rtcm3", "-tr", "2009/12/18", "23:20", "-v", "2.11", "-o",
                          dir.filePath("X.obs"), "-n", dir.filePath("X.nav"), "-g", dir.filePath("X.gnav")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return;
        gps = readRinex2Nav(dir.filePath("X.nav"));
        glo = readGloNav(dir.filePath("X.gnav"), gnumleap(2009, 12, 18));
        obs = readRinexObsTable(dir.filePath("X.obs"), types);
        ok = !gps.empty() && !glo.empty() && !obs.empty();
    }
    QTemporaryDir dir;
    bool ok = false;
    std::vector<gpsephemeris> gps;
    std::vector<glonassephemeris> glo;
    std::vector<ObsEpoch> obs;
    QStringList types;
};

const TestgloFiles& testglo()
{
    static TestgloFiles files;
    return files;
}

// One iono-free code range: f1/f2 is 1540/1200 for GPS and 9/7 for every
// GLONASS channel.
struct Range {
    const t_eph* eph;
    double pif; // m
    int system; // index of the receiver clock: 0 GPS, 1 GLONASS
};

void addRanges(std::vector<Range>& out, const ObsEpoch& ep, const std::map<QString, const t_eph*>& ephs,
               int iCode1, int iCode2, double f1f2, int system)
{
    const double g = f1f2 * f1f2;
    for (const auto& [prn, vals] : ep.sats) {
        auto it = ephs.find(prn);
        if (it != ephs.end() && vals[iCode1] != 0.0 && vals[iCode2] != 0.0)
            out.push_back({it->second, (g * vals[iCode1] - vals[iCode2]) / (g - 1.0), system});
    }
}

// Single-epoch least squares with one receiver clock per system. With
// fixedAt set, only the clocks are estimated and the position stays there.
struct Solution {
    bool ok = false;
    Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
    Eigen::VectorXd residuals; // m, one per range
};

Solution solve(const ObsEpoch& ep, const std::vector<Range>& list, const Eigen::Vector3d* fixedAt = nullptr)
{
    Solution sol;
    int nClk = 1;
    for (const Range& r : list)
        nClk = std::max(nClk, r.system + 1);
    const int nPos = fixedAt ? 0 : 3;
    Eigen::VectorXd x = Eigen::VectorXd::Zero(nPos + nClk); // X, Y, Z (m), clocks (m)
    Eigen::Vector3d rcv = fixedAt ? *fixedAt : Eigen::Vector3d::Zero();
    int n = int(list.size());
    if (n < nPos + nClk + 1)
        return sol;
    for (int iter = 0; iter < 10; ++iter) {
        Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, nPos + nClk);
        Eigen::VectorXd b(n);
        double height = rcv.norm() - 6371000.0;
        for (int k = 0; k < n; ++k) {
            double tx = ep.sow - list[k].pif / cLight;
            double xs, ys, zs, clk;
            list[k].eph->position(ep.week, tx, xs, ys, zs, clk);
            list[k].eph->position(ep.week, tx - clk, xs, ys, zs, clk);
            Eigen::Vector3d sat(xs, ys, zs);
            double ang = omegaEarth * (sat - rcv).norm() / cLight; // Earth turned under the signal
            sat = Eigen::Vector3d(std::cos(ang) * xs + std::sin(ang) * ys,
                                  -std::sin(ang) * xs + std::cos(ang) * ys, zs);
            Eigen::Vector3d los = sat - rcv;
            double rho = los.norm();
            double trop = 0.0;
            if (fixedAt || iter > 2) {
                double sinEl = los.dot(rcv.normalized()) / rho;
                trop = 2.3 * std::exp(-1.16e-4 * height) / std::max(sinEl, 0.1);
            }
            if (nPos)
                A.block(k, 0, 1, 3) = -los.transpose() / rho;
            A(k, nPos + list[k].system) = 1.0;
            b(k) = list[k].pif - (rho + x(nPos + list[k].system) - cLight * clk + trop);
        }
        Eigen::VectorXd dx = A.colPivHouseholderQr().solve(b);
        x += dx;
        if (nPos)
            rcv = x.head(3);
        sol.residuals = b - A * dx;
    }
    sol.ok = x.allFinite();
    sol.xyz = rcv;
    return sol;
}

gpsephemeris sampleGps()
{
    gpsephemeris ee{};
    ee.PRN = 3;
    ee.GPSweek = 1500;
    ee.IODE = 68;
    ee.IODC = 68;
    ee.TOC = 7200;
    ee.TOE = 7200;
    ee.af0 = 4.9e-4;
    ee.af1 = 5.2e-12;
    ee.Crs = -2.28;
    ee.DeltaN = 5.3e-9;
    ee.M0 = 0.96;
    ee.Cuc = -4.7e-8;
    ee.e = 0.0127;
    ee.Cus = 9.2e-6;
    ee.sqrtA = 5153.68;
    ee.Cic = -1.3e-7;
    ee.OMEGA0 = 1.08;
    ee.Cis = 9.3e-8;
    ee.i0 = 0.9265;
    ee.Crc = 187.3;
    ee.omega = 0.9737;
    ee.OMEGADOT = -8.4e-9;
    ee.IDOT = 4.4e-10;
    ee.TGD = -4.2e-9;
    return ee;
}

// GLONASS ICD edition 5.1, A.3.1.2: the worked example's state at tb.
glonassephemeris icdExample()
{
    glonassephemeris ee{};
    ee.GPSweek = 1562;
    ee.TOW = 5 * 86400 + 12 * 3600;
    ee.slotNumber = 12;
    ee.tb = 12 * 3600;
    ee.tk = 12 * 3600;
    ee.x = 7003.008789;
    ee.y = -12206.626953;
    ee.z = 21280.765625;
    ee.vx = 0.7835417;
    ee.vy = 2.8042530;
    ee.vz = 1.3525150;
    ee.ay = 1.7e-9;
    ee.az = -5.41e-9;
    return ee;
}

} // namespace

TEST(t_ephTest, PrnAndNewerThan)
{
    gpsephemeris g = sampleGps();
    t_ephGPS a, b;
    a.set(&g);
    b.set(&g);
    EXPECT_EQ(a.prn(), "G03");
    EXPECT_FALSE(a.isNewerThan(&b));
    EXPECT_FALSE(b.isNewerThan(&a));
    g.TOE += 1;
    b.set(&g);
    EXPECT_TRUE(b.isNewerThan(&a));
    g.TOE = 0;
    g.GPSweek += 1;
    b.set(&g);
    EXPECT_TRUE(b.isNewerThan(&a));

    glonassephemeris r = icdExample();
    t_ephGlo glo;
    glo.set(&r);
    EXPECT_EQ(glo.prn(), "R12");
}

TEST(t_ephGPSTest, WeekCrossingAndClock)
{
    gpsephemeris g = sampleGps();
    t_ephGPS eph;
    eph.set(&g);
    double xa[4], va[3], xb[4], vb[3];
    // Week 1501 second 0 is tk = 597600 s after TOE 7200 of week 1500.
    ASSERT_EQ(eph.position(1501, 0.0, xa, va), 0);
    ASSERT_EQ(eph.position(1500, 604800.0, xb, vb), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(xa[i], xb[i]) << i;

    // At the reference epoch tk = 0, so M = M0 and the clock is af0 plus the
    // relativistic term of IS-GPS-200 20.3.3.3.3.1 for that anomaly.
    ASSERT_EQ(eph.position(1500, 7200.0, xa, va), 0);
    double E = g.M0;
    for (int i = 0; i < 10; ++i)
        E -= (E - g.e * std::sin(E) - g.M0) / (1.0 - g.e * std::cos(E));
    EXPECT_NEAR(xa[3], g.af0 - 4.442807633e-10 * g.e * g.sqrtA * std::sin(E), 1e-15);

    // TGD never enters the clock.
    gpsephemeris g2 = g;
    g2.TGD = 1e-6;
    t_ephGPS eph2;
    eph2.set(&g2);
    ASSERT_EQ(eph2.position(1500, 7200.0, xb, vb), 0);
    EXPECT_EQ(xa[3], xb[3]);
}

TEST(t_ephGPSTest, CorruptRecordsFail)
{
    struct Row {
        const char* name;
        double e;
        double sqrtA;
    };
    const Row rows[] = {{"eccentricityOne", 1.0, 5153.68},
                        {"eccentricityAboveOne", 3.5, 5153.68},
                        {"eccentricityNegative", -0.1, 5153.68},
                        {"eccentricityNaN", std::nan(""), 5153.68},
                        {"notConvergingIn20Rounds", 0.95, 5153.68},
                        {"zeroAxis", 0.01, 0.0},
                        {"infiniteAxis", 0.01, HUGE_VAL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gpsephemeris g = sampleGps();
        g.e = row.e;
        g.sqrtA = row.sqrtA;
        g.M0 = 2.0;
        t_ephGPS eph;
        eph.set(&g);
        double xc[4] = {1, 1, 1, 1}, vv[3] = {1, 1, 1};
        EXPECT_EQ(eph.position(1500, 9000.0, xc, vv), -1);
        for (double v : xc)
            EXPECT_EQ(v, 0.0);
        for (double v : vv)
            EXPECT_EQ(v, 0.0);
    }
}

TEST(t_ephGloTest, IcdWorkedExample)
{
    glonassephemeris r = icdExample();
    t_ephGlo eph;
    eph.set(&r);
    double xc[4], vv[3];
    // At the reference epoch the broadcast state comes back unchanged.
    ASSERT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks(), xc, vv), 0);
    EXPECT_DOUBLE_EQ(xc[0], r.x * 1000.0);
    EXPECT_DOUBLE_EQ(xc[1], r.y * 1000.0);
    EXPECT_DOUBLE_EQ(xc[2], r.z * 1000.0);
    EXPECT_DOUBLE_EQ(vv[0], r.vx * 1000.0);

    ASSERT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks() + 600.0, xc, vv), 0);
    EXPECT_NEAR(xc[0], 7523174.819, 1.0);
    EXPECT_NEAR(xc[1], -10506961.965, 1.0);
    EXPECT_NEAR(xc[2], 21999239.413, 1.0);

    // Back from the cached state at +600 s to tb: the broadcast state again.
    ASSERT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks(), xc, vv), 0);
    EXPECT_NEAR(xc[0], r.x * 1000.0, 0.01);
    EXPECT_NEAR(xc[1], r.y * 1000.0, 0.01);
    EXPECT_NEAR(xc[2], r.z * 1000.0, 0.01);
}

TEST(t_ephGloTest, IodIsTheSlotOfTb)
{
    struct Row {
        const char* name;
        int tb;      // s of the Moscow day
        int towMade; // s of week the record was made
        int iod;
    };
    const Row rows[] = {{"firstSlot", 900, 5 * 86400 - 10800 + 900 + 15, 1},
                        {"lastSlot", 85500, 5 * 86400 + 85500 - 10800 + 15, 95},
                        {"moscowMidnight", 0, 5 * 86400 - 10800 + 15 + 60, 0},
                        {"utcMidnight", 10800, 5 * 86400 + 15, 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        glonassephemeris r = icdExample();
        r.tb = row.tb;
        r.TOW = row.towMade;
        t_ephGlo eph;
        eph.set(&r);
        EXPECT_EQ(eph.IOD(), row.iod);
        // The reference epoch is within a few minutes of the making time.
        EXPECT_LE(std::fabs(eph.GPSweeks() - row.towMade), 300.0);
    }
}

TEST(t_ephGloTest, BoundedIntegration)
{
    glonassephemeris r = icdExample();
    t_ephGlo eph;
    eph.set(&r);
    double xc[4], vv[3];
    EXPECT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks() + 86401.0, xc, vv), -1);
    EXPECT_EQ(eph.position(eph.GPSweek() + 3000, 0.0, xc, vv), -1);
    EXPECT_EQ(eph.position(eph.GPSweek(), std::nan(""), xc, vv), -1);
    EXPECT_EQ(xc[0], 0.0);
    // A failed call leaves the cached state alone.
    ASSERT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks(), xc, vv), 0);
    EXPECT_DOUBLE_EQ(xc[0], r.x * 1000.0);

    r.x = r.y = r.z = 0.0;
    eph.set(&r);
    EXPECT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks() + 10.0, xc, vv), -1);

    // Times out of their ranges: kept, but no state and no issue of data.
    for (int tb : {-900, 86400, 2000000000}) {
        glonassephemeris bad = icdExample();
        bad.tb = tb;
        eph.set(&bad);
        EXPECT_EQ(eph.position(eph.GPSweek(), eph.GPSweeks(), xc, vv), -1) << tb;
        EXPECT_EQ(eph.IOD(), -1) << tb;
    }
}

// Positions and clocks of both systems from testglo.rtcm3's broadcast
// records, with the file's own code ranges, must place the station at the
// position of its 1005 message.
TEST(t_ephRealDataTest, TestgloStationPosition)
{
    const TestgloFiles& files = testglo();
    ASSERT_TRUE(files.ok) << "convbin's files of testglo.rtcm3 not made";
    int iC1 = int(files.types.indexOf("C1")), iP2 = int(files.types.indexOf("P2")),
        iC2 = int(files.types.indexOf("C2"));
    ASSERT_GE(iC1, 0);
    ASSERT_GE(iP2, 0);
    ASSERT_GE(iC2, 0);

    std::vector<t_ephGPS> gps(files.gps.size());
    std::vector<t_ephGlo> glo(files.glo.size());
    for (size_t i = 0; i < gps.size(); ++i)
        gps[i].set(&files.gps[i]);
    for (size_t i = 0; i < glo.size(); ++i)
        glo[i].set(&files.glo[i]);

    int solvedGps = 0, solvedGlo = 0;
    for (size_t k = 0; k < files.obs.size(); k += 20) {
        const ObsEpoch& ep = files.obs[k];
        std::map<QString, const t_eph*> gpsEph, gloEph;
        // The ephemeris nearest to the epoch, per satellite.
        auto pick = [&](std::map<QString, const t_eph*>& m, const t_eph& e) {
            double d = std::fabs((e.GPSweek() - ep.week) * 604800.0 + e.GPSweeks() - ep.sow);
            auto it = m.find(e.prn());
            if (it == m.end() ||
                d < std::fabs((it->second->GPSweek() - ep.week) * 604800.0 + it->second->GPSweeks() - ep.sow))
                m[e.prn()] = &e;
        };
        for (const t_ephGPS& e : gps)
            pick(gpsEph, e);
        for (const t_ephGlo& e : glo)
            pick(gloEph, e);

        SCOPED_TRACE(ep.sow);
        std::vector<Range> gpsRanges, gloRanges;
        addRanges(gpsRanges, ep, gpsEph, iC1, iP2, 1575.42 / 1227.60, 0);
        addRanges(gloRanges, ep, gloEph, iC1, iC2, 9.0 / 7.0, 1);
        ASSERT_GE(gpsRanges.size(), 6u);
        Solution g = solve(ep, gpsRanges);
        ASSERT_TRUE(g.ok);
        EXPECT_LT((g.xyz - testgloArp).norm(), 5.0) << "GPS, " << gpsRanges.size() << " satellites";
        ++solvedGps;

        // GLONASS alone has too few satellites here for a strong geometry:
        // solve with both systems, then check every GLONASS range at the known position.
        if (gloRanges.size() < 4)
            continue;
        std::vector<Range> both = gpsRanges;
        both.insert(both.end(), gloRanges.begin(), gloRanges.end());
        Solution gr = solve(ep, both);
        ASSERT_TRUE(gr.ok);
        EXPECT_LT((gr.xyz - testgloArp).norm(), 5.0) << "GPS+GLONASS";
        Solution fixed = solve(ep, both, &testgloArp);
        ASSERT_TRUE(fixed.ok);
        for (size_t i = gpsRanges.size(); i < both.size(); ++i)
            // 2009 GLONASS broadcast orbits and clocks err by a few metres per satellite.
            EXPECT_LT(std::fabs(fixed.residuals(int(i))), 8.0) << both[i].eph->prn().toStdString();
        ++solvedGlo;
    }
    EXPECT_GE(solvedGps, 5);
    EXPECT_GE(solvedGlo, 5);
}

// The velocities are the time derivatives of the positions.
TEST(t_ephRealDataTest, VelocityMatchesPositionDifferences)
{
    const TestgloFiles& files = testglo();
    ASSERT_TRUE(files.ok) << "convbin's files of testglo.rtcm3 not made";
    const ObsEpoch& ep = files.obs.front();
    auto check = [&](const t_eph& eph) {
        SCOPED_TRACE(eph.prn().toStdString());
        double xm[4], xp[4], x0[4], vm[3], vp[3], v0[3];
        ASSERT_EQ(eph.position(ep.week, ep.sow - 0.5, xm, vm), 0);
        ASSERT_EQ(eph.position(ep.week, ep.sow + 0.5, xp, vp), 0);
        ASSERT_EQ(eph.position(ep.week, ep.sow, x0, v0), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(v0[i], xp[i] - xm[i], 1e-3) << i;
        EXPECT_GT(std::sqrt(v0[0] * v0[0] + v0[1] * v0[1] + v0[2] * v0[2]), 2000.0);
    };
    for (const gpsephemeris& g : files.gps) {
        t_ephGPS eph;
        eph.set(&g);
        check(eph);
    }
    for (const glonassephemeris& r : files.glo) {
        t_ephGlo eph;
        eph.set(&r);
        check(eph);
    }
}
