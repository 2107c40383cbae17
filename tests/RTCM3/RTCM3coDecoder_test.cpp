/*
 * Feeds synthetic SSR frames, and one recorded stream, to an RTCM3coDecoder and checks the
 * correction lines it emits, its epoch and the files it writes. Satellite values pass from sat()
 * through message() and ssrFrame() into feed(), and a QSignalSpy on newCorrLine captures the
 * results. The broadcast epochs hold no week or day, so the replay clock has to be set before the
 * bytes are fed. Settings are process-wide as well: the fixtures write them first, and the tests
 * that change them do so before constructing the decoder concerned.
 */
#include "RTCM3/RTCM3coDecoder.h"

#include "common/bitwriter.h"
#include "common/settingstestutil.h"
#include "common/ssrencoder.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

const long secPerWeek = 604800;

// Freezes the decoder's idea of "now" at a GPS week and second, against which week and day of an
// epoch are resolved.
void setGpsNow(int week, double secOfWeek) { setReplayDateTime(dateAndTimeFromGPSweek(week, secOfWeek)); }

// A satellite whose values are exact in every field and round unambiguously
// in the printed lines.
SsrTestSat sat(int satId)
{
    SsrTestSat s;
    s.satId = satId;
    s.iod = 77;
    s.radial = 1.2346;
    // For example, -2.3456 m is exactly 5864 steps of 0.4 mm, so encoding loses nothing, and it
    // prints as -2.346 without sitting on a rounding tie.
    s.along = -2.3456;
    s.cross = 0.0016;
    s.radialRate = -0.012346;
    s.alongRate = 0.000124;
    s.crossRate = -0.000008;
    s.radialAccel = 0.00000124;
    s.alongAccel = -0.00000816;
    s.crossAccel = 0.00000008;
    s.clockC0 = -3.4567;
    s.clockC1 = 0.000789;
    s.clockC2 = -0.00000002; // prints as -0.00000
    s.ura = 9;
    s.hrClock = -0.5432;
    // Pairs of bias type and value. A bias line prints the number of pairs first, then the pairs:
    // "2 0 -1.250 11 0.500".
    s.biases = {{0, -1.25}, {11, 0.5}};
    return s;
}

// With moreFollow set, the message leaves its correction set open, and the decoder holds the lines
// back until a message without the flag closes the set.
SsrTestMessage message(int type, int epoch, std::vector<SsrTestSat> sats, bool moreFollow = false)
{
    SsrTestMessage m;
    m.type = type;
    m.epoch = epoch;
    m.updateInterval = 1;
    m.moreFollow = moreFollow;
    m.sats = std::move(sats);
    return m;
}

class RTCM3coDecoderTest : public ::testing::Test
{
  protected:
    // Second 345600 is the start of day 4 of the week (4 * 86400). The clock stands 2 s later, so
    // the epoch most tests use is just past and resolves to week 1520.
    void SetUp() override
    {
        writeSetting("corrPath", "");
        writeSetting("corrIntr", "1 day");
        writeSetting("rnxAppend", 0);
        setGpsNow(1520, 345602);
    }
    // The replay time outlives the test object, so a null date-time is handed over to keep this
    // test's week from reaching the next one.
    void TearDown() override { setReplayDateTime(QDateTime()); }

    // Passes one chunk to Decode and returns its result: 0 when the chunk completed a set, -1 when
    // it did not. The check inside is an EXPECT because gtest's ASSERT macros need a function
    // returning void.
    static int feed(RTCM3coDecoder& dec, const std::string& bytes)
    {
        // Starts non-empty on purpose: the list is only empty afterwards if Decode clears what the
        // caller left in it.
        std::vector<std::string> errmsg{"left over"};
        int result = dec.Decode(const_cast<char*>(bytes.data()), int(bytes.size()), errmsg);
        EXPECT_TRUE(errmsg.empty());
        return result;
    }
    // Collects the text argument of each captured signal in the order of emission, so comparisons
    // also check the order of lines.
    static QStringList lines(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(0).toString();
        return out;
    }
};

} // namespace

TEST_F(RTCM3coDecoderTest, CombinedSetGivesOneLinePerSatellite)
{
    RTCM3coDecoder dec("STA1");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    EXPECT_EQ(feed(dec, ssrFrame(message(1060, 345600, {sat(5), sat(12)}))), 0);
    ASSERT_EQ(spy.count(), 2);
    // After the IOD come three groups of four, each led by its clock term: C0 with radial, along
    // and cross, then C1 with the three rates, then C2 with the three accelerations.
    EXPECT_EQ(spy.at(0).at(0).toString(),
              "1060 1 1520 345600.0 G05    77     -3.457    1.235   -2.346    0.002      0.00079   -0.01235"
              "    0.00012   -0.00001     -0.00000    0.00000   -0.00001    0.00000");
    EXPECT_TRUE(spy.at(1).at(0).toString().startsWith("1060 1 1520 345600.0 G12    77"));
    for (const QList<QVariant>& args : spy) {
        EXPECT_EQ(args.at(1).toString(), "STA1");
        // The third signal argument counts seconds continuously from GPS week 0, while
        // corrGPSEpochTime() gives seconds of the week.
        EXPECT_EQ(args.at(2).value<long>(), 1520 * secPerWeek + 345600); // 919641600
    }
    EXPECT_EQ(dec.corrGPSEpochTime(), 345600);

    // A call that completes nothing resets the correction epoch.
    EXPECT_EQ(feed(dec, std::string()), -1);
    EXPECT_EQ(dec.corrGPSEpochTime(), -1);

    // The application object receives the lines.
    orvApp* app = qobject_cast<orvApp*>(QCoreApplication::instance());
    // The test never connects the decoder to the application itself. disconnect() returns true
    // only if such a connection existed, so this shows that constructing the decoder made it.
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(QObject::disconnect(&dec, &RTCM3coDecoder::newCorrLine, app, &orvApp::slotNewCorrLine));
}

TEST_F(RTCM3coDecoderTest, LineFormatPerMessageType)
{
    struct Row {
        const char* name;
        SsrTestMessage msg;
        const char* line;
    };
    SsrTestMessage clockExample = message(1058, 345600, {SsrTestSat{}});
    clockExample.updateInterval = 2;
    clockExample.sats[0].satId = 5;
    clockExample.sats[0].clockC0 = 1.5;
    clockExample.sats[0].clockC1 = 0.00025;
    SsrTestMessage biasExample = message(1059, 345600, {sat(5)});
    biasExample.updateInterval = 2;
    // A satellite without biases still gets a line, with a count of 0 and no pairs.
    SsrTestMessage noBiases = message(1059, 345600, {SsrTestSat{}});
    noBiases.sats[0].satId = 31;
    // GLONASS epoch of 00:00:00 GPS on the current day (leap seconds 15 in 2009).
    const int glonassMidnight = 10800 - 15;

    // GLONASS time is UTC + 3 h and GPS was UTC + 15 s, so second 10785 of the GLONASS day is 0 s
    // of the GPS day, which is 345600 here. Clock, URA and high-rate lines show IOD 0 although
    // sat() sets 77, as no orbit in the set supplies one. URA lines print 0 as their interval even
    // though message() sets 1.
    const Row rows[] = {
        {"clock", clockExample, "1058 2 1520 345600.0 G05     0      1.500      0.00025      0.00000"},
        {"codeBias", biasExample, "1059 2 1520 345600.0 G05 2 0   -1.250 11    0.500"},
        {"codeBiasNone", noBiases, "1059 1 1520 345600.0 G31 0"},
        {"orbit", message(1057, 345600, {sat(5)}),
         "1057 1 1520 345600.0 G05    77      1.235   -2.346    0.002     -0.01235    0.00012   -0.00001"
         "      0.00000   -0.00001    0.00000"},
        {"clockNoIod", message(1058, 345600, {sat(5)}),
         "1058 1 1520 345600.0 G05     0     -3.457      0.00079     -0.00000"},
        {"ura", message(1061, 345600, {sat(5)}), "1061 0 1520 345600.0 G05     0   9"},
        {"highRateClock", message(1062, 345600, {sat(5)}), "1062 1 1520 345600.0 G05     0     -0.543"},
        {"glonassHighRateClock", message(1068, glonassMidnight, {sat(3)}),
         "1068 1 1520 345600.0 R03     0     -0.543"},
        {"glonassUra", message(1067, glonassMidnight, {sat(24)}), "1067 0 1520 345600.0 R24     0   9"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new decoder per row, so no satellite or open set carries over from the row before.
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        EXPECT_EQ(feed(dec, ssrFrame(r.msg)), 0);
        EXPECT_EQ(lines(spy), QStringList{r.line});
    }
}

TEST_F(RTCM3coDecoderTest, FrameSplitAnywhereWaitsForItsEnd)
{
    const std::string frame = ssrFrame(message(1060, 345600, {sat(5), sat(12)}));
    // Starts at 0, which makes the first call an empty one, and stops before the full size, so the
    // second call has at least one byte to deliver.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        EXPECT_EQ(feed(dec, frame.substr(0, cut)), -1);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(dec.corrGPSEpochTime(), -1);
        EXPECT_EQ(feed(dec, frame.substr(cut)), 0);
        EXPECT_EQ(spy.count(), 2);
        EXPECT_EQ(dec.corrGPSEpochTime(), 345600);
    }
}

TEST_F(RTCM3coDecoderTest, GpsWeekResolvedAgainstCurrentTime)
{
    struct Row {
        const char* name;
        int nowWeek;
        double nowSec;
        int epoch;
        int week;
    };
    // The week is the one that puts the epoch nearest to now. At second 5 of week 1521, epoch
    // 604790 is 15 s ago in week 1520 but 604785 s ahead in 1521. At second 604795 of week 1520,
    // epoch 3 is 8 s ahead in week 1521.
    const Row rows[] = {
        {"sameWeek", 1520, 345602, 345600, 1520},
        {"epochBeforeWeekStart", 1521, 5, 604790, 1520},
        {"epochAfterWeekStart", 1520, 604795, 3, 1521},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setGpsNow(r.nowWeek, r.nowSec);
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        EXPECT_EQ(feed(dec, ssrFrame(message(1062, r.epoch, {sat(1)}))), 0);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_TRUE(
            spy.at(0).at(0).toString().startsWith(QString("1062 1 %1 %2.0 G01").arg(r.week).arg(r.epoch)));
        EXPECT_EQ(spy.at(0).at(2).value<long>(), r.week * secPerWeek + r.epoch);
        EXPECT_EQ(dec.corrGPSEpochTime(), r.epoch);
    }
}

TEST_F(RTCM3coDecoderTest, GlonassEpochResolvedToGpsDay)
{
    struct Row {
        const char* name;
        double nowSec; // of GPS week 1520 (February 2009: 15 leap seconds)
        int glonassEpoch;
        int week;
        int seconds;
    };
    // Here t = epoch - 10800 + 15. In the second row t = 75015 on day 2 would lie 74415 s ahead of
    // now, so day 1 is taken: 86400 + 75015 = 161415. In the third, t = -7185 counts from the
    // start of week 1521 and stays negative; that is the same instant as second 597615 of week
    // 1520.
    const Row rows[] = {
        {"sundayBeforeGlonassDayEnds", 86390, 10775, 1520, 86390},             // t = -10: next day
        {"tuesdayAfterGlonassMidnight", 2 * 86400 + 600, 85800, 1520, 161415}, // t = 75015: previous day
        {"saturdayIntoNextWeek", 6 * 86400 + 79215, 3600, 1521, -7185},        // day 6 wraps to 0
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setGpsNow(1520, r.nowSec);
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        EXPECT_EQ(feed(dec, ssrFrame(message(1064, r.glonassEpoch, {sat(7)}))), 0);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_TRUE(
            spy.at(0).at(0).toString().startsWith(QString("1064 1 %1 %2.0 R07").arg(r.week).arg(r.seconds)));
        EXPECT_EQ(spy.at(0).at(2).value<long>(), r.week * secPerWeek + r.seconds);
    }
}

TEST_F(RTCM3coDecoderTest, LastOrbitClockMessageChoosesTheFormat)
{
    const int glonassEpoch = 10800 - 15;
    {
        SCOPED_TRACE("orbit GPS then orbit GLONASS");
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        // The first message keeps the set open and both epochs resolve to 345600, so the two
        // systems share one set. Both lines then carry 1063, the type that came last, even the GPS
        // one.
        EXPECT_EQ(feed(dec, ssrFrame(message(1057, 345600, {sat(1)}, true)) +
                                ssrFrame(message(1063, glonassEpoch, {sat(2)}))),
                  0);
        const QStringList got = lines(spy);
        ASSERT_EQ(got.size(), 2);
        EXPECT_TRUE(got[0].startsWith("1063 1 1520 345600.0 G01    77      1.235   -2.346"));
        EXPECT_TRUE(got[1].startsWith("1063 1 1520 345600.0 R02    77      1.235   -2.346"));
    }
    {
        SCOPED_TRACE("orbit for two satellites, then clock for one");
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        SsrTestSat second = sat(2);
        // Differs from the 77 of the first satellite, so the expected lines show that each keeps
        // the IOD of its own orbit.
        second.iod = 102;
        EXPECT_EQ(feed(dec, ssrFrame(message(1057, 345600, {sat(1), second}, true)) +
                                ssrFrame(message(1058, 345600, {sat(1)}))),
                  0);
        // G02 has an orbit but no clock. It still gets a line in the clock format, with its IOD
        // and zeros for the clock terms.
        EXPECT_EQ(lines(spy),
                  QStringList({"1058 1 1520 345600.0 G01    77     -3.457      0.00079     -0.00000",
                               "1058 1 1520 345600.0 G02   102      0.000      0.00000      0.00000"}));
    }
}

TEST_F(RTCM3coDecoderTest, BrokenSetIsDiscarded)
{
    const std::string orbitMore = ssrFrame(message(1057, 345600, {sat(1)}, true));
    const std::string clockLast = ssrFrame(message(1058, 345600, {sat(2)}));
    // Stands in the stream as a message of another type: the number 1019 in 12 bits, then zero
    // bytes. The loop ends at 492 bits, the first value of 12 + 8n that reaches 488.
    BitWriter eph;
    eph.putBits(1019, 12);
    while (eph.bitCount() < 61 * 8)
        eph.putBits(0, 8);
    // The payload is shortened before it is framed, so the message inside ends before its second
    // satellite is complete.
    std::vector<uint8_t> cut = ssrPayload(message(1058, 345600, {sat(3), sat(4)}, true));
    cut.resize(cut.size() - 4);

    struct Row {
        const char* name;
        std::string between;
    };
    // Each row goes between an open orbit set for G01 and a closing clock message for G02. The
    // explicit length in junkByte is needed because a plain literal would end at the zero byte and
    // give an empty string.
    const Row rows[] = {
        {"otherMessage", frameRtcm3(eph.bytes)},
        {"messageTooShort", frameRtcm3(cut)},
        {"epochMismatch", ssrFrame(message(1058, 345601, {sat(5)}, true))},
        {"junkByte", std::string("\x00", 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        EXPECT_EQ(feed(dec, orbitMore + r.between + clockLast), 0);
        // G01 is gone, and so are the satellites of the row's own message. IOD 0 for G02 shows
        // that its clock message began a new set.
        EXPECT_EQ(lines(spy),
                  QStringList{"1058 1 1520 345600.0 G02     0     -3.457      0.00079     -0.00000"});
    }

    // A set never closed before a message of a new epoch loses that message too.
    RTCM3coDecoder dec("STA1");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    // The closing message at 345605 is dropped together with the open set at 345600. Nothing
    // follows it, so the call completes no set and returns -1.
    EXPECT_EQ(feed(dec, orbitMore + ssrFrame(message(1058, 345605, {sat(2)}))), -1);
    EXPECT_EQ(spy.count(), 0);
}

// A set of code biases alone carries the bias record's own epoch.
TEST_F(RTCM3coDecoderTest, BiasOnlySetTakesItsOwnEpoch)
{
    RTCM3coDecoder dec("STA1");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    EXPECT_EQ(feed(dec, std::string("\xD3", 1)), -1); // a call that completes nothing
    // With the byte already fed, these two zeros form a header of length 0. Its CRC would be the
    // first three bytes of the real frame and fails, so the decoder must find the frame again
    // behind it.
    EXPECT_EQ(feed(dec, std::string("\x00\x00", 2) + ssrFrame(message(1059, 345590, {sat(8)}))), 0);
    // 10805 on the GLONASS clock is second 20 of the GPS day, hence 345620. The total of two lines
    // also shows that G08 is not repeated from the set before.
    EXPECT_EQ(feed(dec, ssrFrame(message(1065, 10800 - 15 + 20, {sat(9)}))), 0);
    const QStringList got = lines(spy);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], "1059 1 1520 345590.0 G08 2 0   -1.250 11    0.500");
    EXPECT_EQ(spy.at(0).at(2).value<long>(), 1520 * secPerWeek + 345590);
    EXPECT_EQ(got[1], "1065 1 1520 345620.0 R09 2 0   -1.250 11    0.500");
    EXPECT_EQ(dec.corrGPSEpochTime(), 345620);
}

TEST_F(RTCM3coDecoderTest, OrbitClockAndBiasLinesOfOneSet)
{
    RTCM3coDecoder dec("STA1");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    SsrTestSat withBias = sat(4);
    withBias.biases = {{2, 0.25}};
    EXPECT_EQ(feed(dec, ssrFrame(message(1059, 345600, {withBias}, true)) +
                            ssrFrame(message(1062, 345600, {sat(4), sat(6)}))),
              0);
    // Orbit and clock lines come before bias lines although the bias message arrived first, and
    // each kind keeps its own message type.
    EXPECT_EQ(lines(spy), QStringList({"1062 1 1520 345600.0 G04     0     -0.543",
                                       "1062 1 1520 345600.0 G06     0     -0.543",
                                       "1059 1 1520 345600.0 G04 1 2    0.250"}));
}

// A stray preamble whose length has not arrived yet holds back the frames
// behind it; once its CRC can be checked one byte is dropped and they decode.
TEST_F(RTCM3coDecoderTest, StrayPreambleHoldsFramesUntilItsLengthArrived)
{
    RTCM3coDecoder dec("STA1");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    const std::string frame = ssrFrame(message(1062, 345600, {sat(1)}));
    const int strayLength = 200;
    // The stray header claims 200 bytes, so its CRC can be checked once 3 + 200 + 3 = 206 bytes
    // are there. A shorter frame keeps the first call below that.
    ASSERT_LT(frame.size(), size_t(strayLength));
    std::string stray("\xD3\x00", 2);
    stray.push_back(char(strayLength));
    EXPECT_EQ(feed(dec, stray + frame), -1);
    EXPECT_EQ(spy.count(), 0);
    // The filler completes the claimed length and contains no 0xD3. The first frame lies inside
    // those 200 bytes, so two lines appear only if the decoder drops a single byte and not the
    // whole claimed frame.
    EXPECT_EQ(feed(dec, std::string(strayLength, '\x55') + frame), 0);
    EXPECT_EQ(spy.count(), 2);
}

namespace
{

class RTCM3coDecoderFileTest : public RTCM3coDecoderTest
{
  protected:
    void SetUp() override
    {
        // Must run first: the base class writes corrPath too and would overwrite the temporary
        // directory set below.
        RTCM3coDecoderTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        writeSetting("corrPath", dir.path());
    }
    // Sets the clock to a GPS date and time and feeds a one-satellite set of
    // that second.
    static void setAt(RTCM3coDecoder& dec, const QDateTime& gpsTime)
    {
        // Clock and epoch are taken from the same time, so the epoch resolves to exactly that
        // second and the file period follows from gpsTime alone.
        setReplayDateTime(gpsTime);
        int week;
        double sec;
        currentGPSWeeks(week, sec);
        EXPECT_EQ(feed(dec, ssrFrame(message(1062, int(sec), {sat(1)}))), 0);
    }
    static QStringList fileLines(const QString& name)
    {
        // A file that cannot be opened comes back as a marker entry with its name, which shows in
        // the failure text of a comparison.
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly))
            return {"<missing " + name + ">"};
        // Splitting "a\nb\n" gives "a", "b" and an empty last entry. Taking that entry off checks
        // the final newline and leaves just the lines.
        QStringList out = QString::fromLatin1(f.readAll()).split('\n');
        EXPECT_EQ(out.takeLast(), ""); // every line ends with a newline
        return out;
    }
    // Created anew for each test and removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

// 3 May is day 31 + 28 + 31 + 30 + 3 = 123 of 2009. The value is GPS time; the UTC label just
// keeps Qt from applying a local time zone.
const QDateTime day123At1420(QDate(2009, 5, 3), QTime(14, 20), Qt::UTC);

} // namespace

TEST_F(RTCM3coDecoderFileTest, FileNamesFollowDayAndPeriod)
{
    struct Row {
        const char* interval;
        const char* name;
    };
    // Station, day of year, period, then the two-digit year. A full day has period 0; hours are
    // letters from A for 0 h, so 14 h is O; 15-minute files add the starting minute, 15 for 14:20.
    const Row rows[] = {{"1 day", "STA11230.09C"}, {"1 hour", "STA1123O.09C"}, {"15 min", "STA1123O15.09C"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.interval);
        writeSetting("corrIntr", r.interval);
        RTCM3coDecoder dec("STA1");
        QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
        setAt(dec, day123At1420);
        ASSERT_EQ(spy.count(), 1);
        // Read while the decoder still exists, so the line has to be in the file by now and not
        // only after the decoder closes it.
        EXPECT_EQ(fileLines(dir.filePath(r.name)), QStringList{spy.at(0).at(0).toString()});
    }
}

TEST_F(RTCM3coDecoderFileTest, NewPeriodNewFileAndAppendOnRestart)
{
    writeSetting("corrIntr", "1 hour");
    const QDateTime before(QDate(2009, 5, 3), QTime(14, 59, 50), Qt::UTC);
    const QDateTime after(QDate(2009, 5, 3), QTime(15, 0, 10), Qt::UTC);
    const QString hourO = dir.filePath("STA1123O.09C");
    const QString hourP = dir.filePath("STA1123P.09C");
    {
        RTCM3coDecoder dec("STA1");
        // 14:59:50 and 14:59:55 belong to hour O, and 15:00:10 opens the file of hour P.
        setAt(dec, before);
        setAt(dec, before.addSecs(5));
        setAt(dec, after);
        EXPECT_EQ(fileLines(hourO).size(), 2);
        EXPECT_EQ(fileLines(hourP).size(), 1);
    }
    // A new decoder now finds the existing file of hour P and adds its line to it: 1 + 1 = 2.
    writeSetting("rnxAppend", 2);
    {
        RTCM3coDecoder dec("STA1");
        setAt(dec, after.addSecs(10));
        EXPECT_EQ(fileLines(hourP).size(), 2);
    }
    // With 0 the new decoder starts the same file over, so the two lines give way to one.
    writeSetting("rnxAppend", 0);
    {
        RTCM3coDecoder dec("STA1");
        setAt(dec, after.addSecs(20));
        EXPECT_EQ(fileLines(hourP).size(), 1);
    }
}

TEST_F(RTCM3coDecoderFileTest, StationIdCannotLeaveTheDirectory)
{
    RTCM3coDecoder dec("../up/a b");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    setAt(dec, day123At1420);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).toString(), "../up/a b"); // the lines keep the id
    // Both slashes, the space and the leading dot become underscores, while the second dot stays.
    // QDir::Files alone leaves hidden files out, so on Unix a name that kept its leading dot would
    // not be listed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"_._up_a_b1230.09C"});
}

TEST_F(RTCM3coDecoderFileTest, UnopenableFileIsReportedOnce)
{
    // A plain file where a directory would be: the directory cannot be made.
    QFile blocker(dir.filePath("no"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const QString missing = dir.filePath("no/such/dir");
    writeSetting("corrPath", missing);
    RTCM3coDecoder dec("STA1");
    QSignalSpy lineSpy(&dec, &RTCM3coDecoder::newCorrLine);
    QSignalSpy msgSpy(&dec, &RTCM3coDecoder::newMessage);
    setAt(dec, day123At1420);
    // A second epoch within the same period. Both lines are still emitted, but the failed open is
    // reported for the first one only.
    setAt(dec, day123At1420.addSecs(1));
    EXPECT_EQ(lineSpy.count(), 2);
    ASSERT_EQ(msgSpy.count(), 1);
    EXPECT_EQ(msgSpy.at(0).at(0).toByteArray(),
              ("STA1: Cannot open correction file " + missing + "/STA11230.09C").toLatin1());
    EXPECT_TRUE(msgSpy.at(0).at(1).toBool());
}

TEST_F(RTCM3coDecoderFileTest, CorrectionDirectorySettings)
{
    {
        SCOPED_TRACE("empty: no files");
        writeSetting("corrPath", "");
        RTCM3coDecoder dec("STA1");
        QSignalSpy lineSpy(&dec, &RTCM3coDecoder::newCorrLine);
        QSignalSpy msgSpy(&dec, &RTCM3coDecoder::newMessage);
        setAt(dec, day123At1420);
        EXPECT_EQ(lineSpy.count(), 1);
        EXPECT_EQ(msgSpy.count(), 0);
    }
    {
        SCOPED_TRACE("through an environment variable, trailing separator kept single");
        // The environment belongs to the whole process, so the variable is removed again at the
        // end of this block.
        qputenv("ORV_TEST_CORR_DIR", dir.path().toLocal8Bit() + "/");
        writeSetting("corrPath", "${ORV_TEST_CORR_DIR}");
        RTCM3coDecoder dec("STA2");
        setAt(dec, day123At1420);
        EXPECT_EQ(fileLines(dir.filePath("STA21230.09C")).size(), 1);
        qunsetenv("ORV_TEST_CORR_DIR");
    }
    {
        SCOPED_TRACE("expands to empty text: the working directory");
        // The working directory is process-wide too. It is saved here and put back once the inner
        // block has destroyed the decoder; the file is then looked up through the path of the
        // temporary directory.
        const QString cwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        writeSetting("corrPath", "${ORV_TEST_UNSET_VARIABLE}");
        {
            RTCM3coDecoder dec("STA3");
            setAt(dec, day123At1420);
        }
        QDir::setCurrent(cwd);
        EXPECT_EQ(fileLines(dir.filePath("STA31230.09C")).size(), 1);
    }
}

// gpsd's recording of an early SSR stream, fed in chunks as a caster would
// send it: each 1059 message is a set of its own and gives one bias line per
// satellite; its 1060 messages are too short for this layout and give none.
TEST_F(RTCM3coDecoderTest, RecordedStreamGivesCodeBiasLines)
{
    const QByteArray bytes = readTestData("gpsd/rtcm3-1.log");
    // This is second 193980 of GPS week 1625, 90 s after the first recorded epoch, so the
    // recording resolves to that week.
    setReplayDateTime(QDateTime(QDate(2011, 3, 1), QTime(5, 53), Qt::UTC));
    RTCM3coDecoder dec("CLK50");
    QSignalSpy spy(&dec, &RTCM3coDecoder::newCorrLine);
    // Chunk borders ignore message borders, so a chunk may hold part of a frame or several sets.
    // That is why the result of feed() is not checked here.
    const int chunk = 700;
    for (int pos = 0; pos < bytes.size(); pos += chunk)
        feed(dec, bytes.mid(pos, chunk).toStdString());

    const QStringList got = lines(spy);
    // An ASSERT, because got[0] is read next and needs a non-empty list.
    ASSERT_EQ(got.size(), 34 * 31); // 34 messages of 31 satellites
    EXPECT_EQ(got[0], "1059 0 1625 193890.0 G02 3 2    0.000 0   -0.060 11    0.000");
    static const QRegularExpression form(
        "^1059 0 1625 19[34]\\d{3}\\.0 G\\d\\d 3 2 +-?\\d\\.\\d{3} 0 +-?\\d\\.\\d{3} 11 +-?\\d\\.\\d{3}$");
    // Collects the distinct absolute times. 34 of them for 34 messages means that no two sets
    // share an epoch.
    QSet<long> epochs;
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(form.match(got[i]).hasMatch()) << got[i].toStdString();
        epochs.insert(spy.at(i).at(2).value<long>());
    }
    EXPECT_EQ(epochs.size(), 34);
    EXPECT_TRUE(epochs.contains(1625L * secPerWeek + 193890));
}
