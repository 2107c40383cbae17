// The PPP client on station 0759 (RINEX 2, one hour at 30 s), with zero
// corrections, against the known position and against RTKLIB's rnx2rtkp.
#include "ppp/orvpppclient.h"

#include "RTCM3/ephemeris.h"
#include "common/pppsynth.h"
#include "common/ppptestutil.h"
#include "common/rinex2reader.h"
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "core/orvutils.h"
#include "ppp/orvmodel.h"

#include <Eigen/Dense>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace
{
orvApp* app() { return qobject_cast<orvApp*>(qApp); }
const double deg = M_PI / 180.0;

QString dataDir() { return QString(ORV_SHARED_DIR) + "/data/rtklib/"; }

// Degrees, as in the stat file. The client's t_satData holds radians, so comparisons divide by deg
// first.
struct refSat {
    double az_deg, el_deg;
};
// Filled from two files that share the same key. An epoch found only in the stat file keeps a zero
// xyz, which the test takes as "no position" and skips.
struct refEpoch {
    Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
    double clk_m = 0.0;
    std::map<QString, refSat> sats;
};

// rnx2rtkp single point positions, clocks and azimuth/elevation per epoch
// (key: seconds of week), ionosphere-free code, Saastamoinen troposphere.
std::map<long, refEpoch> runRtklib()
{
    // Every early return hands back this empty map, which haveReference() turns into a skipped
    // test rather than a failed one.
    std::map<long, refEpoch> ref;
    const QString exe = QStandardPaths::findExecutable("rnx2rtkp");
    if (exe.isEmpty())
        return ref;
    // Deleted with its contents on return, so both result files have to be parsed inside this
    // function.
    QTemporaryDir dir;
    QFile conf(dir.filePath("spp.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return ref;
    // The residual setting makes rnx2rtkp write the extra out.pos.stat file with clocks and
    // angles; xyz gives positions as Earth-fixed metres instead of latitude and longitude.
    conf.write("pos1-posmode=single\npos1-frequency=l1+2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
               "pos1-elmask=10\npos1-navsys=1\nout-outstat=residual\nout-solformat=xyz\n");
    // Flushes the options to disk before the other process reads them.
    conf.close();
    QProcess p;
    p.start(exe, {"-k", conf.fileName(), "-o", dir.filePath("out.pos"), dataDir() + "07590920.05o",
                  dataDir() + "07590920.05n"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return ref;

    QFile pos(dir.filePath("out.pos"));
    if (pos.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!pos.atEnd()) {
            QStringList f = QString::fromLatin1(pos.readLine()).split(' ', Qt::SkipEmptyParts);
            if (f.size() < 5 || f[0].startsWith('%'))
                continue;
            QTime t = QTime::fromString(f[1].left(8), "hh:mm:ss");
            // The position file gives date and time of day, the stat file seconds of week. Adding
            // six days makes the keys agree: 00:30:00 becomes 518400 + 1800 = 520200. This holds
            // for data from that Saturday only.
            long sow = 6 * 86400L + t.msecsSinceStartOfDay() / 1000; // Saturday
            ref[sow].xyz = Eigen::Vector3d(f[2].toDouble(), f[3].toDouble(), f[4].toDouble());
        }
    }
    QFile stat(dir.filePath("out.pos.stat"));
    if (stat.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!stat.atEnd()) {
            QStringList f = QString::fromLatin1(stat.readLine()).trimmed().split(',');
            if (f.size() < 6)
                continue;
            long sow = std::lround(f[2].toDouble());
            // Nanoseconds to metres, to compare with the client's clock: 100 ns is about 29.98 m.
            if (f[0] == "$CLK") // ns
                ref[sow].clk_m = f[5].toDouble() * 1e-9 * t_CST::c;
            else if (f[0] == "$SAT")
                ref[sow].sats[f[3]] = {f[5].toDouble(), f[6].toDouble()};
        }
    }
    return ref;
}

// Feeds the 0759 hour into a client the way a stream would: before each
// epoch the ephemerides transmitted so far and one list of zero corrections
// for the newest ephemeris of every satellite, then the epoch's observations.
class feeder
{
  public:
    // Transmission time in s since the GPS origin; the seconds may be
    // negative (sent in the week before the orbit's week).
    static double sent(const gpsephemeris& r) { return r.GPSweek * 604800.0 + r.TOW; }
    bool load()
    {
        epochs = readRinex2Obs(dataDir() + "07590920.05o");
        nav = readRinex2Nav(dataDir() + "07590920.05n");
        // prepare() walks this list with one forward index and stops at the first record sent
        // later than the epoch, so the order must be by transmission time.
        std::sort(nav.begin(), nav.end(),
                  [](const gpsephemeris& a, const gpsephemeris& b) { return sent(a) < sent(b); });
        return !epochs.empty() && !nav.empty();
    }
    // Ephemerides and corrections up to the epoch; shift the corrections'
    // IOD with iodOffset to make them stale.
    void prepare(const rinex2Epoch& e, int iodOffset = 0, double clock_m = 0.0)
    {
        // The index survives between calls, so each record is emitted once and epochs must be
        // passed in ascending order. A record sent exactly at the epoch counts as available.
        while (next < nav.size() && sent(nav[next]) <= e.week * 604800.0 + e.sow) {
            const gpsephemeris& r = nav[next++];
            // The week is compared before TOC because TOC restarts each week: week 1317 with TOC 0
            // replaces week 1316 with TOC 597600. A repeat with equal TOC keeps the record already
            // held.
            auto it = newest.find(r.PRN);
            if (it == newest.end() || it->second.GPSweek < r.GPSweek ||
                (it->second.GPSweek == r.GPSweek && it->second.TOC < r.TOC))
                newest[r.PRN] = r;
            emit app()->newEphGPS(r);
        }
        QList<QString> lines;
        const double zero[3] = {0, 0, 0};
        // IODE has eight bits, so a shifted value wraps: 250 + 10 gives 4. The same clock_m goes
        // to every satellite.
        for (const auto& [prn, r] : newest)
            lines << pppLine1060(e.week, e.sow, QString::asprintf("G%02d", prn), (r.IODE + iodOffset) & 0xFF,
                                 clock_m, zero, 0, zero);
        // Sent after the ephemerides, so the records these lines refer to by IODE have already
        // gone out.
        emit app()->newCorrections(lines);
    }
    void put(orvPPPclient& c, const rinex2Epoch& e)
    {
        for (const t_obsInternal& rec : e.obs) {
            t_obs obs;
            obs.record = rec;
            c.putNewObs(p_obs(&obs));
        }
    }

    std::vector<rinex2Epoch> epochs;
    std::vector<gpsephemeris> nav;
    std::map<int, gpsephemeris> newest;
    // Index of the first record in nav not yet sent.
    size_t next = 0;
};

// Turns an Earth-fixed difference into north, east and up at the given place, so that the height
// error can be judged apart from the horizontal one.
Eigen::Vector3d toNEU(const Eigen::Vector3d& d, const Eigen::Vector3d& at)
{
    double ell[3], neu[3];
    xyz2ell(at.data(), ell);
    xyz2neu(ell, d.data(), neu);
    return Eigen::Vector3d(neu[0], neu[1], neu[2]);
}

// Keeps an angle difference near north small: 359.95 against 0.02 degrees differs by 359.93, which
// becomes -0.07.
double wrap180(double a)
{
    while (a > 180)
        a -= 360;
    while (a < -180)
        a += 360;
    return a;
}

// Reads the files and runs rnx2rtkp once for the whole suite; the tests share these results
// through the static pointers and take copies of what they change.
class pppRealTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // A null pointer after a failed load is what makes SetUp skip each test.
        loaded = new feeder;
        if (!loaded->load()) {
            delete loaded;
            loaded = nullptr;
        }
        reference = new std::map<long, refEpoch>(runRtklib());
    }
    static void TearDownTestSuite()
    {
        delete loaded;
        delete reference;
    }
    void SetUp() override
    {
        if (!loaded)
            GTEST_SKIP() << "0759 files missing";
        // Only the input lists are copied. The fixture is new for each test, so next and newest
        // start afresh and the feed begins at the first epoch.
        data.epochs = loaded->epochs;
        data.nav = loaded->nav;
    }
    bool haveReference() const { return reference && !reference->empty(); }

    feeder data;
    static feeder* loaded;
    static std::map<long, refEpoch>* reference;
};
feeder* pppRealTest::loaded = nullptr;
std::map<long, refEpoch>* pppRealTest::reference = nullptr;
} // namespace

TEST_F(pppRealTest, SatelliteStatesAndBancroftAgainstRtklib)
{
    if (!haveReference())
        GTEST_SKIP() << "rnx2rtkp not available";
    pppConfigure({});
    orvPPPclient client("0759");
    // A model apart from the client's own, so the test can call the Bancroft step directly on its
    // copied epoch.
    orvModel geometry("0759");
    int compared = 0, epochsChecked = 0;
    Eigen::Vector3d meanDiff = Eigen::Vector3d::Zero();
    double meanClk = 0.0;
    for (const rinex2Epoch& e : data.epochs) {
        data.prepare(e);
        data.put(client, e);
        // The lookup comes after feeding, so an epoch without a reference still reaches the client
        // and the stream has no gaps.
        const auto refIt = reference->find(std::lround(e.sow));
        if (refIt == reference->end() || refIt->second.xyz.isZero())
            continue;
        const refEpoch& ref = refIt->second;

        // The collected epoch's satellites at transmission time.
        t_epoData epo;
        epo.time = client.epoch()->time;
        for (const t_satData* s : client.epoch()->satDataGPS) {
            // cmpToT works on the object it is given, so it gets a copy and the client's collected
            // epoch stays as it was. The copy goes into epo on success and is deleted otherwise.
            auto* copy = new t_satData(*s);
            if (client.cmpToT(copy) == 0)
                epo.satDataGPS.insert(copy->prn, copy);
            else
                delete copy;
        }
        ASSERT_EQ(geometry.cmpBancroft(&epo), 0) << e.sow;
        const Eigen::Vector3d bpos = geometry.bancroftPosition().head<3>();
        EXPECT_LT((bpos - ppp0759).norm(), 30.0) << e.sow;
        // The fourth component is the receiver clock in metres, like clk_m.
        EXPECT_NEAR(geometry.bancroftPosition()(3), ref.clk_m, 30.0) << e.sow;

        for (const auto& [prn, rs] : ref.sats) {
            const t_satData* s = epo.satDataGPS.value(prn, nullptr);
            if (!s) // the client needs both phases, RTKLIB's single point only codes
                continue;
            EXPECT_NEAR(s->elevation / deg, rs.el_deg, 0.1) << prn.toStdString() << " at " << e.sow;
            EXPECT_NEAR(wrap180(s->azimuth / deg - rs.az_deg), 0.0, 0.1)
                << prn.toStdString() << " at " << e.sow;
            ++compared;
        }

        // A plain least-squares solution from these states and the model:
        // range with the Earth's rotation, satellite clock (relativity in it
        // once), Saastamoinen troposphere.
        Eigen::Vector4d x = geometry.bancroftPosition();
        // Starts from Bancroft and repeats because range, direction and troposphere depend on the
        // position being solved. The number of steps is fixed, with no convergence test.
        for (int iter = 0; iter < 6; ++iter) {
            double ell[3];
            xyz2ell(x.data(), ell);
            Eigen::MatrixXd A(epo.sizeGPS(), 4);
            Eigen::VectorXd l(epo.sizeGPS());
            int row = 0;
            for (const t_satData* s : epo.satDataGPS) {
                const double rho = pppRange(s->satPos, x.head<3>());
                const double computed = rho + x(3) - s->satClk + orvModel::saastamoinen(ell[2], s->elevation);
                // Partial derivatives of the computed range: the unit vector from satellite to
                // receiver, then 1 for the clock, as x(3) is already in metres.
                A.row(row) << (x.head<3>() - s->satPos).transpose() / rho, 1.0;
                l(row++) = s->P3 - computed;
            }
            x += A.colPivHouseholderQr().solve(l);
        }
        // Loose for a single epoch, whose noise can reach metres. The means below are held to
        // tighter limits, which expose a systematic error.
        EXPECT_LT((x.head<3>() - ref.xyz).norm(), 3.0) << e.sow;
        meanDiff += x.head<3>() - ref.xyz;
        meanClk += x(3) - ref.clk_m;
        ++epochsChecked;
    }
    // Has to stop the test here, since the means are divided by this count. An hour at 30 s has
    // about 120 epochs; the two limits also keep the test from passing with hardly anything
    // compared.
    ASSERT_GT(epochsChecked, 100);
    EXPECT_GT(compared, 700);
    meanDiff /= epochsChecked;
    meanClk /= epochsChecked;
    const Eigen::Vector3d neu = toNEU(meanDiff, ppp0759);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(std::fabs(neu(i)), 0.5) << "component " << i;
    // One metre of clock is about 3.3 ns.
    EXPECT_LT(std::fabs(meanClk), 1.0);
}
