/*
 * Checks the daxt decoder with frames wrapped around raw memory images of the observation and
 * ephemeris structs. The helper decode() feeds bytes in and checks that no error text comes back.
 * Observations are then fetched from the decoder with takeObservations(), while ephemerides arrive
 * through the application's newEphGPS signal, so a spy must be in place before decoding. Damaged,
 * split and random input is fed in as well, to see that good frames nearby survive.
 */
#include "decoders/daxtDecoder.h"

#include "common/replayclock.h"
#include "common/rtigsencoder.h"
#include "common/takeobservations.h"
#include "core/orvapp.h"

#include <QDate>
#include <QDateTime>
#include <QSignalSpy>
#include <QTime>
#include <gtest/gtest.h>

#include <cstring>

using namespace rtigsenc;

namespace
{

std::string recordImage(int satNum, double c1)
{
    t_obsInternal r;
    std::strcpy(r.StatID, "DAXT1");
    r.satSys = 'G';
    r.satNum = satNum;
    r.GPSWeek = 1541;
    r.GPSWeeks = 28800.0;
    r.C1 = c1;
    r.L1 = 1.25e8;
    return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
}

// The memset also clears padding and unset fields, so two images of the same PRN are equal byte
// for byte and can be compared with memcmp.
std::string ephImage(int prn)
{
    gpsephemeris e;
    std::memset(&e, 0, sizeof(e));
    e.PRN = prn;
    e.IODE = 77;
    e.GPSweek = 1541;
    e.sqrtA = 5153.7;
    e.e = 0.01;
    return std::string(reinterpret_cast<const char*>(&e), sizeof(e));
}

// Decode() gets a copy because it takes a writable buffer, so the caller's string can be used
// again.
int decode(daxtDecoder& dec, const std::string& bytes)
{
    std::vector<std::string> err;
    std::string copy = bytes;
    int r = dec.Decode(copy.data(), int(copy.size()), err);
    EXPECT_TRUE(err.empty());
    return r;
}

} // namespace

TEST(daxtDecoderTest, CrcCheckValues)
{
    unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(daxtDecoder::cal_crc(abc, 3), 0x58E9);
    // 0x2189 is the well-known check value of CRC-16/KERMIT for these nine digits. The same sum
    // with its bytes swapped would read 0x8921.
    EXPECT_EQ(daxtDecoder::cal_crc(digits, 9), 0x2189);
}

TEST(daxtDecoderTest, ObservationFrames)
{
    daxtDecoder dec;
    std::string frame = daxtObsFrame({recordImage(3, 2.1e7), recordImage(11, 2.2e7)});
    // Framing takes 23 bytes and each record 136, so two records make 295 bytes. This also pins
    // the size of t_obsInternal, since a new field would break the format.
    ASSERT_EQ(frame.size(), 23u + 2 * 136u);
    EXPECT_EQ(decode(dec, frame), 0);
    std::vector<t_obsInternal> obs = takeObservations(dec);
    ASSERT_EQ(obs.size(), 2u);
    EXPECT_EQ(std::memcmp(&obs[1], recordImage(11, 2.2e7).data(), 136), 0) << "records copied unchanged";

    // One changed payload byte: dropped whole; the frame behind it still decodes.
    std::string bad = frame;
    // With at most 23 framing bytes ahead of it, byte 40 falls inside the first 136-byte record,
    // so the checksum must catch the change.
    bad[40] ^= 0x01;
    EXPECT_EQ(decode(dec, bad + daxtObsFrame({recordImage(5, 2.3e7)})), 0);
    obs = takeObservations(dec);
    ASSERT_EQ(obs.size(), 1u);
    EXPECT_EQ(obs[0].satNum, 5);

    EXPECT_EQ(decode(dec, bad), -1);
    EXPECT_EQ(decode(dec, daxtObsFrame({})), -1) << "an empty frame yields nothing";
    EXPECT_TRUE(takeObservations(dec).empty());
}

TEST(daxtDecoderTest, StationIdIsAlwaysTerminated)
{
    daxtDecoder dec;
    std::string rec = recordImage(3, 2.1e7);
    std::memset(&rec[4], 'A', 21); // no NUL inside the field
    decode(dec, daxtObsFrame({rec}));
    std::vector<t_obsInternal> obs = takeObservations(dec);
    ASSERT_EQ(obs.size(), 1u);
    // All 21 bytes of the field were filled, so a length of 20 shows that the decoder put a NUL in
    // the last one.
    EXPECT_EQ(std::strlen(obs[0].StatID), 20u);
}

TEST(daxtDecoderTest, EphemerisFrames)
{
    orvApp* app = qobject_cast<orvApp*>(qApp);
    ASSERT_NE(app, nullptr);
    QSignalSpy spy(app, &orvApp::newEphGPS);
    daxtDecoder dec;
    // Two unknown-type bytes before the frame cost one byte each.
    EXPECT_EQ(decode(dec, std::string("\x02\x07", 2) + daxtEphFrame(ephImage(23))), 0);
    ASSERT_EQ(spy.count(), 1);
    gpsephemeris e = spy.at(0).at(0).value<gpsephemeris>();
    EXPECT_EQ(std::memcmp(&e, ephImage(23).data(), 192), 0);
}

// A sender may give the week of transmission with a toe of the next week:
// toe and toc take the week nearest the reception time, and the transmission
// time keeps counting seconds of the record's week.
TEST(DaxtDecoder, EphemerisWeekOfToeNearestReception)
{
    orvApp* app = qobject_cast<orvApp*>(qApp);
    ASSERT_NE(app, nullptr);
    replayClock clock(QDateTime(QDate(2012, 10, 13), QTime(23, 50, 39), Qt::UTC)); // week 1709, 604239 s
    struct Row {
        const char* name;
        int week, toe, tow;
        int wantWeek, wantTow;
    };
    // At second 604239 of week 1709, toe 0 of week 1710 is 561 s ahead, while toe 0 of week 1709
    // is 604239 s back. The week therefore moves on and the transmission time becomes 604239 -
    // 604800 = -561. Toe 597600 is only 6639 s back and stays. A transmission time of 0 means
    // unknown and must stay 0 when the week moves.
    const Row rows[] = {
        {"weekOfTransmission", 1709, 0, 604239, 1710, -561},
        {"weekOfToe", 1710, 0, -561, 1710, -561},
        {"sameSaturday", 1709, 597600, 604239, 1709, 604239},
        {"unknownTransmissionTime", 1709, 0, 0, 1710, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string image = ephImage(29);
        gpsephemeris e;
        std::memcpy(&e, image.data(), sizeof(e));
        e.GPSweek = r.week;
        e.TOC = e.TOE = r.toe;
        e.TOW = r.tow;
        image.assign(reinterpret_cast<const char*>(&e), sizeof(e));
        QSignalSpy spy(app, &orvApp::newEphGPS);
        daxtDecoder dec;
        EXPECT_EQ(decode(dec, daxtEphFrame(image)), 0);
        ASSERT_EQ(spy.count(), 1);
        const gpsephemeris got = spy.at(0).at(0).value<gpsephemeris>();
        EXPECT_EQ(got.GPSweek, r.wantWeek);
        EXPECT_EQ(got.TOW, r.wantTow);
        EXPECT_EQ(got.TOE, r.toe);
    }
}

// Frames split anywhere are kept until their end arrives.
TEST(daxtDecoderTest, SplitAtEveryBoundary)
{
    std::string stream = std::string("junk", 4) + daxtObsFrame({recordImage(1, 2e7), recordImage(2, 2e7)}) +
                         daxtObsFrame({recordImage(3, 2e7)});
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        daxtDecoder dec;
        decode(dec, stream.substr(0, cut));
        size_t first = takeObservations(dec).size();
        decode(dec, stream.substr(cut));
        // How many observations the first part yields depends on the cut; only the sum is fixed,
        // at two plus one.
        EXPECT_EQ(first + takeObservations(dec).size(), 3u) << "cut at " << cut;
    }
}

TEST(daxtDecoderTest, AbsurdCountsAndRandomBytes)
{
    daxtDecoder dec;
    // Read low byte first, the counts are -1 and 2147483647. The second one times 136 bytes does
    // not fit into 32 bits, and a decoder that believed it would wait for data without end instead
    // of reaching the good frame behind.
    std::string negative("\x02\x00", 2);
    negative.append(12, 'x');
    negative.append("\xff\xff\xff\xff", 4);
    std::string huge("\x02\x00", 2);
    huge.append(12, 'x');
    huge.append("\xff\xff\xff\x7f", 4);
    EXPECT_EQ(decode(dec, negative + huge + daxtObsFrame({recordImage(9, 2e7)})), 0);
    EXPECT_EQ(takeObservations(dec).size(), 1u);

    uint32_t seed = 99;
    for (int round = 0; round < 2000; ++round) {
        std::string chunk(300, '\0');
        for (char& c : chunk) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
            // About one byte in 23 becomes the frame start byte, so the parser often gets past its
            // first check.
            if ((seed >> 10) % 23 == 0)
                c = 0x02;
        }
        decode(dec, chunk);
        takeObservations(dec);
    }
    SUCCEED();
}
