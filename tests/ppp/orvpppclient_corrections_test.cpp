// Corrections on their whole road into the PPP store: SSR frames decoded by
// the correction decoder, its printed lines synchronised by the application
// object, read back by the PPP client. Its own executable: the application
// object's correction clock starts afresh.
#include "ppp/orvpppclient.h"

#include "RTCM3/RTCM3coDecoder.h"
#include "common/ppptestutil.h"
#include "common/ssrencoder.h"
#include "core/gpstime.h"
#include "core/orvconst.h"
#include "core/orvsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Most values depend on the satellite number, so corrections stored under the wrong satellite
// would be noticed: the radial part is 6.173 for satellite 5 and 38.2726 for 31.
SsrTestSat sat(int satId, int iod)
{
    SsrTestSat s;
    s.satId = satId;
    s.iod = iod;
    s.radial = 1.2346 * satId;
    s.along = -2.3456;
    s.cross = 0.0016 + 0.01 * satId;
    s.radialRate = -0.012346;
    s.alongRate = 0.000124 * satId;
    s.crossRate = -0.000008;
    s.clockC0 = -3.4567 + 0.1 * satId;
    s.clockC1 = 0.000789;
    s.biases = {{0, -1.25}, {10, 0.5}, {11, 0.75}};
    return s;
}

// moreFollow announces a further message of the same set; the last message of a set carries false.
SsrTestMessage message(int type, int epoch, const std::vector<SsrTestSat>& sats, bool moreFollow)
{
    SsrTestMessage m;
    m.type = type;
    m.epoch = epoch;
    m.updateInterval = 2;
    m.moreFollow = moreFollow;
    m.sats = sats;
    return m;
}

void decode(RTCM3coDecoder& dec, const std::string& bytes)
{
    // Decode() takes a pointer to writable bytes, hence the copy. Its error texts are dropped, so
    // a frame that fails to decode shows up as missing entries in the store.
    std::string copy = bytes;
    std::vector<std::string> errmsg;
    dec.Decode(copy.data(), int(copy.size()), errmsg);
}
} // namespace

TEST(orvPPPclientCorrectionsTest, DecodedLinesReachTheStore)
{
    const int week = 1560, epoch = 345600;
    // The clock is set 3 s after the epoch of the corrections, so they count as current whatever
    // the real date is.
    setReplayDateTime(dateAndTimeFromGPSweek(week, epoch + 3.0));
    {
        orvSettings s;
        s.setValue("corrTime", 1);
        s.setValue("corrPath", "");
    }
    pppConfigure({});
    orvPPPclient client("PPP1");
    RTCM3coDecoder dec("SSR1");

    // One set of combined messages for GPS (1060) and GLONASS (1066), then
    // GPS code biases, then a later set that releases the first.
    const std::vector<SsrTestSat> gps = {sat(5, 12), sat(31, 200)};
    const std::vector<SsrTestSat> glo = {sat(3, 40)};
    // Both frames arrive in one call, so the decoder must also find the second message within the
    // same buffer.
    decode(dec, ssrFrame(message(1060, epoch, gps, true)) + ssrFrame(message(1066, epoch, glo, false)));
    decode(dec, ssrFrame(message(1059, epoch, gps, false)));
    EXPECT_TRUE(client.corrStore().isEmpty()); // still buffered
    // This later set releases the first but stays buffered itself, which is why the times checked
    // below are those of the first epoch.
    decode(dec, ssrFrame(message(1060, epoch + 5, gps, false)));

    ASSERT_EQ(client.corrStore().keys(), QStringList({"G05", "G31", "R03"}));
    for (const auto& [prn, s] :
         {std::pair{"G05", gps[0]}, std::pair{"G31", gps[1]}, std::pair{"R03", glo[0]}}) {
        SCOPED_TRACE(prn);
        const t_corr* k = client.corrStore().value(prn);
        EXPECT_EQ(k->iod, s.iod);
        // The store keeps the clock correction in seconds; the speed of light turns it back into
        // metres. The tolerances allow for rounding at the third decimal, and at the fifth for the
        // rates.
        EXPECT_NEAR(k->clockCorr * t_CST::c, s.clockC0, 0.5e-3);
        EXPECT_NEAR(k->orbitCorr(0), s.radial, 0.5e-3);
        EXPECT_NEAR(k->orbitCorr(1), s.along, 0.5e-3);
        EXPECT_NEAR(k->orbitCorr(2), s.cross, 0.5e-3);
        EXPECT_NEAR(k->orbitRate(0), s.radialRate, 0.5e-5);
        EXPECT_NEAR(k->orbitRate(1), s.alongRate, 0.5e-5);
        EXPECT_NEAR(k->orbitRate(2), s.crossRate, 0.5e-5);
        EXPECT_EQ(k->time.gpsw(), week);
        EXPECT_EQ(k->time.gpssec(), double(epoch));
    }
    ASSERT_NE(client.biasStore().value("G05"), nullptr);
    // Biases change sign on their way: the encoded -1.25 and 0.5 are stored as 1.25 and -0.5.
    EXPECT_NEAR(client.biasStore().value("G05")->biasC1, 1.25, 0.5e-3);
    EXPECT_NEAR(client.biasStore().value("G05")->biasP2, -0.5, 0.5e-3);

    // Orbit (1057) and clock (1058) sets of one epoch combine.
    setReplayDateTime(dateAndTimeFromGPSweek(week, epoch + 13.0));
    // Clocks raised by 1 m show that the stored value comes from the clock message and not from
    // the earlier combined set: G31 must give 0.6433 instead of -0.3567.
    std::vector<SsrTestSat> clocks = gps;
    for (SsrTestSat& c : clocks)
        c.clockC0 += 1.0;
    decode(dec, ssrFrame(message(1057, epoch + 10, gps, false)));
    decode(dec, ssrFrame(message(1058, epoch + 10, clocks, false)));
    decode(dec, ssrFrame(message(1058, epoch + 15, clocks, false)));
    // R03 has disappeared because the newer sets hold GPS alone: a new set replaces the old
    // content and is not merged into it.
    ASSERT_EQ(client.corrStore().keys(), QStringList({"G05", "G31"}));
    EXPECT_EQ(client.corrStore().value("G31")->iod, 200);
    EXPECT_NEAR(client.corrStore().value("G31")->clockCorr * t_CST::c, clocks[1].clockC0, 0.5e-3);
    EXPECT_NEAR(client.corrStore().value("G31")->orbitCorr(0), gps[1].radial, 0.5e-3);
    EXPECT_EQ(client.corrStore().value("G31")->time.gpssec(), double(epoch + 10));
    setReplayDateTime(QDateTime());
}
