/*
 * Checks the RTIGS decoder against records that the rtigsenc helpers build in memory, with
 * expected values worked out from the raw fields. Several tests push bytes through feed(), which
 * calls Decode() piece by piece and drains the decoder's observation list after each piece.
 * Ephemerides do not use that list: they arrive as the application's newEphGPS signal, so the
 * tests that check them attach a QSignalSpy before calling Decode(). Those tests also fix the
 * clock first, because the full week number depends on the current date.
 */
#include "decoders/RTIGSDecoder.h"

#include "common/replayclock.h"
#include "common/rtigsencoder.h"
#include "common/takeobservations.h"
#include "core/gpstime.h"
#include "core/orvapp.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

using namespace rtigsenc;

namespace
{

// Carrier wavelengths in metres, speed of light over frequency: about 0.1903 for L1 and 0.2442 for
// L2. Dividing a range in metres by them gives the phase in cycles.
const double lambda1 = 299792458.0 / 1575.42e6;
const double lambda2 = 299792458.0 / 1227.60e6;

// The signs are mixed on purpose, so that a sign bit applied to the wrong field shows up. The
// range depends on the PRN: PRN 5 gives 21000061725 mm, which is 21000061.725 m.
satBlock sampleBlock(int prn)
{
    satBlock b;
    b.prn = prn;
    b.ca_mm = 21000000000ULL + 12345ULL * prn; // 36-bit count: above 2^32 mm
    b.p2CodeNeg = true;
    b.p2Code_mm = 1500;
    b.p2Phase_20um = 123456;
    b.p1Code_mm = 250;
    b.p1PhaseNeg = true;
    b.p1Phase_20um = 654321;
    b.caSnr = 45;
    b.p2Snr = 255;
    return b;
}

struct decoded {
    std::vector<t_obsInternal> obs;
    int firstResult = 0;
};

// The cuts are byte offsets in ascending order, and the end of the stream is added as the last
// one. Ten bytes with a cut at 3 become pieces of 3 and 7 bytes. A cut below its predecessor would
// make to - from wrap around, and substr() would then take the whole rest of the stream.
decoded feed(RTIGSDecoder& dec, const std::string& bytes, const std::vector<size_t>& cuts)
{
    decoded out;
    size_t from = 0;
    std::vector<size_t> all = cuts;
    all.push_back(bytes.size());
    bool first = true;
    for (size_t to : all) {
        std::string chunk = bytes.substr(from, to - from);
        std::vector<std::string> err;
        int r = dec.Decode(chunk.data(), int(chunk.size()), err);
        if (first)
            out.firstResult = r;
        first = false;
        // Draining after each piece keeps the observations in stream order and leaves the
        // decoder's list empty for the next call.
        for (const t_obsInternal& record : takeObservations(dec))
            out.obs.push_back(record);
        from = to;
    }
    return out;
}

// Raw integers as broadcast, before scaling. Many are negative to exercise sign extension, and
// sqrtA lies above 2^31, so it must be read as unsigned. The low eight bits of iodc (0x2A5) equal
// iode (0xA5), as GPS requires of a consistent set.
subframes sampleSubframes()
{
    subframes f;
    // Only the week modulo 1024 is broadcast, here 517. Times of clock and ephemeris travel in
    // units of 16 s, so 28800 s is sent as 1800.
    f.week10 = 1541 % 1024;
    f.ura = 2;
    f.health6 = 0x20;
    f.iodc = 0x2A5;
    f.l2p = 1;
    f.tgd = -9;
    f.toc = 28800 / 16;
    f.af2 = 3;
    f.af1 = -1234;
    f.af0 = -1000000;
    f.iode = 0xA5;
    f.crs = -1111;
    f.deltaN = 12000;
    f.m0 = -2000000000;
    f.cuc = -3000;
    f.e = 40000000;
    f.cus = 4000;
    f.sqrtA = 2702000000u;
    f.toe = 28800 / 16;
    f.cic = -5;
    f.omega0 = 1500000000;
    f.cis = 6;
    f.i0 = 660000000;
    f.crc = 7000;
    f.omega = -700000000;
    f.omegaDot = -8000000;
    f.idot = -4000;
    return f;
}

} // namespace

// Values computed here from the raw fields, independently of the decoder.
TEST(RTIGSDecoderTest, ObservationValuesFromRawFields)
{
    RTIGSDecoder dec;
    satBlock b = sampleBlock(5);
    const uint32_t gpsTime = 932025600; // week 1541, second 28800
    decoded d = feed(dec, obsRecord(gpsTime, {b}), {});
    ASSERT_EQ(d.obs.size(), 1u);
    const t_obsInternal& o = d.obs[0];
    double ca = double(b.ca_mm) / 1000.0;
    // The sign flags turn 1500 mm into -1.5 m for P2, while 250 mm for P1 stays positive. Phase
    // counts are 20 micrometres each: 123456 gives 2.46912 m and -654321 gives -13.08642 m.
    double d2 = -1.5, d1 = 0.25;
    double r2 = 123456 * 2e-5, r1 = -654321 * 2e-5;
    EXPECT_EQ(o.satSys, 'G');
    EXPECT_EQ(o.satNum, 5);
    EXPECT_EQ(o.GPSWeek, 1541);
    EXPECT_DOUBLE_EQ(o.GPSWeeks, 28800.0);
    EXPECT_NEAR(o.C1, ca, 1e-9);
    EXPECT_NEAR(o.P2, ca + d2, 1e-9);
    EXPECT_NEAR(o.P1, ca + d1, 1e-9);
    // Phase: the code less twice its ionospheric delay (L1: 2 I1; L2: I1 + I2),
    // with I1 = (P2 - CA) / (gamma - 1), plus the phase term.
    double gamma = std::pow(1575.42 / 1227.6, 2);
    // With gamma about 1.64694, the L2 phase range is the code plus 6.137 m plus 2.469 m, and the
    // L1 phase range is the code plus 4.637 m minus 13.086 m.
    EXPECT_NEAR(o.L2, (ca - (gamma + 1) / (gamma - 1) * d2 + r2) / lambda2, 1e-3);
    EXPECT_NEAR(o.L1, (ca - 2 / (gamma - 1) * d2 + r1) / lambda1, 1e-3);
    EXPECT_EQ(o.C2, 0.0);
    EXPECT_EQ(o.lock_timei_L1, -1);
    EXPECT_EQ(o.SNR1, 7);
    EXPECT_EQ(o.SNR2, 9) << "signal strength clamped to the indicator range";
}

TEST(RTIGSDecoderTest, RangeExtensionAddsToThePhaseMagnitude)
{
    RTIGSDecoder dec;
    satBlock b = sampleBlock(3);
    b.p2Extended = true;
    // With the P2 code difference at zero the ionospheric term vanishes, and with the phase count
    // at zero only the extension is left on top of the CA range.
    b.p2Phase_20um = 0;
    b.p2CodeNeg = false;
    b.p2Code_mm = 0;
    decoded d = feed(dec, obsRecord(932025600, {b}), {});
    ASSERT_EQ(d.obs.size(), 1u);
    double ca = double(b.ca_mm) / 1000.0;
    // The factor is the L2 wavelength, which turns cycles back into metres. The extension of
    // 41.94302 m is 2097151 counts (2^21 - 1) of 20 micrometres.
    EXPECT_NEAR(d.obs[0].L2 * 0.24421021342456825, ca + 41.94302, 1e-6);
}

// Split at every byte boundary, with garbage in front: the same observations.
TEST(RTIGSDecoderTest, SplitAtEveryBoundary)
{
    std::string stream = std::string("\x11\x22\x33", 3) +
                         obsRecord(932025600, {sampleBlock(1), sampleBlock(2)}) +
                         obsRecord(932025601, {sampleBlock(7)});
    RTIGSDecoder ref;
    decoded whole = feed(ref, stream, {});
    ASSERT_EQ(whole.obs.size(), 3u) << "every complete record of one chunk is decoded";
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        // A fresh decoder for each cut, so that no bytes left over from the previous split can
        // complete a record. Exact comparison is right here, since the same bits must give the
        // same numbers.
        RTIGSDecoder dec;
        decoded d = feed(dec, stream, {cut});
        ASSERT_EQ(d.obs.size(), 3u) << "cut at " << cut;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(d.obs[i].satNum, whole.obs[i].satNum);
            EXPECT_EQ(d.obs[i].GPSWeeks, whole.obs[i].GPSWeeks);
            EXPECT_EQ(d.obs[i].C1, whole.obs[i].C1);
        }
    }
}

TEST(RTIGSDecoderTest, ResultCodes)
{
    RTIGSDecoder dec;
    std::vector<std::string> err;
    std::string junk(64, '\x55');
    EXPECT_EQ(dec.Decode(junk.data(), int(junk.size()), err), -1);

    std::string rec = obsRecord(932025600, {sampleBlock(1)});
    std::string half = rec.substr(0, rec.size() / 2);
    // Half a record returns 0 although no observation is ready yet, so a caller must look at
    // obsList and not take 0 as a sign of data.
    EXPECT_EQ(dec.Decode(half.data(), int(half.size()), err), 0);
    EXPECT_TRUE(dec.obsList.isEmpty());
    std::string rest = rec.substr(rec.size() / 2);
    EXPECT_EQ(dec.Decode(rest.data(), int(rest.size()), err), 0);
    ASSERT_EQ(dec.obsList.size(), 1);
    // The list holds pointers to heap objects that the reader has to delete; clearing the list
    // alone would leak them.
    delete dec.obsList.front().data();
    dec.obsList.clear();
}

TEST(RTIGSDecoderTest, BadRecordsYieldNothingAndDecodingGoesOn)
{
    RTIGSDecoder dec;
    satBlock bad = sampleBlock(40); // PRN above 32 ends the record
    std::string tooMany = header(200, 932025600, 12, 13);
    // Satellite 1 comes before the bad block and is kept, while satellite 2 behind it is lost with
    // the rest of that record. Satellite 9 shows that the decoder finds the next good record after
    // both faults.
    std::string stream = obsRecord(932025600, {sampleBlock(1), bad, sampleBlock(2)}) + tooMany +
                         obsRecord(932025602, {sampleBlock(9)});
    decoded d = feed(dec, stream, {});
    ASSERT_EQ(d.obs.size(), 2u);
    EXPECT_EQ(d.obs[0].satNum, 1);
    EXPECT_EQ(d.obs[1].satNum, 9);
}

TEST(RTIGSDecoderTest, EphemerisMatchesTheRawFields)
{
    // Clock near the data, so that 10-bit weeks resolve to the test's epoch.
    replayClock clock(QDateTime(QDate(2009, 7, 23), QTime(8, 0), Qt::UTC));
    orvApp* app = qobject_cast<orvApp*>(qApp);
    ASSERT_NE(app, nullptr);
    QSignalSpy spy(app, &orvApp::newEphGPS);

    RTIGSDecoder dec;
    std::string rec = ephRecord(932025600, 17, sampleSubframes()); // sent 932025582: week 1541, 28782 s
    std::vector<std::string> err;
    EXPECT_EQ(dec.Decode(rec.data(), int(rec.size()), err), 0);
    ASSERT_EQ(spy.count(), 1);
    gpsephemeris e = spy.at(0).at(0).value<gpsephemeris>();

    // Scales as the navigation message defines them (semicircles times pi).
    const double pi = 3.141592653589793;
    EXPECT_EQ(e.PRN, 17);
    EXPECT_EQ(e.GPSweek, 1541);
    EXPECT_EQ(e.TOW, 28782);
    EXPECT_EQ(e.URAindex, 2);
    // The raw health is 0x20, the top one of six bits, and comes out as the plain flag 1.
    EXPECT_EQ(e.SVhealth, 1);
    EXPECT_EQ(e.IODC, 0x2A5);
    EXPECT_EQ(e.IODE, 0xA5);
    EXPECT_EQ(e.flags, GPSEPHF_L2PCODEDATA);
    EXPECT_EQ(e.TOC, 28800);
    EXPECT_EQ(e.TOE, 28800);
    EXPECT_DOUBLE_EQ(e.TGD, -9 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.af2, 3 * std::ldexp(1.0, -55));
    EXPECT_DOUBLE_EQ(e.af1, -1234 * std::ldexp(1.0, -43));
    EXPECT_DOUBLE_EQ(e.af0, -1000000 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.Crs, -1111 * std::ldexp(1.0, -5));
    EXPECT_DOUBLE_EQ(e.DeltaN, 12000 * pi * std::ldexp(1.0, -43));
    EXPECT_DOUBLE_EQ(e.M0, -2000000000 * pi * std::ldexp(1.0, -31));
    // The harmonic terms Cuc, Cus, Cic and Cis are broadcast in radians and take no factor pi,
    // unlike the angles and rates around them.
    EXPECT_DOUBLE_EQ(e.Cuc, -3000 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.e, 40000000 * std::ldexp(1.0, -33));
    EXPECT_DOUBLE_EQ(e.Cus, 4000 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.sqrtA, 2702000000.0 * std::ldexp(1.0, -19));
    EXPECT_DOUBLE_EQ(e.Cic, -5 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.OMEGA0, 1500000000 * pi * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.Cis, 6 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.i0, 660000000 * pi * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.Crc, 7000 * std::ldexp(1.0, -5));
    EXPECT_DOUBLE_EQ(e.omega, -700000000 * pi * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.OMEGADOT, -8000000 * pi * std::ldexp(1.0, -43));
    EXPECT_DOUBLE_EQ(e.IDOT, -4000 * pi * std::ldexp(1.0, -43));
}

// The 10-bit week resolves to the full week nearest the current one, and toe
// takes the week that puts it nearest the transmission time.
TEST(RTIGSDecoderTest, WeekHandling)
{
    orvApp* app = qobject_cast<orvApp*>(qApp);
    ASSERT_NE(app, nullptr);
    struct row {
        QDateTime now;
        uint32_t recordTime;
        unsigned week10;
        unsigned toe16;
        int week;
        int tow; // seconds of the record's week: below 0 when sent the week before
    };
    const uint32_t week2448 = 2448u * 604800u;
    // The transmission time is 18 s before the record time, so 100 becomes 82. In the third row
    // toe 0 is 4800 s ahead in week 2449 but 600000 s back in week 2448, hence -4800 s. In the
    // last row toe 604784 of week 2447 is only 98 s back, hence 604882 s.
    const row rows[] = {
        {QDateTime(QDate(2009, 3, 1), QTime(0, 0), Qt::UTC), 1524u * 604800u + 100, 500, 0, 1524, 82},
        {QDateTime(QDate(2026, 12, 27), QTime(0, 0), Qt::UTC), week2448 + 100, 2448 % 1024, 50, 2448, 82},
        // sent late in the week: toe = 0 belongs to the next week
        {QDateTime(QDate(2026, 12, 27), QTime(0, 0), Qt::UTC), week2448 + 600018, 2448 % 1024, 0, 2449,
         600000 - 604800},
        // sent early on Sunday: a toe late on Saturday belongs to the week before
        {QDateTime(QDate(2026, 12, 27), QTime(0, 0), Qt::UTC), week2448 + 100, 2448 % 1024, 604784 / 16, 2447,
         604800 + 82},
    };
    for (const row& r : rows) {
        replayClock clock(r.now);
        QSignalSpy spy(app, &orvApp::newEphGPS);
        subframes f;
        f.week10 = r.week10;
        f.toe = r.toe16;
        f.sqrtA = 2702000000u;
        RTIGSDecoder dec;
        std::string rec = ephRecord(r.recordTime, 4, f);
        std::vector<std::string> err;
        dec.Decode(rec.data(), int(rec.size()), err);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<gpsephemeris>().GPSweek, r.week) << r.recordTime;
        EXPECT_EQ(spy.at(0).at(0).value<gpsephemeris>().TOW, r.tow) << r.recordTime;
    }
}

TEST(RTIGSDecoderTest, RandomBytesNeverHangOrGrow)
{
    RTIGSDecoder dec;
    uint32_t seed = 12345;
    std::vector<std::string> err;
    for (int round = 0; round < 2000; ++round) {
        std::string chunk(512, '\0');
        for (char& c : chunk) {
            // Unsigned arithmetic wraps, so the fixed seed gives the same bytes on every run and a
            // failure can be repeated.
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 24);
            if ((seed >> 8) % 17 == 0)
                c = char((seed >> 16) % 2 ? 0x00 : 0xC8); // plenty of false record starts
        }
        dec.Decode(chunk.data(), int(chunk.size()), err);
        // Random bytes may form a valid record by chance; draining each round keeps the list from
        // piling up.
        takeObservations(dec);
    }
    SUCCEED();
}
