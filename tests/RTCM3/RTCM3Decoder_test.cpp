/*
 * Checks an RTCM 3 decoder from raw bytes to finished observations, ephemerides, corrections and
 * log lines. One test replays a recorded stream against reference values; the others encode their
 * own messages, frame them and pass them through a small helper to the decoder, whose results are
 * read from its return value, its lists and its signals. The decoder keeps state between calls (a
 * half-read frame, an open epoch, the kind of stream, the last station), so the order of the
 * frames is part of what is tested. The fixture fixes the clock, because observation messages
 * carry only a time of week or day and the full date must come from elsewhere.
 */
#include "RTCM3/RTCM3Decoder.h"

#include "common/bitwriter.h"
#include "common/convbinobs.h"
#include "common/rtcm3encoder.h"
#include "common/settingstestutil.h"
#include "common/ssrencoder.h"
#include "common/takeobservations.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace rtcm3enc;

namespace
{

// The L1 wavelength, about 0.1903 m: speed of light over carrier frequency. It turns a phase in
// metres into cycles for comparison with the decoder's L1.
const double lambda1 = 299792458.0 / 1575.42e6; // m

// Hands all bytes over in one Decode call and returns its result. In these tests that is 0 when
// the call completed an epoch, an ephemeris or a correction set, and -1 when nothing was
// completed.
int feed(RTCM3Decoder& dec, const std::string& bytes)
{
    // The list starts with an entry so that the emptiness check below fails if Decode does not
    // clear what an earlier call left in it.
    std::vector<std::string> errmsg{"left over"};
    const int r = dec.Decode(const_cast<char*>(bytes.data()), int(bytes.size()), errmsg);
    EXPECT_TRUE(errmsg.empty());
    return r;
}

// A satellite in raw message units. Range and lock times depend on the ID, so a value taken from
// the wrong satellite shows: ID 5 gives lock 25 on L1 and 35 on L2, ID 7 gives 27 and 37.
ObsSat sat(int id)
{
    ObsSat s;
    s.id = id;
    s.l1Range = 1000000 + id;
    s.l1PhaseDiff = 1234;
    s.l1Lock = 20 + id;
    s.ambiguity = 70;
    s.l1Cnr = 160;
    s.l2Code = 3;
    s.l2RangeDiff = 10;
    s.l2PhaseDiff = -500;
    s.l2Lock = 30 + id;
    s.l2Cnr = 120;
    return s;
}

// One framed observation message. With sync 1 it announces more messages of the same epoch, so the
// decoder holds the epoch open; with sync 0 it closes the epoch and the observations become
// available.
std::string obsFrame(int type, uint32_t epochTime, int sync, std::vector<ObsSat> sats)
{
    ObsMessage m;
    m.type = type;
    m.epochTime = epochTime;
    m.sync = sync;
    m.sats = std::move(sats);
    return frameRtcm3(encodeObs(m));
}

// 2009-12-18 23:07:00 GPS: GPS ms of week, and the GLONASS ms of day.
const uint32_t gpsTow_ms = 515220000;
// GLONASS time is UTC plus three hours, and GPS was 15 s ahead of UTC at that date: 23:07:00 GPS
// is 23:06:45 UTC, thus 02:06:45 of the next GLONASS day. Both constants must name the same
// instant, or the 1004 and 1012 messages would not fall into one epoch.
const uint32_t gloTod_ms = (2 * 3600 + 6 * 60 + 45) * 1000;

class RTCM3DecoderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Written before each test, because miscMount changes what a correction stream records and
        // CorrectionStream sets it to another value.
        writeSetting("miscMount", "");
        writeSetting("corrPath", "");
        // Five seconds after the test epoch (23:06:45 UTC), so that the times in the messages
        // resolve to GPS week 1562.
        setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 6, 50), Qt::UTC));
    }
    // Clears the replay time, so that it does not carry over into whatever runs next in the same
    // process.
    void TearDown() override { setReplayDateTime(QDateTime()); }
};

} // namespace

TEST_F(RTCM3DecoderTest, TestgloObservationsMatchConvbin)
{
    const QByteArray bytes = readTestData("rtklib/testglo.rtcm3");
    const ConvbinObs ref = readConvbinObs(readTestReference("testglo_rtcm3.211.obs"));

    RTCM3Decoder dec("TEST0");
    QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
    int gpsEph = 0, gloEph = 0;
    orvApp* app = qobject_cast<orvApp*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Context object of both connections. The application object outlives this test, while the
    // lambdas hold references to local counters; when the guard is destroyed, before those
    // counters, the connections end with it.
    QObject guard;
    QObject::connect(app, &orvApp::newEphGPS, &guard, [&](gpsephemeris e) {
        ++gpsEph;
        EXPECT_EQ(e.GPSweek, 1562);
    });
    QObject::connect(app, &orvApp::newEphGlonass, &guard, [&](glonassephemeris) { ++gloEph; });

    // Chunks of random sizes, as a transport delivers them.
    std::mt19937 rng(3);
    std::vector<t_obsInternal> obs;
    // Pieces of 1 to 700 bytes cut frames at arbitrary places, so the decoder must keep an
    // unfinished frame between calls. The fixed seed makes the cuts repeatable, and the minimum
    // keeps the last piece inside the data.
    for (int pos = 0; pos < bytes.size();) {
        const int n = std::min(int(rng() % 700) + 1, int(bytes.size()) - pos);
        std::vector<std::string> errmsg;
        const int r = dec.Decode(const_cast<char*>(bytes.constData()) + pos, n, errmsg);
        const size_t before = obs.size();
        for (const t_obsInternal& o : takeObservations(dec))
            obs.push_back(o);
        // Checked in one direction only: a call that yields observations must return 0, but 0 can
        // also come from an ephemeris alone.
        if (obs.size() > before) {
            EXPECT_EQ(r, 0);
        }
        pos += n;
    }
    EXPECT_EQ(dec.corrGPSEpochTime(), -1);
    EXPECT_EQ(gpsEph, 19);
    EXPECT_EQ(gloEph, 19);
    EXPECT_EQ(messages.count(), 0); // 1004/1012 carry ambiguities: no warning
    EXPECT_EQ(std::count(dec.typeList.begin(), dec.typeList.end(), 1005), 19);
    EXPECT_EQ(std::count(dec.typeList.begin(), dec.typeList.end(), 1019), 19);
    ASSERT_EQ(dec.antList.size(), 19);
    EXPECT_NEAR(dec.antList[0].xx, -3869297.5138, 1e-6);
    EXPECT_NEAR(dec.antList[0].yy, 3436571.3345, 1e-6);
    EXPECT_NEAR(dec.antList[0].zz, 3717369.3757, 1e-6);
    EXPECT_EQ(dec.antList[0].type, 0);
    EXPECT_FALSE(dec.antList[0].heightSet);

    // Every record is one of convbin's, value for value; channels as the file's README lists.
    const std::map<int, int> channels{{8, 6}, {13, -2}, {14, -7}, {15, 0}, {17, 4}, {23, 3}};
    // The lookup below catches records the reference does not have; comparing this count with the
    // size of the reference catches records that are missing.
    size_t matched = 0;
    for (const t_obsInternal& o : obs) {
        char name[8];
        snprintf(name, sizeof name, "%c%02d", o.satSys, o.satNum);
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(o.GPSWeeks));
        EXPECT_EQ(o.GPSWeek, 1562);
        // The reference is keyed by whole second of week and satellite name, for example 515220
        // and "G05", so the decoded time is rounded first.
        auto it = ref.values.find({long(std::lround(o.GPSWeeks)), name});
        ASSERT_NE(it, ref.values.end());
        ++matched;
        const double ours[4] = {o.C1, o.L1, o.P2, o.L2};
        for (int t = 0; t < 4; ++t) {
            // A value absent from the reference counts as 0.0, which is also what the decoder
            // leaves in a field it could not fill.
            const double theirs = it->second[t].value_or(0.0);
            EXPECT_NEAR(ours[t], theirs, 0.001) << ref.types[t];
        }
        // For GLONASS the slot field holds the frequency channel, which may be negative. A
        // satellite not in the table makes at() throw, so an unexpected one cannot pass unnoticed.
        if (o.satSys == 'R') {
            EXPECT_EQ(o.slot, channels.at(o.satNum));
            EXPECT_NEAR(o.C2, it->second[4].value_or(0.0), 0.001);
        }
        EXPECT_GE(o.lock_timei_L1, 0);
        EXPECT_GE(o.SNR1, 1);
        EXPECT_GT(o.S1, 0.0);
        EXPECT_EQ(o.slip_cnt_L1, -1);
    }
    EXPECT_EQ(matched, ref.values.size());
}

TEST_F(RTCM3DecoderTest, ObservationRecordsFromMessages)
{
    RTCM3Decoder dec("STA");
    // GPS 5 and SBAS (ID 40) in a 1004; GLONASS ID 3 on channel field 8 in a 1012.
    ObsSat glo = sat(3);
    // The channel field is sent with an offset of 7, so 8 means channel 1, the slot expected
    // below.
    glo.channel = 8;
    // The GLONASS ambiguity unit, 599584.916 m, is twice the GPS one, so 35 here gives the same
    // distance as 70 for GPS.
    glo.ambiguity = 35;
    glo.l2Code = 0;
    ObsSat pCode = sat(5);
    pCode.l1Code = 1; // GPS 5 again in a second message, on the P slots
    // Sync 1 leaves the epoch open, hence -1. The next call adds GPS 5 once more and closes the
    // epoch with the 1012, hence 0.
    EXPECT_EQ(feed(dec, obsFrame(1004, gpsTow_ms, 1, {sat(5), sat(40)})), -1);
    EXPECT_EQ(feed(dec, obsFrame(1004, gpsTow_ms, 1, {pCode}) + obsFrame(1012, gloTod_ms, 0, {glo})), 0);
    const std::vector<t_obsInternal> obs = takeObservations(dec);
    // Three records from four satellite entries: the two for GPS 5 are merged into one.
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_EQ(dec.typeList, (QList<int>{1004, 1004, 1012}));

    const t_obsInternal& g = obs[0];
    EXPECT_EQ(g.satSys, 'G');
    EXPECT_EQ(g.satNum, 5);
    EXPECT_EQ(g.GPSWeek, 1562);
    EXPECT_EQ(g.GPSWeeks, 515220.0);
    // Range in units of 0.02 m plus whole ambiguities: 20000.1 m + 20985472.06 m = 21005472.16 m.
    // The phase is sent as a difference to this range in units of 0.0005 m, so 1234 adds 0.617 m
    // before the division by the wavelength.
    const double c1 = 1000005 * 0.02 + 70 * 299792.458;
    EXPECT_NEAR(g.C1, c1, 1e-6);
    EXPECT_NEAR(g.P1, c1, 1e-6);
    // L1 on both the C/A and the P slot: the C/A one wins.
    EXPECT_NEAR(g.L1, (c1 + 1234 * 0.0005) / lambda1, 1e-6);
    // The L2 range is sent as a difference to the L1 range: 10 units make 0.2 m. The code
    // indicator 3 puts it into P2 and leaves C2 at zero.
    EXPECT_NEAR(g.P2, c1 + 10 * 0.02, 1e-6);
    EXPECT_EQ(g.C2, 0.0);
    // Signal strength comes in steps of 0.25 dB-Hz: 160 gives 40 and 120 gives 30.
    EXPECT_EQ(g.S1, 40.0);
    EXPECT_EQ(g.S2, 30.0);
    EXPECT_EQ(g.SNR1, 9);
    EXPECT_EQ(g.SNR2, 7);
    EXPECT_EQ(g.lock_timei_L1, 25);
    EXPECT_EQ(g.lock_timei_L2, 35);
    // The messages carry a lock-time indicator but no slip count, so the count stays at -1.
    EXPECT_EQ(g.slip_cnt_L1, -1);
    EXPECT_EQ(g.slip_cnt_L2, -1);

    EXPECT_EQ(obs[1].satSys, 'S');
    // SBAS satellites travel in the GPS message with IDs from 40 up; 40 becomes S20. The lock time
    // checked next is 20 + 40 = 60, so it follows the ID in the message and not the converted
    // number.
    EXPECT_EQ(obs[1].satNum, 20);
    EXPECT_EQ(obs[1].lock_timei_L1, 60);

    const t_obsInternal& r = obs[2];
    EXPECT_EQ(r.satSys, 'R');
    EXPECT_EQ(r.satNum, 3);
    EXPECT_EQ(r.slot, 1);
    // GLONASS 3 has its own lock time, not GPS 3's (absent here) or table leftovers.
    EXPECT_EQ(r.lock_timei_L1, 23);
    EXPECT_EQ(r.lock_timei_L2, 33);
    // With code indicator 0 the GLONASS L2 range goes to C2 and P2 stays empty, the opposite of
    // GPS 5 above.
    EXPECT_GT(r.C2, 0.0);
    EXPECT_EQ(r.P2, 0.0);
}

TEST_F(RTCM3DecoderTest, InvalidPhaseKeepsTheRange)
{
    RTCM3Decoder dec("STA");
    ObsSat s = sat(7);
    // The lowest value of the signed 20-bit field (-2^19) marks the L1 phase as invalid. Only the
    // L1 phase, its lock time and its SNR are dropped; the L2 phase refers to the L1 range and
    // stays usable.
    s.l1PhaseDiff = -524288;
    EXPECT_EQ(feed(dec, obsFrame(1004, gpsTow_ms, 0, {s})), 0);
    const std::vector<t_obsInternal> obs = takeObservations(dec);
    ASSERT_EQ(obs.size(), 1u);
    EXPECT_GT(obs[0].C1, 0.0);
    EXPECT_EQ(obs[0].L1, 0.0);
    EXPECT_EQ(obs[0].lock_timei_L1, -1);
    EXPECT_EQ(obs[0].SNR1, 0);
    EXPECT_GT(obs[0].L2, 0.0);
}

TEST_F(RTCM3DecoderTest, ModuloEpochsWarnEveryTime)
{
    RTCM3Decoder dec("STA");
    QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
    // Message 1001 has no ambiguity field, so its ranges are known only modulo one
    // light-millisecond. Two such epochs in one call must give two warnings; the 1002 further down
    // carries the ambiguity and adds none.
    EXPECT_EQ(
        feed(dec, obsFrame(1001, gpsTow_ms, 0, {sat(1)}) + obsFrame(1001, gpsTow_ms + 1000, 0, {sat(1)})), 0);
    EXPECT_EQ(takeObservations(dec).size(), 2u);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(0).at(0).toByteArray(),
              QByteArray("STA: No valid RINEX! All values are modulo 299792.458!"));
    EXPECT_TRUE(messages.at(0).at(1).toBool());
    EXPECT_EQ(feed(dec, obsFrame(1002, gpsTow_ms + 2000, 0, {sat(1)})), 0);
    EXPECT_EQ(messages.count(), 2);
}

TEST_F(RTCM3DecoderTest, AntennaAndEphemerisChunks)
{
    RTCM3Decoder dec("STA");
    QSignalSpy gps(&dec, &RTCM3Decoder::newGPSEph);
    QSignalSpy glo(&dec, &RTCM3Decoder::newGlonassEph);
    Arp a;
    a.type = 1006;
    // Coordinates and height are in units of 0.1 mm: 45816946288 is 4581694.6288 m and 349 is
    // 0.0349 m.
    a.x = 45816946288;
    a.y = 5561143725;
    a.z = 43893584678;
    a.height = 349;
    AntennaDescriptor d;
    d.type = 1008;
    d.descriptor = "ASH701945E_M    NONE";
    // Station messages fill the antenna lists but complete no epoch and no ephemeris, so the
    // result is -1.
    EXPECT_EQ(feed(dec, frameRtcm3(encodeArp(a)) + frameRtcm3(encodeAntennaDescriptor(d))), -1);
    ASSERT_EQ(dec.antList.size(), 1);
    EXPECT_NEAR(dec.antList[0].xx, 4581694.6288, 1e-9);
    EXPECT_NEAR(dec.antList[0].yy, 556114.3725, 1e-9);
    EXPECT_NEAR(dec.antList[0].zz, 4389358.4678, 1e-9);
    EXPECT_NEAR(dec.antList[0].height, 0.0349, 1e-12);
    EXPECT_TRUE(dec.antList[0].heightSet);
    EXPECT_EQ(dec.antList[0].msgType, 1006);
    EXPECT_EQ(dec.antTypeList, QList<QString>{"ASH701945E_M    NONE"});

    GpsEph e;
    e.satID = 12;
    // The message has ten bits for the week: 1562 - 1024 = 538.
    e.week = 538;
    EXPECT_EQ(feed(dec, frameRtcm3(encode1019(e))), 0);
    EXPECT_EQ(gps.count(), 1);
    GloEph ge;
    ge.satID = 4;
    EXPECT_EQ(feed(dec, frameRtcm3(encode1020(ge))), 0);
    EXPECT_EQ(glo.count(), 1);
    EXPECT_EQ(dec.typeList, (QList<int>{1006, 1008, 1019, 1020}));
    // A truncated ephemeris is dropped with a log line, nothing emitted.
    QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
    std::vector<uint8_t> cut = encode1019(e);
    // A full 1019 has 488 bits, or 61 bytes. The cut is made before framing, so the frame itself
    // is complete and the message is refused for its length.
    cut.resize(40);
    EXPECT_EQ(feed(dec, frameRtcm3(cut)), -1);
    EXPECT_EQ(gps.count(), 1);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toByteArray(),
              QByteArray("STA: RTCM 3 message 1019 shorter than its fields, dropped"));
}

TEST_F(RTCM3DecoderTest, CorrectionStream)
{
    // Two seconds after the correction epoch 345600, so the time of week in the messages resolves
    // to this week.
    setReplayDateTime(dateAndTimeFromGPSweek(1520, 345602));
    SsrTestSat s;
    s.satId = 5;
    s.iod = 77;
    s.radial = 1.0;
    s.clockC0 = 0.5;
    // Orbit (1057) and clock (1058) messages share satellite, epoch and IOD. The first says more
    // will follow and the second does not, so together they make one complete set.
    auto message = [&](int type, bool more) {
        SsrTestMessage m;
        m.type = type;
        m.epoch = 345600;
        m.updateInterval = 1;
        m.moreFollow = more;
        m.sats = {s};
        return ssrFrame(m);
    };
    const std::string set = message(1057, true) + message(1058, false);
    {
        SCOPED_TRACE("plain");
        RTCM3Decoder dec("SSR1");
        EXPECT_EQ(feed(dec, set), 0);
        EXPECT_EQ(dec.corrGPSEpochTime(), 345600);
        // A correction stream does not list its message types by default; with miscMount at "ALL",
        // as in the next block, it does.
        EXPECT_TRUE(dec.typeList.isEmpty());
        // Observations in a correction stream are not parsed any more.
        EXPECT_EQ(feed(dec, obsFrame(1004, gpsTow_ms, 0, {sat(1)})), -1);
        EXPECT_TRUE(dec.obsList.isEmpty());
    }
    {
        SCOPED_TRACE("miscMount ALL");
        // Set before the decoder is built, and each block builds a new one, because the kind of
        // stream, once settled, stays with the decoder.
        writeSetting("miscMount", "ALL");
        RTCM3Decoder dec("SSR1");
        EXPECT_EQ(feed(dec, set), 0);
        EXPECT_EQ(dec.typeList, (QList<int>{1057, 1058}));
    }
    {
        SCOPED_TRACE("observation stream stays one");
        writeSetting("miscMount", "");
        RTCM3Decoder dec("OBS1");
        EXPECT_EQ(feed(dec, obsFrame(1004, gpsTow_ms, 0, {sat(1)})), 0);
        takeObservations(dec);
        // The stream was settled as observations by its first frame: corrections are still listed
        // by type, but not decoded, so the result is -1 and the correction epoch stays unset.
        EXPECT_EQ(feed(dec, set), -1);
        EXPECT_EQ(dec.corrGPSEpochTime(), -1);
        EXPECT_EQ(dec.typeList, (QList<int>{1004, 1057, 1058}));
    }
}

TEST_F(RTCM3DecoderTest, FramesOfTheOtherKindAreNamedOnce)
{
    setReplayDateTime(dateAndTimeFromGPSweek(1520, 345602));
    SsrTestMessage m;
    m.type = 1058;
    m.epoch = 345600;
    SsrTestSat s;
    s.satId = 5;
    m.sats = {s};
    const std::string corr = ssrFrame(m);
    const std::string obs = obsFrame(1004, 345601000, 0, {sat(1)});
    // Counts the log lines that contain the text, so that other messages of the decoder do not
    // disturb the check.
    auto lines = [](const QSignalSpy& spy, const char* text) {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            n += args.at(0).toByteArray().contains(text);
        return n;
    };
    struct Row {
        const char* name;
        std::string first, later;
        const char* text;
    } rows[] = {
        // A recording that starts with a correction frame: its observations are lost, and said so.
        {"corrections first", corr + obs, obs + obs + obs,
         "S1: stream decoded as corrections also brings observation or ephemeris message 1004"},
        {"observations first", obs, corr + obs + corr,
         "S1: stream decoded as observations also brings correction message 1058"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RTCM3Decoder dec("S1");
        QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
        feed(dec, r.first);
        feed(dec, r.later);
        EXPECT_EQ(lines(messages, r.text), 1);
        // The general wording is counted too: one line with the right text is not enough, there
        // must be no second one naming another message or the opposite kind.
        EXPECT_EQ(lines(messages, "also brings"), 1);
    }
    // A stream of one kind says nothing.
    RTCM3Decoder dec("S1");
    QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
    feed(dec, obs + obs);
    EXPECT_EQ(lines(messages, "also brings"), 0);
}

TEST_F(RTCM3DecoderTest, GarbageNeverEndsTheStream)
{
    RTCM3Decoder dec("STA");
    std::mt19937 rng(11);
    std::string noise(300000, '\0');
    // More than one byte in eight is 0xD3, the RTCM 3 preamble, so the noise is full of false
    // frame starts that the checksum has to reject.
    for (char& c : noise)
        c = char(rng() % 8 == 0 ? 0xD3 : rng());
    EXPECT_EQ(feed(dec, noise), -1);
    // Good frames after garbage decode again (once the search has given up on
    // any preamble the garbage left half-read).
    std::string frames;
    // A false header at the end of the noise can claim a body of up to 1023 bytes and swallow good
    // frames. Forty epochs are sent and at least thirty must come out.
    for (int k = 0; k < 40; ++k)
        frames += obsFrame(1004, gpsTow_ms + 1000 * k, 0, {sat(1)});
    EXPECT_EQ(feed(dec, frames), 0);
    EXPECT_GE(takeObservations(dec).size(), 30u);
}

// When the stream ends, an epoch whose last message said more would follow
// is handed on, with the result its messages had; one cut inside a frame
// has lost a message and is left out, with a log line.
TEST_F(RTCM3DecoderTest, PendingEpochAtTheEndOfTheStream)
{
    struct Row {
        const char* name;
        int gpsType, gloType;
        std::string tail; // bytes after the epoch's last message
        size_t observations;
        int messages;
    };
    // Twenty bytes are less than the whole frame, so the stream ends while the decoder still waits
    // for the rest.
    const std::string cutFrame = obsFrame(1012, gloTod_ms + 1000, 0, {sat(5)}).substr(0, 20);
    // The last two columns are the observations handed on and the log lines. "modulo" expects one
    // line because 1003 and 1011 carry no ambiguity; "cutInsideAFrame" expects one for the epoch
    // left out.
    const Row rows[] = {
        {"undecodedMessageAfter", 1004, 1012, frameRtcm3(encodeBare(1230)), 3, 0},
        {"endsWithTheMessage", 1004, 1012, "", 3, 0},
        {"modulo", 1003, 1011, "", 3, 1},
        {"cutInsideAFrame", 1004, 1012, cutFrame, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RTCM3Decoder dec("STA");
        QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
        // One complete epoch, then one whose 1012 also says more follow.
        feed(dec, obsFrame(r.gpsType, gpsTow_ms, 1, {sat(1), sat(2)}) +
                      obsFrame(r.gloType, gloTod_ms, 0, {sat(5)}));
        ASSERT_EQ(takeObservations(dec).size(), 3u);
        // Drops the modulo warning of the first epoch, so that the count below covers the pending
        // epoch alone.
        messages.clear();
        feed(dec, obsFrame(r.gpsType, gpsTow_ms + 1000, 1, {sat(1), sat(2)}) +
                      obsFrame(r.gloType, gloTod_ms + 1000, 1, {sat(5)}) + r.tail);
        // Both messages of the second epoch had sync 1, so nothing may come out until
        // handOnPending is called.
        EXPECT_TRUE(takeObservations(dec).empty());
        dec.handOnPending();
        const auto obs = takeObservations(dec);
        ASSERT_EQ(obs.size(), r.observations);
        for (const auto& o : obs)
            EXPECT_DOUBLE_EQ(o.GPSWeeks, gpsTow_ms / 1000 + 1);
        EXPECT_EQ(messages.count(), r.messages);
        // Handed on once only.
        dec.handOnPending();
        EXPECT_TRUE(takeObservations(dec).empty());
    }
}

// A GLONASS ephemeris for a slot beyond 24 is dropped; each such slot is
// said once per stream, not with every message.
TEST_F(RTCM3DecoderTest, GlonassSlotOutOfRangeSaidOncePerSlotAndStream)
{
    // The second decoder gets the same slots and must report them again: what has been said is
    // remembered per decoder, not for the whole process.
    for (const char* station : {"STA", "STB"}) {
        SCOPED_TRACE(station);
        RTCM3Decoder dec(station);
        QSignalSpy glo(&dec, &RTCM3Decoder::newGlonassEph);
        QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
        GloEph ge;
        ge.channel = 6;
        ge.tb = 9;
        // Slot 26 comes four times and 27 once, which makes two lines. Slot 4 is valid and gives
        // the single ephemeris; coming in between, it must not make 26 be reported anew.
        for (int slot : {26, 26, 4, 26, 27, 26}) {
            ge.satID = slot;
            feed(dec, frameRtcm3(encode1020(ge)));
        }
        EXPECT_EQ(glo.count(), 1);
        ASSERT_EQ(messages.count(), 2);
        EXPECT_EQ(
            messages.at(0).at(0).toByteArray(),
            QByteArray(station) +
                ": GLONASS ephemeris of slot 26 dropped: slot number out of range (said once per slot)");
        EXPECT_TRUE(messages.at(1).at(0).toByteArray().contains("slot 27"));
    }
}

// After a change of the reference station ID the first observation of each
// satellite from the new station carries lock-time indicator 0 (lock just
// begun), on both frequencies and in both systems, whatever the message
// says; later ones carry their own. One line a minute names the change.
TEST_F(RTCM3DecoderTest, StationChangeStartsTheLockOfEverySatellite)
{
    RTCM3Decoder dec("STA");
    QSignalSpy messages(&dec, &RTCM3Decoder::newMessage);
    auto frames = [](int station, int second, std::vector<int> gpsIDs) {
        ObsMessage gps, glo;
        gps.type = 1004;
        glo.type = 1012;
        gps.staID = glo.staID = station;
        gps.epochTime = gpsTow_ms + 1000 * second;
        glo.epochTime = gloTod_ms + 1000 * second;
        gps.sync = 1;
        for (int id : gpsIDs)
            gps.sats.push_back(sat(id));
        ObsSat g = sat(3);
        g.l2Code = 0;
        glo.sats.push_back(g);
        return frameRtcm3(encodeObs(gps)) + frameRtcm3(encodeObs(glo));
    };
    struct step {
        int station, second;
        std::vector<int> gpsIDs;
        std::vector<bool> restarted; // per satellite: GPS in order, then GLONASS 3
    };
    // The row for second 101 is the subtle one: satellite 7 was absent when the station changed,
    // so its restart has to wait until it is seen, while 5 and GLONASS 3 have already had theirs.
    const step steps[] = {
        {5, 0, {5, 7}, {false, false, false}},
        {5, 1, {5, 7}, {false, false, false}},
        {9, 100, {5}, {true, true}},            // the new station's first epoch
        {9, 101, {5, 7}, {false, true, false}}, // 7 comes back only now
        {9, 102, {5, 7}, {false, false, false}},
        {5, 103, {5, 7}, {true, true, true}}, // and back: a change again
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.second);
        feed(dec, frames(s.station, s.second, s.gpsIDs));
        const std::vector<t_obsInternal> obs = takeObservations(dec);
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(obs.size(), s.restarted.size());
        for (size_t i = 0; i < obs.size(); ++i) {
            // The lock time the message itself carries: 27 on L1 for GPS 7, and 10 more on L2
            // because sat() starts there at 30.
            const int own = obs[i].satSys == 'R' ? 23 : 20 + obs[i].satNum; // sat() sets 20 + ID
            EXPECT_EQ(obs[i].lock_timei_L1, s.restarted[i] ? 0 : own) << obs[i].satSys << obs[i].satNum;
            EXPECT_EQ(obs[i].lock_timei_L2, s.restarted[i] ? 0 : own + 10) << obs[i].satSys << obs[i].satNum;
        }
    }
    QStringList lines;
    for (const QList<QVariant>& m : messages)
        lines << m.at(0).toString();
    // The station changes twice, at seconds 100 and 103. The second change restarts the locks as
    // well but falls within the same minute, so only the first gets a line.
    EXPECT_EQ(lines.filter("Reference station").size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("STA: Reference station ID changed from 5 to 9, loss of lock flagged on every "
                               "satellite"))
        << lines.join("\n").toStdString();
}
