// The PPP client on station 0759 (RINEX 2, one hour at 30 s), with zero
// corrections, against the known position and against RTKLIB's rnx2rtkp.
#include "ppp/orvpppclient.h"

#include "RTCM3/ephemeris.h"
#include "common/pppsynth.h"
#include "common/ppptestutil.h"
#include "common/rinex2reader.h"
#include "common/testdata.h"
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
#include <functional>
#include <map>
#include <memory>

namespace
{
orvApp* app() { return qobject_cast<orvApp*>(qApp); }
const double deg = M_PI / 180.0;

QString dataDir() { return testData("rtklib/"); }

struct refSat {
    double az_deg, el_deg;
};
struct refEpoch {
    Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
    double clk_m = 0.0;
    std::map<QString, refSat> sats;
};

// rnx2rtkp single point positions, clocks and azimuth/elevation per epoch
// (key: seconds of week), ionosphere-free code, Saastamoinen troposphere.
std::map<long, refEpoch> runRtklib()
{
    std::map<long, refEpoch> ref;
    const QString exe = requireProgram("rnx2rtkp");
    QTemporaryDir dir;
    QFile conf(dir.filePath("spp.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return ref;
    conf.write("pos1-posmode=single\npos1-frequency=l1+2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
               "pos1-elmask=10\npos1-navsys=1\nout-outstat=residual\nout-solformat=xyz\n");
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
            if (f[0] == "$CLK") // ns
                ref[sow].clk_m = f[5].toDouble() * 1e-9 * t_CST::c;
            else if (f[0] == "$SAT")
                ref[sow].sats[f[3]] = {f[5].toDouble(), f[6].toDouble()};
        }
    }
    return ref;
}

// What one epoch's corrections say: a clock term (m) for all and per
// satellite, an IOD shift per satellite (a stale IOD); send false sends no
// list at all.
struct corrPlan {
    bool send = true;
    std::map<int, double> clock_m;
    std::map<int, int> iodShift;
    double clockAll_m = 0.0;
};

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
        epochs = readRinex2Obs(testData("rtklib/07590920.05o"));
        nav = readRinex2Nav(testData("rtklib/07590920.05n"));
        std::sort(nav.begin(), nav.end(),
                  [](const gpsephemeris& a, const gpsephemeris& b) { return sent(a) < sent(b); });
        return !epochs.empty() && !nav.empty();
    }
    // Ephemerides and corrections up to the epoch.
    void prepare(const rinex2Epoch& e, const corrPlan& plan = corrPlan())
    {
        while (next < nav.size() && sent(nav[next]) <= e.week * 604800.0 + e.sow) {
            const gpsephemeris& r = nav[next++];
            auto it = newest.find(r.PRN);
            if (it == newest.end() || it->second.GPSweek < r.GPSweek ||
                (it->second.GPSweek == r.GPSweek && it->second.TOC < r.TOC))
                newest[r.PRN] = r;
            emit app()->newEphGPS(r);
        }
        if (!plan.send)
            return;
        QList<QString> lines;
        const double zero[3] = {0, 0, 0};
        for (const auto& [prn, r] : newest) {
            auto shift = plan.iodShift.find(prn);
            auto clock = plan.clock_m.find(prn);
            lines << pppLine1060(e.week, e.sow, QString::asprintf("G%02d", prn),
                                 (r.IODE + (shift == plan.iodShift.end() ? 0 : shift->second)) & 0xFF,
                                 plan.clockAll_m + (clock == plan.clock_m.end() ? 0.0 : clock->second), zero,
                                 0, zero);
        }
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
    size_t next = 0;
};

Eigen::Vector3d toNEU(const Eigen::Vector3d& d, const Eigen::Vector3d& at)
{
    double ell[3], neu[3];
    xyz2ell(at.data(), ell);
    xyz2neu(ell, d.data(), neu);
    return Eigen::Vector3d(neu[0], neu[1], neu[2]);
}

double wrap180(double a)
{
    while (a > 180)
        a -= 360;
    while (a < -180)
        a += 360;
    return a;
}

struct runResult {
    std::map<long, Eigen::Vector3d> pos; // by epoch second of week
    std::map<long, double> clk_m;
    std::map<long, QByteArray> logs; // everything the estimator logged per epoch
    int nmeaCount = 0;
};

class orvPPPclientRealDataTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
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
            GTEST_FAIL() << "0759 files not read";
        data.epochs = loaded->epochs;
        data.nav = loaded->nav;
    }
    bool haveReference() const { return reference && !reference->empty(); }

    // One pass over the hour; edit may change an epoch's observations and
    // the corrections sent before it.
    runResult run(const pppOptions& o,
                  const std::function<void(int k, rinex2Epoch& e, corrPlan& plan)>& edit = {})
    {
        runResult res;
        pppConfigure(o);
        feeder f;
        f.epochs = data.epochs;
        f.nav = data.nav;
        orvPPPclient client("0759");
        QObject::connect(&client, &orvPPPclient::newPosition, [&](orvTime t, double x, double y, double z) {
            long sow = std::lround(t.gpssec());
            EXPECT_EQ(res.pos.count(sow), 0u);
            res.pos[sow] = Eigen::Vector3d(x, y, z);
            res.clk_m[sow] = client.estimator()->clk();
        });
        QObject::connect(client.estimator(), &orvModel::newMessage, [&](QByteArray msg, bool) {
            res.logs[std::lround(client.estimator()->time().gpssec())] += msg;
        });
        QObject::connect(&client, &orvPPPclient::newNMEAstr, [&](QByteArray) { ++res.nmeaCount; });
        for (size_t k = 0; k < f.epochs.size(); ++k) {
            rinex2Epoch e = f.epochs[k];
            corrPlan plan;
            if (edit)
                edit(int(k), e, plan);
            f.prepare(e, plan);
            f.put(client, e);
        }
        return res;
    }
    // Every processed epoch (all but the last) gave a position.
    void expectEverySolved(const runResult& r)
    {
        EXPECT_EQ(r.pos.size(), data.epochs.size() - 1);
        for (const auto& [sow, x] : r.pos)
            EXPECT_TRUE(x.allFinite()) << sow;
    }

    feeder data;
    static feeder* loaded;
    static std::map<long, refEpoch>* reference;
};
feeder* orvPPPclientRealDataTest::loaded = nullptr;
std::map<long, refEpoch>* orvPPPclientRealDataTest::reference = nullptr;
} // namespace

TEST_F(orvPPPclientRealDataTest, SatelliteStatesAndBancroftAgainstRtklib)
{
    ASSERT_TRUE(haveReference()) << "no rnx2rtkp reference";
    pppConfigure({});
    orvPPPclient client("0759");
    orvModel geometry("0759");
    int compared = 0, epochsChecked = 0;
    Eigen::Vector3d meanDiff = Eigen::Vector3d::Zero();
    double meanClk = 0.0;
    for (const rinex2Epoch& e : data.epochs) {
        data.prepare(e);
        data.put(client, e);
        const auto refIt = reference->find(std::lround(e.sow));
        if (refIt == reference->end() || refIt->second.xyz.isZero())
            continue;
        const refEpoch& ref = refIt->second;

        // The collected epoch's satellites at transmission time.
        t_epoData epo;
        epo.time = client.epoch()->time;
        for (const t_satData* s : client.epoch()->satDataGPS) {
            auto* copy = new t_satData(*s);
            if (client.cmpToT(copy) == 0)
                epo.satDataGPS.insert(copy->prn, copy);
            else
                delete copy;
        }
        ASSERT_EQ(geometry.cmpBancroft(&epo), 0) << e.sow;
        const Eigen::Vector3d bpos = geometry.bancroftPosition().head<3>();
        EXPECT_LT((bpos - ppp0759).norm(), 30.0) << e.sow;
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
        for (int iter = 0; iter < 6; ++iter) {
            double ell[3];
            xyz2ell(x.data(), ell);
            Eigen::MatrixXd A(epo.sizeGPS(), 4);
            Eigen::VectorXd l(epo.sizeGPS());
            int row = 0;
            for (const t_satData* s : epo.satDataGPS) {
                const double rho = pppRange(s->satPos, x.head<3>());
                const double computed = rho + x(3) - s->satClk + orvModel::saastamoinen(ell[2], s->elevation);
                A.row(row) << (x.head<3>() - s->satPos).transpose() / rho, 1.0;
                l(row++) = s->P3 - computed;
            }
            x += A.colPivHouseholderQr().solve(l);
        }
        EXPECT_LT((x.head<3>() - ref.xyz).norm(), 3.0) << e.sow;
        meanDiff += x.head<3>() - ref.xyz;
        meanClk += x(3) - ref.clk_m;
        ++epochsChecked;
    }
    ASSERT_GT(epochsChecked, 100);
    EXPECT_GT(compared, 700);
    meanDiff /= epochsChecked;
    meanClk /= epochsChecked;
    const Eigen::Vector3d neu = toNEU(meanDiff, ppp0759);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(std::fabs(neu(i)), 0.5) << "component " << i;
    EXPECT_LT(std::fabs(meanClk), 1.0);
}

TEST_F(orvPPPclientRealDataTest, CodeOnlyAgainstRtklibAndKnownPosition)
{
    // Kinematic positions follow RTKLIB's single-point positions epoch by
    // epoch; the static solution averages over the hour, so it is held
    // against RTKLIB's mean and the known position.
    struct Row {
        const char* name;
        int staticMode;
        double epoch_m;   // per epoch from RTKLIB's position (kinematic only)
        double meanNE_m;  // mean north and east from RTKLIB's
        double meanUp_m;  // mean up from RTKLIB's
        double toTruth_m; // every position after the first quarter hour from the known one
    } rows[] = {{"static", 2, 0.0, 0.5, 1.0, 6.0}, {"kinematic", 0, 3.5, 0.2, 0.3, 9.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runResult r = run({row.staticMode, 0, 0, 0, 0, {}});
        expectEverySolved(r);
        Eigen::Vector3d meanRef = Eigen::Vector3d::Zero(), meanTrue = Eigen::Vector3d::Zero();
        int nRef = 0;
        for (const auto& [sow, x] : r.pos) {
            const Eigen::Vector3d t = toNEU(x - ppp0759, ppp0759);
            meanTrue += t;
            if (sow >= long(data.epochs[30].sow)) {
                EXPECT_LT(t.norm(), row.toTruth_m) << sow;
            }
            auto it = haveReference() ? reference->find(sow) : reference->end();
            if (it != reference->end() && !it->second.xyz.isZero()) {
                const Eigen::Vector3d d = toNEU(x - it->second.xyz, ppp0759);
                if (!row.staticMode) {
                    EXPECT_LT(d.norm(), row.epoch_m) << sow;
                }
                meanRef += d;
                ++nRef;
            }
        }
        meanTrue /= double(r.pos.size());
        EXPECT_LT(meanTrue.head<2>().norm(), 2.0);
        EXPECT_LT(std::fabs(meanTrue(2)), 6.0);
        ASSERT_TRUE(haveReference()) << "rnx2rtkp gave no solution";
        ASSERT_GT(nRef, 100);
        meanRef /= nRef;
        EXPECT_LT(std::fabs(meanRef(0)), row.meanNE_m);
        EXPECT_LT(std::fabs(meanRef(1)), row.meanNE_m);
        EXPECT_LT(std::fabs(meanRef(2)), row.meanUp_m);
    }
}

TEST_F(orvPPPclientRealDataTest, PhasesSmoothTheSolution)
{
    auto medianStep = [](const runResult& r) {
        std::vector<double> steps;
        const Eigen::Vector3d* last = nullptr;
        for (const auto& [sow, x] : r.pos) {
            if (last)
                steps.push_back((x - *last).norm());
            last = &x;
        }
        std::sort(steps.begin(), steps.end());
        return steps.empty() ? 0.0 : steps[steps.size() / 2];
    };
    runResult code = run({0, 0, 0, 0, 0, {}});
    runResult phase = run({0, 2, 0, 0, 0, {}});
    expectEverySolved(phase);
    for (const auto& [sow, x] : phase.pos)
        EXPECT_LT((x - ppp0759).norm(), 15.0) << sow;
    EXPECT_LE(medianStep(phase), 0.5 * medianStep(code));

    // A static receiver converges: after half an hour within a few metres,
    // at the end within about a metre horizontally.
    runResult still = run({2, 2, 0, 0, 0, {}});
    expectEverySolved(still);
    for (const auto& [sow, x] : still.pos) {
        if (sow >= long(data.epochs[60].sow)) {
            EXPECT_LT((x - ppp0759).norm(), 2.5) << sow;
        }
    }
    EXPECT_LT(toNEU(still.pos.rbegin()->second - ppp0759, ppp0759).head<2>().norm(), 1.2);

    // Codes weighed as their noise: the phases never push a clean code past
    // the outlier threshold.
    for (const runResult* r : {&phase, &still})
        for (const auto& [sow, log] : r->logs)
            EXPECT_FALSE(log.contains("Outlier Code")) << sow << log.constData();
}

TEST_F(orvPPPclientRealDataTest, CorrectionsOfKnownEffect)
{
    const pppOptions codeOnly{2, 0, 0, 0, 0, {}};
    const runResult base = run(codeOnly);
    expectEverySolved(base);

    // One clock term for every satellite: the receiver clock takes it all.
    const double C = 10.0;
    runResult shifted = run(codeOnly, [&](int, rinex2Epoch&, corrPlan& plan) { plan.clockAll_m = C; });
    ASSERT_EQ(shifted.pos.size(), base.pos.size());
    for (const auto& [sow, x] : base.pos) {
        EXPECT_LT((shifted.pos[sow] - x).norm(), 1e-3) << sow;
        EXPECT_NEAR(shifted.clk_m[sow], base.clk_m.at(sow) - C, 1e-3) << sow;
    }

    // Code and phase of G24 raised by d: with the clock term d nothing
    // changes; without it G24 is the one code outlier.
    const int prn = 24;
    auto raise = [&](double d, bool withClock) {
        return [=](int, rinex2Epoch& e, corrPlan& plan) {
            for (t_obsInternal& o : e.obs)
                if (o.satNum == prn) {
                    o.C1 += d;
                    o.P2 += d;
                    o.L1 += d / (t_CST::c / t_CST::freq1);
                    o.L2 += d / (t_CST::c / t_CST::freq2);
                }
            if (withClock)
                plan.clock_m[prn] = d;
        };
    };
    runResult compensated = run({2, 2, 0, 0, 0, {}}, raise(50.0, true));
    const runResult basePhase = run({2, 2, 0, 0, 0, {}});
    ASSERT_EQ(compensated.pos.size(), basePhase.pos.size());
    for (const auto& [sow, x] : basePhase.pos)
        EXPECT_LT((compensated.pos[sow] - x).norm(), 1e-3) << sow;

    runResult outlier = run(codeOnly, raise(50.0, false));
    expectEverySolved(outlier);
    int rejected = 0;
    for (const auto& [sow, log] : outlier.logs) {
        rejected += log.count("\nOutlier Code G24 ");
        EXPECT_EQ(log.count("\nOutlier"), log.count("\nOutlier Code G24 ")) << sow;
    }
    EXPECT_GT(rejected, int(outlier.pos.size()) * 9 / 10);
}

TEST_F(orvPPPclientRealDataTest, StaleOrMissingCorrectionsStopAndResume)
{
    // Epochs 20-29: all but three satellites get a wrong IOD; epochs 50-59:
    // no corrections arrive, so those of epoch 49 age past 120 s.
    const std::map<int, int> stale = {{7, 1}, {8, 1}, {11, 1}, {19, 1}, {20, 1}, {24, 1}, {28, 1}};
    runResult r = run({2, 0, 0, 0, 0, {}}, [&](int k, rinex2Epoch&, corrPlan& plan) {
        if (k >= 20 && k < 30)
            plan.iodShift = stale;
        if (k >= 50 && k < 60)
            plan.send = false;
    });
    auto solved = [&](int k) { return r.pos.count(std::lround(data.epochs[k].sow)) == 1; };
    for (int k = 0; k + 1 < int(data.epochs.size()); ++k) {
        // Epoch k is processed with the corrections sent before epoch k + 1.
        const int sentWith = k + 1;
        // The age counts at transmission time: 119.93 s at epoch 53 is fresh.
        const bool noCorr = (sentWith >= 20 && sentWith < 30) || (sentWith >= 55 && sentWith < 60);
        EXPECT_EQ(solved(k), !noCorr) << k;
    }
    for (const auto& [sow, x] : r.pos)
        EXPECT_LT((x - ppp0759).norm(), 20.0) << sow;
}

TEST_F(orvPPPclientRealDataTest, JumpsAndSlipsAreRejected)
{
    // A 100 m code jump on G19 for one epoch, then a slip of 1000 cycles on
    // its L1 from epoch 70 on: each is rejected with its line and the
    // solution goes on. Kinematic, so that the slip shows in the phase
    // residuals; a static solution holds its coordinates, the slip's
    // epoch then loses its satellites to the code test (which comes
    // first) and the next epoch is solved again.
    auto edit = [&](int k, rinex2Epoch& e, corrPlan&) {
        for (t_obsInternal& o : e.obs)
            if (o.satNum == 19) {
                if (k == 40)
                    o.C1 += 100.0;
                if (k >= 70)
                    o.L1 += 1000.0;
            }
    };
    runResult still = run({2, 2, 0, 0, 0, {}}, edit);
    EXPECT_EQ(still.pos.size(), data.epochs.size() - 2);
    EXPECT_EQ(still.pos.count(std::lround(data.epochs[71].sow)), 1u);
    for (const auto& [sow, x] : still.pos)
        EXPECT_LT((x - ppp0759).norm(), 15.0) << sow;

    runResult r = run({0, 2, 0, 0, 0, {}}, edit);
    expectEverySolved(r);
    const long jump = std::lround(data.epochs[40].sow), slip = std::lround(data.epochs[70].sow);
    // The jump is a code outlier; after the slip the old ambiguity no longer
    // fits, and whichever residual shows it first rejects G19 (the new
    // ambiguity of the next epoch fits again).
    EXPECT_TRUE(r.logs[jump].contains("\nOutlier Code G19 ")) << r.logs[jump].constData();
    EXPECT_TRUE(r.logs[slip].contains(" G19 ") && r.logs[slip].contains("\nOutlier"))
        << r.logs[slip].constData();
    int rejections = 0; // of G19; real phases exceed 0.1 m now and then elsewhere
    for (const auto& [sow, log] : r.logs)
        rejections += log.count("\nOutlier Code G19 ") + log.count("\nOutlier Phase G19 ");
    EXPECT_EQ(rejections, 2);
    for (const auto& [sow, x] : r.pos)
        EXPECT_LT((x - ppp0759).norm(), 20.0) << sow;
    EXPECT_EQ(r.pos.count(jump), 1u);
    EXPECT_EQ(r.pos.count(slip), 1u);
}

TEST_F(orvPPPclientRealDataTest, NmeaFile)
{
    QTemporaryDir dir;
    runResult r = run({2, 0, 0, 0, 0, dir.filePath("0759.nmea")});
    QFile f(dir.filePath("0759.nmea"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), int(r.pos.size()) + 2); // GPRMC, one GPGGA per epoch, empty rest
    EXPECT_TRUE(lines[0].startsWith("$GPRMC,"));
    // 00:00:30 GPS is 23:59:47 UTC of the day before (13 leap seconds).
    EXPECT_TRUE(lines[1].startsWith("$GPGGA,235947,3509.6"));
    EXPECT_EQ(r.nmeaCount, int(r.pos.size()));

    // An NMEA file that cannot be opened: the sentences still go out.
    runResult unwritable = run({2, 0, 0, 0, 0, dir.filePath("no/such/dir/x.nmea")});
    EXPECT_EQ(unwritable.nmeaCount, int(unwritable.pos.size()));
    expectEverySolved(unwritable);
}

TEST_F(orvPPPclientRealDataTest, SyntheticTruthFromTheEphemerides)
{
    // Observations made here from the broadcast orbits of the hour: light
    // time, the Earth's rotation, the satellite clock (relativity once, as
    // the broadcast clock holds it), the troposphere model, a receiver
    // clock, ionosphere on both frequencies, integer ambiguities, no noise.
    const double f1 = t_CST::freq1, f2 = t_CST::freq2;
    const double lambda1 = t_CST::c / f1, lambda2 = t_CST::c / f2;
    const Eigen::Vector3d rcv = ppp0759;
    double ell[3];
    xyz2ell(rcv.data(), ell);
    // The newest transmitted ephemeris, as the client keeps it when it
    // processes the epoch: once the next epoch's observations arrive, with
    // what was sent up to then (many records of 02:00 come at 00:00:18).
    std::map<int, t_ephGPS> ephs;
    size_t nextNav = 0;
    std::vector<rinex2Epoch> synthetic;
    for (size_t k = 0; k < data.epochs.size(); ++k) {
        const rinex2Epoch& real = data.epochs[k];
        const rinex2Epoch& processed = data.epochs[std::min(k + 1, data.epochs.size() - 1)];
        while (nextNav < data.nav.size() &&
               feeder::sent(data.nav[nextNav]) <= processed.week * 604800.0 + processed.sow) {
            const gpsephemeris& r = data.nav[nextNav++];
            auto it = ephs.find(r.PRN);
            if (it == ephs.end() || it->second.GPSweek() < r.GPSweek ||
                (it->second.GPSweek() == r.GPSweek && it->second.TOC() < r.TOC))
                ephs[r.PRN].set(&r);
        }
        const double trueSow = std::floor(real.sow + 0.5);
        const double rcvClk_s = 2.0e-4 + 1.0e-9 * double(k); // drifting receiver clock
        rinex2Epoch e;
        e.week = real.week;
        e.sow = trueSow + rcvClk_s; // the receiver's time tag
        for (const t_obsInternal& o : real.obs) {
            auto it = ephs.find(o.satNum);
            if (it == ephs.end())
                continue;
            double xc[4], vv[3], tau = 0.07, rho = 0.0;
            Eigen::Vector3d sat;
            for (int i = 0; i < 10; ++i) { // light time
                ASSERT_EQ(it->second.position(e.week, trueSow - tau, xc, vv), 0);
                sat = Eigen::Vector3d(xc[0], xc[1], xc[2]);
                rho = pppRange(sat, rcv);
                tau = rho / t_CST::c;
            }
            double neu[3];
            Eigen::Vector3d d = sat - rcv;
            xyz2neu(ell, d.data(), neu);
            const double el = std::asin(neu[2] / d.norm());
            if (el < 5 * deg)
                continue;
            const double common = rho + t_CST::c * (rcvClk_s - xc[3]) + orvModel::saastamoinen(ell[2], el);
            const double iono1 = 4.0 / std::sin(el), iono2 = iono1 * (f1 / f2) * (f1 / f2);
            const double N1 = 1000.0 + o.satNum, N2 = -777.0 + 3 * o.satNum;
            t_obsInternal s = o;
            s.GPSWeek = e.week;
            s.GPSWeeks = e.sow;
            s.C1 = common + iono1;
            s.P1 = 0.0;
            s.P2 = common + iono2;
            s.C2 = 0.0;
            s.L1 = (common - iono1) / lambda1 + N1;
            s.L2 = (common - iono2) / lambda2 + N2;
            e.obs.push_back(s);
        }
        synthetic.push_back(e);
    }
    data.epochs = synthetic;

    // With the model's troposphere taken off the closed-form start, code
    // solutions and kinematic phase solutions land on the receiver. A
    // static phase solution, whose coordinates take no noise, converges from
    // its first epoch's float estimate within the hour. Every epoch is
    // solved: no exact observation is taken for an outlier.
    struct Row {
        const char* name;
        pppOptions o;
        int from;     // first epoch checked
        double tol_m; // every component
    } rows[] = {{"codeStatic", {2, 0, 0, 0, 0, {}}, 60, 0.02},
                {"codeKinematic", {0, 0, 0, 0, 0, {}}, 1, 0.01},
                {"phaseStatic", {2, 2, 0, 0, 0, {}}, 100, 0.03},
                {"phaseStaticTropo", {2, 2, 2, 0, 0, {}}, 100, 0.05},
                {"phaseKinematic", {0, 2, 0, 0, 0, {}}, 20, 0.005}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runResult r = run(row.o);
        expectEverySolved(r);
        for (const auto& [sow, log] : r.logs)
            EXPECT_FALSE(log.contains("Outlier")) << sow << log.constData();
        int late = 0;
        for (const auto& [sow, x] : r.pos) {
            if (sow < long(data.epochs[row.from].sow))
                continue;
            EXPECT_LT((x - rcv).cwiseAbs().maxCoeff(), row.tol_m) << sow;
            ++late;
        }
        EXPECT_GT(late, 15);
    }
}

TEST_F(orvPPPclientRealDataTest, AbsurdRangesNeverStopTheSolution)
{
    // Epoch 30: one range of 1e12 m; epoch 31: every second code missing
    // (no epoch at all); epoch 32: every range 0 but three.
    runResult r = run({2, 2, 0, 0, 0, {}}, [&](int k, rinex2Epoch& e, corrPlan&) {
        for (size_t i = 0; i < e.obs.size(); ++i) {
            if (k == 30 && i == 0)
                e.obs[i].C1 = 1e12;
            if (k == 31)
                e.obs[i].P2 = 0.0;
            if (k == 32 && i > 2)
                e.obs[i].C1 = 0.0;
        }
    });
    EXPECT_EQ(r.pos.size(), data.epochs.size() - 3); // epochs 31 and 32 give none
    EXPECT_EQ(r.pos.count(std::lround(data.epochs[30].sow)), 1u);
    for (const auto& [sow, x] : r.pos)
        EXPECT_LT((x - ppp0759).norm(), 20.0) << sow;
    for (int k : {31, 32})
        EXPECT_EQ(r.pos.count(std::lround(data.epochs[k].sow)), 0u) << k;
    EXPECT_EQ(r.pos.count(std::lround(data.epochs[33].sow)), 1u);
    const QByteArray& log32 = r.logs[std::lround(data.epochs[32].sow)];
    EXPECT_TRUE(log32.isEmpty() || log32.endsWith("\nNot enough data\nBancroft failed")) << log32.constData();
}
