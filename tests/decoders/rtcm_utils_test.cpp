#include "decoders/rtcm_utils.h"

#include "RTCM3/ephemeris.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

gpsephemeris sampleEph(double e)
{
    gpsephemeris ee{};
    ee.PRN = 5;
    ee.GPSweek = 1562;
    ee.IODC = 85;
    ee.TOC = 600000;
    ee.TOE = 600000;
    ee.af0 = 1.2e-4;
    ee.M0 = 0.3;
    ee.e = e;
    ee.sqrtA = 5153.68;
    ee.OMEGA0 = 1.1;
    ee.i0 = 0.9265;
    ee.omega = 0.9737;
    return ee;
}

const double sta[3] = {-3869297.51, 3436571.33, 3717369.38}; // m

} // namespace

// Reception just after a week starts: the signal left in the week before,
// and the result is the same as counting on in the old week.
TEST(rtcmUtilsTest, CmpRhoAcrossWeek)
{
    gpsephemeris g = sampleEph(0.01);
    t_ephGPS eph;
    eph.set(&g);
    double rhoA, rhoB, xA, yA, zA, xB, yB, zB, clkA, clkB, secA, secB;
    int weekA, weekB;
    ASSERT_EQ(cmpRho(&eph, sta[0], sta[1], sta[2], 1563, 0.03, rhoA, weekA, secA, xA, yA, zA, clkA), 0);
    ASSERT_EQ(cmpRho(&eph, sta[0], sta[1], sta[2], 1562, 604800.03, rhoB, weekB, secB, xB, yB, zB, clkB), 0);
    EXPECT_EQ(weekA, 1562);
    EXPECT_NEAR(secA, 604800.03 - rhoA / c_light, 1e-9);
    EXPECT_NEAR(rhoA, rhoB, 1e-6);
    EXPECT_NEAR(xA, xB, 1e-6);
    EXPECT_NEAR(clkA, clkB, 1e-9);
    // The light time is that of the range to the satellite, the station
    // turned with the Earth meanwhile.
    double dPhi = t_CST::omega * rhoA / c_light;
    double xr = sta[0] * std::cos(dPhi) - sta[1] * std::sin(dPhi);
    double yr = sta[1] * std::cos(dPhi) + sta[0] * std::sin(dPhi);
    EXPECT_NEAR(std::hypot(xr - xA, yr - yA, sta[2] - zA), rhoA, 1e-3);
    EXPECT_GT(rhoA, 1.9e7);
    // The clock comes in metres.
    double xc[4], vv[3];
    eph.position(weekA, secA, xc, vv);
    EXPECT_NEAR(clkA, xc[3] * c_light, 1e-6);

    // An ephemeris without a state gives no range.
    gpsephemeris bad = sampleEph(1.2);
    eph.set(&bad);
    EXPECT_EQ(cmpRho(&eph, sta[0], sta[1], sta[2], 1563, 0.03, rhoA, weekA, secA, xA, yA, zA, clkA), -1);
}
