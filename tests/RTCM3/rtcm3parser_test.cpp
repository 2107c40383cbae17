/*
 * Checks an RTCM 3 decoder by feeding it encoded messages one byte at a time and comparing what
 * comes out with values worked out in the tests. Raw integer fields are put into a message,
 * encoded to a payload, framed, and pushed by Feeder into a parser state. The return codes, the
 * copied epochs and the fields left in that state are then checked. Each Feeder owns its own
 * state, so running time, pending epoch and lock tables do not leak between tests. The replay
 * clock is set outside the Feeder, so the ephemeris tests set it before they feed anything.
 */
#include "RTCM3/rtcm3parser.h"

#include "common/bitwriter.h"
#include "common/rtcm3encoder.h"
#include "core/gpstime.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace rtcm3enc;

namespace
{

// Carrier wavelengths, about 0.1903 m and 0.2442 m. The parser reports phase in cycles, so
// expected phases are built in metres and divided by these.
const double lambda1 = 299792458.0 / 1575.42e6; // m
const double lambda2 = 299792458.0 / 1227.60e6; // m

// Drives the parser by the documented calling protocol and records every
// non-zero result with a copy of the completed epoch.
struct Feeder {
    std::unique_ptr<Rtcm3ParserState> st{new Rtcm3ParserState()};
    std::vector<int> results;
    // Filled just for the two epoch results, so its indices do not match those of results: four
    // results may come with two epochs.
    std::vector<Rtcm3Epoch> epochs;
    // High-water mark of the buffer, taken after a byte is stored and before the parser can
    // consume it.
    int maxBuffered = 0;

    // The default time is 20 s before gpsTow_ms, so that messages at that time resolve to week
    // 1562 without crossing a week edge.
    Feeder(int week = 1562, int sow = 515200)
    {
        st->week = week;
        st->secondOfWeek = sow;
    }
    // Stores a byte, waits until the parser has as many as it asked for, then calls it until it
    // has nothing more to give. A failed ASSERT here leaves feed, not the calling test, and needs
    // the void return type.
    void feed(const std::string& bytes)
    {
        for (unsigned char b : bytes) {
            // Checked before the store, so a parser that fails to consume its input stops the feed
            // instead of making it write past the buffer.
            ASSERT_LT(st->bufferLength, RTCM3_BUFFERSIZE);
            st->buffer[st->bufferLength++] = b;
            maxBuffered = std::max(maxBuffered, int(st->bufferLength));
            if (st->bufferLength < st->bytesWanted)
                continue;
            int calls = 0;
            // One byte can release more than one result: when a false frame fails its check,
            // messages already buffered behind it become readable.
            for (int r; (r = RTCM3Parser(st.get())) != RTCM3_NOTHING;) {
                // Without this limit a parser that returned the same result without consuming it
                // would hang the test run.
                ASSERT_LT(++calls, 100) << "parser keeps returning for one byte";
                results.push_back(r);
                if (r == RTCM3_EPOCH || r == RTCM3_EPOCH_MODULO)
                    epochs.push_back(st->epoch);
            }
        }
    }
    // Takes a bare payload and frames it; the string overload sends bytes as they are, which the
    // tests with damaged or hand-made frames rely on.
    void feed(const std::vector<uint8_t>& payload) { feed(frameRtcm3(payload)); }
};

// Looks at the first numSats entries, the ones in use, and gives -1 when the satellite is not
// among them.
int indexOf(const Rtcm3Epoch& ep, int satNumber)
{
    for (int i = 0; i < ep.numSats; ++i)
        if (ep.satNumbers[i] == satNumber)
            return i;
    return -1;
}

// A slot number serves both as the bit position in dataFlags and as the column in meas.
bool has(const Rtcm3Epoch& ep, int i, int slot) { return (ep.dataFlags[i] >> slot) & 1; }

// Builds a satellite from raw field values, before scaling. The id is added to the range so that
// satellites differ: id 5 gives 1234572 * 0.02 = 24691.44 m. Tests change single fields of the
// result to reach one case at a time.
ObsSat gpsSat(int id)
{
    ObsSat s;
    s.id = id;
    s.l1Range = 1234567 + id; // ~24.7 km modulo part
    s.l1PhaseDiff = -4321;
    s.l1Lock = 127;
    s.ambiguity = 70;
    // In steps of 0.25 dB-Hz, so 180 is the 45.0 expected in the S1C slot.
    s.l1Cnr = 180;
    // Code 3 puts the L2 data in the P2 and L2P slots; code 0 would put it in C2 and L2C.
    s.l2Code = 3;
    s.l2RangeDiff = 17;
    s.l2PhaseDiff = 2345;
    s.l2Lock = 100;
    s.l2Cnr = 160;
    return s;
}

// A sync of 1 announces more messages for the same epoch, so the parser keeps the satellites
// pending; 0 completes the epoch.
ObsMessage obsMessage(int type, uint32_t epochTime, int sync, std::vector<ObsSat> sats)
{
    ObsMessage m;
    m.type = type;
    m.epochTime = epochTime;
    m.sync = sync;
    m.sats = std::move(sats);
    return m;
}

// Friday 2009-12-18 23:07:00 GPS = 02:06:45 Moscow time on the 19th (GPS-UTC 15 s).
const uint32_t gpsTow_ms = 515220000;
// Names the same instant as gpsTow_ms on the GLONASS time scale, which lets a 1004 and a 1012
// carrying the two values join in one epoch.
const uint32_t gloTod_ms = (2 * 3600 + 6 * 60 + 45) * 1000;

} // namespace

// The checksum covers the preamble and length bytes too, so a frame without payload still has a
// nonzero trailer.
TEST(rtcm3ParserTest, Crc24OfEmptyFrameIsKeepAliveTrailer)
{
    const unsigned char header[] = {0xD3, 0x00, 0x00};
    EXPECT_EQ(CRC24(3, header), 0x47EA4B);
}

// ---------------------------------------------------------------------------
// Framing

static const unsigned char published1005[] = {0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98,
                                              0x0E, 0xDE, 0xEF, 0x34, 0xB4, 0xBD, 0x62, 0xAC, 0x09,
                                              0x41, 0x98, 0x6F, 0x33, 0x36, 0x0B, 0x98};
// The length has to be given because the second byte is zero and would end a C string. The 25
// bytes are 3 of header, 0x13 = 19 of payload and 3 of checksum.
static const std::string frame1005(reinterpret_cast<const char*>(published1005), sizeof(published1005));
// Longer than the largest frame, 3 + 1023 + 3 = 1029 bytes, and free of 0xD3, so it can push out a
// false frame without starting another.
static const std::string filler(1100, '\0');

TEST(rtcm3ParserTest, PublishedFrameAfterGarbage)
{
    Feeder f;
    f.feed(std::string("[USB1]\r\n<OK\xD3\x01", 10) + frame1005);
    ASSERT_EQ(f.results, std::vector<int>{1005});
    // Coordinates stay in the message's own unit of 0.1 mm: 11141045999 is 1114104.5999 m.
    EXPECT_EQ(f.st->arpX, 11141045999.0);
    EXPECT_EQ(f.st->arpY, -48507297108.0);
    EXPECT_EQ(f.st->arpZ, 39755214643.0);
    // The frame has to be removed together with its checksum, or leftover bytes would precede the
    // next search.
    EXPECT_EQ(f.st->bufferLength, 0);
}

TEST(rtcm3ParserTest, CorruptedFrameIsSkippedAndSearchResyncs)
{
    // Every single-byte corruption of the published frame (its payload holds a
    // 0xD3 too) must hide that frame and leave the following one intact.
    for (size_t k = 0; k < frame1005.size(); ++k) {
        SCOPED_TRACE(k);
        std::string bad = frame1005;
        // At k = 2 the length 19 becomes 3, so the check covers the wrong span. At k = 0 the
        // preamble is gone and the search reaches the 0xD3 at offset 5; the 02 02 after it
        // announces 514 payload bytes, a frame of 520 that swallows the good one. After that check
        // fails, the search must go on just behind the false preamble, not behind the false frame.
        bad[k] = char(bad[k] ^ 0x10);
        Feeder f;
        // A corrupted length can make the search wait for up to 1029 bytes
        // before it gives up on that preamble: supply them.
        f.feed(bad + frame1005 + filler);
        // Exactly one result: two would mean the damaged frame was accepted, none that the good
        // one was thrown away with it.
        EXPECT_EQ(f.results, std::vector<int>{1005});
    }
}

TEST(rtcm3ParserTest, KeepAliveFramesAreConsumedWhole)
{
    Feeder f;
    const std::string ka = keepAliveFrame();
    // The explicit length keeps the zero bytes in the expected string.
    ASSERT_EQ(ka, std::string("\xD3\x00\x00\x47\xEA\x4B", 6));
    f.feed(ka + ka + frame1005 + ka + frame1005 + ka);
    EXPECT_EQ(f.results, (std::vector<int>{1005, 1005}));
    // Keep-alives must leave the buffer as soon as they are complete. Held back until the next
    // message, the first two would raise the mark to 6 + 6 + 25 = 37.
    EXPECT_LE(f.maxBuffered, int(frame1005.size()) + 1);
}

TEST(rtcm3ParserTest, FrameRulesAndOddMessageNumbers)
{
    // Reserved bits set: framed all the same when the CRC matches.
    std::string reserved = frame1005;
    // Sets the six reserved bits and leaves the two low bits, the top of the length, at zero, so
    // the length is still 19.
    reserved[1] = char(0xFC);
    // The checksum covers the header, so changing the reserved bits calls for a new one over
    // everything but the last three bytes. It is stored with the highest byte first.
    const int crc = CRC24(long(reserved.size() - 3), reinterpret_cast<const unsigned char*>(reserved.data()));
    reserved[reserved.size() - 3] = char(crc >> 16);
    reserved[reserved.size() - 2] = char(crc >> 8);
    reserved[reserved.size() - 1] = char(crc);

    Feeder f;
    f.feed(reserved);
    f.feed(encodeBare(1)); // message numbers 1 and 2 are just messages
    f.feed(encodeBare(2));
    f.feed(encodeBare(0));              // number 0 gives nothing
    f.feed(encodeBare(4094));           // unknown: reported
    f.feed(std::vector<uint8_t>{0xFF}); // payload shorter than a message number
    // A good frame at the end shows that the payloads which gave no result were consumed and did
    // not stall the search.
    f.feed(frame1005);
    EXPECT_EQ(f.results, (std::vector<int>{1005, 1, 2, 4094, 1005}));
}

TEST(rtcm3ParserTest, RandomBytesKeepBufferBounded)
{
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(200000, '\0');
    // Forces at least a quarter of the bytes to the preamble value, since false frame starts are
    // what the search has to survive.
    for (char& c : noise)
        c = char(rng() % 4 == 0 ? 0xD3 : rng());
    Feeder f;
    f.feed(noise + frame1005 + filler);
    // The largest frame is 1029 bytes, so even a false length cannot justify holding more than
    // that plus one.
    EXPECT_LE(f.maxBuffered, 1030);
    ASSERT_FALSE(f.results.empty());
    // Earlier results are left open because random bytes may pass a 24-bit check by chance; the
    // real frame must come out last.
    EXPECT_EQ(f.results.back(), 1005);
}

// ---------------------------------------------------------------------------
// GPS observations

TEST(rtcm3ParserTest, GpsObservationValues)
{
    struct Row {
        const char* name;
        int type;
        int result;
        // True for the types that carry the range ambiguity. The same two types carry CNR, so this
        // column also decides whether the S1C and S2P slots are expected.
        bool ambiguityApplied;
        bool l2;
    };
    // 1001 and 1003 have no ambiguity field, so their ranges are known just modulo one
    // light-millisecond, 299792.458 m, and the result code says so.
    const Row rows[] = {{"1001", 1001, RTCM3_EPOCH_MODULO, false, false},
                        {"1002", 1002, RTCM3_EPOCH, true, false},
                        {"1003", 1003, RTCM3_EPOCH_MODULO, false, true},
                        {"1004", 1004, RTCM3_EPOCH, true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ObsSat s = gpsSat(5);
        Feeder f;
        f.feed(encodeObs(obsMessage(r.type, gpsTow_ms, 0, {s})));
        ASSERT_EQ(f.results, std::vector<int>{r.result});
        const Rtcm3Epoch& ep = f.epochs[0];
        EXPECT_EQ(ep.week, 1562);
        EXPECT_EQ(ep.timeOfWeekMs, 515220000.0);
        ASSERT_EQ(ep.numSats, 1);
        EXPECT_EQ(ep.satNumbers[0], 5);
        const double amb = r.ambiguityApplied ? 70 * 299792.458 : 0.0;
        // For 1002 and 1004 this is 24691.44 + 70 * 299792.458 = 21010163.50 m; for the others it
        // stays 24691.44 m.
        const double c1 = s.l1Range * 0.02 + amb;
        EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_C1], c1, 1e-6);
        // L1 phase is in cycles for every message type.
        EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_L1C], (c1 + s.l1PhaseDiff * 0.0005) / lambda1, 1e-6);
        EXPECT_EQ(ep.lockL1[0], 127);
        int flags = 1 << RTCM3_SLOT_C1 | 1 << RTCM3_SLOT_L1C;
        if (r.ambiguityApplied)
            flags |= 1 << RTCM3_SLOT_S1C;
        if (r.l2) {
            flags |= 1 << RTCM3_SLOT_P2 | 1 << RTCM3_SLOT_L2P;
            if (r.ambiguityApplied)
                flags |= 1 << RTCM3_SLOT_S2P;
            // L2 range and both phases are sent as differences from the L1 range, not from each
            // other: here 17 * 0.02 = 0.34 m is added to c1.
            EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_P2], c1 + s.l2RangeDiff * 0.02, 1e-6);
            EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_L2P], (c1 + s.l2PhaseDiff * 0.0005) / lambda2, 1e-6);
            EXPECT_EQ(ep.lockL2[0], 100);
        }
        // Compares the whole mask, so a slot filled by mistake fails as well as a missing one.
        EXPECT_EQ(ep.dataFlags[0], flags);
        if (r.ambiguityApplied) {
            EXPECT_EQ(ep.meas[0][RTCM3_SLOT_S1C], 45.0);
            EXPECT_EQ(ep.snrL1[0], 9);
        }
    }
}

TEST(rtcm3ParserTest, GpsSignalsAndInvalidFields)
{
    ObsSat pCode = gpsSat(1);
    // Code 1 marks L1 as P code and moves range, phase and CNR to the P1, L1P and S1P slots.
    pCode.l1Code = 1;
    pCode.l2Code = 0; // L2 C/A
    ObsSat badL1Phase = gpsSat(2);
    // -524288 is -2^19, the lowest value of the 20-bit phase field, and stands for an invalid
    // phase rather than a difference.
    badL1Phase.l1PhaseDiff = -524288;
    ObsSat badL2 = gpsSat(3);
    // -8192 is -2^13, the lowest value of the 14-bit range difference, and marks it invalid in the
    // same way.
    badL2.l2RangeDiff = -8192;
    badL2.l2PhaseDiff = -524288;
    ObsSat weak = gpsSat(4);
    weak.l1Cnr = 20;
    weak.l2Cnr = 0;
    ObsSat noAmbiguity = gpsSat(6);
    noAmbiguity.ambiguity = 0;

    Feeder f;
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 0, {pCode, badL1Phase, badL2, weak, noAmbiguity})));
    ASSERT_EQ(f.epochs.size(), 1u);
    // Entries follow message order: pCode is 0, badL1Phase 1, badL2 2, weak 3 and noAmbiguity 4.
    const Rtcm3Epoch& ep = f.epochs[0];
    ASSERT_EQ(ep.numSats, 5);

    EXPECT_EQ(ep.dataFlags[0], 1 << RTCM3_SLOT_P1 | 1 << RTCM3_SLOT_L1P | 1 << RTCM3_SLOT_S1P |
                                   1 << RTCM3_SLOT_C2 | 1 << RTCM3_SLOT_L2C | 1 << RTCM3_SLOT_S2C);
    // An invalid L1 phase drops the phase only; the pseudorange stays.
    EXPECT_TRUE(has(ep, 1, RTCM3_SLOT_C1));
    EXPECT_FALSE(has(ep, 1, RTCM3_SLOT_L1C));
    EXPECT_NEAR(ep.meas[1][RTCM3_SLOT_C1], badL1Phase.l1Range * 0.02 + 70 * 299792.458, 1e-6);
    // L2 phase is relative to the L1 range, so it stays usable when the L1 phase is not.
    EXPECT_TRUE(has(ep, 1, RTCM3_SLOT_L2P));
    EXPECT_FALSE(has(ep, 2, RTCM3_SLOT_P2));
    EXPECT_FALSE(has(ep, 2, RTCM3_SLOT_L2P));
    EXPECT_TRUE(has(ep, 2, RTCM3_SLOT_L1C));
    // CNR 20 (5 dB-Hz) gives indicator 1; CNR 0 stores nothing.
    EXPECT_EQ(ep.snrL1[3], 1);
    EXPECT_EQ(ep.meas[3][RTCM3_SLOT_S1C], 5.0);
    EXPECT_EQ(ep.snrL2[3], 0);
    EXPECT_FALSE(has(ep, 3, RTCM3_SLOT_S2P));
    // A zero ambiguity adds nothing: 1234573 * 0.02 = 24691.46 m.
    EXPECT_NEAR(ep.meas[4][RTCM3_SLOT_C1], noAmbiguity.l1Range * 0.02, 1e-9);
}

TEST(rtcm3ParserTest, AmbiguityFreeMessageGivesModuloResult)
{
    ObsSat s = gpsSat(9);
    s.ambiguity = 0;
    Feeder f;
    // A 1004 has room for ambiguities, but with all of them zero its ranges are still modulo one
    // light-millisecond. The result therefore depends on the values, not on the message type
    // alone.
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 0, {s, s})));
    EXPECT_EQ(f.results, std::vector<int>{RTCM3_EPOCH_MODULO});
}

TEST(rtcm3ParserTest, GpsSatelliteNumbering)
{
    std::vector<ObsSat> sats;
    // Picks the edges of the number ranges, up to 63, the largest value of the 6-bit field.
    // Unwanted ids stand between wanted ones, so their fields must still be read to keep the bit
    // position right.
    for (int id : {0, 1, 32, 33, 37, 39, 40, 63})
        sats.push_back(gpsSat(id));
    Feeder f;
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 0, sats)));
    ASSERT_EQ(f.epochs.size(), 1u);
    const Rtcm3Epoch& ep = f.epochs[0];
    // 0 and 33..39 are neither GPS nor GLONASS: dropped. 40..63 are SBAS 120..143.
    std::vector<int> numbers(ep.satNumbers, ep.satNumbers + ep.numSats);
    // SBAS ids are moved up by 80: 40 becomes 120 and 63 becomes 143.
    EXPECT_EQ(numbers, (std::vector<int>{1, 32, 120, 143}));
}

TEST(rtcm3ParserTest, EpochAssembly)
{
    const uint32_t t2 = gpsTow_ms + 1000;
    Feeder f;
    // Sync 1 then sync 0 at one time: one epoch from both messages.
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 1, {gpsSat(3), gpsSat(7)})));
    ObsSat glo = gpsSat(3);
    // The channel field is offset by 7, so 13 comes out as frequency number 6.
    glo.channel = 13;
    glo.ambiguity = 40;
    glo.l2Code = 0;
    f.feed(encodeObs(obsMessage(1012, gloTod_ms, 0, {glo})));
    // Sync 1 at t2 left pending, then sync 1 at t3 closes t2.
    f.feed(encodeObs(obsMessage(1004, t2, 1, {gpsSat(5)})));
    f.feed(encodeObs(obsMessage(1004, t2 + 1000, 1, {gpsSat(6)})));
    // A message that leaves its epoch open returns its own number. The last 1004 returns
    // RTCM3_EPOCH for t2, the epoch it closes, not for its own time.
    ASSERT_EQ(f.results, (std::vector<int>{1004, RTCM3_EPOCH, 1004, RTCM3_EPOCH}));

    const Rtcm3Epoch& joined = f.epochs[0];
    EXPECT_EQ(joined.timeOfWeekMs, double(gpsTow_ms));
    std::vector<int> numbers(joined.satNumbers, joined.satNumbers + joined.numSats);
    // GLONASS slot 3 becomes 37 + 3 = 40, so it cannot clash with GPS satellite 3 in the same
    // epoch.
    EXPECT_EQ(numbers, (std::vector<int>{3, 7, 40}));
    EXPECT_EQ(joined.channel[2], 6);
    // Lock-time indicators come from each satellite's own message.
    EXPECT_EQ(joined.lockL1[0], 127);
    EXPECT_EQ(f.epochs[1].timeOfWeekMs, double(t2));
    ASSERT_EQ(f.epochs[1].numSats, 1);
    EXPECT_EQ(f.epochs[1].satNumbers[0], 5);
    // The satellite that closed t2 must not be lost: it waits here as the start of the following
    // epoch.
    EXPECT_EQ(f.st->pendingEpoch.numSats, 1);
}

TEST(rtcm3ParserTest, LockTimePerSystem)
{
    ObsSat gps = gpsSat(3);
    gps.l1Lock = 10;
    ObsSat glo = gpsSat(3);
    glo.l1Lock = 50;
    glo.ambiguity = 40;
    Feeder f;
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 1, {gps})));
    f.feed(encodeObs(obsMessage(1012, gloTod_ms, 0, {glo})));
    ASSERT_EQ(f.epochs.size(), 1u);
    const Rtcm3Epoch& ep = f.epochs[0];
    EXPECT_EQ(ep.lockL1[indexOf(ep, 3)], 10);
    EXPECT_EQ(ep.lockL1[indexOf(ep, 40)], 50);
    // The lock tables are indexed by system first, 0 for GPS and 1 for GLONASS; with one shared
    // row, id 3 of one system would overwrite the other.
    EXPECT_EQ(f.st->lockL1[0][3], 10);
    EXPECT_EQ(f.st->lockL1[1][3], 50);
}

TEST(rtcm3ParserTest, GpsWeekFollowsNearestTime)
{
    struct Row {
        const char* name;
        int sow;         // running second before the message
        uint32_t tow_ms; // epoch time of the message
        int week;        // running week after it
    };
    // The message gives no week, so the one that puts its time within half a week of the running
    // time is taken. At second 30, a time of 604790 s would lie 604760 s ahead in week 1562 but 40
    // s back in 1561. A step from 590000 back to 500000 s is 90000 s, so the week stays.
    const Row rows[] = {{"rollover", 604799, 0, 1563},
                        {"backwardsWithinWeek", 590000, 500000000, 1562},
                        {"lateDataBeforeRollover", 30, 604790000, 1561},
                        {"sameSecond", 515220, gpsTow_ms, 1562}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Feeder f(1562, r.sow);
        f.feed(encodeObs(obsMessage(1004, r.tow_ms, 0, {gpsSat(1)})));
        EXPECT_EQ(f.st->week, r.week);
        EXPECT_EQ(f.st->secondOfWeek, int(r.tow_ms / 1000));
        ASSERT_EQ(f.epochs.size(), 1u);
        EXPECT_EQ(f.epochs[0].week, r.week);
    }
}

TEST(rtcm3ParserTest, GpsIgnoredWithoutWeek)
{
    // With week 0 there is nothing to resolve the time of week against. The message gives no
    // result, not even an error, and the next frame still decodes.
    Feeder f(0, 0);
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 0, {gpsSat(1)})));
    f.feed(frame1005);
    EXPECT_EQ(f.results, std::vector<int>{1005});
}

TEST(rtcm3ParserTest, ShortObservationMessagesAreDropped)
{
    Feeder f;
    // Leaves an epoch open with one satellite, so the loop can show that dropped messages neither
    // close it nor add to it.
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 1, {gpsSat(1)})));
    const int weekBefore = f.st->week, sowBefore = f.st->secondOfWeek;
    struct Row {
        const char* name;
        int type;
        // A positive value is the size to keep, a negative one the number of bytes cut from the
        // end.
        int keepBytes; // payload bytes kept
    };
    // A 1004 has a 64-bit header and 125 bits per satellite: three need 439 bits, 55 bytes.
    // Cutting 3 leaves 416 bits, enough for two satellites but not for the third. The whole
    // message is dropped, not just that satellite.
    const Row rows[] = {{"header cut", 1004, 5}, {"one satellite short", 1004, -3}, {"glonass", 1012, -2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The epoch time is 5 s later than the pending one, so a header applied before the length
        // check would show up as a changed running second or a closed epoch.
        std::vector<uint8_t> payload =
            encodeObs(obsMessage(r.type, r.type == 1004 ? gpsTow_ms + 5000 : gloTod_ms + 5000, 0,
                                 {gpsSat(2), gpsSat(3), gpsSat(4)}));
        payload.resize(r.keepBytes > 0 ? r.keepBytes : payload.size() + r.keepBytes);
        f.results.clear();
        f.feed(payload);
        EXPECT_EQ(f.results, std::vector<int>{RTCM3_MESSAGE_TOO_SHORT});
        // The type is set even for a dropped message, so a caller can tell which one was too
        // short.
        EXPECT_EQ(f.st->messageType, r.type);
        EXPECT_EQ(f.st->week, weekBefore);
        EXPECT_EQ(f.st->secondOfWeek, sowBefore);
        EXPECT_EQ(f.st->pendingEpoch.numSats, 1);
    }
}

TEST(rtcm3ParserTest, EpochTimesOutOfRangeAreDropped)
{
    Feeder f;
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 1, {gpsSat(1)})));
    // Removes the 1004 returned for the opening message, so the list holds just the rejections.
    f.results.clear();
    f.feed(encodeObs(obsMessage(1004, 604800000, 0, {gpsSat(2)})));      // one past the week
    f.feed(encodeObs(obsMessage(1012, 86400000, 0, {gpsSat(2)})));       // one past the day
    f.feed(encodeObs(obsMessage(1001, (1u << 30) - 1, 0, {gpsSat(2)}))); // largest field value
    EXPECT_EQ(f.results,
              (std::vector<int>{RTCM3_MESSAGE_INVALID, RTCM3_MESSAGE_INVALID, RTCM3_MESSAGE_INVALID}));
    // A rejected time must not reach the running time, because later weeks are resolved against
    // it.
    EXPECT_EQ(f.st->secondOfWeek, 515220);
    EXPECT_EQ(f.st->pendingEpoch.numSats, 1);
}

TEST(rtcm3ParserTest, MoreSatellitesThanTheEpochHolds)
{
    std::vector<ObsSat> a, b, glo;
    // A message counts its satellites in 5 bits, so 31 is the most it can hold and the epoch has
    // to be filled from several.
    for (int id = 1; id <= 31; ++id)
        a.push_back(gpsSat(id));
    b.push_back(gpsSat(32));
    for (int id = 40; id <= 63; ++id)
        b.push_back(gpsSat(id));
    for (int id = 1; id <= 24; ++id) {
        ObsSat s = gpsSat(id);
        s.ambiguity = 40;
        glo.push_back(s);
    }
    Feeder f;
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 1, a)));
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 1, b)));
    f.feed(encodeObs(obsMessage(1012, gloTod_ms, 0, glo)));
    ASSERT_EQ(f.epochs.size(), 1u);
    const Rtcm3Epoch& ep = f.epochs[0];
    EXPECT_EQ(ep.numSats, RTCM3_MAXSATS);
    // Of 80 satellites sent, 31 + 25 = 56 are GPS and SBAS. The last one kept is GLONASS slot 8,
    // so 56 + 8 = 64 fit and 16 are counted as dropped.
    EXPECT_EQ(ep.satsDropped, 31 + 25 + 24 - RTCM3_MAXSATS);
    EXPECT_EQ(ep.satNumbers[RTCM3_MAXSATS - 1], 37 + 8);
    // The pending epoch must be emptied after an overflow too, or the next epoch would start full.
    EXPECT_EQ(f.st->pendingEpoch.numSats, 0);
}

// ---------------------------------------------------------------------------
// GLONASS observations

TEST(rtcm3ParserTest, GlonassObservations)
{
    ObsSat lowChannel = gpsSat(1);
    lowChannel.channel = 0; // k = -7
    lowChannel.l1Range = 20000000;
    lowChannel.ambiguity = 35;
    lowChannel.l2Code = 1;
    // Slots 0 and 25 lie just outside 1 to 24. Both are left out of the epoch, but their bits must
    // be read to reach the satellites after them.
    ObsSat id25 = gpsSat(25);
    ObsSat id0 = gpsSat(0);
    Feeder f;
    f.feed(encodeObs(obsMessage(1012, gloTod_ms + 500, 0, {id0, lowChannel, id25})));
    ASSERT_EQ(f.results, std::vector<int>{RTCM3_EPOCH});
    const Rtcm3Epoch& ep = f.epochs[0];
    // Time of day 02:06:45.5 Moscow gives GPS 23:07:00.5 on the day before.
    EXPECT_EQ(ep.week, 1562);
    EXPECT_EQ(ep.timeOfWeekMs, 515220500.0);
    EXPECT_EQ(f.st->secondOfWeek, 515220);
    ASSERT_EQ(ep.numSats, 1);
    EXPECT_EQ(ep.satNumbers[0], 38);
    EXPECT_EQ(ep.channel[0], -7);
    // The GLONASS ambiguity counts steps of two light-milliseconds, 599584.916 m, twice the GPS
    // step: 400000 + 35 * 599584.916 = 21385472.06 m.
    const double c1 = 20000000 * 0.02 + 35 * 599584.916;
    EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_C1], c1, 1e-6);
    // Each GLONASS channel has its own carrier: 1602 MHz - 7 * 562.5 kHz = 1598.0625 MHz on L1,
    // and 1242.9375 MHz on L2. A fixed wavelength would give wrong cycles.
    const double lambdaL1 = 299792458.0 / 1598062500.0;
    const double lambdaL2 = 299792458.0 / (1.246e9 - 7 * 437500.0);
    EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_L1C], (c1 + lowChannel.l1PhaseDiff * 0.0005) / lambdaL1, 1e-6);
    EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_P2], c1 + lowChannel.l2RangeDiff * 0.02, 1e-6);
    EXPECT_NEAR(ep.meas[0][RTCM3_SLOT_L2P], (c1 + lowChannel.l2PhaseDiff * 0.0005) / lambdaL2, 1e-6);
    // ID 25 was decoded: its lock time reached the table.
    EXPECT_EQ(f.st->lockL1[1][25], 127);
}

TEST(rtcm3ParserTest, GlonassTimeAcrossDaysLeapSecondAndWeek)
{
    // From 2008-12-31 20:00 GPS (week 1512) over Moscow midnight, the leap second
    // at 2009-01-01 00:00 UTC (GPS-UTC 14 -> 15 s) and the week start on the 4th.
    const long start = 1512L * 604800 + 3 * 86400 + 20 * 3600;
    const long leapAt = 1512L * 604800 + 4 * 86400 + 15; // GPS time of 2009-01-01 00:00 UTC
    Feeder f(1512, int(start % 604800));
    // A second running time, advanced by updatetime beside the parser's own, so the two can be
    // compared at each step.
    int week = f.st->week, sow = f.st->secondOfWeek;
    int checked = 0;
    // Four days in steps of 97 s give 3563 messages, close enough together for the date to be
    // carried from one to the next, since a message holds just the time of day.
    for (long g = start; g < start + 4 * 86400; g += 97) {
        const long utc = g - (g < leapAt ? 14 : 15);
        // 10800 s is the three hours from UTC to Moscow time. The extra 250 ms shows that
        // fractions survive the conversion.
        const uint32_t tod_ms = uint32_t(((utc + 10800) % 86400) * 1000 + 250);
        // Keeps index 0 pointing at the epoch of the current step.
        f.epochs.clear();
        f.feed(encodeObs(obsMessage(1009, tod_ms, 0, {gpsSat(1)})));
        ASSERT_EQ(f.epochs.size(), 1u);
        updatetime(&week, &sow, int(tod_ms), 0);
        SCOPED_TRACE(g);
        ASSERT_EQ(f.epochs[0].week, week);
        ASSERT_EQ(f.epochs[0].timeOfWeekMs, sow * 1000.0 + 250);
        // updatetime takes GPS-UTC of the Moscow date, a second early in the
        // three hours before a leap second; elsewhere the result is the true time.
        if (g < leapAt - 10800 - 2 || g > leapAt + 2) {
            EXPECT_EQ(long(week) * 604800 + sow, g);
            ++checked;
        }
    }
    // Guards the condition above: about 110 steps fall in the excluded hours, so a much lower
    // count would mean the true time was hardly tested.
    EXPECT_GT(checked, 3400);
}

TEST(rtcm3ParserTest, GlonassOnlyMessagesModulo)
{
    Feeder f;
    f.feed(encodeObs(obsMessage(1009, gloTod_ms, 0, {gpsSat(2)})));
    f.feed(encodeObs(obsMessage(1011, gloTod_ms + 1000, 0, {gpsSat(2)})));
    // 1009 and 1011 carry no ambiguity, so their ranges are modulo 599584.916 m and flagged like
    // those of 1001 and 1003.
    EXPECT_EQ(f.results, (std::vector<int>{RTCM3_EPOCH_MODULO, RTCM3_EPOCH_MODULO}));
}

// ---------------------------------------------------------------------------
// Station and antenna messages

TEST(rtcm3ParserTest, StationMessages)
{
    Arp a;
    a.type = 1006;
    // Too large for 32 bits and negative, so it tests both the width of the 38-bit field and its
    // sign extension.
    a.x = -38692975138;
    a.y = 34365713345;
    a.z = 37173693757;
    a.height = 343;
    // Keeps its default type, which the results at the end show to be 1007.
    AntennaDescriptor d;
    d.descriptor = "SEPCHOKE_B3E6   SPKE";
    AntennaDescriptor d1033 = d;
    d1033.type = 1033;
    d1033.descriptor = "TRM29659.00";
    d1033.serial = "5856";
    d1033.receiver = "SEPT POLARX5";
    AntennaDescriptor empty;
    empty.type = 1008;

    Feeder f;
    f.feed(encodeArp(a));
    EXPECT_EQ(f.st->arpX, -38692975138.0);
    EXPECT_EQ(f.st->arpY, 34365713345.0);
    EXPECT_EQ(f.st->arpZ, 37173693757.0);
    EXPECT_EQ(f.st->antHeight, 343.0);
    a.type = 1005;
    a.x = 1;
    f.feed(encodeArp(a));
    EXPECT_EQ(f.st->arpX, 1.0);
    EXPECT_EQ(f.st->antHeight, 343.0); // 1005 leaves the height alone
    f.feed(encodeAntennaDescriptor(d));
    EXPECT_STREQ(f.st->antDescriptor, "SEPCHOKE_B3E6   SPKE");
    f.feed(encodeAntennaDescriptor(d1033));
    EXPECT_STREQ(f.st->antDescriptor, "TRM29659.00");
    f.feed(encodeAntennaDescriptor(empty));
    // An empty descriptor replaces the earlier text instead of leaving it in place.
    EXPECT_STREQ(f.st->antDescriptor, "");
    EXPECT_EQ(f.results, (std::vector<int>{1006, 1005, 1007, 1033, 1008}));
}

TEST(rtcm3ParserTest, ShortStationMessages)
{
    // A descriptor announcing more characters than the payload holds is clamped.
    BitWriter w;
    w.putBits(1007, 12);
    w.putBits(0, 12);
    // Announces 200 characters where five follow. The text is cut to what is there and the message
    // still counts as a 1007, unlike the short messages below.
    w.putBits(200, 8);
    for (char c : std::string("ABCDE"))
        w.putBits(uint8_t(c), 8);
    Feeder f;
    f.feed(w.bytes);
    EXPECT_STREQ(f.st->antDescriptor, "ABCDE");

    Arp a;
    a.x = 5;
    std::vector<uint8_t> arp = encodeArp(a);
    arp.pop_back();
    f.feed(arp);
    // One missing byte drops the whole message, so not even the X coordinate, which was complete,
    // is stored.
    EXPECT_EQ(f.st->arpX, 0.0);
    std::vector<uint8_t> desc = encodeBare(1033);
    f.feed(desc);
    EXPECT_EQ(f.results, (std::vector<int>{1007, RTCM3_MESSAGE_TOO_SHORT, RTCM3_MESSAGE_TOO_SHORT}));
}

// ---------------------------------------------------------------------------
// Ephemerides

namespace
{
// Raw field values as sent, before scaling. Several are negative, so that a field read without its
// sign extension fails in the test that uses them.
GpsEph sampleGpsEph()
{
    GpsEph e;
    e.satID = 3;
    e.week = 538; // 1562 - 1024
    e.ura = 2;
    e.codesL2 = 1;
    e.IDOT = -4321;
    e.IODE = 68;
    // In steps of 16 s: 32400 * 16 = 518400 s, Saturday 00:00, which is 40 minutes after the clock
    // time that GpsEphemeris1019 sets.
    e.toc = 32400; // 518400 s
    e.af2 = -3;
    e.af1 = 46;
    e.af0 = 1051925;
    e.IODC = 68;
    e.Crs = -73;
    e.DeltaN = 14836;
    e.M0 = 656497811;
    e.Cuc = -25;
    e.e = 109342304;
    e.Cus = 4915;
    // Above the largest signed 32-bit value, hence the unsigned literal; scaled by 2^-19 it is
    // about 5153.7.
    e.sqrtA = 2702025536u;
    e.toe = 32400;
    e.Cic = 50;
    e.OMEGA0 = 741412000;
    e.Cis = -70;
    e.i0 = 633296000;
    e.Crc = 5995;
    e.omega = 665509000;
    e.OMEGADOT = -23648;
    e.TGD = -9;
    e.health = 0;
    e.l2PData = 1;
    e.fitInterval = 1;
    return e;
}

void setClock(int y, int mo, int d, int h, int mi)
{
    // The time is given in UTC. It stays in force after the calling test ends, so a test that
    // depends on the clock has to set its own.
    setReplayDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC));
}
} // namespace

TEST(rtcm3ParserTest, GpsEphemeris1019)
{
    setClock(2009, 12, 18, 23, 20);
    const GpsEph e = sampleGpsEph();
    Feeder f;
    f.feed(encode1019(e));
    ASSERT_EQ(f.results, std::vector<int>{1019});
    const gpsephemeris& g = f.st->lastGpsEph;
    EXPECT_EQ(g.PRN, 3);
    EXPECT_EQ(g.GPSweek, 1562);
    EXPECT_EQ(g.URAindex, 2);
    EXPECT_EQ(g.flags, GPSEPHF_L2PCODE | GPSEPHF_L2PCODEDATA);
    EXPECT_EQ(g.IODE, 68);
    EXPECT_EQ(g.IODC, 68);
    EXPECT_EQ(g.TOC, 518400);
    EXPECT_EQ(g.TOE, 518400);
    // A 1019 carries no transmission time, so this stays zero.
    EXPECT_EQ(g.TOW, 0);
    EXPECT_EQ(g.SVhealth, 0);
    // Scaling by a power of two is exact in a double, so these values can be compared for
    // equality.
    EXPECT_EQ(g.af0, 1051925 * std::ldexp(1.0, -31));
    EXPECT_EQ(g.af1, 46 * std::ldexp(1.0, -43));
    EXPECT_EQ(g.af2, -3 * std::ldexp(1.0, -55));
    EXPECT_EQ(g.Crs, -73 / 32.0);
    EXPECT_EQ(g.Crc, 5995 / 32.0);
    // The angles are sent in semicircles. This factor is pi * 2^-43, and 1.462918079267163e-9
    // below is pi * 2^-31, so the results are in radians.
    EXPECT_EQ(g.DeltaN, 14836 * 3.571577341960847e-13);
    EXPECT_EQ(g.IDOT, -4321 * 3.571577341960847e-13);
    EXPECT_EQ(g.OMEGADOT, -23648 * 3.571577341960847e-13);
    EXPECT_EQ(g.M0, 656497811 * 1.462918079267163e-9);
    EXPECT_EQ(g.OMEGA0, 741412000 * 1.462918079267163e-9);
    EXPECT_EQ(g.i0, 633296000 * 1.462918079267163e-9);
    EXPECT_EQ(g.omega, 665509000 * 1.462918079267163e-9);
    EXPECT_EQ(g.Cuc, -25 * std::ldexp(1.0, -29));
    EXPECT_EQ(g.Cus, 4915 * std::ldexp(1.0, -29));
    EXPECT_EQ(g.Cic, 50 * std::ldexp(1.0, -29));
    EXPECT_EQ(g.Cis, -70 * std::ldexp(1.0, -29));
    EXPECT_EQ(g.e, 109342304 * std::ldexp(1.0, -33));
    EXPECT_EQ(g.sqrtA, 2702025536.0 * std::ldexp(1.0, -19));
    EXPECT_EQ(g.TGD, -9 * std::ldexp(1.0, -31));
}

TEST(rtcm3ParserTest, GpsEphemerisWeekAndNumbering)
{
    struct Row {
        const char* name;
        int year;
        int satID, week10, codes;
        int prn, week, flags;
    };
    // Ten bits of week repeat every 1024 weeks, and the clock picks the cycle: 538 becomes 538 +
    // 1024 = 1562 in 2009, and 352 becomes 352 + 2048 = 2400 in 2026. The codes value is a pair of
    // bits: 1 is P code, 2 is C/A, 3 both.
    const Row rows[] = {
        {"2009", 2009, 3, 538, 3, 3, 1562, GPSEPHF_L2PCODE | GPSEPHF_L2CACODE},
        {"week0In1999", 1999, 5, 0, 0, 5, 1024, 0},
        {"week1023In2019", 2019, 5, 1023, 2, 5, 2047, GPSEPHF_L2CACODE},
        {"afterSecondRollover", 2026, 5, 1023 & (2400 % 1024), 0, 5, 2400, 0},
        {"sbas", 2009, 40, 538, 0, 120, 1562, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setClock(r.year, 3, 1, 12, 0);
        int week;
        double sow;
        currentGPSWeeks(week, sow);
        GpsEph e = sampleGpsEph();
        // Using the clock's own second of week keeps toe away from a week edge, so each row tests
        // the choice of the 1024-week cycle alone.
        e.toc = e.toe = uint32_t(sow / 16); // received near its toe
        e.satID = r.satID;
        e.week = r.week10;
        e.codesL2 = r.codes;
        e.l2PData = 0;
        Feeder f;
        f.feed(encode1019(e));
        ASSERT_EQ(f.results, std::vector<int>{1019});
        EXPECT_EQ(f.st->lastGpsEph.PRN, r.prn);
        EXPECT_EQ(f.st->lastGpsEph.GPSweek, r.week);
        EXPECT_EQ(f.st->lastGpsEph.flags, r.flags);
    }
}

// toe and toc take the week that puts them nearest the reception time: the
// stream's running time once an observation has set it, else the clock.
TEST(rtcm3ParserTest, GpsEphemerisWeekOfToeNearestReception)
{
    struct Row {
        const char* name;
        int week10;
        uint32_t toc16;
        int clockHour, clockMinute; // on 2012-10-13 (Saturday, week 1709)
        uint32_t obsTow_ms;         // 0: no observation before the 1019
        int week;
    };
    // 604239 s is 561 s before the week ends. A toe of 0 lies 604239 s back in week 1709 but 561 s
    // ahead in 1710, so 1710 wins. In the last row reception is 10 s into week 1710, and 604784 s
    // is 26 s back if counted in week 1709.
    const Row rows[] = {
        {"sundayMidnightSentSaturdayByClock", 1709 % 1024, 0, 23, 50, 0, 1710},
        {"sundayMidnightSentSaturdayByStream", 1709 % 1024, 0, 20, 0, 604239000, 1710},
        {"saturdayEveningStays", 1709 % 1024, 597600 / 16, 23, 50, 604239000, 1709},
        {"weekOfToeGivenStays", 1710 % 1024, 0, 23, 50, 604239000, 1710},
        {"saturdayRecordSentSunday", 1710 % 1024, 604784 / 16, 20, 0, 10000, 1709},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setClock(2012, 10, 13, r.clockHour, r.clockMinute);
        GpsEph e = prn29Week1709(r.toc16);
        e.week = r.week10;
        Feeder f(1709, 0);
        if (r.obsTow_ms != 0) {
            // Times in the first half of the week belong to 1710, the rest to 1709. Seeding the
            // running time with the message's own second keeps the observation from moving the
            // week.
            f.st->week = r.obsTow_ms < 302400000 ? 1710 : 1709;
            f.st->secondOfWeek = int(r.obsTow_ms / 1000);
            f.feed(encodeObs(obsMessage(1004, r.obsTow_ms, 0, {gpsSat(29)})));
        }
        f.feed(encode1019(e));
        ASSERT_FALSE(f.results.empty());
        // An observation fed first adds its own result, so just the last one is compared.
        ASSERT_EQ(f.results.back(), 1019);
        EXPECT_EQ(f.st->lastGpsEph.GPSweek, r.week);
        EXPECT_EQ(f.st->lastGpsEph.TOC, int(r.toc16 * 16));
        EXPECT_EQ(f.st->lastGpsEph.TOE, int(r.toc16 * 16));
    }
    // The replay time outlives this test, so the 2012 clock is not left in place for the next one.
    setReplayDateTime(QDateTime());
}

TEST(rtcm3ParserTest, GlonassEphemeris1020)
{
    setClock(2009, 12, 18, 23, 20);
    GloEph e;
    e.satID = 8;
    e.channel = 13;
    e.almHealth = 1;
    e.almHealthAvail = 1;
    // A value of 2 has just the upper of the two P1 bits set, which is why GLOEPHF_P11TRUE is the
    // one P1 flag expected below.
    e.P1 = 2;
    e.tkHours = 2;
    e.tkMinutes = 5;
    e.tkHalfMinute = 1;
    e.BnMsb = 0;
    e.P2 = 1;
    e.tb = 9;
    e.vx = 2137281;
    e.x = -28515482;
    e.ax = -1;
    e.vy = 969631;
    e.y = -28245418;
    e.ay = 0;
    e.vz = -2642623;
    e.z = 33441232;
    e.az = -3;
    e.P3 = 1;
    e.gamma = 1;
    e.tau = -85360;
    e.E = 6;
    Feeder f(1562, 515000);
    f.feed(encode1020(e));
    ASSERT_EQ(f.results, std::vector<int>{1020});
    const glonassephemeris& g = f.st->lastGloEph;
    EXPECT_EQ(g.slotNumber, 8);
    EXPECT_EQ(g.frequencyNumber, 6);
    EXPECT_EQ(g.flags, GLOEPHF_PAVAILABLE | GLOEPHF_ALMANACHEALTHY | GLOEPHF_ALMANACHEALTHOK |
                           GLOEPHF_P11TRUE | GLOEPHF_P2TRUE | GLOEPHF_P3TRUE);
    EXPECT_EQ(g.tk, 2 * 3600 + 5 * 60 + 30);
    // tb counts quarter hours: 9 * 900 = 8100 s.
    EXPECT_EQ(g.tb, 8100);
    EXPECT_EQ(g.E, 6);
    // Positions are in kilometres with a step of 2^-11, so this is about -13923.6 km.
    EXPECT_EQ(g.x, -28515482 * std::ldexp(1.0, -11));
    EXPECT_EQ(g.y, -28245418 * std::ldexp(1.0, -11));
    EXPECT_EQ(g.z, 33441232 * std::ldexp(1.0, -11));
    EXPECT_EQ(g.vx, 2137281 * std::ldexp(1.0, -20));
    EXPECT_EQ(g.vy, 969631 * std::ldexp(1.0, -20));
    EXPECT_EQ(g.vz, -2642623 * std::ldexp(1.0, -20));
    EXPECT_EQ(g.ax, -1 * std::ldexp(1.0, -30));
    EXPECT_EQ(g.ay, 0.0);
    EXPECT_EQ(g.az, -3 * std::ldexp(1.0, -30));
    EXPECT_EQ(g.gamma, std::ldexp(1.0, -40));
    EXPECT_EQ(g.tau, -85360 * std::ldexp(1.0, -30));
    // No observation yet: stamped with the clock, not the seed.
    EXPECT_EQ(g.GPSweek, 1562);
    // The clock's 23:20:00 as it stands, 516000 s, without the 15 s of GPS-UTC added.
    EXPECT_EQ(g.TOW, 5 * 86400 + 23 * 3600 + 20 * 60);

    // After an observation message the stream's own time stamps the record.
    f.feed(encodeObs(obsMessage(1004, gpsTow_ms, 0, {gpsSat(1)})));
    // 1020 stores sign and magnitude separately, so a zero with its sign bit set can be sent.
    e.negZeroX = true;
    f.feed(encode1020(e));
    EXPECT_EQ(f.st->lastGloEph.TOW, 515220);
    // Needed because -0.0 compares equal to 0.0, so the next check alone could not see the sign.
    EXPECT_TRUE(std::signbit(f.st->lastGloEph.x));
    EXPECT_EQ(f.st->lastGloEph.x, 0.0);
}

TEST(rtcm3ParserTest, TruncatedEphemeridesAreDropped)
{
    setClock(2009, 12, 18, 23, 20);
    Feeder f;
    f.feed(encode1019(sampleGpsEph()));
    std::vector<uint8_t> gps = encode1019(sampleGpsEph());
    // One byte less than the 61 of a full 1019; the 1020 below likewise loses the last of its 45.
    gps.resize(60);
    // The satellite id is the 6 bits after the 12-bit message number, so this bit turns id 3 into
    // 1.
    gps[2] ^= 0x80; // would change the PRN if it were read
    std::vector<uint8_t> glo = encode1020(GloEph());
    glo.resize(44);
    f.feed(gps);
    f.feed(glo);
    EXPECT_EQ(f.results, (std::vector<int>{1019, RTCM3_MESSAGE_TOO_SHORT, RTCM3_MESSAGE_TOO_SHORT}));
    EXPECT_EQ(f.st->lastGpsEph.PRN, 3);
    // No complete 1020 was fed, so the record must still be untouched.
    EXPECT_EQ(f.st->lastGloEph.flags, 0);
}
