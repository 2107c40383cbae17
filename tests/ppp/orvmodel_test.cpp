/*
 * Feeds synthetic epochs with a known receiver position and clock to the PPP model and compares
 * the results with that truth. The static functions (troposphere delay, GGA text, Kalman update)
 * are checked against formulas and fixed values. The stages of an epoch (closed-form start,
 * prediction, outlier rejection) are called one at a time, and update() is judged by its state,
 * log text and signals. Options reach a model through makeModel, which configures them before
 * construction. Processing removes satellites from the epoch it is given, so a test that needs the
 * same data twice builds it twice.
 */
#include "ppp/orvmodel.h"

#include "common/pppsynth.h"
#include "common/ppptestutil.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "core/orvutils.h"

#include <Eigen/Dense>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
// Factor from degrees to radians: the synthetic satellites are given in degrees, while the model
// takes and stores angles in radians.
const double deg = M_PI / 180.0;

std::unique_ptr<orvModel> makeModel(const pppOptions& o)
{
    // The constructor is given just the station name, so the options must be in place before it
    // runs. Turning the two lines round would build the model from the settings of an earlier
    // case.
    pppConfigure(o);
    return std::make_unique<orvModel>("STA1");
}

// 518400 s is exactly six days into the week, so seconds added to epoch0 read as time of day:
// epoch0 + 45296.0 is 12:34:56.
const orvTime epoch0(1316, 518400.0); // 2005-04-02 00:00:00 GPS

// A good spread of GPS satellites and two GLONASS ones.
[[maybe_unused]] std::vector<pppSynthSat> spread(const std::vector<QString>& prns)
{
    // Pairs of elevation and azimuth in degrees. The lowest elevation is 15, so these satellites
    // start above the 10 degree mask.
    static const double elAz[][2] = {{75, 20},  {40, 80},  {30, 150}, {55, 210}, {25, 270},
                                     {35, 330}, {15, 110}, {20, 200}, {45, 0},   {60, 300}};
    std::vector<pppSynthSat> out;
    // The place in the list, not the name, decides where a satellite stands, and the table repeats
    // after ten entries. G12 is second in one list of TimeUpdateWalk and first in the next, so it
    // changes its place in the sky between them.
    for (size_t i = 0; i < prns.size(); ++i)
        out.push_back({prns[i], elAz[i % 10][0], elAz[i % 10][1], 100.0 * double(i), 3.0 * double(i)});
    return out;
}

[[maybe_unused]] int findAmb(const orvModel& m, const QString& prn)
{
    // Parameter indices count from 1, while the result is the zero-based row in cov(). It is -1
    // for a satellite without an ambiguity, so callers must ask for one that is present before
    // using it as a row.
    for (const orvParam* p : m.params())
        if (p->type == orvParam::PAR_AMB_IF && p->prn == prn)
            return p->index - 1;
    return -1;
}
} // namespace

TEST(orvModelTest, SaastamoinenStandardAtmosphere)
{
    struct Row {
        const char* name;
        double height_m, el_deg, delay_m, tol_m;
    } rows[] = {{"zenithSeaLevel", 0.0, 90.0, 2.4109, 5e-4},
                {"tenDegreesSeaLevel", 0.0, 10.0, 13.396, 5e-3},
                {"zenith5km", 5000.0, 90.0, 1.2335, 5e-4},
                {"zenith6km", 6000.0, 90.0, 1.0776, 5e-4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(orvModel::saastamoinen(r.height_m, r.el_deg * deg), r.delay_m, r.tol_m);
    }

    // The table correction B only acts off the zenith: compare with the
    // textbook formula at a low elevation, B as the table gives it.
    auto textbook = [](double h, double B, double el) {
        double p = 1013.25 * std::pow(1 - 2.26e-5 * h, 5.225);
        double T = 291.15 - 0.0065 * h;
        // At sea level T = 291.15 gives e of about 10.44, and at the zenith the delay is 0.002277
        // * (1013.25 + 4.3605 * 10.44) = 2.4109 m, the first row of the table above.
        double e = 0.5 * std::exp(-6.396e-4 * h) * std::exp(-37.2465 + 0.213166 * T - 0.000256908 * T * T);
        double z = M_PI / 2 - el;
        // At the zenith tan(z) is 0 and B drops out. At 10 degrees tan(z)^2 is about 32.16, so B =
        // 1.156 takes 37.18 off the bracket and the sea level delay becomes 13.396 m.
        return 0.002277 / std::cos(z) * (p + (1255 / T + 0.05) * e - B * std::tan(z) * std::tan(z));
    };
    struct BRow {
        const char* name;
        // B stays at its end values outside 0 to 5000 m, 1.156 below and 0.563 above, while
        // pressure, temperature and humidity go on following the real height. 1500 m lies between
        // two entries and so tests the interpolation.
        double height_m, B;
    } bRows[] = {{"halfwayAt1500m", 1500.0, 0.940},
                 {"clampedBelowZero", -50.0, 1.156},
                 {"lastEntryAt5km", 5000.0, 0.563},
                 {"lastEntryAbove5km", 6000.0, 0.563}};
    for (const BRow& r : bRows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(orvModel::saastamoinen(r.height_m, 10 * deg), textbook(r.height_m, r.B, 10 * deg), 1e-9);
    }
    // Pressure follows the unclamped height below 0 m.
    EXPECT_NEAR(1013.25 * std::pow(1 - 2.26e-5 * -50.0, 5.225), 1019.25, 0.01);
}

TEST(orvModelTest, SetUpFromSettings)
{
    struct Row {
        const char* name;
        // The braces fill static mode, phase, troposphere and GLONASS in that order. The value 2
        // switches an option on; 0 and 1 both leave it off. GLONASS also needs phase: {0, 0, 0, 2}
        // reports it unused, {0, 2, 0, 2} reports it used.
        pppOptions o;
        int nPar;
        bool glonass;
    } rows[] = {{"defaults", {}, 4, false},
                {"tropo", {0, 0, 2, 0, 0, {}}, 5, false},
                {"glonassWithoutPhase", {0, 0, 0, 2, 0, {}}, 4, false},
                {"glonassWithPhase", {0, 2, 0, 2, 0, {}}, 4, true},
                {"oneMeansUnticked", {1, 1, 1, 1, 0, {}}, 4, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto m = makeModel(r.o);
        ASSERT_EQ(int(m->params().size()), r.nPar);
        EXPECT_EQ(m->glonassUsed(), r.glonass);
        EXPECT_EQ(m->isStatic(), r.o.staticMode == 2);
        EXPECT_EQ(m->phaseUsed(), r.o.usePhase == 2);
        Eigen::VectorXd diag(r.nPar);
        // Starting variances in square metres: 100 m standard deviation for each coordinate and
        // 1000 m for the clock.
        diag.head<4>() << 10000.0, 10000.0, 10000.0, 1000000.0;
        if (r.nPar == 5) {
            // The troposphere parameter starts with a standard deviation of 1 cm, as it is a small
            // correction to the modelled delay.
            diag(4) = 0.0001;
            EXPECT_EQ(m->params()[4]->type, orvParam::PAR_TROP);
        }
        // The whole matrix is compared, so this also demands that the parameters start
        // uncorrelated.
        EXPECT_EQ(m->cov(), Eigen::MatrixXd(diag.asDiagonal()));
        // trp() must answer 0 even where no troposphere parameter exists.
        EXPECT_EQ(m->trp(), 0.0);
        for (int i = 0; i < r.nPar; ++i)
            EXPECT_EQ(m->params()[i]->index, i + 1);
    }
}

TEST(orvModelTest, NmeaFileOpening)
{
    QTemporaryDir dir;
    // The configured file name contains this variable, so the rows pass only if the model expands
    // it before opening the file.
    qputenv("ORV_PPP_TEST_DIR", dir.path().toLocal8Bit());
    const QString path = dir.filePath("ppp.nmea");
    // Written to the file when a model is constructed. The fixed replay time makes its time and
    // date, and with them the checksum, the same on every run.
    const QByteArray rmc = "$GPRMC,123456,A,,,,,,,050310,,*26\n";
    // 12:34:56 UTC is 12:35:11 GPS in 2010 (15 leap seconds).
    setReplayDateTime(QDateTime(QDate(2010, 3, 5), QTime(12, 35, 11), Qt::UTC));

    auto readAll = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    {
        // Old content goes in first, so that the truncating row has something to lose.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\n");
    }
    // The order of the rows matters: the first leaves one sentence in the file, and the second
    // must find it there to end with two.
    struct Row {
        const char* name;
        int append;
        QByteArray content;
    } rows[] = {{"truncated", 0, rmc}, {"appended", 2, rmc + rmc}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pppOptions o;
        o.append = r.append;
        o.nmeaFile = "${ORV_PPP_TEST_DIR}/ppp.nmea";
        auto m = makeModel(o);
        // The model is still alive and holds the file open here, so the sentence must have reached
        // the file without waiting for the destructor.
        EXPECT_EQ(readAll(), r.content);
    }

    // A file that cannot be opened is named in the log; sentences still go out.
    QSignalSpy log(qobject_cast<orvApp*>(qApp), &orvApp::newMessage);
    pppOptions bad;
    bad.nmeaFile = dir.filePath("missing/dir/ppp.nmea");
    // The failure is reported during construction, before anything could connect to the model's
    // own signals. That is why the spy listens to the application and is set up first.
    auto m = makeModel(bad);
    ASSERT_GE(log.count(), 1);
    EXPECT_TRUE(log.at(0).at(0).toByteArray().startsWith("STA1: Cannot open NMEA file " +
                                                         bad.nmeaFile.toLocal8Bit()));
    QSignalSpy nmea(m.get(), &orvModel::newNMEAstr);
    // The caller passes the bare body; the model adds the dollar sign, the star, the checksum and
    // the line feed.
    m->writeNMEAstr("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    ASSERT_EQ(nmea.count(), 1);
    EXPECT_EQ(nmea.at(0).at(0).toByteArray(),
              "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n");
    // The checksum is the XOR of the characters, here 0x30 ^ 0x3A = 0x0A. It must be written with
    // two digits, so the leading zero may not be lost.
    m->writeNMEAstr("0:"); // checksum 10
    EXPECT_EQ(nmea.at(1).at(0).toByteArray(), "$0:*0A\n");

    // The replay time is shared by the whole process; a null time is handed back so that later
    // tests do not run in 2010.
    setReplayDateTime(QDateTime());
}

TEST(orvModelTest, GgaBody)
{
    // 2005-04-02: 13 leap seconds; 2017 onwards: 18.
    const orvTime t2005(1316, 518400.0 + 12 * 3600.0 + 30 * 60.0 + 13.0); // 12:30:13 GPS
    // Less 18 leap seconds this leaves 0.4 s after midnight, which the sentence gives as 000000
    // without a fraction.
    const orvTime t2020(2100, 2 * 86400.0 + 18.4);                        // 00:00:18.4 GPS
    struct Row {
        const char* name;
        orvTime t;
        // Degrees become whole degrees followed by minutes, with the sign moved into the letter:
        // -70.25 turns into 07015.0000000,W. In the carry row the minutes round up to 60 at seven
        // decimals, and the text must read 3600.0000000 rather than 3560.0000000.
        double lat_deg, lon_deg, h_m;
        // The count is padded to two digits but not cut: 8 prints as 08 and 100 as 100.
        int nSat;
        QString body;
    } rows[] = {
        {"example", t2005, 47.5, 11.25, 600.0, 8,
         "GPGGA,123000,4730.0000000,N,01115.0000000,E,1,08,2.0,600.000,M,0.0,M,,,"},
        {"southWest", t2005, -33.5, -70.25, -12.3456, 12,
         "GPGGA,123000,3330.0000000,S,07015.0000000,W,1,12,2.0,-12.346,M,0.0,M,,,"},
        {"threeDegreeDigits", t2005, 0.0, 8.5, 0.0, 5,
         "GPGGA,123000,0000.0000000,N,00830.0000000,E,1,05,2.0,0.000,M,0.0,M,,,"},
        {"farEast", t2005, 1.0, 151.2, 0.0, 100,
         "GPGGA,123000,0100.0000000,N,15112.0000000,E,1,100,2.0,0.000,M,0.0,M,,,"},
        {"minutesCarry", t2020, 35.0 + 59.99999999999 / 60.0, 139.0 + 59.999999999 / 60.0, 1.0, 9,
         "GPGGA,000000,3600.0000000,N,14000.0000000,E,1,09,2.0,1.000,M,0.0,M,,,"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(orvModel::ggaBody(r.t, r.lat_deg * deg, r.lon_deg * deg, r.h_m, r.nSat), r.body);
    }
}

TEST(orvModelTest, KalmanEqualsConventionalUpdate)
{
    // The worked example: one observation of weight 1.
    Eigen::MatrixXd A(1, 1), Q(1, 1);
    // The gain is 1 / (1 + 1) = 0.5, so the observation 2 moves the state by 1 and the variance
    // falls from 1 to 1 - 0.5 = 0.5.
    A << 1.0;
    Q << 1.0;
    Eigen::VectorXd l(1), P(1), dx;
    l << 2.0;
    P << 1.0;
    ASSERT_EQ(orvModel::kalman(A, l, P, Q, dx), 0);
    EXPECT_NEAR(dx(0), 1.0, 1e-12);
    EXPECT_NEAR(Q(0, 0), 0.5, 1e-12);

    // The fixed seed makes a failing matrix come back on the next run.
    std::mt19937 rng(4711);
    std::normal_distribution<double> N(0.0, 1.0);
    std::uniform_real_distribution<double> U(0.1, 10.0);
    struct Size {
        // m observations and n unknowns. The 3 by 6 case has fewer observations than unknowns and
        // is still solvable, because the prior covariance holds the rest.
        int m, n;
    } sizes[] = {{4, 4}, {8, 5}, {3, 6}, {28, 23}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        Eigen::MatrixXd A = Eigen::MatrixXd::NullaryExpr(s.m, s.n, [&] { return N(rng); });
        Eigen::MatrixXd B = Eigen::MatrixXd::NullaryExpr(s.n, s.n, [&] { return N(rng); });
        // B times its transpose has no negative eigenvalue, and the added 0.5 on the diagonal
        // keeps them all at 0.5 or above, so Q is positive definite for every draw.
        Eigen::MatrixXd Q = B * B.transpose() + 0.5 * Eigen::MatrixXd::Identity(s.n, s.n);
        Eigen::VectorXd l = Eigen::VectorXd::NullaryExpr(s.m, [&] { return N(rng); });
        Eigen::VectorXd P = Eigen::VectorXd::NullaryExpr(s.m, [&] { return U(rng); });

        // P holds weights, so the observation noise is its inverse. The draws start at 0.1 and
        // never reach zero, which would make this division fail.
        Eigen::MatrixXd R = P.cwiseInverse().asDiagonal();
        Eigen::MatrixXd K = Q * A.transpose() * (R + A * Q * A.transpose()).inverse();
        Eigen::VectorXd dxRef = K * l;
        // The reference must be worked out before the call below, since kalman overwrites Q with
        // the updated covariance.
        Eigen::MatrixXd QRef = Q - K * A * Q;

        Eigen::VectorXd dx;
        ASSERT_EQ(orvModel::kalman(A, l, P, Q, dx), 0);
        // The tolerance is relative to the size of the reference, so one limit serves all four
        // matrix sizes.
        EXPECT_LT((dx - dxRef).norm(), 1e-9 * dxRef.norm());
        EXPECT_LT((Q - QRef).norm(), 1e-9 * QRef.norm());
    }
}

TEST(orvModelTest, KalmanFailuresLeaveState)
{
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(2, 2);
    Eigen::VectorXd l = Eigen::VectorXd::Ones(2), P = Eigen::VectorXd::Ones(2);
    Eigen::MatrixXd notPD(2, 2);
    // Symmetric, but its eigenvalues are 3 and -1, so it cannot be a covariance.
    notPD << 1.0, 2.0, 2.0, 1.0;
    Eigen::MatrixXd nanQ = Eigen::MatrixXd::Identity(2, 2);
    nanQ(1, 1) = NAN;
    Eigen::VectorXd infL = l;
    infL(0) = INFINITY;
    struct Row {
        const char* name;
        Eigen::MatrixXd Q;
        Eigen::VectorXd l;
    } rows[] = {{"notPositiveDefinite", notPD, l},
                {"nanCovariance", nanQ, l},
                {"infiniteObservation", Eigen::MatrixXd::Identity(2, 2), infL}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Eigen::MatrixXd Q = r.Q;
        // 7.0 is a marker: a failed update must return -1 and leave dx exactly as the caller had
        // it.
        Eigen::VectorXd dx = Eigen::VectorXd::Constant(2, 7.0);
        EXPECT_EQ(orvModel::kalman(A, r.l, P, Q, dx), -1);
        // The second condition is there for the NaN row, where isApprox is false even for two
        // identical matrices.
        EXPECT_TRUE(Q.isApprox(r.Q) || !Q.allFinite());
        EXPECT_EQ(dx, Eigen::VectorXd::Constant(2, 7.0));
    }
}

TEST(orvModelTest, BancroftStepElevationsAndMask)
{
    auto m = makeModel({});
    const Eigen::Vector3d rcv = ppp0759;
    // G06 at 9.99 and G07 at 10.01 degrees bracket the mask from both sides. G08 stands below the
    // horizon, and R01 shows that the mask holds for GLONASS too.
    std::vector<pppSynthSat> sats = {
        {"G01", 80, 10},   {"G02", 45, 90},     {"G03", 30, 0},   {"G04", 25, 200}, {"G05", 20, 300},
        {"G06", 9.99, 45}, {"G07", 10.01, 135}, {"G08", -5, 250}, {"R01", 9.9, 10}, {"R02", 40, 180}};
    // With false as the last argument the closed form meets the truth to a millimetre.
    // ClosedFormStartWithoutTroposphere uses the default, and its uncorrected start lies metres
    // off.
    std::unique_ptr<t_epoData> epo(pppSynthEpoch(epoch0, rcv, 500.0, sats, false));
    ASSERT_EQ(m->cmpBancroft(epo.get()), 0);
    EXPECT_LT((m->bancroftPosition().head<3>() - rcv).norm(), 1e-3);
    EXPECT_NEAR(m->bancroftPosition()(3), 500.0, 1e-3);

    // cmpBancroft edits the epoch itself: satellites under the mask are gone, and the remaining
    // ones carry azimuth and elevation for the later steps.
    EXPECT_EQ(epo->satDataGPS.keys(), QStringList({"G01", "G02", "G03", "G04", "G05", "G07"}));
    EXPECT_EQ(epo->satDataGlo.keys(), QStringList({"R02"}));
    EXPECT_NEAR(epo->satDataGPS["G02"]->azimuth, M_PI / 2, 1e-6);
    EXPECT_NEAR(epo->satDataGPS["G03"]->azimuth, 0.0, 1e-6);
    EXPECT_NEAR(epo->satDataGPS["G02"]->elevation, 45 * deg, 1e-6);
    EXPECT_NEAR(epo->satDataGPS["G07"]->elevation, 10.01 * deg, 1e-6);

    // Too few GPS satellites, or a geometry without solution: -1 and the
    // previous solution stays.
    const Eigen::VectorXd before = m->bancroftPosition();
    // R02 brings the total to four, but GLONASS does not count towards the four GPS satellites the
    // solution needs.
    std::unique_ptr<t_epoData> three(pppSynthEpoch(
        epoch0, rcv, 0.0, {{"G01", 80, 10}, {"G02", 45, 90}, {"G03", 30, 0}, {"R02", 40, 180}}));
    EXPECT_EQ(m->cmpBancroft(three.get()), -1);
    EXPECT_TRUE(m->log().endsWith("\nNot enough data"));
    std::unique_ptr<t_epoData> same(
        pppSynthEpoch(epoch0, rcv, 0.0, {{"G01", 80, 10}, {"G02", 45, 90}, {"G03", 30, 0}}));
    // G04 is a copy of G03, so the count of four is met while there are just three different
    // equations for four unknowns.
    same->satDataGPS.insert("G04", new t_satData(*same->satDataGPS["G03"]));
    EXPECT_EQ(m->cmpBancroft(same.get()), -1);
    EXPECT_EQ(m->bancroftPosition(), before);
}

TEST(orvModelTest, PartialsAndComputedValue)
{
    pppOptions o;
    o.estTropo = 2;
    auto m = makeModel(o);
    t_satData s;
    s.prn = "G05";
    s.satPos = Eigen::Vector3d(1.0e7, 2.0e7, 1.5e7);
    s.elevation = 30 * deg;
    s.satClk = 10.0;
    // Receiver at the origin: the Earth's rotation changes nothing.
    double computed = m->cmpValue(&s);
    EXPECT_DOUBLE_EQ(s.rho, s.satPos.norm());
    // The satellite clock is subtracted in metres and the slant delay added. The receiver clock of
    // a new model is 0 and adds nothing.
    EXPECT_NEAR(computed, s.rho - 10.0 + orvModel::saastamoinen(0.0, 30 * deg), 1e-9);
    // The troposphere parameter is a zenith delay, mapped to the line of sight by 1 /
    // sin(elevation): 1 / sin(30 degrees) = 2.
    EXPECT_DOUBLE_EQ(m->params()[4]->partial(&s, false), 2.0);
    EXPECT_DOUBLE_EQ(m->params()[3]->partial(&s, true), 1.0);
    // Expected from the distance cmpValue has just stored in s.rho: -1.0e7 / 2.6926e7 is about
    // -0.371. A distance has to be computed before the coordinate partials mean anything.
    EXPECT_DOUBLE_EQ(m->params()[0]->partial(&s, false), -1.0e7 / s.rho);

    orvParam amb(orvParam::PAR_AMB_IF, 6, "G05");
    t_satData other = s;
    other.prn = "G07";
    // An ambiguity acts on the phase of its own satellite. The code equation and the phases of
    // other satellites must get 0, or they would pull on it.
    EXPECT_EQ(amb.partial(&s, true), 1.0);
    EXPECT_EQ(amb.partial(&s, false), 0.0);
    EXPECT_EQ(amb.partial(&other, true), 0.0);
}

TEST(orvModelTest, OutlierDetection)
{
    struct Row {
        const char* name;
        bool phase;
        std::vector<QString> gps, glo;
        // With phases on, each GPS satellite gives its code and then its phase residual, and the
        // GLONASS phases follow. {1.0, 0.5, 11.0, 0.0} is G01 code and phase, then G05 code and
        // phase. Without phases there is one code residual per GPS satellite and none for GLONASS.
        std::vector<double> res;
        QString removed; // empty: nothing rejected
        // Residuals of exactly 10 m for code and 0.1 m for phase still pass. Above that one
        // satellite is removed per call, looking at GLONASS first, then GPS code, then GPS phase:
        // R03 with 0.15 goes before G01 with 50. Among equal sizes the lower name goes. The text
        // gives the size without its sign.
        QByteArray text;
    } rows[] = {
        {"codeOutlier",
         false,
         {"G01", "G05", "G07", "G09", "G11"},
         {},
         {0.5, 12.345, -3, 2, 1},
         "G05",
         "\nOutlier Code G05 12.345"},
        {"thresholdsAccepted", true, {"G01", "G05"}, {"R03"}, {10.0, 0.1, -10.0, -0.1, 0.1}, "", ""},
        {"glonassFirst",
         true,
         {"G01", "G05"},
         {"R03"},
         {50.0, 0.01, 1.0, 0.02, 0.15},
         "R03",
         "\nOutlier Phase R03 0.150"},
        {"codeBeforePhase",
         true,
         {"G01", "G05"},
         {},
         {1.0, 0.5, 11.0, 0.0},
         "G05",
         "\nOutlier Code G05 11.000"},
        {"gpsPhase", true, {"G01", "G05"}, {}, {1.0, -0.25, 2.0, 0.05}, "G01", "\nOutlier Phase G01 0.250"},
        {"tieLowerId",
         false,
         {"G02", "G08", "G09"},
         {},
         {-12.5, 12.5, 1.0},
         "G02",
         "\nOutlier Code G02 12.500"},
        {"glonassIgnoredWithoutPhase", false, {"G01", "G05"}, {"R03"}, {1.0, 2.0}, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pppOptions o;
        o.usePhase = r.phase ? 2 : 0;
        auto m = makeModel(o);
        QMap<QString, t_satData*> gps, glo;
        for (const QString& p : r.gps)
            gps.insert(p, new t_satData);
        for (const QString& p : r.glo)
            glo.insert(p, new t_satData);
        Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(r.res.data(), Eigen::Index(r.res.size()));
        // Differs from the covariance a new model starts with, so finding it in cov() afterwards
        // shows that the rejection put it back for the repeated solution.
        Eigen::MatrixXd prior = 3.0 * Eigen::MatrixXd::Identity(4, 4);

        int result = m->outlierDetection(prior, v, gps, glo);
        EXPECT_EQ(result, r.removed.isEmpty() ? 0 : 1);
        EXPECT_EQ(m->log(), r.text);
        EXPECT_FALSE(gps.contains(r.removed) || glo.contains(r.removed));
        EXPECT_EQ(gps.size() + glo.size(), qsizetype(r.gps.size() + r.glo.size()) - result);
        if (result) {
            EXPECT_EQ(m->cov(), prior);
        }
        qDeleteAll(gps);
        qDeleteAll(glo);
    }
}

TEST(orvModelTest, TimeUpdateWalk)
{
    for (int staticMode : {2, 0}) {
        SCOPED_TRACE(staticMode ? "static" : "kinematic");
        pppOptions o;
        o.usePhase = 2;
        o.glonass = 2;
        o.staticMode = staticMode;
        auto m = makeModel(o);
        const Eigen::Vector3d rcv = ppp0759;

        // Epoch 1: the filter starts at the Bancroft position.
        std::unique_ptr<t_epoData> e1(
            pppSynthEpoch(epoch0, rcv, 50.0, spread({"G05", "G12", "G20", "G25", "G29", "R03"})));
        // predict takes the position and clock from the closed-form solution, so this has to come
        // first.
        ASSERT_EQ(m->cmpBancroft(e1.get()), 0);
        m->predict(e1.get());
        // Three coordinates, the clock and six ambiguities.
        ASSERT_EQ(m->params().size(), 10);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m->params()[i]->value, m->bancroftPosition()(i));
            // The starting variance of 10000 plus 10000 of process noise; on its first epoch the
            // static receiver takes the noise as well.
            EXPECT_EQ(m->cov()(i, i), 20000.0);
        }
        EXPECT_EQ(m->clk(), m->bancroftPosition()(3));
        // The clock variance is set anew in each prediction rather than increased, otherwise it
        // would be 2000000 here.
        EXPECT_EQ(m->cov()(3, 3), 1000000.0);
        const QStringList order1 = {"G05", "G12", "G20", "G25", "G29", "R03"};
        for (int i = 0; i < order1.size(); ++i) {
            const orvParam* p = m->params()[4 + i];
            EXPECT_EQ(p->prn, order1[i]);
            EXPECT_EQ(p->index, 5 + i);
            // A new GLONASS ambiguity starts with a standard deviation of 1000 m, a GPS one with
            // 100 m.
            EXPECT_EQ(m->cov()(4 + i, 4 + i), order1[i].startsWith('R') ? 1000000.0 : 10000.0);
        }

        // A full update on epoch 1 correlates the parameters.
        std::unique_ptr<t_epoData> e1b(
            pppSynthEpoch(epoch0, rcv, 50.0, spread({"G05", "G12", "G20", "G25", "G29", "R03"})));
        auto m2 = makeModel(o);
        ASSERT_EQ(m2->update(e1b.get()), 0) << m2->log().constData();
        const Eigen::MatrixXd cov1 = m2->cov();
        const double x1 = m2->x();
        const int i12 = findAmb(*m2, "G12"), i25 = findAmb(*m2, "G25");
        // Guards the checks below: with zero correlations, copying the wrong row could go
        // unnoticed.
        ASSERT_NE(cov1(0, i12), 0.0);

        // Epoch 2: G05 and R03 gone, G31 new.
        std::vector<pppSynthSat> s2 = spread({"G12", "G20", "G25", "G29", "G31"});
        // The receiver moves by 5 m, so that the kept static estimate and the new kinematic start
        // differ clearly.
        std::unique_ptr<t_epoData> e2(pppSynthEpoch(epoch0 + 30.0, rcv + Eigen::Vector3d(5, 0, 0), 80.0, s2));
        ASSERT_EQ(m2->cmpBancroft(e2.get()), 0);
        // The two steps are called without update, so the covariance can be read before new
        // observations change it.
        m2->predict(e2.get());
        QStringList ambs;
        for (const orvParam* p : m2->params())
            if (p->type == orvParam::PAR_AMB_IF)
                ambs << p->prn;
        EXPECT_EQ(ambs, QStringList({"G12", "G20", "G25", "G29", "G31"}));
        const int j12 = findAmb(*m2, "G12"), j25 = findAmb(*m2, "G25"), j31 = findAmb(*m2, "G31");
        // With G05 gone G12 moves from row 5 to row 4, and its variance and covariances must move
        // with the satellite instead of staying at the old place.
        EXPECT_EQ(j12, 4);
        EXPECT_EQ(m2->cov()(j12, j12), cov1(i12, i12));
        EXPECT_EQ(m2->cov()(j12, j25), cov1(i12, i25));
        EXPECT_EQ(m2->cov()(1, j12), cov1(1, i12));
        // A static receiver takes no process noise after its first epoch.
        EXPECT_EQ(m2->cov()(0, 0), cov1(0, 0) + (staticMode ? 0.0 : 10000.0));
        EXPECT_EQ(m2->cov()(j31, j31), 10000.0);
        // The sum of the row equals its diagonal element, so the new ambiguity has no correlation
        // with any other parameter. The clock row below is checked in the same way.
        EXPECT_EQ(m2->cov().row(j31).cwiseAbs().sum(), 10000.0);
        EXPECT_EQ(m2->cov().row(3).cwiseAbs().sum(), 1000000.0);
        EXPECT_EQ(m2->cov(), m2->cov().transpose());
        for (int i = 0; i < m2->params().size(); ++i)
            EXPECT_EQ(m2->params()[i]->index, i + 1);
        // Static keeps the estimate, kinematic takes the new Bancroft position.
        if (staticMode)
            EXPECT_EQ(m2->x(), x1);
        else
            EXPECT_EQ(m2->x(), m2->bancroftPosition()(0));
    }
}

TEST(orvModelTest, CodeOnlyLogPositionLineAndSentence)
{
    pppOptions o;
    o.estTropo = 2;
    auto m = makeModel(o);
    QSignalSpy msgs(m.get(), &orvModel::newMessage);
    QSignalSpy nmea(m.get(), &orvModel::newNMEAstr);
    std::vector<pppSynthSat> sats = spread({"G03", "G07", "G08", "G11", "G19", "G20"});
    sats.push_back({"R05", 50, 50}); // counted, but no equation without phases
    std::unique_ptr<t_epoData> e(pppSynthEpoch(epoch0 + 45296.0, ppp0759, 1234.5678, sats));
    ASSERT_EQ(m->update(e.get()), 0);

    // One message carries the position line, flagged true, and a second the detailed log, flagged
    // false.
    ASSERT_EQ(msgs.count(), 2);
    const QByteArray line = msgs.at(0).at(0).toByteArray();
    EXPECT_TRUE(msgs.at(0).at(1).toBool());
    EXPECT_FALSE(msgs.at(1).at(1).toBool());
    EXPECT_TRUE(
        QRegularExpression("^STA1: PPP 12:34:56\\.0 7   -397621\\d\\.\\d{3} \\+- [ \\d]\\d\\.\\d{3}    "
                           "338237\\d\\.\\d{3} \\+- [ \\d]\\d\\.\\d{3}    365251\\d\\.\\d{3} \\+- "
                           "[ \\d]\\d\\.\\d{3}$")
            .match(QString::fromLatin1(line))
            .hasMatch())
        << line.constData();
    const QByteArray log = msgs.at(1).at(0).toByteArray();
    // Six residuals for seven counted satellites, as R05 adds no equation. The trp line shows the
    // modelled delay, then the signed estimated correction, then its standard deviation.
    EXPECT_TRUE(QRegularExpression(
                    "^STA1: residuals code  (-?\\d+\\.\\d{3} ){6}\\n\\n    clk = 1234\\.\\d{3} \\+- "
                    "[ \\d]\\d\\.\\d{3}\\n    trp =   2\\.\\d{3} [+-]\\d\\.\\d{3} \\+-  0\\.\\d{3}\\n$")
                    .match(QString::fromLatin1(log))
                    .hasMatch())
        << log.constData();
    EXPECT_NEAR(m->clk(), 1234.5678, 0.5);

    // 12:34:56 GPS is 12:34:43 UTC in 2005.
    ASSERT_EQ(nmea.count(), 1);
    EXPECT_TRUE(nmea.at(0).at(0).toByteArray().startsWith("$GPGGA,123443,3509.65"));
    EXPECT_TRUE(nmea.at(0).at(0).toByteArray().contains(",N,13936.83"));
    EXPECT_TRUE(nmea.at(0).at(0).toByteArray().contains(",E,1,07,2.0,"));
}

TEST(orvModelTest, PhaseLogWithGlonass)
{
    auto m = makeModel({2, 2, 0, 2, 0, {}});
    QSignalSpy msgs(m.get(), &orvModel::newMessage);
    std::unique_ptr<t_epoData> e(
        pppSynthEpoch(epoch0, ppp0759, 10.0, spread({"G03", "G07", "G08", "G11", "G19", "R02", "R09"})));
    ASSERT_EQ(m->update(e.get()), 0);
    ASSERT_EQ(msgs.count(), 2);
    const QString log = QString::fromLatin1(msgs.at(1).at(0).toByteArray());
    const QString num = "-?\\d+\\.\\d{3} ";
    const QString par = " = [ -]*\\d+\\.\\d{3} \\+- [ \\d]*\\d\\.\\d{3}";
    // Code and phase residuals are printed on separate lines, although OutlierDetection shows them
    // alternating in the residual vector.
    QString form = "^STA1: residuals code  (" + num + "){5}\\nresiduals phase (" + num +
                   "){5}\\nresiduals glo   (" + num + "){2}\\n\\n    clk" + par;
    // The ambiguities are listed in parameter order, GPS before GLONASS.
    for (const char* prn : {"G03", "G07", "G08", "G11", "G19", "R02", "R09"})
        form += QString("\\n    amb ") + prn + par;
    EXPECT_TRUE(QRegularExpression(form + "\\n$").match(log).hasMatch()) << log.toStdString();
}

TEST(orvModelTest, TwoOutliersInOneEpoch)
{
    auto m = makeModel({});
    std::unique_ptr<t_epoData> e(pppSynthEpoch(
        epoch0, ppp0759, 0.0, spread({"G01", "G02", "G03", "G04", "G05", "G06", "G07", "G08"})));
    // Both errors are far over the 10 m limit and have opposite signs, so the rejection must look
    // at sizes and take the worst satellite again after each new solution.
    e->satDataGPS["G02"]->P3 += 80.0;
    e->satDataGPS["G06"]->P3 -= 60.0;
    ASSERT_EQ(m->update(e.get()), 0) << m->log().constData();
    const QByteArray log = m->log();
    // One solution with all eight satellites and one after each of the two rejections.
    EXPECT_EQ(log.count("\nresiduals code  "), 3);
    EXPECT_EQ(log.count("\nOutlier Code "), 2);
    EXPECT_TRUE(log.contains("\nOutlier Code G02 ") && log.contains("\nOutlier Code G06 "))
        << log.constData();
    // The estimates belong in the log once, after the last rejection, and not for the solutions
    // that were thrown away.
    EXPECT_LT(log.lastIndexOf("Outlier"), log.indexOf("clk ="));
    EXPECT_EQ(e->sizeGPS(), 6);
    EXPECT_LT((Eigen::Vector3d(m->x(), m->y(), m->z()) - ppp0759).norm(), 1.0);
}

TEST(orvModelTest, FailedEpochs)
{
    const Eigen::Vector3d rcv = ppp0759;
    struct Row {
        const char* name;
        // In the first row the closed form already lacks a satellite and reports that it failed.
        // In the second it has four, and the mask takes G04 away afterwards, so the log ends with
        // the shortage alone.
        std::vector<pppSynthSat> sats;
        QByteArray log;
    } rows[] = {
        {"threeGPS",
         {{"G01", 80, 10}, {"G02", 45, 90}, {"G03", 30, 0}, {"R01", 40, 180}},
         "\nNot enough data\nBancroft failed"},
        {"maskLeavesThree",
         {{"G01", 80, 10}, {"G02", 45, 90}, {"G03", 30, 0}, {"G04", 5, 200}},
         "\nNot enough data"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto m = makeModel({});
        QSignalSpy msgs(m.get(), &orvModel::newMessage);
        QSignalSpy nmea(m.get(), &orvModel::newNMEAstr);
        std::unique_ptr<t_epoData> e(pppSynthEpoch(epoch0, rcv, 0.0, r.sats));
        EXPECT_EQ(m->update(e.get()), -1);
        ASSERT_EQ(msgs.count(), 1);
        EXPECT_EQ(m->log(), r.log);
        EXPECT_EQ(msgs.at(0).at(0).toByteArray(),
                  "STA1: 1 PPP epoch(s) without a solution, the latest 00:00:00.0" + r.log);
        EXPECT_EQ(nmea.count(), 0);
        // A failed epoch must leave the state as it was, here still at its starting value.
        EXPECT_EQ(m->x(), 0.0);

        // The same failure again within the minute is counted, not logged;
        // the count comes with the next line (here the model's end).
        for (double dt : {1.0, 2.0}) {
            std::unique_ptr<t_epoData> again(pppSynthEpoch(epoch0 + dt, rcv, 0.0, r.sats));
            EXPECT_EQ(m->update(again.get()), -1);
        }
        EXPECT_EQ(msgs.count(), 1);
        // The destructor sends the line for the epochs still waiting. It counts 2, since the first
        // failure has already been reported.
        m.reset();
        ASSERT_EQ(msgs.count(), 2);
        EXPECT_EQ(msgs.at(1).at(0).toByteArray(),
                  "STA1: 2 PPP epoch(s) without a solution, the latest 00:00:02.0" + r.log);
    }

    // A geometry without closed-form solution fails the epoch; the next good
    // one is solved. A record holding a non-number is left out.
    auto m = makeModel({0, 2, 0, 0, 0, {}});
    std::vector<pppSynthSat> sats = spread({"G01", "G02", "G03", "G04", "G05", "G06", "R01"});
    std::unique_ptr<t_epoData> flat(pppSynthEpoch(epoch0, rcv, 0.0, sats));
    // With every satellite at one point the equations are singular, although the number of
    // satellites is sufficient.
    for (t_satData* s : flat->satDataGPS)
        s->satPos = flat->satDataGPS["G01"]->satPos;
    EXPECT_EQ(m->update(flat.get()), -1);
    EXPECT_EQ(m->log(), "\nBancroft failed");
    EXPECT_EQ(m->x(), 0.0);

    std::unique_ptr<t_epoData> bad(pppSynthEpoch(epoch0 + 30.0, rcv, 0.0, sats));
    // Each record is spoilt in a different field: clock, phase and position. The four GPS
    // satellites that stay are the least a solution can do with.
    bad->satDataGPS["G03"]->satClk = NAN;
    bad->satDataGPS["G04"]->L3 = INFINITY;
    bad->satDataGlo["R01"]->satPos(1) = NAN;
    EXPECT_EQ(m->update(bad.get()), 0) << m->log().constData();
    EXPECT_EQ(bad->satDataGPS.keys(), QStringList({"G01", "G02", "G05", "G06"}));
    EXPECT_TRUE(bad->satDataGlo.isEmpty());
    // One non-number in the filter would spread to every later epoch, so the whole state is
    // checked, not just the position.
    EXPECT_TRUE(m->cov().allFinite());
    for (const orvParam* p : m->params())
        EXPECT_TRUE(std::isfinite(p->value));
    EXPECT_LT((Eigen::Vector3d(m->x(), m->y(), m->z()) - rcv).norm(), 1.0);
}

TEST(orvModelTest, SyntheticTruthConverges)
{
    const Eigen::Vector3d rcv = ppp0759;
    struct Row {
        const char* name;
        pppOptions o;
        int from; // first epoch checked: kinematic code at once, the rest once converged
        double tol_m;
    } rows[] = {{"codeStatic", {2, 0, 0, 0, 0, {}}, 10, 0.05},
                {"codeKinematic", {0, 0, 0, 0, 0, {}}, 1, 0.05},
                {"phaseStatic", {2, 2, 0, 0, 0, {}}, 20, 0.02},
                {"phaseKinematicTropoGlonass", {0, 2, 2, 2, 0, {}}, 20, 0.02}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto m = makeModel(r.o);
        std::vector<pppSynthSat> sats =
            spread({"G02", "G04", "G09", "G10", "G17", "G24", "G26", "R01", "R11"});
        for (int k = 0; k < 40; ++k) {
            // The satellites drift across the sky so that the geometry changes.
            std::vector<pppSynthSat> now = sats;
            for (pppSynthSat& s : now) {
                // Computed from the original azimuth, before the next line shifts it, so a
                // satellite keeps its direction through the run. G26 starts at 15 degrees and
                // sinks by 0.15 per epoch, which takes it under the mask at k = 34: the run also
                // covers the loss of a satellite.
                s.el_deg += 0.3 * k * (s.az_deg > 180 ? 1 : -0.5);
                s.az_deg += 0.5 * k;
            }
            std::unique_ptr<t_epoData> e(pppSynthEpoch(epoch0 + 30.0 * k, rcv, 1000.0 + 3.0 * k, now));
            ASSERT_EQ(m->update(e.get()), 0) << k << m->log().constData();
            // The data holds no errors, so any rejection here means that the model and the
            // synthetic ranges disagree.
            EXPECT_FALSE(m->log().contains("Outlier")) << k << m->log().constData();
            if (k < r.from)
                continue;
            const Eigen::Vector3d d = Eigen::Vector3d(m->x(), m->y(), m->z()) - rcv;
            for (int i = 0; i < 3; ++i)
                EXPECT_LT(std::fabs(d(i)), r.tol_m) << k << " component " << i;
        }
        // k ends at 39, so the last clock is 1000 + 3 * 39 = 1117 m.
        EXPECT_NEAR(m->clk(), 1000.0 + 3.0 * 39, 3 * r.tol_m);
    }
}

TEST(orvModelTest, ClosedFormStartWithoutTroposphere)
{
    const Eigen::Vector3d rcv = ppp0759;
    const std::vector<pppSynthSat> sats = spread({"G02", "G04", "G09", "G10", "G17", "G24", "G26"});
    auto epoch = [&](double dt) {
        return std::unique_ptr<t_epoData>(pppSynthEpoch(epoch0 + dt, rcv, 100.0, sats));
    };
    auto startError = [&](const orvModel& m) { return (m.bancroftPosition().head<3>() - rcv).norm(); };

    // Before any estimate nothing is removed: the start lies metres off.
    auto m = makeModel({});
    std::unique_ptr<t_epoData> e1 = epoch(0.0);
    ASSERT_EQ(m->cmpBancroft(e1.get()), 0);
    const Eigen::Vector4d uncorrected = m->bancroftPosition();
    EXPECT_GT(startError(*m), 3.0);
    // A fresh epoch with the same data, because the call above has already processed the first
    // one.
    e1 = epoch(0.0);
    ASSERT_EQ(m->update(e1.get()), 0);

    // With an estimate the model's delay comes off the ranges first.
    std::unique_ptr<t_epoData> e2 = epoch(30.0);
    // The update above left a position estimate, from which the delay of each satellite can now be
    // modelled.
    ASSERT_EQ(m->cmpBancroft(e2.get()), 0);
    EXPECT_LT(startError(*m), 0.05);
    double ell[3];
    xyz2ell(rcv.data(), ell);
    EXPECT_NEAR(m->aprioriTropo(pppSatAt(rcv, 45, 30)), orvModel::saastamoinen(ell[2], 45 * deg), 0.01);
    // At or below the horizon the delay is defined as 0; the mapping by 1 / sin(elevation) would
    // grow without limit or turn negative there.
    for (double el : {0.0, -5.0, -90.0})
        EXPECT_EQ(m->aprioriTropo(pppSatAt(rcv, el, 30)), 0.0) << el;

    // Previous estimates where the model means nothing leave the start
    // uncorrected, never a non-number.
    const double r = rcv.norm();
    // The priors lie about 6 km from the Earth's centre, far above the atmosphere, well below the
    // ground, and at no place at all.
    struct Row {
        const char* name;
        Eigen::Vector3d prior;
    } rows[] = {{"centre of the Earth", rcv * 1e-3},
                {"1000 km up", rcv * (1.0 + 1e6 / r)},
                {"2000 m below", rcv * (1.0 - 2000.0 / r)},
                {"not a number", Eigen::Vector3d(std::nan(""), 0.0, 0.0)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bad = makeModel({});
        // Writing the parameters directly makes the model take this position for its previous
        // estimate.
        for (int i = 0; i < 3; ++i)
            bad->params()[i]->value = row.prior(i);
        std::unique_ptr<t_epoData> e = epoch(0.0);
        ASSERT_EQ(bad->cmpBancroft(e.get()), 0);
        EXPECT_TRUE(bad->bancroftPosition().allFinite());
        // Agreement with the start of an untouched model shows that no correction was applied, not
        // even a small one.
        EXPECT_LT((bad->bancroftPosition() - uncorrected).norm(), 1e-6);
    }
}
