/*
 * Encodes type 20 and 21 messages, cuts them back into packets and checks what RTCM2_2021 stores
 * from them. packet() does the whole round trip, so each expectation covers framing as well as
 * decoding. The slip checks depend on the order of the extract() calls, because one decoder object
 * carries lock indicators from one set of corrections into the next. The last test feeds input
 * that must leave the decoder's data empty.
 */
#include "decoders/RTCM2_2021.h"

#include "common/rtcm2encoder.h"
#include "decoders/rtcm_utils.h"

#include <gtest/gtest.h>

using rtcm2::RTCM2_2021;
using rtcm2::RTCM2packet;

namespace
{

RTCM2packet packet(Rtcm2Encoder& enc, int type, int F, int modZ, uint32_t tom,
                   const std::vector<Rtcm2Sat>& sats)
{
    // The encoder carries parity state from word to word, so the lead word has to be made in a
    // statement of its own before the message. Its last two bits are what the first header word's
    // parity is checked against.
    std::string lead = enc.word(0);
    std::string raw = lead + enc.message(type, modZ, rtcm2ObsData(type, F, tom, sats));
    std::string bits;
    RTCM2packet::appendBytes(bits, raw.data(), raw.size());
    RTCM2packet p;
    p.getPacket(bits);
    return p;
}

Rtcm2Sat phaseSat(int id, int loss, int iod, int32_t corr, bool multiple = false, bool glonass = false)
{
    Rtcm2Sat s;
    s.id = id;
    s.loss = loss;
    s.iod = iod;
    s.phaseCorr = corr;
    s.multiple = multiple;
    s.glonass = glonass;
    return s;
}

} // namespace

TEST(RTCM2_2021Test, PhaseCorrectionsAndSlips)
{
    Rtcm2Encoder enc;
    RTCM2_2021 corr;
    // One satellite (three data words) is a whole message.
    corr.extract(packet(enc, 20, 0, 100, 5000, {phaseSat(5, 5, 85, -512)}));
    ASSERT_TRUE(corr.valid());
    // 100 x 0.6 s from the modified Z-count plus 5000 microseconds gives 60.005 s.
    EXPECT_DOUBLE_EQ(corr.hoursec(), 60.005);
    const RTCM2_2021::HiResCorr* c = corr.find(5);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->phase1, -2.0);
    EXPECT_EQ(c->IODp1, 85);
    EXPECT_EQ(c->lock1, 5);
    EXPECT_TRUE(c->slip1); // a new satellite with indicator 5

    // Next set: same indicator, no slip; a zero correction is ZEROVALUE;
    // GPS ID 0 is 32 and GLONASS ID 0 is 200.
    corr.extract(
        packet(enc, 20, 0, 101, 0,
               {phaseSat(5, 5, 85, 0, true), phaseSat(0, 1, 2, 3, true), phaseSat(0, 1, 2, 3, true, true)}));
    EXPECT_FALSE(corr.valid()); // every block announces more
    // F = 2 fills the L2 half of the same record: 256 / 256 = 1.0 cycle. L2 had no earlier
    // indicator, so slip2 is set although slip1 is not.
    corr.extract(packet(enc, 20, 2, 101, 0, {phaseSat(5, 9, 86, 256)}));
    ASSERT_TRUE(corr.valid());
    c = corr.find(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->phase1, ZEROVALUE);
    EXPECT_FALSE(c->slip1);
    EXPECT_DOUBLE_EQ(c->phase2, 1.0);
    EXPECT_EQ(c->IODp2, 86);
    EXPECT_TRUE(c->slip2);
    EXPECT_NE(corr.find(32), nullptr);
    EXPECT_NE(corr.find(200), nullptr);
    EXPECT_EQ(corr.data.size(), 3u);

    // A new time starts a new set: values reset, indicators kept for the slip test.
    corr.extract(packet(enc, 20, 0, 102, 0, {phaseSat(32, 1, 2, 3)}));
    ASSERT_TRUE(corr.valid());
    EXPECT_EQ(corr.data.size(), 1u);
    EXPECT_EQ(corr.find(5), nullptr);
    // find() sees just the current set, whereas find_i() also reaches a satellite held over from
    // an earlier one.
    RTCM2_2021::HiResCorr* kept = corr.find_i(5);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->phase1, 0.0);
    EXPECT_EQ(kept->lock1, 5);
    EXPECT_EQ(kept->lock2, 9);
    EXPECT_FALSE(corr.find(32)->slip1);
}

TEST(RTCM2_2021Test, RangeCorrections)
{
    struct Row {
        const char* name;
        bool rangeScale, rateScale;
        int32_t prc, rrc;
        double range_m, rate_mps;
    };
    // Fine steps are 0.02 m and 0.002 m/s, coarse ones 0.32 m and 0.032 m/s: -1234 x 0.02 = -24.68
    // and -3 x 0.032 = -0.096.
    const Row rows[] = {{"fine", false, false, -1234, 100, -24.68, 0.2},
                        {"coarse", true, true, 1000, -3, 320.0, -0.096},
                        {"zero", false, false, 0, 0, ZEROVALUE, 0.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rtcm2Encoder enc;
        Rtcm2Sat s;
        s.id = 12;
        s.pcode = true;
        s.iod = 200;
        s.rangeScale = row.rangeScale;
        s.rangeRateScale = row.rateScale;
        s.prc = row.prc;
        s.rrc = row.rrc;
        RTCM2_2021 corr;
        corr.extract(packet(enc, 21, 2, 10, 0, {s, s}));
        ASSERT_TRUE(corr.valid());
        const RTCM2_2021::HiResCorr* c = corr.find(12);
        ASSERT_NE(c, nullptr);
        EXPECT_DOUBLE_EQ(c->range2, row.range_m);
        EXPECT_DOUBLE_EQ(c->rangeRate2, row.rate_mps);
        EXPECT_EQ(c->IODr2, 200);
        EXPECT_TRUE(c->Pind2);
        // Plain 0.0 means nothing was received for L1; a received zero would be ZEROVALUE.
        EXPECT_EQ(c->range1, 0.0);
    }
}

TEST(RTCM2_2021Test, WrongShapesIgnored)
{
    Rtcm2Encoder enc;
    RTCM2_2021 corr;
    corr.extract(packet(enc, 20, 1, 10, 0, {phaseSat(5, 5, 85, 1)})); // reserved frequency
    EXPECT_FALSE(corr.valid());
    EXPECT_TRUE(corr.data.empty());
    corr.extract(packet(enc, 18, 0, 10, 0, {phaseSat(5, 5, 85, 1)})); // another type
    EXPECT_TRUE(corr.data.empty());
    // Two data words: no whole satellite block.
    std::string raw = enc.leadAndCount(20, 10, 2, {0, 0x012345});
    std::string bits;
    RTCM2packet::appendBytes(bits, raw.data(), raw.size());
    RTCM2packet p;
    p.getPacket(bits);
    // The framing must succeed first, otherwise the empty result below would say nothing about
    // extract()'s length check.
    ASSERT_TRUE(p.valid());
    corr.extract(p);
    EXPECT_TRUE(corr.data.empty());
}
