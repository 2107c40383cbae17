/*
 * Checks bancroft() against synthetic geometry whose answer is known beforehand. Satellites are
 * placed around a fixed receiver by elevation and azimuth, and each becomes a row of x, y, z and
 * pseudorange, all in metres. The tests expect the receiver position and clock term back to a
 * millimetre, a common range offset to move only the clock, and unsolvable input to return -1 with
 * the result vector untouched.
 */
#include "ppp/bancroft.h"

#include "core/orvconst.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Receiver near Tokyo; satellites on a 26600 km sphere above it.
const Eigen::Vector3d receiver(-3976219.188, 3382371.606, 3652511.143);
const double clockTerm_m = 12345.678;

Eigen::Vector3d satellite(double elevation_deg, double azimuth_deg)
{
    // Local up/east/north at the receiver, then a point 20000 km away along
    // the line of sight.
    Eigen::Vector3d up = receiver.normalized();
    // The cross product is only as long as the cosine of the latitude, so it needs normalizing; a
    // receiver on the polar axis would leave no east direction.
    Eigen::Vector3d east = Eigen::Vector3d::UnitZ().cross(up).normalized();
    Eigen::Vector3d north = up.cross(east);
    double el = elevation_deg * M_PI / 180.0, az = azimuth_deg * M_PI / 180.0;
    Eigen::Vector3d los = std::cos(el) * (std::sin(az) * east + std::cos(az) * north) + std::sin(el) * up;
    return receiver + 2.0e7 * los;
}

// Rows of satellite positions at transmission time and pseudoranges that
// hold exactly in the frame of the reception time.
Eigen::MatrixXd rows(const std::vector<std::pair<double, double>>& elAz, double offset_m = 0.0)
{
    Eigen::MatrixXd m(int(elAz.size()), 4);
    for (size_t i = 0; i < elAz.size(); ++i) {
        Eigen::Vector3d s = satellite(elAz[i].first, elAz[i].second);
        double tau = (s - receiver).norm() / t_CST::c;
        double theta = t_CST::omega * tau;
        // Turns the satellite about the z axis by the angle for its travel time, about 0.067 s for
        // 20000 km. The row keeps the unrotated position while the range uses the rotated one, so
        // the truth comes back only if the solver applies the same rotation.
        Eigen::Vector3d rotated(std::cos(theta) * s(0) + std::sin(theta) * s(1),
                                -std::sin(theta) * s(0) + std::cos(theta) * s(1), s(2));
        m.row(int(i)) << s(0), s(1), s(2), (rotated - receiver).norm() + clockTerm_m + offset_m;
    }
    return m;
}

const std::vector<std::pair<double, double>> four = {{80, 0}, {30, 60}, {25, 180}, {35, 290}};
const std::vector<std::pair<double, double>> eight = {{80, 0},   {30, 60},  {25, 180}, {35, 290},
                                                      {15, 120}, {50, 240}, {20, 330}, {60, 100}};
} // namespace

TEST(bancroftTest, Lorentz)
{
    Eigen::Vector4d a(1, 2, 3, 4);
    // 1*1 + 2*2 + 3*3 - 4*4 = -2: the fourth component counts negatively.
    EXPECT_DOUBLE_EQ(lorentz(a, a), -2.0);
}

TEST(bancroftTest, NoiselessRangesGiveTruthBack)
{
    struct Row {
        const char* name;
        std::vector<std::pair<double, double>> sats;
    };
    for (const Row& r : {Row{"fourPlainInverse", four}, Row{"eightLeastSquares", eight}}) {
        SCOPED_TRACE(r.name);
        Eigen::VectorXd pos(7); // another size on entry comes back with four
        ASSERT_EQ(bancroft(rows(r.sats), pos), 0);
        ASSERT_EQ(pos.size(), 4);
        EXPECT_NEAR((pos.head<3>() - receiver).norm(), 0.0, 1e-3);
        EXPECT_NEAR(pos(3), clockTerm_m, 1e-3);
    }
}

TEST(bancroftTest, ConstantOnEveryRangeRaisesClock)
{
    Eigen::VectorXd base, shifted;
    ASSERT_EQ(bancroft(rows(eight), base), 0);
    // An equal 1000 m on all ranges cannot be told from a receiver clock term, so it must not leak
    // into the coordinates.
    ASSERT_EQ(bancroft(rows(eight, 1000.0), shifted), 0);
    EXPECT_NEAR(shifted(3) - base(3), 1000.0, 1e-3);
    EXPECT_NEAR((shifted.head<3>() - base.head<3>()).norm(), 0.0, 1e-3);
}

TEST(bancroftTest, NoSolutionIsAFailureAndLeavesPos)
{
    Eigen::MatrixXd coplanar = rows(four);
    coplanar.row(3) = coplanar.row(2); // two equal rows: singular 4x4
    Eigen::MatrixXd degenerate(5, 4);  // every satellite on one line through the origin
    // The first three columns are multiples of one another, so the rank is 2 where four unknowns
    // need 4, despite five rows.
    for (int i = 0; i < 5; ++i)
        degenerate.row(i) << 1e7 * (i + 1), 2e7 * (i + 1), 0.5e7 * (i + 1), 2.2e7;
    Eigen::MatrixXd notANumber = rows(eight);
    notANumber(2, 3) = NAN;
    Eigen::MatrixXd tooFew = rows(four).topRows(3);

    struct Row {
        const char* name;
        Eigen::MatrixXd m;
    };
    for (const Row& r : {Row{"singularFour", coplanar}, Row{"collinear", degenerate},
                         Row{"nonFinite", notANumber}, Row{"threeRows", tooFew}}) {
        SCOPED_TRACE(r.name);
        // Recognizable values of the right size, so that a partial write before the failure return
        // would show.
        Eigen::VectorXd pos = Eigen::Vector4d(1, 2, 3, 4);
        EXPECT_EQ(bancroft(r.m, pos), -1);
        EXPECT_EQ(pos, Eigen::Vector4d(1, 2, 3, 4));
    }
}
