/*
 * Checks GetClockOrbitBias, which reads one RTCM 3 frame and puts its SSR content into a
 * clock-and-orbit record or a code-bias record. The fixture tests describe a message as an
 * SsrTestMessage, encode it with ssrFrame, or with ssrPayload and frameRtcm3 when the payload must
 * be cut, then decode it and compare the record with the values put in. Records outlive a call, so
 * consecutive decodes within a test merge; a case that needs a clean start assigns a fresh record
 * first. The last test does without the encoder and walks a recorded byte stream, pairing its bias
 * messages in order with a text decode.
 */
#include "RTCM3/clock_orbit_rtcm.h"

#include "common/bitwriter.h"
#include "common/ssrencoder.h"
#include "common/testdata.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{

// The pointer borrows the string's buffer, so the string must outlive the decode call. A temporary
// passed straight to decode() does, since it lives until the end of the full expression.
const unsigned char* bytesOf(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Compares raw bytes with a zeroed record, so a stray write into a slot that no count reaches is
// noticed too, which a check of the counts alone would miss.
bool isEmpty(const SsrClockOrbit& r)
{
    static const SsrClockOrbit empty{};
    return std::memcmp(&r, &empty, sizeof r) == 0;
}

bool isEmpty(const SsrCodeBias& r)
{
    static const SsrCodeBias empty{};
    return std::memcmp(&r, &empty, sizeof r) == 0;
}

// A frame of another RTCM 3 message: only its number matters here.
std::string otherFrame(int type, int payloadBytes)
{
    // The 12-bit number puts the 8-bit filler off the byte grid, so the loop can overshoot: for 20
    // bytes it stops at 12 + 19 * 8 = 164 bits, not 160. Take the frame length from the returned
    // string, not from payloadBytes.
    BitWriter w;
    w.putBits(uint64_t(type), 12);
    while (w.bitCount() < payloadBytes * 8)
        w.putBits(0xA5, 8);
    return frameRtcm3(w.bytes);
}

// Builds a satellite whose values are whole multiples of their field's step, so encoding loses
// nothing and tests can compare tightly. Radial 1.2345 is 12345 steps of 1e-4, along -2.3456 is
// -5864 steps of 4e-4, and crossAccel is exactly one step of 8e-8. Keep to such multiples when
// changing a number.
SsrTestSat orbitClockSat(int satId)
{
    SsrTestSat s;
    s.satId = satId;
    // Tied to the satellite number, so an entry holding another satellite's data shows up:
    // satellite 9 must come back with 109. The sum has to stay within 255.
    s.iod = 100 + satId;
    s.radial = 1.2345;
    s.along = -2.3456;
    s.cross = 0.0016;
    s.radialRate = -0.012345;
    s.alongRate = 0.000124;
    s.crossRate = -0.000008;
    s.radialAccel = 0.00000124;
    s.alongAccel = -0.00000816;
    s.crossAccel = 0.00000008;
    s.clockC0 = -3.4567;
    s.clockC1 = 0.000789;
    s.clockC2 = -0.00000002;
    s.ura = 9;
    s.hrClock = -0.5432;
    // Pairs of signal type and bias in metres. Type 0 is a legal signal type, so it must count as
    // an entry and not as an unused slot.
    s.biases = {{0, -1.25}, {11, 0.5}};
    return s;
}

class clockOrbitRtcmTest : public ::testing::Test
{
  protected:
    // Offers both records, so the message type alone decides which one is filled. Tests of a
    // missing record call GetClockOrbitBias directly instead.
    SsrResult decode(const std::string& frame, int* used = nullptr)
    {
        return GetClockOrbitBias(co.get(), cb.get(), bytesOf(frame), unsigned(frame.size()), used);
    }
    // make_unique value-initializes, so each test starts from zeroed records, as googletest builds
    // a new fixture object per test. Within a test they keep their content from one decode to the
    // next.
    std::unique_ptr<SsrClockOrbit> co = std::make_unique<SsrClockOrbit>();
    std::unique_ptr<SsrCodeBias> cb = std::make_unique<SsrCodeBias>();
};

} // namespace

TEST_F(clockOrbitRtcmTest, FrameLevelResults)
{
    SsrTestMessage clock;
    clock.type = 1058;
    clock.sats = {orbitClockSat(5)};
    const std::string good = ssrFrame(clock);
    // The damaged variants are copies of one good frame, each with a single change, so the result
    // can be traced to that change.
    std::string badCrc = good;
    badCrc.back() ^= 0x01;
    std::string notPreamble = good;
    notPreamble[0] = char(0xD2);
    std::string reserved = good;
    // The second frame byte holds six reserved bits above the top two bits of the length. 0x04 is
    // the lowest reserved bit, so the length itself stays as it was.
    reserved[1] = char(reserved[1] | 0x04);
    const std::string obs1004 = otherFrame(1004, 20);

    struct Row {
        const char* name;
        std::string bytes;
        SsrResult result;
        int bytesUsed; // -7: left unchanged
    };
    // The byte strings carry explicit sizes because they contain zero bytes, at which a plain
    // literal would end. The six-byte row is a complete frame with an empty payload, 3 header and
    // 3 CRC bytes, yet counts as too short; one more byte lets the decoder get as far as the
    // missing message number. In lengthNotArrived the header announces 16 payload bytes, so 22 are
    // needed and 7 are there.
    const Row rows[] = {
        {"sixBytes", std::string("\xD3\x00\x00\x47\xEA\x4B", 6), BufferTooShort, -7},
        {"lengthNotArrived", std::string("\xD3\x00\x10\x00\x00\x00\x00", 7), FrameIncomplete, -7},
        {"frameCutShort", good.substr(0, good.size() - 1), FrameIncomplete, -7},
        {"notPreamble", notPreamble, NotAFrame, -7},
        {"reservedBitSet", reserved, NotAFrame, -7},
        {"lastCrcByteAltered", badCrc, CrcMismatch, -7},
        {"otherMessage", obs1004, UnknownType, int(obs1004.size())},
        {"keepAliveHasNoMessageNumber", std::string("\xD3\x00\x00\x47\xEA\x4B\x00", 7), MessageTooShort, -7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        *co = SsrClockOrbit{};
        *cb = SsrCodeBias{};
        int used = -7;
        EXPECT_EQ(decode(r.bytes, &used), r.result);
        // Only the frame of another message type reports its length here, which lets a caller step
        // over it. After the other results the caller has to find the next position itself.
        EXPECT_EQ(used, r.bytesUsed);
        // A rejected frame must leave both records as they were, whichever check stopped it.
        EXPECT_TRUE(isEmpty(*co));
        EXPECT_TRUE(isEmpty(*cb));
    }
}

TEST_F(clockOrbitRtcmTest, MissingRecordIsReported)
{
    SsrTestMessage orbit;
    orbit.sats = {orbitClockSat(1)};
    SsrTestMessage bias;
    bias.type = 1065;
    bias.sats = {orbitClockSat(1)};
    const std::string o = ssrFrame(orbit);
    const std::string b = ssrFrame(bias);
    int used = -7;
    // The record is demanded by the message type: an orbit message needs the first pointer, a bias
    // message the second. The other record is supplied in both calls and must stay untouched.
    EXPECT_EQ(GetClockOrbitBias(nullptr, cb.get(), bytesOf(o), unsigned(o.size()), &used),
              NoClockOrbitRecord);
    EXPECT_EQ(GetClockOrbitBias(co.get(), nullptr, bytesOf(b), unsigned(b.size()), &used), NoBiasRecord);
    EXPECT_EQ(used, -7);
    EXPECT_TRUE(isEmpty(*co));
    EXPECT_TRUE(isEmpty(*cb));
    // Without a bytesUsed pointer a good frame still merges.
    EXPECT_EQ(GetClockOrbitBias(co.get(), nullptr, bytesOf(o), unsigned(o.size()), nullptr), LastMessage);
    EXPECT_EQ(co->gpsCount, 1);
}

// Every message type puts the fields its block carries, with their scales,
// into the entries of its system, and touches no other field.
TEST_F(clockOrbitRtcmTest, EveryTypeDecodesItsFields)
{
    // The twelve types are two runs of six, GPS from 1057 and GLONASS from 1063, with the same
    // order of contents. The remainder gives the kind: 0 orbit, 1 clock, 2 code bias, 3 orbit and
    // clock, 4 URA, 5 high-rate clock. For example 1066 gives 9 % 6 = 3.
    for (int type = 1057; type <= 1068; ++type) {
        SCOPED_TRACE(type);
        *co = SsrClockOrbit{};
        *cb = SsrCodeBias{};
        const bool glonass = type >= 1063;
        const int kind = (type - 1057) % 6;
        SsrTestMessage msg;
        msg.type = type;
        // The last second of the day for GLONASS and of the week for GPS, so an epoch field read
        // too narrow loses its top bits and fails.
        msg.epoch = glonass ? 86399 : 604799;
        msg.updateInterval = 13;
        // 31 and 63 are the largest numbers that fit the 5-bit GLONASS and 6-bit GPS satellite
        // fields. Using the wrong width would also shift whatever follows in the block.
        msg.sats = {orbitClockSat(glonass ? 31 : 63), orbitClockSat(7)};
        // Flipping the sign makes the two satellites differ in radial, so mixing up their blocks
        // cannot go unseen.
        msg.sats[1].radial = -msg.sats[1].radial;
        msg.sats[1].biases = {{31, 81.91}};
        const std::string frame = ssrFrame(msg);
        int used = 0;
        ASSERT_EQ(decode(frame, &used), LastMessage);
        EXPECT_EQ(used, int(frame.size()));

        // Both systems share one array: GPS entries start at 0 and GLONASS entries at 32, each
        // counted separately.
        const int first = glonass ? 32 : 0;
        const int expectedUpdate = kind == 4 ? 0 : 13; // URA messages carry no indicator
        if (kind == 2) {
            EXPECT_TRUE(isEmpty(*co));
            EXPECT_EQ(cb->messageType, type);
            EXPECT_EQ(cb->updateInterval, expectedUpdate);
            EXPECT_EQ(glonass ? cb->glonassCount : cb->gpsCount, 2);
            EXPECT_EQ(glonass ? cb->gpsCount : cb->glonassCount, 0);
            EXPECT_EQ(glonass ? cb->glonassEpoch : cb->gpsEpoch, msg.epoch);
            const SsrSatBiases& a = cb->sats[first];
            EXPECT_EQ(a.satId, msg.sats[0].satId);
            // An ASSERT stops the test here, so the slots below are looked at only when the count
            // says they were filled.
            ASSERT_EQ(a.biasCount, 2);
            EXPECT_EQ(a.biases[0].signalType, 0);
            EXPECT_FLOAT_EQ(a.biases[0].value, -1.25f);
            EXPECT_EQ(a.biases[1].signalType, 11);
            EXPECT_FLOAT_EQ(a.biases[1].value, 0.5f);
            const SsrSatBiases& b = cb->sats[first + 1];
            EXPECT_EQ(b.satId, 7);
            ASSERT_EQ(b.biasCount, 1);
            EXPECT_EQ(b.biases[0].signalType, 31);
            EXPECT_FLOAT_EQ(b.biases[0].value, 81.91f); // largest 14-bit value
            continue;
        }
        EXPECT_TRUE(isEmpty(*cb));
        EXPECT_EQ(co->messageType, type);
        EXPECT_EQ(co->updateInterval, expectedUpdate);
        EXPECT_EQ(glonass ? co->glonassCount : co->gpsCount, 2);
        EXPECT_EQ(glonass ? co->gpsCount : co->glonassCount, 0);
        EXPECT_EQ(glonass ? co->glonassEpoch : co->gpsEpoch, msg.epoch);
        for (int i = 0; i < 2; ++i) {
            const SsrSatCorrection& e = co->sats[first + i];
            const SsrTestSat& s = msg.sats[i];
            const bool orbit = kind == 0 || kind == 3;
            const bool clock = kind == 1 || kind == 3;
            EXPECT_EQ(e.satId, s.satId);
            // Fields the message does not carry are expected to be zero. That works only because
            // the record was reset at the top of the loop; after a merge they would hold earlier
            // values.
            EXPECT_EQ(e.iod, orbit ? s.iod : 0);
            // The tolerances lie far below one step of the field, 1e-12 against 1e-4 here, so they
            // absorb floating-point rounding but not an error of a single step.
            EXPECT_NEAR(e.radial, orbit ? s.radial : 0.0, 1e-12);
            EXPECT_NEAR(e.along, orbit ? s.along : 0.0, 1e-12);
            EXPECT_NEAR(e.cross, orbit ? s.cross : 0.0, 1e-12);
            EXPECT_NEAR(e.radialRate, orbit ? s.radialRate : 0.0, 1e-15);
            EXPECT_NEAR(e.alongRate, orbit ? s.alongRate : 0.0, 1e-15);
            EXPECT_NEAR(e.crossRate, orbit ? s.crossRate : 0.0, 1e-15);
            EXPECT_NEAR(e.radialAccel, orbit ? s.radialAccel : 0.0, 1e-18);
            EXPECT_NEAR(e.alongAccel, orbit ? s.alongAccel : 0.0, 1e-18);
            EXPECT_NEAR(e.crossAccel, orbit ? s.crossAccel : 0.0, 1e-18);
            EXPECT_NEAR(e.clockC0, clock ? s.clockC0 : 0.0, 1e-12);
            EXPECT_NEAR(e.clockC1, clock ? s.clockC1 : 0.0, 1e-15);
            EXPECT_NEAR(e.clockC2, clock ? s.clockC2 : 0.0, 1e-18);
            EXPECT_EQ(e.ura, kind == 4 ? s.ura : 0);
            EXPECT_NEAR(e.hrClock, kind == 5 ? s.hrClock : 0.0, 1e-12);
        }
    }
}

// The extreme values of every signed field: a wrong width or a missing sign
// extension shows up here.
TEST_F(clockOrbitRtcmTest, SignedFieldExtremes)
{
    // Pairs a field's width and step with pointers to the same quantity in the test input and in
    // the decoded entry, so one loop can fill and check them.
    struct Field {
        const char* name;
        int bits;
        double lsb;
        double SsrTestSat::*in;
        double SsrSatCorrection::*out;
    };
    const Field fields[] = {
        {"radial", 22, 1e-4, &SsrTestSat::radial, &SsrSatCorrection::radial},
        {"along", 20, 4e-4, &SsrTestSat::along, &SsrSatCorrection::along},
        {"cross", 20, 4e-4, &SsrTestSat::cross, &SsrSatCorrection::cross},
        {"radialRate", 21, 1e-6, &SsrTestSat::radialRate, &SsrSatCorrection::radialRate},
        {"alongRate", 19, 4e-6, &SsrTestSat::alongRate, &SsrSatCorrection::alongRate},
        {"crossRate", 19, 4e-6, &SsrTestSat::crossRate, &SsrSatCorrection::crossRate},
        {"radialAccel", 27, 2e-8, &SsrTestSat::radialAccel, &SsrSatCorrection::radialAccel},
        {"alongAccel", 25, 8e-8, &SsrTestSat::alongAccel, &SsrSatCorrection::alongAccel},
        {"crossAccel", 25, 8e-8, &SsrTestSat::crossAccel, &SsrSatCorrection::crossAccel},
        {"clockC0", 22, 1e-4, &SsrTestSat::clockC0, &SsrSatCorrection::clockC0},
        {"clockC1", 21, 1e-6, &SsrTestSat::clockC1, &SsrSatCorrection::clockC1},
        {"clockC2", 27, 2e-8, &SsrTestSat::clockC2, &SsrSatCorrection::clockC2},
    };
    SsrTestMessage msg;
    msg.type = 1066; // combined, GLONASS: every field and the shorter satellite number
    SsrTestSat low, high;
    low.satId = 1;
    high.satId = 2;
    for (const Field& f : fields) {
        // A signed field of n bits runs from -2^(n-1) to 2^(n-1) - 1 steps. For radial, 22 bits of
        // 1e-4 give -2097152 steps or -209.7152, and 2097151 steps or 209.7151 at the other end.
        low.*f.in = -std::ldexp(1.0, f.bits - 1) * f.lsb;
        high.*f.in = (std::ldexp(1.0, f.bits - 1) - 1) * f.lsb;
    }
    // The top of an unsigned 8-bit field: sign extension, right for the neighbouring fields, would
    // turn it into -1.
    high.iod = 255;
    msg.sats = {low, high};
    ASSERT_EQ(decode(ssrFrame(msg)), LastMessage);
    // A literal value, so the check does not rest solely on the formula that produced the input.
    EXPECT_DOUBLE_EQ(co->sats[32].radial, -209.7152);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_NEAR(co->sats[32].*f.out, low.*f.in, f.lsb * 1e-6);
        EXPECT_NEAR(co->sats[33].*f.out, high.*f.in, f.lsb * 1e-6);
    }
    EXPECT_EQ(co->sats[33].iod, 255);

    // The high-rate clock is not part of the combined message, so it gets its own. As a GPS
    // message it lands in entry 0, clear of the GLONASS entries already in the record.
    SsrTestMessage hr;
    hr.type = 1062;
    hr.sats = {SsrTestSat{}};
    hr.sats[0].hrClock = -209.7152;
    ASSERT_EQ(decode(ssrFrame(hr)), LastMessage);
    EXPECT_DOUBLE_EQ(co->sats[0].hrClock, -209.7152);
}

TEST_F(clockOrbitRtcmTest, OrbitAndClockMergeIntoOneEntryPerSatellite)
{
    SsrTestMessage orbit;
    orbit.type = 1057;
    orbit.epoch = 100;
    orbit.moreFollow = true;
    orbit.sats = {orbitClockSat(3), orbitClockSat(9)};
    // The copy carries over the epoch, which must agree for the two messages to merge.
    SsrTestMessage clock = orbit;
    clock.type = 1058;
    clock.moreFollow = false;
    // The order is reversed on purpose: entries must be matched by satellite number, not by
    // position in the message. The 7.0 belongs to satellite 9 and so must appear in entry 1.
    clock.sats = {orbitClockSat(9), orbitClockSat(3)};
    clock.sats[0].clockC0 = 7.0;

    EXPECT_EQ(decode(ssrFrame(orbit)), MoreFollow);
    EXPECT_EQ(decode(ssrFrame(clock)), LastMessage);
    EXPECT_EQ(co->messageType, 1058);
    EXPECT_EQ(co->gpsCount, 2);
    EXPECT_EQ(co->sats[0].satId, 3);
    EXPECT_EQ(co->sats[1].satId, 9);
    EXPECT_NEAR(co->sats[0].radial, 1.2345, 1e-12);
    EXPECT_NEAR(co->sats[0].clockC0, -3.4567, 1e-12);
    EXPECT_NEAR(co->sats[1].along, -2.3456, 1e-12);
    EXPECT_NEAR(co->sats[1].clockC0, 7.0, 1e-12);
    // The clock message carries no iod, so the value from the orbit message has to survive the
    // merge.
    EXPECT_EQ(co->sats[1].iod, 109);
}

TEST_F(clockOrbitRtcmTest, EpochMismatchUnlessNoSatelliteYet)
{
    SsrTestMessage first;
    first.epoch = 100;
    first.moreFollow = true;
    first.sats = {orbitClockSat(1)};
    SsrTestMessage second = first;
    second.epoch = 105;
    // Once a satellite is stored, its epoch fixes the set. The message for 105 is refused whole
    // and the stored 100 stays.
    EXPECT_EQ(decode(ssrFrame(first)), MoreFollow);
    int used = -7;
    EXPECT_EQ(decode(ssrFrame(second), &used), EpochMismatch);
    EXPECT_EQ(used, -7);
    EXPECT_EQ(co->gpsEpoch, 100);

    // A first message without satellites sets an epoch that the next may replace.
    *co = SsrClockOrbit{};
    first.sats.clear();
    EXPECT_EQ(decode(ssrFrame(first)), MoreFollow);
    EXPECT_EQ(co->gpsEpoch, 100);
    EXPECT_EQ(co->gpsCount, 0);
    EXPECT_EQ(decode(ssrFrame(second)), MoreFollow);
    EXPECT_EQ(co->gpsEpoch, 105);
    EXPECT_EQ(co->gpsCount, 1);

    // GPS and GLONASS epochs are kept apart within one set.
    SsrTestMessage glonass = second;
    glonass.type = 1063;
    glonass.epoch = 5000;
    EXPECT_EQ(decode(ssrFrame(glonass)), MoreFollow);
    EXPECT_EQ(co->glonassEpoch, 5000);
    EXPECT_EQ(co->gpsEpoch, 105);
}

TEST_F(clockOrbitRtcmTest, SatelliteLimitsPerSystem)
{
    struct Row {
        const char* name;
        int type;
        int limit;
    };
    // Each limit is tried twice: first with a further message on a full record, then with one
    // message that is itself a satellite too long.
    const Row rows[] = {{"glonass", 1063, SSR_MAXGLONASS}, {"gps", 1057, SSR_MAXGPS}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        *co = SsrClockOrbit{};
        SsrTestMessage full;
        full.type = r.type;
        full.moreFollow = true;
        for (int i = 0; i < r.limit; ++i)
            full.sats.push_back(orbitClockSat(i));
        EXPECT_EQ(decode(ssrFrame(full)), MoreFollow);
        // Known satellites still fit; one more distinct one does not.
        SsrTestMessage again = full;
        // The first and last stored satellites are sent again, so a decoder that tests for a full
        // table before looking for an existing entry would fail here.
        again.sats = {orbitClockSat(0), orbitClockSat(r.limit - 1)};
        EXPECT_EQ(decode(ssrFrame(again)), MoreFollow);
        SsrTestMessage extra = full;
        extra.sats = {orbitClockSat(r.limit)};
        EXPECT_EQ(decode(ssrFrame(extra)), TooManySatellites);
        // The refused satellite must not be counted, or later loops over the entries would run
        // past the system's share of the array.
        EXPECT_EQ(r.type == 1063 ? co->glonassCount : co->gpsCount, r.limit);

        *co = SsrClockOrbit{};
        full.sats.push_back(orbitClockSat(r.limit));
        EXPECT_EQ(decode(ssrFrame(full)), TooManySatellites);
    }
}

TEST_F(clockOrbitRtcmTest, UraKeepsEarlierUpdateInterval)
{
    SsrTestMessage clock;
    clock.type = 1064;
    clock.updateInterval = 6;
    clock.moreFollow = true;
    clock.sats = {orbitClockSat(4)};
    SsrTestMessage ura;
    ura.type = 1067;
    ura.updateInterval = 9; // not sent
    ura.sats = {orbitClockSat(4)};
    EXPECT_EQ(decode(ssrFrame(clock)), MoreFollow);
    EXPECT_EQ(decode(ssrFrame(ura)), LastMessage);
    // The URA message has no interval of its own, so it must leave the 6 alone, neither clearing
    // it nor taking the 9. The message type, in contrast, follows the latest message.
    EXPECT_EQ(co->updateInterval, 6);
    EXPECT_EQ(co->messageType, 1067);
    EXPECT_EQ(co->sats[32].ura, 9);
    EXPECT_NEAR(co->sats[32].clockC0, -3.4567, 1e-12);
}

TEST_F(clockOrbitRtcmTest, GlonassBiasesAppendAndReplace)
{
    SsrTestMessage first;
    first.type = 1065;
    first.epoch = 3600;
    first.moreFollow = true;
    first.sats = {orbitClockSat(12), orbitClockSat(2)};
    SsrTestMessage second = first;
    second.moreFollow = false;
    second.sats = {orbitClockSat(2), orbitClockSat(20)};
    // Satellite 2 had two biases and now gets one. Its list is replaced rather than extended, so
    // the count must drop to 1 while its entry stays at 33; satellite 20 is new and goes to 34.
    second.sats[0].biases = {{5, 1.0}};
    EXPECT_EQ(decode(ssrFrame(first)), MoreFollow);
    EXPECT_EQ(decode(ssrFrame(second)), LastMessage);
    EXPECT_EQ(cb->gpsCount, 0);
    EXPECT_EQ(cb->glonassCount, 3);
    EXPECT_EQ(cb->sats[32].satId, 12);
    EXPECT_EQ(cb->sats[33].satId, 2);
    EXPECT_EQ(cb->sats[34].satId, 20);
    ASSERT_EQ(cb->sats[33].biasCount, 1);
    EXPECT_EQ(cb->sats[33].biases[0].signalType, 5);
    EXPECT_FLOAT_EQ(cb->sats[33].biases[0].value, 1.0f);
    EXPECT_EQ(cb->sats[32].biasCount, 2);
}

TEST_F(clockOrbitRtcmTest, BiasCountAboveSlotsIsCapped)
{
    SsrTestMessage msg;
    msg.type = 1059;
    SsrTestSat many;
    many.satId = 1;
    // 31 pairs is the most a 5-bit count can announce. The values rise by one step of 0.01, so the
    // tenth pair, type 9, must read 0.10.
    for (int i = 0; i < 31; ++i)
        many.biases.push_back({i, 0.01 * (i + 1)});
    SsrTestSat next;
    next.satId = 2;
    next.biases = {{3, -0.75}};
    msg.sats = {many, next};
    ASSERT_EQ(decode(ssrFrame(msg)), LastMessage);
    EXPECT_EQ(cb->sats[0].biasCount, SSR_MAXBIASES);
    EXPECT_EQ(cb->sats[0].biases[9].signalType, 9);
    EXPECT_FLOAT_EQ(cb->sats[0].biases[9].value, 0.10f);
    // The pairs beyond the slots were read past: the next satellite is intact.
    EXPECT_EQ(cb->gpsCount, 2);
    EXPECT_EQ(cb->sats[1].satId, 2);
    ASSERT_EQ(cb->sats[1].biasCount, 1);
    EXPECT_FLOAT_EQ(cb->sats[1].biases[0].value, -0.75f);

    // Announced pairs that the payload does not hold end the message.
    *cb = SsrCodeBias{};
    std::vector<uint8_t> payload = ssrPayload(msg);
    // 48 header bits, 11 for satellite number and pair count, and 19 per pair make 439 bits,
    // rounded down to 54 bytes. That leaves 19 whole pairs and part of the twentieth, though 31
    // are announced.
    payload.resize((48 + 11 + 19 * 20) / 8);
    // The shortened payload is framed anew with a matching length and CRC, so the frame checks
    // pass and the message reader itself has to notice the end.
    EXPECT_EQ(decode(frameRtcm3(payload)), MessageTooShort);
}

TEST_F(clockOrbitRtcmTest, TruncatedPayloadKeepsEarlierSatellites)
{
    SsrTestMessage msg;
    msg.type = 1057;
    msg.sats = {orbitClockSat(1), orbitClockSat(2), orbitClockSat(3)};
    std::vector<uint8_t> payload = ssrPayload(msg);
    // The sum is 576 bits, exactly 72 bytes. Two blocks of 214 bits end at bit 476, which leaves
    // 100 bits of the third.
    payload.resize((48 + 2 * 214 + 100) / 8); // inside the third block
    int used = -7;
    EXPECT_EQ(decode(frameRtcm3(payload), &used), MessageTooShort);
    EXPECT_EQ(used, -7);
    // The result is an error, yet the satellites read before the cut stay in the record. A caller
    // that wants only whole messages has to discard the record itself.
    EXPECT_EQ(co->sats[0].satId, 1);
    EXPECT_EQ(co->sats[1].satId, 2);
    EXPECT_NEAR(co->sats[1].crossAccel, 0.00000008, 1e-18);

    // Cut inside the header: nothing but the message number is taken.
    *co = SsrClockOrbit{};
    // 24 bits hold the 12-bit message number and only part of the epoch.
    payload.resize(3);
    EXPECT_EQ(decode(frameRtcm3(payload)), MessageTooShort);
    EXPECT_EQ(co->gpsCount, 0);
}

// gpsd's recording of an early SSR stream: its 1059 code biases against the
// independent decode kept with it; its 1060 orbit blocks are shorter than the
// layout read here and must end as too short, never as garbage.
TEST(clockOrbitRtcmRealDataTest, CodeBiasesMatchIndependentDecode)
{
    QFile log(testData("gpsd/rtcm3-1.log"));
    QFile dcd(testData("gpsd/rtcm3-1.dcd"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly) && dcd.open(QIODevice::ReadOnly | QIODevice::Text));

    struct Bias {
        int type;
        double value;
    };
    struct Message {
        int tow;
        std::vector<std::pair<int, std::vector<Bias>>> sats;
    };
    // Filled in the order of the text decode, which the loop over the binary log relies on to pair
    // messages.
    std::vector<Message> expected;
    {
        const QStringList lines = QString::fromLatin1(dcd.readAll()).split('\n');
        static const QRegularExpression towRe("tow=(\\d+)s");
        static const QRegularExpression svRe("SV=\\s*(\\d+), Code Biases=(\\d+)");
        static const QRegularExpression biasRe("bias=\\s*(-?[0-9.]+)m, type=.*\\(\\s*(\\d+)\\)");
        bool in1059 = false;
        for (const QString& line : lines) {
            if (line.startsWith("RTCM3")) {
                // A line starting with RTCM3 opens a new message. The flag lets the detail lines
                // of other types be skipped, so they cannot be added to the last 1059 entry.
                in1059 = line.contains("Type 1059");
                if (in1059)
                    expected.push_back({-1, {}});
                continue;
            }
            if (!in1059)
                continue;
            QRegularExpressionMatch m;
            // The -1 marks a time not read yet, so only the first time line of a message counts.
            // Bias lines attach to the latest satellite and therefore need an SV line before them.
            if ((m = towRe.match(line)).hasMatch() && expected.back().tow < 0)
                expected.back().tow = m.captured(1).toInt();
            else if ((m = svRe.match(line)).hasMatch())
                expected.back().sats.push_back({m.captured(1).toInt(), {}});
            else if ((m = biasRe.match(line)).hasMatch())
                expected.back().sats.back().second.push_back(
                    {m.captured(2).toInt(), m.captured(1).toDouble()});
        }
    }
    ASSERT_EQ(expected.size(), 34u);

    const QByteArray raw = log.readAll();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(raw.constData());
    const unsigned size = unsigned(raw.size());
    auto co = std::make_unique<SsrClockOrbit>();
    auto cb = std::make_unique<SsrCodeBias>();
    size_t biasMessages = 0;
    int tooShort1060 = 0;
    // The records are cleared for each position, so every message is compared by itself and no
    // epoch or satellite carries over.
    for (unsigned pos = 0; pos < size;) {
        *co = SsrClockOrbit{};
        *cb = SsrCodeBias{};
        int used = 0;
        // used starts at 0, which below means that the decoder gave no length to skip.
        SsrResult r = GetClockOrbitBias(co.get(), cb.get(), data + pos, size - pos, &used);
        // The rest of the log is too short for a frame, so the scan ends.
        if (r == BufferTooShort || r == FrameIncomplete)
            break;
        if (r == MessageTooShort) {
            // Skip the checked frame whole.
            EXPECT_EQ((data[pos + 3] << 4) | (data[pos + 4] >> 4), 1060);
            ++tooShort1060;
            // A message that ends too short leaves used unset, so the step comes from the frame: 3
            // header bytes, the 10-bit length from bytes 1 and 2, and 3 CRC bytes. A length of 100
            // moves on by 106.
            pos += 6 + (((data[pos + 1] & 3) << 8) | data[pos + 2]);
            continue;
        }
        if (r != LastMessage && r != MoreFollow) {
            // A frame of another type is skipped by its reported length. Where no length came
            // back, moving on one byte lets the scan find the next preamble, and also keeps the
            // loop from standing still.
            pos += used > 0 ? unsigned(used) : 1;
            continue;
        }
        pos += unsigned(used);
        ASSERT_EQ(cb->messageType, 1059);
        // Stops before the index below can run past the expected list if the stream yields more
        // bias messages than the text.
        ASSERT_LT(biasMessages, expected.size());
        const Message& e = expected[biasMessages++];
        SCOPED_TRACE(e.tow);
        EXPECT_EQ(r, LastMessage);
        EXPECT_EQ(cb->gpsEpoch, e.tow);
        EXPECT_EQ(cb->updateInterval, 0);
        ASSERT_EQ(cb->gpsCount, int(e.sats.size()));
        for (int k = 0; k < cb->gpsCount; ++k) {
            const SsrSatBiases& sat = cb->sats[k];
            EXPECT_EQ(sat.satId, e.sats[k].first);
            ASSERT_EQ(sat.biasCount, int(e.sats[k].second.size()));
            for (int i = 0; i < sat.biasCount; ++i) {
                EXPECT_EQ(sat.biases[i].signalType, e.sats[k].second[i].type);
                // Half of the 0.01 step: float rounding passes, a value one step off does not.
                EXPECT_NEAR(sat.biases[i].value, e.sats[k].second[i].value, 0.005);
            }
        }
    }
    // Catches a scan that ended early, which the checks inside the loop would not notice.
    EXPECT_EQ(biasMessages, expected.size());
    EXPECT_EQ(tooShort1060, 33);
}
