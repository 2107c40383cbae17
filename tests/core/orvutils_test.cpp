/*
 * Checks the NMEA, coordinate and integration helpers against expectations worked out apart from
 * them: literal sentences, a forward ellipsoid conversion, hand-built axes and Taylor polynomials.
 * The table-driven tests wrap each row in SCOPED_TRACE, so a failure names its row. The tables
 * hold angles in degrees; the geometry tests multiply them by deg because xyz2ell and xyz2neu work
 * in radians, while ggaString takes degrees as text.
 */
#include "core/orvutils.h"

#include <QByteArray>
#include <QTime>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
const double deg = M_PI / 180.0;
} // namespace

// The textbook sentence: its checksum is 0x47.
TEST(orvUtilsTest, NmeaChecksumOfTextbookGga)
{
    const QByteArray sentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    // The checksum covers what lies between $ and *. With * at index i, the body is i - 1
    // characters long.
    const QByteArray body = sentence.mid(1, sentence.indexOf('*') - 1);
    EXPECT_EQ(nmeaChecksum(body), 0x47);
}

TEST(orvUtilsTest, GgaString)
{
    struct Row {
        const char* name;
        const char* lat;
        const char* lon;
        const char* hgt;
        QTime utc;
        const char* body; // between "$" and "*"
    };
    // 50.09 gives 50 degrees and 0.09 * 60 = 5.4 minutes, so 5005.4000. Longitudes beyond 180
    // wrap: 200.25 - 360 = -159.75, written 15945.0000,W. Seconds are cut, not rounded: 59.999
    // stays 59. The two edge rows straddle the rounding limit: 0.99999916667 * 60 = 59.99995 goes
    // up to 60 and carries, 0.99999916 * 60 = 59.9999496 stays 59.9999.
    const Row rows[] = {
        {"north east", "50.09", "8.66", "100.0", QTime(12, 34, 56, 789),
         "GPGGA,123456,5005.4000,N,00839.6000,E,1,05,1.00,100.0,M,10.000,M,,"},
        {"south west", "-33.5", "-70.75", "100.0", QTime(0, 0, 0),
         "GPGGA,000000,3330.0000,S,07045.0000,W,1,05,1.00,100.0,M,10.000,M,,"},
        {"east of 180", "0", "200.25", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,0000.0000,N,15945.0000,W,1,05,1.00,100.0,M,10.000,M,,"},
        {"west of -180", "0", "-190", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,0000.0000,N,17000.0000,E,1,05,1.00,100.0,M,10.000,M,,"},
        {"plus 180", "0", "180", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,0000.0000,N,18000.0000,E,1,05,1.00,100.0,M,10.000,M,,"},
        {"minus 180", "0", "-180", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,0000.0000,N,18000.0000,W,1,05,1.00,100.0,M,10.000,M,,"},
        {"three degree digits", "1", "5", "7", QTime(23, 59, 59, 999),
         "GPGGA,235959,0100.0000,N,00500.0000,E,1,05,1.00,7.0,M,10.000,M,,"},
        {"not numbers", "abc", "", "x", QTime(1, 2, 3),
         "GPGGA,010203,0000.0000,N,00000.0000,E,1,05,1.00,0.0,M,10.000,M,,"},
        // Minutes that round to 60 carry into the degrees.
        {"minutes carry", "47.9999999", "-8.99999999", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,4800.0000,N,00900.0000,W,1,05,1.00,100.0,M,10.000,M,,"},
        {"carry at the rounding edge", "10.99999916667", "8.5", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,1100.0000,N,00830.0000,E,1,05,1.00,100.0,M,10.000,M,,"},
        {"no carry below the edge", "10.99999916", "8.5", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,1059.9999,N,00830.0000,E,1,05,1.00,100.0,M,10.000,M,,"},
        {"minutes just below", "47.99999", "8.5", "100.0", QTime(1, 2, 3),
         "GPGGA,010203,4759.9994,N,00830.0000,E,1,05,1.00,100.0,M,10.000,M,,"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray gga = ggaString(r.lat, r.lon, r.hgt, r.utc);
        // Stops the test on a short result, because the lines below index from the end. A trailing
        // line break would fail them too.
        ASSERT_GE(gga.size(), 4);
        EXPECT_EQ(gga.left(gga.size() - 3), "$" + QByteArray(r.body));
        EXPECT_EQ(gga.at(gga.size() - 3), '*');
        // Checksum recomputed here: XOR of the body, two lower-case hex digits.
        unsigned sum = 0;
        for (const char* c = r.body; *c; ++c)
            sum ^= static_cast<unsigned char>(*c);
        EXPECT_EQ(gga.right(2), QByteArray::number(sum, 16).rightJustified(2, '0'));
    }
    // Literal checksums for the first two rows, so that the loop's own XOR is not the only
    // witness.
    EXPECT_TRUE(ggaString("50.09", "8.66", "100.0", QTime(12, 34, 56, 789)).endsWith("*71"));
    EXPECT_TRUE(ggaString("-33.5", "-70.75", "100.0", QTime(0, 0, 0)).endsWith("*7c"));
}

namespace
{
// Forward conversion from the definition of the ellipsoid, independent of
// the iteration under test.
void ell2xyz(double lat, double lon, double h, double* xyz)
{
    const double a = 6378137.0, f = 1.0 / 298.2572236;
    const double e2 = f * (2.0 - f);
    // N is the radius of curvature in the prime vertical; at the pole z becomes a * sqrt(1 - e2) +
    // h, the polar semi-axis plus the height.
    const double N = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (N + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (N + h) * std::cos(lat) * std::sin(lon);
    xyz[2] = (N * (1.0 - e2) + h) * std::sin(lat);
}
} // namespace

TEST(orvUtilsTest, Xyz2Ell)
{
    double ell[3];
    const double equator[3] = {6378137.0, 0.0, 0.0};
    EXPECT_EQ(xyz2ell(equator, ell), 0);
    EXPECT_NEAR(ell[0], 0.0, 1e-12);
    EXPECT_NEAR(ell[1], 0.0, 1e-12);
    EXPECT_NEAR(ell[2], 0.0, 1e-6);

    // The antenna of the RTKLIB test recording: 35.87299 N, 138.38967 E, 1003.9 m.
    const double arp[3] = {-3869297.5138, 3436571.3345, 3717369.3757};
    EXPECT_EQ(xyz2ell(arp, ell), 0);
    // The tolerances are half a unit of the last digit quoted above.
    EXPECT_NEAR(ell[0] / deg, 35.87299, 5e-6);
    EXPECT_NEAR(ell[1] / deg, 138.38967, 5e-6);
    EXPECT_NEAR(ell[2], 1003.9, 0.05);

    struct Row {
        const char* name;
        double lat_deg, lon_deg, h_m;
    };
    const Row rows[] = {{"mid latitude", 48.0, 11.5, 545.4},
                        {"southern west", -33.5, -70.75, 700.0},
                        {"near the pole", 89.9, 45.0, 10.0},
                        {"satellite height", 20.0, -160.0, 20200e3},
                        {"below the ellipsoid", 31.0, 35.4, -420.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        double xyz[3];
        ell2xyz(r.lat_deg * deg, r.lon_deg * deg, r.h_m, xyz);
        EXPECT_EQ(xyz2ell(xyz, ell), 0);
        // 1e-10 rad is about 0.6 mm on the ground. Longitude can be held tighter, since y / x
        // gives its tangent whatever the latitude and height.
        EXPECT_NEAR(ell[0], r.lat_deg * deg, 1e-10);
        EXPECT_NEAR(ell[1], r.lon_deg * deg, 1e-12);
        EXPECT_NEAR(ell[2], r.h_m, 1e-4);
    }

    // On the polar axis the answer is a pole, not a division by zero.
    const double pole[3] = {0.0, 0.0, -6356752.3};
    EXPECT_EQ(xyz2ell(pole, ell), 0);
    // With x = y = 0 every longitude fits, so ell[1] is left unchecked.
    EXPECT_DOUBLE_EQ(ell[0], -M_PI / 2.0);
    // Height on the axis is |z| minus the polar semi-axis a * (1 - f), here about -0.014 m. The
    // tolerance notices a slightly different flattening: 1 / 298.257223563 would shift the result
    // by about 2.7e-6 m.
    EXPECT_NEAR(ell[2], 6356752.3 - 6378137.0 * (1.0 - 1.0 / 298.2572236), 1e-6);
    const double bad[3] = {NAN, 0.0, 0.0};
    EXPECT_EQ(xyz2ell(bad, ell), -1);
}

TEST(orvUtilsTest, Xyz2Neu)
{
    struct Row {
        const char* name;
        double lat_deg, lon_deg;
        double xyz[3];
        double neu[3];
    };
    // neu is ordered north, east, up. At 45 north, up is (s, 0, s) and north is (-s, 0, s) with s
    // = sqrt(1/2), so (1, 0, 1) has sqrt(2) up and nothing north.
    const Row rows[] = {
        {"z at origin is north", 0, 0, {0, 0, 1}, {1, 0, 0}},
        {"x at origin is up", 0, 0, {1, 0, 0}, {0, 0, 1}},
        {"y at origin is east", 0, 0, {0, 1, 0}, {0, 1, 0}},
        {"z at north pole is up", 90, 0, {0, 0, 1}, {0, 0, 1}},
        {"x at 90 east is west", 0, 90, {1, 0, 0}, {0, -1, 0}},
        {"45 north", 45, 0, {1, 0, 1}, {0, 0, M_SQRT2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The input is a difference vector that only gets rotated, so the height of 123 m must
        // leave no trace in the result.
        const double ell[3] = {r.lat_deg * deg, r.lon_deg * deg, 123.0};
        double neu[3];
        xyz2neu(ell, r.xyz, neu);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(neu[i], r.neu[i], 1e-12);
    }
}

TEST(orvUtilsTest, RswToXyz)
{
    const double s = M_SQRT1_2;
    struct Row {
        const char* name;
        Eigen::Vector3d rr, vv, rsw, xyz;
    };
    // Axes behind the expected values: along is v / |v|, cross is r x v normalised, radial is
    // along x cross. In the inclined rows v points along (0, s, s), so cross is (0, -s, s); the
    // mixed row sums 2 radial + 3 along - 1 cross.
    const Row rows[] = {
        {"inclined radial", {7000e3, 0, 0}, {0, 5000, 5000}, {1, 0, 0}, {1, 0, 0}},
        {"inclined along", {7000e3, 0, 0}, {0, 5000, 5000}, {0, 1, 0}, {0, s, s}},
        {"inclined cross", {7000e3, 0, 0}, {0, 5000, 5000}, {0, 0, 1}, {0, -s, s}},
        {"inclined mixed", {7000e3, 0, 0}, {0, 5000, 5000}, {2, 3, -1}, {2, 3 * s + s, 3 * s - s}},
        // Velocity not perpendicular: radial is along x cross, not rr / |rr|.
        {"eccentric radial",
         {7000e3, 0, 0},
         {1000, 7000, 0},
         {1, 0, 0},
         {7000 / std::sqrt(50e6), -1000 / std::sqrt(50e6), 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Eigen::Vector3d xyz;
        RSW_to_XYZ(r.rr, r.vv, r.rsw, xyz);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(xyz[i], r.xyz[i], 1e-12);
    }
}

namespace
{
Eigen::VectorXd growth(double, const Eigen::VectorXd& y) { return y; }
// y' = Ay with A squared equal to -I, which splits the Taylor series into a cosine and a sine
// part.
Eigen::VectorXd oscillator(double, const Eigen::VectorXd& y)
{
    Eigen::VectorXd d(2);
    d << y[1], -y[0];
    return d;
}
// The slope ignores y, so the result depends only on where the step samples x.
Eigen::VectorXd timeOnly(double x, const Eigen::VectorXd&)
{
    Eigen::VectorXd d(1);
    d << 3.0 * x * x;
    return d;
}
} // namespace

TEST(orvUtilsTest, RungeKutta4)
{
    Eigen::VectorXd y(1);
    y << 1.0;
    // The fourth-order value, 1 + h + h^2/2 + h^3/6 + h^4/24, not e^0.1.
    EXPECT_NEAR(rungeKutta4(0.0, y, 0.1, growth)[0], 1.1051708333, 1e-10);

    // Linear system: one step equals the fourth-order Taylor polynomial of
    // exp(hA), here (1 - h^2/2 + h^4/24) I + (h - h^3/6) A.
    const double h = 0.3;
    Eigen::VectorXd y2(2);
    y2 << 1.0, 0.5;
    // The cut-off cosine and sine series. Ay is (0.5, -1), hence the signs in the two checks.
    const double c = 1 - h * h / 2 + h * h * h * h / 24, sn = h - h * h * h / 6;
    const Eigen::VectorXd r = rungeKutta4(2.0, y2, h, oscillator);
    EXPECT_NEAR(r[0], c * 1.0 + sn * 0.5, 1e-15);
    EXPECT_NEAR(r[1], c * 0.5 - sn * 1.0, 1e-15);

    // The step's abscissae: Simpson's rule is exact for a cubic, from x = 1 to 3.
    Eigen::VectorXd z(1);
    z << 0.0;
    // The integral is 3^3 - 1^3 = 26; Simpson gives 2/6 * (3 + 4 * 12 + 27) = 26.
    EXPECT_NEAR(rungeKutta4(1.0, z, 2.0, timeOnly)[0], 26.0, 1e-12);
}
