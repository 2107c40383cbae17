/*
 * Checks which listed observations a GPSDecoder deletes when it is destroyed, and the values that
 * a new decoder and a new antenna record start with.
 */
#include "decoders/GPSDecoder.h"

#include <gtest/gtest.h>

namespace
{
// A concrete decoder whose Decode touches nothing, so the tests see only what the base class does.
class nullDecoder : public GPSDecoder
{
  public:
    int Decode(char*, int, std::vector<std::string>&) override { return -1; }
};
} // namespace

TEST(GPSDecoderTest, DestructorDeletesOnlyWhatItHolds)
{
    auto* held = new t_obs;     // state 0: still the decoder's
    auto* handedOn = new t_obs; // state 1: the worker's
    auto* received = new t_obs; // state 2: the hub's
    auto* gone = new t_obs;     // deleted before the decoder
    handedOn->handoverState = 1;
    received->handoverState = 2;
    // These guarded pointers turn null when their object is deleted, which lets the test look at
    // each one after the decoder has gone.
    p_obs watchHeld(held), watchHandedOn(handedOn), watchReceived(received);
    {
        nullDecoder decoder;
        decoder.obsList << p_obs(held) << p_obs(handedOn) << p_obs(received) << p_obs(gone);
        // Its list entry stays behind, and the destructor at the end of this block must not delete
        // the object a second time.
        delete gone;
    }
    EXPECT_TRUE(watchHeld.isNull());
    ASSERT_FALSE(watchHandedOn.isNull());
    ASSERT_FALSE(watchReceived.isNull());
    EXPECT_EQ(handedOn->handoverState, 1);
    // States 1 and 2 outlive the decoder, so the test has to free them.
    delete handedOn;
    delete received;
}

TEST(GPSDecoderTest, Defaults)
{
    nullDecoder decoder;
    EXPECT_TRUE(decoder.obsList.isEmpty());
    EXPECT_TRUE(decoder.typeList.isEmpty());
    EXPECT_TRUE(decoder.antTypeList.isEmpty());
    EXPECT_TRUE(decoder.antList.isEmpty());
    EXPECT_EQ(decoder.corrGPSEpochTime(), -1);
    EXPECT_EQ(decoder.corrGPSEpochTime(), -1);

    decoder.antList.append(GPSDecoder::t_antInfo());
    const GPSDecoder::t_antInfo& ant = decoder.antList.last();
    EXPECT_EQ(ant.xx, 0.0);
    EXPECT_EQ(ant.yy, 0.0);
    EXPECT_EQ(ant.zz, 0.0);
    EXPECT_EQ(ant.type, 0); // antenna reference point
    EXPECT_EQ(ant.height, 0.0);
    EXPECT_FALSE(ant.heightSet);
    EXPECT_EQ(ant.msgType, 0);
}
