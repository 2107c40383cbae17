/*
 * Drives the PPP client from its two inputs, observation records handed over one at a time and
 * ephemerides and correction lines emitted by the application object. Accepted records with the
 * same time gather in one epoch, and the first accepted record with another time sends that epoch
 * to the estimator and opens a new one. A satellite position needs a stored ephemeris and a
 * correction that matches it in issue of data and age. A client must exist before a signal is
 * emitted in order to receive it, and results are read straight after each emit, so delivery has
 * to be synchronous.
 */
#include "ppp/orvpppclient.h"

#include "RTCM3/ephemeris.h"
#include "common/ppptestutil.h"
#include "common/rinex2reader.h"
#include "common/testdata.h"
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "ppp/orvmodel.h"

#include <Eigen/Geometry>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// The cast gives null unless the running application object is an orvApp, so the test program has
// to create one before any test emits through it.
orvApp* app() { return qobject_cast<orvApp*>(qApp); }

// The options are written before the client is constructed, so it starts with them in place. A
// test that needs other options has to build another client.
std::unique_ptr<orvPPPclient> makeClient(const pppOptions& o = {})
{
    pppConfigure(o);
    return std::make_unique<orvPPPclient>("PPP1");
}

// The t_obs lives only for this call, while the tests read the epoch long afterwards, so the
// client may not hold on to the pointer.
void put(orvPPPclient& c, const t_obsInternal& rec)
{
    t_obs obs;
    obs.record = rec;
    c.putNewObs(p_obs(&obs));
}

const int week = 1316;
// 518400 = 6 * 86400, the start of Saturday, which leaves a day of room before the week rolls
// over.
const double sow0 = 518400.0; // 2005-04-02 00:00:00 GPS

QString navPath() { return testData("rtklib/07590920.05n"); }

// The first navigation record of a satellite in the 0759 file.
bool firstRecord(int prn, gpsephemeris& out)
{
    for (const gpsephemeris& e : readRinex2Nav(navPath()))
        if (e.PRN == prn) {
            // The record is copied because the list being searched is a temporary that ends with
            // the loop. When no record matches, out keeps its old content and the result is false.
            out = e;
            return true;
        }
    return false;
}
} // namespace

// Each row sends one observation one second after an opening record of G09. A usable one closes
// that epoch, so the time moves on and the estimator logs once; a dropped one leaves both
// untouched. Usable means one code and one phase on each frequency.
TEST(orvPPPclientTest, CodeSelectionAndDrops)
{
    const double P = 20000000.0, L = 100000000.0;
    struct Row {
        // C1 stands in only when P1 is missing, and C2 only when P2 is. The bias line gives -0.500
        // for type 0 and 0.300 for type 10; stored with the sign turned and then added, they make
        // C1 = P + 0.5 and P2 = P + 5 - 0.3. P1 and C2 are taken as they are.
        const char* name;
        bool withBias;
        double C1, P1, C2, P2, L1, L2;
        bool stored;
        double expP1, expP2;
    } rows[] = {
        {"c1NoBias", false, P, 0, 0, P + 5, L, L, true, P, P + 5},
        {"c1WithBias", true, P, 0, 0, P + 5, L, L, true, P + 0.5, P + 5 - 0.3},
        {"p1OverC1NoBias", true, P + 1, P, 0, P + 5, L, L, true, P, P + 5 - 0.3},
        {"c2WithoutBias", true, P, P, P + 7, 0, L, L, true, P, P + 7},
        {"noFirstCode", false, 0, 0, P, P, L, L, false, 0, 0},
        {"noSecondCode", false, P, P, 0, 0, L, L, false, 0, 0},
        {"noL1", false, P, P, P, P, 0, L, false, 0, 0},
        {"noL2", false, P, P, P, P, L, 0, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new client for each row keeps the epoch and the code biases of one row out of the
        // next.
        auto c = makeClient();
        if (r.withBias)
            emit app()->newCorrections({"1059 2 1316 518400.0 G05 2 0   -0.500 10    0.300 CORR1"});
        QSignalSpy log(c->estimator(), &orvModel::newMessage);
        put(*c, pppObs('G', 9, week, sow0, P, 0, 0, P, L, L)); // opens the epoch
        put(*c, pppObs('G', 5, week, sow0 + 1.0, r.C1, r.P1, r.C2, r.P2, r.L1, r.L2));
        ASSERT_NE(c->epoch(), nullptr);
        EXPECT_EQ(c->epoch()->time.gpssec(), r.stored ? sow0 + 1.0 : sow0); // a drop never closes an epoch
        EXPECT_EQ(log.count(), r.stored ? 1 : 0);
        if (!r.stored)
            continue;
        const t_satData* s = c->epoch()->satDataGPS.value("G05");
        ASSERT_NE(s, nullptr);
        EXPECT_DOUBLE_EQ(s->P1, r.expP1);
        EXPECT_DOUBLE_EQ(s->P2, r.expP2);
    }
}

TEST(orvPPPclientTest, IonosphereFreeCoefficientsAndFrequencies)
{
    auto c = makeClient({0, 0, 0, 2, 0, {}});
    const double P = 1.0e7, L = 1.0e8;
    // P1 exceeds P2 by exactly 1 m, so P3 - P is the coefficient a1 itself. For GPS the frequency
    // ratio is 77:60, giving 5929 / (5929 - 3600) = 2.545728; for GLONASS it is 9:7, giving 81 /
    // (81 - 49) = 2.53125 on every channel.
    put(*c, pppObs('G', 5, week, sow0, 0, P + 1.0, 0, P, L, L));
    put(*c, pppObs('R', 17, week, sow0, 0, P + 1.0, 0, P, L, L, -7));
    // Channels no GLONASS satellite has (-2848 would even give f1 = f2).
    for (int k : {-8, 14, -2848})
        put(*c, pppObs('R', 18, week, sow0, 0, P + 1.0, 0, P, L, L, k));
    EXPECT_FALSE(c->epoch()->satDataGlo.contains("R18"));
    const t_satData* g = c->epoch()->satDataGPS.value("G05");
    const t_satData* r = c->epoch()->satDataGlo.value("R17");
    ASSERT_TRUE(g && r);
    // P3 = a1 P1 + a2 P2 with a1 + a2 = 1.
    EXPECT_NEAR(g->P3 - P, 2.545728, 1e-6);
    EXPECT_NEAR(r->P3 - P, 2.53125, 1e-6);
    // The stored phases are in metres, so c times the cycles divided by the metres gives back the
    // frequency. Channel -7 means 1602 - 7 * 0.5625 = 1598.0625 MHz on L1 and 1246 - 7 * 0.4375 =
    // 1242.9375 MHz on L2.
    EXPECT_NEAR(t_CST::c * L / g->L1, 1575.42e6, 1e-3);
    EXPECT_NEAR(t_CST::c * L / r->L1, 1598.0625e6, 1e-3);
    EXPECT_NEAR(t_CST::c * L / r->L2, 1242.9375e6, 1e-3);
    EXPECT_NEAR(r->L3, 2.53125 * r->L1 - 1.53125 * r->L2, 1e-6);
}

TEST(orvPPPclientTest, SystemsIdsAndEpochs)
{
    const double P = 2.0e7, L = 1.0e8;
    auto c = makeClient(); // GLONASS unticked
    QSignalSpy processed(c->estimator(), &orvModel::newMessage);
    put(*c, pppObs('G', 5, week, sow0, P, 0, 0, P, L, L));
    put(*c, pppObs('G', 123, week, sow0, P, 0, 0, P, L, L));
    // This record and the four after it carry another time than the open epoch. Had the filter on
    // system, number and time come after the epoch switch, each could have closed the epoch, and
    // the count below would not be 0.
    put(*c, pppObs('R', 3, week, sow0 + 5, P, 0, 0, P, L, L, 1)); // ignored: no new epoch
    put(*c, pppObs('S', 20, week, sow0 + 5, P, 0, 0, P, L, L));   // ignored
    put(*c, pppObs('G', 0, week, sow0 + 5, P, 0, 0, P, L, L));    // no such satellite
    put(*c, pppObs('G', 7, week, NAN, P, 0, 0, P, L, L));         // no such time
    put(*c, pppObs('G', 7, week, 1e300, P, 0, 0, P, L, L));       // nor this
    put(*c, pppObs('G', 5, week, sow0, P + 9, 0, 0, P, L, L));    // twice: the first one stays
    EXPECT_EQ(processed.count(), 0);                              // the first epoch is only collected
    EXPECT_EQ(c->epoch()->satDataGPS.keys(), QStringList({"G05", "G123"}));
    EXPECT_TRUE(c->epoch()->satDataGlo.isEmpty());
    EXPECT_DOUBLE_EQ(c->epoch()->satDataGPS["G05"]->P1, P);

    // Alternating times process an epoch at every switch, later or earlier
    // (each one the estimator's latest; its failures are logged once a minute).
    const double switches[][2] = {{sow0 + 30, sow0}, {sow0, sow0 + 30}, {sow0 + 30, sow0}};
    for (const auto& [t, processedEpoch] : switches) {
        // A switch is triggered by a time that differs, not by one that is later: the second row
        // goes back from sow0 + 30 to sow0 and still hands over the epoch at sow0 + 30.
        put(*c, pppObs('G', 5, week, t, P, 0, 0, P, L, L));
        EXPECT_EQ(c->estimator()->time().gpssec(), processedEpoch);
    }
    EXPECT_EQ(processed.count(), 1);
    EXPECT_EQ(c->epoch()->time.gpssec(), sow0 + 30);

    // With these options the GLONASS record that the default client ignored opens an epoch by
    // itself, and its number is padded to two digits, R03.
    auto g = makeClient({0, 0, 0, 2, 0, {}});
    put(*g, pppObs('R', 3, week, sow0, P, 0, 0, P, L, L, 1));
    ASSERT_NE(g->epoch(), nullptr);
    EXPECT_EQ(g->epoch()->satDataGlo.keys(), QStringList({"R03"}));
}

TEST(orvPPPclientTest, EphemerisStore)
{
    gpsephemeris base;
    if (!firstRecord(3, base))
        GTEST_FAIL() << "no navigation record";
    auto c = makeClient();
    // The store hands out the common base type. The downcast is valid because G03 was filled from
    // a GPS record, and it needs the null check below to have passed before the first use.
    auto toc = [&] { return static_cast<const t_ephGPS*>(c->ephemeris("G03"))->TOC(); };
    emit app()->newEphGPS(base);
    ASSERT_NE(c->ephemeris("G03"), nullptr);
    const t_eph* stored = c->ephemeris("G03");

    // The rows build on each other, so their order matters: each record is compared with what the
    // rows before it left stored. The week counts before the TOC, which is why a record of the
    // next week wins although its TOC is 14400 s lower.
    struct Row {
        const char* name;
        int dWeek, dToc;
        double expToc;
    } rows[] = {{"sameIgnored", 0, 0, double(base.TOC)},
                {"olderIgnored", 0, -7200, double(base.TOC)},
                {"higherTocReplaces", 0, 7200, base.TOC + 7200.0},
                {"olderAfterNewerIgnored", 0, 3600, base.TOC + 7200.0},
                {"laterWeekReplaces", 1, -14400, base.TOC - 14400.0},
                {"earlierWeekIgnored", -1, 0, base.TOC - 14400.0}};
    int lastWeek = base.GPSweek;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gpsephemeris e = base;
        e.GPSweek = base.GPSweek + r.dWeek + (r.dWeek == -1 ? 1 : 0);
        // By now the stored week is base + 1, so this record falls back to the base week. Its TOC
        // is 14400 s higher than the stored one, yet the earlier week makes it lose.
        if (r.dWeek == -1)
            e.GPSweek = lastWeek - 1;
        e.TOC = base.TOC + r.dToc;
        e.af0 = 1e-3 * r.dToc;
        emit app()->newEphGPS(e);
        EXPECT_EQ(toc(), r.expToc);
        EXPECT_EQ(c->ephemeris("G03"), stored); // refilled in place
        lastWeek = c->ephemeris("G03")->GPSweek();
    }

    // GLONASS across Moscow midnight (21:00 UTC): tb 0 s of a record made
    // at 23:58 Moscow time is the next day, newer than tb 85500 s (23:45).
    glonassephemeris late{};
    late.GPSweek = week;
    late.TOW = 5 * 86400 + 75000 + 13; // Friday 20:50 UTC in GPS seconds
    late.slotNumber = 7;
    late.tb = 85500;
    late.x = 10000;
    late.y = 20000;
    late.z = 5000;
    late.vx = 1;
    glonassephemeris early = late;
    early.TOW = 5 * 86400 + 75480 + 13; // 20:58 UTC
    early.tb = 0;
    emit app()->newEphGlonass(late);
    ASSERT_NE(c->ephemeris("R07"), nullptr);
    // tb 85500 s is 23:45 Moscow time, or 20:45 UTC, and tb 0 s has to become 21:00 UTC of the
    // same evening. The difference is 900 s; without the day change the second record would look
    // almost a day older and be refused.
    const double lateSec = c->ephemeris("R07")->GPSweeks();
    emit app()->newEphGlonass(early);
    EXPECT_EQ(c->ephemeris("R07")->GPSweeks(), lateSec + 900.0);
    const double earlySec = c->ephemeris("R07")->GPSweeks();
    emit app()->newEphGlonass(late); // older after newer
    EXPECT_EQ(c->ephemeris("R07")->GPSweeks(), earlySec);
}

TEST(orvPPPclientTest, CorrectionStore)
{
    auto c = makeClient();
    const double rac[3] = {0.1, 0.2, 0.3}, rates[3] = {0.001, 0.002, 0.003};
    // The fields after the satellite are the issue of data, the clock term in metres, three orbit
    // offsets, the clock rate and three orbit rates. The store keeps the clock in seconds:
    // 2.99792458 m / c = 1e-8 s.
    emit app()->newCorrections(
        {"1060 2 1500 86400.0 G05 12 2.99792458 0.1 0.2 0.3 0.0001 0.001 0.002 0.003 CORR1",
         pppLine1060(1500, 86400.0, "G07", 40, 0.5, rac, 0, rates)});
    ASSERT_EQ(c->corrStore().keys(), QStringList({"G05", "G07"}));
    const t_corr* k = c->corrStore().value("G05");
    EXPECT_EQ(k->iod, 12);
    EXPECT_NEAR(k->clockCorr, 1.0e-8, 1e-22);
    EXPECT_EQ(k->orbitCorr, Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(k->orbitRate, Eigen::Vector3d(0.001, 0.002, 0.003));
    EXPECT_EQ(k->time.gpsw(), 1500);
    EXPECT_EQ(k->time.gpssec(), 86400.0);

    // A list that isn't empty replaces the whole store, even when nothing in it is usable, so the
    // rows run in sequence. Orbit and clock parts count only as a pair: G05 with both is kept,
    // while R11 with an orbit alone is left out.
    struct Row {
        const char* name;
        QList<QString> lines;
        QStringList keys;
    } rows[] = {
        {"emptyKeeps", {}, {"G05", "G07"}},
        {"nextReplacesAll", {pppLine1060(1500, 86410.0, "G09", 3, 0, rac, 0, rates)}, {"G09"}},
        {"clockOnlyGivesNone", {pppLine1058(1500, 86420.0, "G05", 0, 1.0)}, {}},
        {"orbitAndClockCombine",
         {pppLine1057(1500, 86430.0, "G05", 77, rac, rates), pppLine1058(1500, 86430.0, "G05", 0, 1.0),
          pppLine1057(1500, 86430.0, "R11", 5, rac, rates)},
         {"G05"}},
        {"otherTypesNothing",
         {"1061 2 1500 86440.0 G05   12   3 CORR1", "1062 2 1500 86440.0 G05   12   0.123 CORR1",
          "1065 2 1500 86440.0 R05 1 0    0.500 CORR1", "1067 2 1500 86440.0 R05   12   3 CORR1",
          "1068 2 1500 86440.0 R05   12   0.123 CORR1"},
         {}},
        {"badLines",
         {"1060 2 1500 86450.0 G05", "1060 2 1500 86450.0 X05   1   1.0 0 0 0 0 0 0 0 0 0 0 0",
          "1060 2 1500 86450.0 G5   1   1.0 0 0 0 0 0 0 0 0 0 0 0",
          "1060 2 1500 86450.0 G07   1   nan inf abc 0.5 0 1e999 0 0 0 0 0 0 extra tokens here",
          "1060 2 1500 1e300 G09   1   1.0 0 0 0 0 0 0 0 0 0 0 0", "garbage", "", "1060"},
         {"G05", "G07"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        emit app()->newCorrections(r.lines);
        EXPECT_EQ(c->corrStore().keys(), r.keys);
        // Whatever the text held, a stored correction has to be finite, because one NaN or
        // infinity would spread into the satellite position and from there into the solution.
        for (const t_corr* corr : c->corrStore()) {
            EXPECT_TRUE(std::isfinite(corr->clockCorr));
            EXPECT_TRUE(corr->orbitCorr.allFinite() && corr->orbitRate.allFinite());
        }
    }
    // The rows above ended with other content in the store, so the pair is sent again. The issue
    // of data, 77, must come from the orbit line and the clock from the clock line, which carries
    // 0 in that place.
    const t_corr* combined = nullptr;
    emit app()->newCorrections(
        {pppLine1057(1500, 86430.0, "G05", 77, rac, rates), pppLine1058(1500, 86430.0, "G05", 0, 1.0)});
    combined = c->corrStore().value("G05");
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->iod, 77);
    EXPECT_NEAR(combined->clockCorr * t_CST::c, 1.0, 1e-9);

    // A truncated line still marks both parts (zero values); non-numbers read 0.
    emit app()->newCorrections({"1060 2 1500 86450.0 G05", "1060 2 1500 86450.0 G07   1   nan inf abc 0.5"});
    EXPECT_EQ(c->corrStore().value("G05")->clockCorr, 0.0);
    // The tokens after the issue of data 1 are the clock nan and the offsets inf, abc and 0.5, so
    // only the third offset survives.
    EXPECT_EQ(c->corrStore().value("G07")->orbitCorr, Eigen::Vector3d(0.0, 0.0, 0.5));

    // Code biases: sign turned, type 5 ignored, persisting across lists.
    emit app()->newCorrections({"1059 2 1500 86400.0 G05 3 0    0.500 5    1.000 10   -0.250 CORR1"});
    ASSERT_NE(c->biasStore().value("G05"), nullptr);
    EXPECT_EQ(c->biasStore().value("G05")->biasC1, -0.5);
    EXPECT_EQ(c->biasStore().value("G05")->biasP2, 0.25);
    // Only the types named in a line change: type 10 turns P2 into -1.0 while C1 keeps -0.5. The
    // count of 99 for G07 runs past the end of the line, and the one pair that is present is still
    // used.
    emit app()->newCorrections(
        {"1059 2 1500 86410.0 G05 1 10    1.000 CORR1", "1059 2 1500 86410.0 G07 99 0 1"});
    EXPECT_EQ(c->biasStore().value("G05")->biasC1, -0.5);
    EXPECT_EQ(c->biasStore().value("G05")->biasP2, -1.0);
    EXPECT_EQ(c->biasStore().value("G07")->biasC1, -1.0);
}

TEST(orvPPPclientTest, CorrectionLinesGiveBackEveryValue)
{
    // The correction decoder's formats: values at their printed precision.
    auto c = makeClient();
    const double rac[3] = {-1.234, 0.567, 12.5}, rates[3] = {-0.00123, 0.04567, 1.5};
    struct Row {
        const char* name;
        QList<QString> lines;
        QString prn;
        int iod;
        double c0_m;
    } rows[] = {
        {"1060", {pppLine1060(1560, 345600.0, "G05", 200, -3.456, rac, 0.1, rates)}, "G05", 200, -3.456},
        {"1066", {pppLine1060(1560, 345601.0, "R24", 95, 8.5, rac, 0.1, rates)}, "R24", 95, 8.5},
        {"1057+1058",
         {pppLine1057(1560, 345602.0, "G31", 17, rac, rates), pppLine1058(1560, 345602.0, "G31", 0, 0.001)},
         "G31",
         17,
         0.001},
        {"1063+1064",
         {pppLine1057(1560, 345603.0, "R01", 1, rac, rates), pppLine1058(1560, 345603.0, "R01", 0, -99.999)},
         "R01",
         1,
         -99.999},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        emit app()->newCorrections(r.lines);
        const t_corr* k = c->corrStore().value(r.prn);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->iod, r.iod);
        // The clock is stored in seconds, so it is multiplied by c before it is compared with the
        // metres of the line.
        EXPECT_NEAR(k->clockCorr * t_CST::c, r.c0_m, 1e-9);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(k->orbitCorr(i), rac[i]);
            EXPECT_DOUBLE_EQ(k->orbitRate(i), rates[i]);
        }
        EXPECT_EQ(k->time.gpsw(), 1560);
    }
    emit app()->newCorrections({"1059 2 1560 345600.0 G05 2 0   -1.250 11    0.500 CORR1"});
    EXPECT_EQ(c->biasStore().value("G05")->biasC1, 1.25);
}

TEST(orvPPPclientTest, CorrectionsOfKnownEffect)
{
    gpsephemeris eph;
    if (!firstRecord(3, eph))
        GTEST_FAIL() << "no navigation record";
    // With this IODC the full value and its low 8 bits differ, so a client that matched
    // corrections against the unmasked IODC would fail here.
    eph.IODC = eph.IODE + 256; // the 8-bit IOD of a correction is IODC & 0xFF
    auto c = makeClient();
    emit app()->newEphGPS(eph);
    const double T = sow0 + 30.0, P3 = 2.2e7;
    put(*c, pppObs('G', 3, week, T, 0, P3, 0, P3, 1e8, 1e8)); // opens the epoch at T

    const double zero[3] = {0, 0, 0};
    // Each call replaces the whole correction store with one line and starts from a fresh
    // t_satData, so two states differ only by their corrections. The epoch opened above supplies
    // the reception time, and P3 the travel time.
    auto state = [&](const QString& line, t_satData& sd) {
        emit app()->newCorrections({line});
        sd = t_satData();
        sd.prn = "G03";
        sd.P3 = P3;
        return c->cmpToT(&sd);
    };
    t_satData s0, s1;
    ASSERT_EQ(state(pppLine1060(week, T, "G03", eph.IODE, 0, zero, 0, zero), s0), 0);
    EXPECT_LT((s0.satPos.norm() - 26.56e6), 0.2e6);

    const Eigen::Vector3d along = s0.satVel.normalized();
    const Eigen::Vector3d cross = s0.satPos.cross(s0.satVel).normalized();
    // With the cross axis along r x v, v x (r x v) points outwards. It is exactly at right angles
    // to the velocity, so on a slightly eccentric orbit it differs a little from the direction of
    // the position, hence the bound of 0.999 further down.
    const Eigen::Vector3d radial = along.cross(cross);
    struct Row {
        const char* name;
        double rac[3], rates[3];
        double corrAge_s; // correction time before the epoch
        Eigen::Vector3d shift;
    } rows[] = {
        {"radial", {1, 0, 0}, {0, 0, 0}, 0.0, -radial},
        {"along", {0, 1, 0}, {0, 0, 0}, 0.0, -along},
        {"cross", {0, 0, 1}, {0, 0, 0}, 0.0, -cross},
        {"rateWithAge", {0, 0, 0}, {0.02, 0, 0}, 50.0, Eigen::Vector3d::Zero()}, // shift set below
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(state(pppLine1060(week, T - r.corrAge_s, "G03", eph.IODE, 0, r.rac, 0, r.rates), s1), 0);
        Eigen::Vector3d shift = r.shift;
        // The correction is T - 50 s old at reception, but the rate runs to transmission, about
        // 0.073 s earlier (2.2e7 m / c). That makes roughly 49.93 s * 0.02 m/s, or 1.00 m, and
        // since corrections are subtracted the satellite moves inwards.
        if (r.corrAge_s != 0.0) // transmission time minus correction time
            shift = -radial * 0.02 * (r.corrAge_s - P3 / t_CST::c - s0.satClk / t_CST::c);
        EXPECT_LT((s1.satPos - s0.satPos - shift).norm(), 1e-6);
        EXPECT_NEAR(s1.satClk, s0.satClk, 1e-9);
    }
    // The radial direction points away from the Earth's centre.
    EXPECT_GT(radial.dot(s0.satPos.normalized()), 0.999);

    // 1e-8 s of clock correction lowers the clock by exactly that, once.
    ASSERT_EQ(state("1060 2 1316 518430.0 G03 83 2.99792458 0 0 0 0 0 0 0 CORR1", s1), 0);
    // satClk is in metres, so 1e-8 s shows up as 2.99792458. Applying the correction twice would
    // give 5.99584916.
    EXPECT_NEAR(s0.satClk - s1.satClk, 2.99792458, 1e-6);
    EXPECT_LT((s1.satPos - s0.satPos).norm(), 1e-4);

    // Issue of data and age, at the satellite level.
    const orvTime tt(week, sow0 + 64.0);
    // The request is for sow0 + 64. A correction from sow0 - 56 is 120 s old and refused, one from
    // sow0 - 55.9 is 119.9 s old and accepted, so the limit itself is already outside.
    struct UseRow {
        const char* name;
        int iod;
        double corrSow;
        int result;
    } useRows[] = {{"iodMismatch", eph.IODE + 1, sow0 + 64.0, -1},
                   {"fullIodcIsNotTheIod", eph.IODC, sow0 + 64.0, -1},
                   {"age120", eph.IODE, sow0 - 56.0, -1},
                   {"age119.9", eph.IODE, sow0 - 55.9, 0},
                   {"fiveSecondsAhead", eph.IODE, sow0 + 69.0, 0}};
    for (const UseRow& r : useRows) {
        SCOPED_TRACE(r.name);
        emit app()->newCorrections(
            {QString::asprintf("1060 2 %d %.1f G03 %d 0 0 0 0 0 0.2 0 0 CORR1", week, r.corrSow, r.iod)});
        Eigen::Vector4d posClk, base;
        Eigen::Vector3d vel;
        EXPECT_EQ(c->getSatPos(tt, "G03", posClk, vel), r.result);
        // The radial rate of 0.2 m/s over dt = -5 s gives an offset of -1 m, and subtracting it
        // moves the satellite 1 m outwards. A zero correction at the same instant serves as the
        // reference.
        if (r.result == 0 && r.corrSow > sow0 + 64.0) { // dt = -5 s: 1 m outwards
            emit app()->newCorrections({pppLine1060(week, sow0 + 64.0, "G03", eph.IODE, 0, zero, 0, zero)});
            ASSERT_EQ(c->getSatPos(tt, "G03", base, vel), 0);
            EXPECT_NEAR((posClk - base).head<3>().dot(radial), 1.0, 1e-3);
        }
    }

    // No code combination, no correction, no ephemeris: no position.
    emit app()->newCorrections({pppLine1060(week, T, "G03", eph.IODE, 0, zero, 0, zero)});
    t_satData noCode;
    noCode.prn = "G03";
    EXPECT_EQ(c->cmpToT(&noCode), -1);
    EXPECT_EQ(noCode.satPos, Eigen::Vector3d::Zero());
    t_satData other;
    other.prn = "G04";
    other.P3 = P3;
    EXPECT_EQ(c->cmpToT(&other), -1);
}

TEST(orvPPPclientTest, BadEphemeridesGiveNoState)
{
    gpsephemeris good;
    if (!firstRecord(3, good))
        GTEST_FAIL() << "no navigation record";
    struct Row {
        const char* name;
        // A captureless lambda converts to this plain function pointer, so each row can damage one
        // field of its own copy of the good record.
        void (*spoil)(gpsephemeris&);
    } rows[] = {
        {"sqrtAZero", [](gpsephemeris& e) { e.sqrtA = 0.0; }},
        {"eccentricityOne", [](gpsephemeris& e) { e.e = 1.0; }},
        {"eccentricityAbove", [](gpsephemeris& e) { e.e = 3.5; }},
        {"nanClock", [](gpsephemeris& e) { e.af0 = NAN; }},
        {"absurdTime", [](gpsephemeris& e) { e.GPSweek = 3; }},
    };
    const double zero[3] = {0, 0, 0};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gpsephemeris e = good;
        r.spoil(e);
        auto c = makeClient();
        emit app()->newEphGPS(e);
        // The issue of data and the time both fit the request, so a refusal can come only from the
        // spoiled ephemeris.
        emit app()->newCorrections({pppLine1060(week, sow0, "G03", e.IODE, 0, zero, 0, zero)});
        // The sevens are a marker: a failed call must leave the caller's vector as it was, without
        // a half-computed position.
        Eigen::Vector4d posClk = Eigen::Vector4d::Constant(7);
        Eigen::Vector3d vel;
        int result = c->getSatPos(orvTime(week, sow0), "G03", posClk, vel);
        // A spoiled week may be refused or may give a state, and only finite numbers are demanded
        // then. The other rows have to fail, as checked below.
        if (result == 0) {
            EXPECT_TRUE(posClk.allFinite() && vel.allFinite());
        } else {
            EXPECT_EQ(posClk, Eigen::Vector4d::Constant(7));
        }
        if (std::string(r.name) != "absurdTime") {
            EXPECT_EQ(result, -1);
        }
    }
}

TEST(orvPPPclientTest, GlonassEphemerisWithImpossibleTimesIsIgnored)
{
    // The client's slots take records from anyone: a time no decoder could
    // give (it overflowed the week arithmetic) leaves the stored record alone.
    auto c = makeClient();
    glonassephemeris good{};
    good.GPSweek = week;
    good.TOW = 5 * 86400 + 75000 + 13;
    good.slotNumber = 7;
    good.tb = 85500;
    good.x = 10000;
    good.y = 20000;
    good.z = 5000;
    // The slot is called directly, so the values reach the client without passing through a
    // decoder or the application signal.
    c->slotNewEphGlonass(good);
    ASSERT_NE(c->ephemeris("R07"), nullptr);
    const double stored = c->ephemeris("R07")->GPSweeks();
    struct Row {
        const char* name;
        // Seconds of week run from 0 to 604799, so 604800 is the first value too high. -2147483573
        // lies 75 above the smallest int, where subtracting a slightly larger number would
        // overflow.
        int week, tow;
    } rows[] = {{"towNearIntMin", week, -2147483573},
                {"towNegative", week, -1},
                {"towBeyondWeek", week, 604800},
                {"weekZero", 0, good.TOW},
                {"weekHuge", 2147483, good.TOW}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        glonassephemeris bad = good;
        bad.GPSweek = r.week;
        bad.TOW = r.tow;
        bad.tb = 0; // would be newer
        c->slotNewEphGlonass(bad);
        EXPECT_EQ(c->ephemeris("R07")->GPSweeks(), stored);
    }
}

TEST(orvPPPclientTest, RelativisticTermOnlyWhereTheBroadcastClockLacksIt)
{
    // GLONASS broadcast clocks lack the periodic term: 2 r.v / c^2 with the
    // corrected position. GPS clocks hold it already.
    t_corr corr;
    // The correction is applied at its own time, so the elapsed time is zero and the rates play no
    // part.
    corr.time = orvTime(week, sow0);
    corr.orbitCorr = Eigen::Vector3d(1.0, 0.0, 0.0);
    const Eigen::Vector3d pos(1.2e7, 1.5e7, 1.8e7), vel(-1500.0, 2500.0, 1200.0);
    Eigen::Vector4d glo(pos(0), pos(1), pos(2), 1e-5), gps = glo;
    orvPPPclient::applyCorr(corr.time, &corr, true, glo, vel);
    orvPPPclient::applyCorr(corr.time, &corr, false, gps, vel);
    EXPECT_EQ(glo.head<3>(), gps.head<3>());
    EXPECT_DOUBLE_EQ(gps(3), 1e-5);
    // r.v is about 4.11e10 m2/s here, so the term is about 9.1e-7 s, or some 274 m of range.
    // Adding it to GPS as well would count it twice.
    EXPECT_NEAR(gps(3) - glo(3), 2.0 * gps.head<3>().dot(vel) / (t_CST::c * t_CST::c), 1e-20);
}

TEST(orvPPPclientTest, MissingCorrectionsAreNamedOncePerCause)
{
    gpsephemeris eph;
    ASSERT_TRUE(firstRecord(7, eph)) << "missing " << navPath().toStdString();
    // Neither message text contains the other, so a report of one cause is never counted for the
    // other.
    auto count = [](const QSignalSpy& spy, const char* text) {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            n += args.at(0).toByteArray().contains(text);
        return n;
    };
    // Every observation is 30 s after the one before and closes its epoch, so the last one sent
    // stays open until the next call.
    auto epochs = [&](orvPPPclient& c, int from, int n) {
        for (int k = from; k < from + n; ++k)
            put(c, pppObs('G', 7, eph.GPSweek, eph.TOC + 30.0 * k, 2.2e7, 0, 0, 2.2e7 + 3, 1.1e8, 0.9e8));
    };
    const char* none = "PPP1: PPP has observations but no corrections";
    const char* unusable = "PPP1: PPP has observations but no usable corrections";
    const double zero[3] = {0, 0, 0};

    auto c = makeClient();
    QSignalSpy log(c.get(), &orvPPPclient::newMessage);
    emit app()->newEphGPS(eph);
    // The first minute is the usual wait for a correction stream.
    epochs(*c, 0, 2);
    EXPECT_EQ(count(log, none), 0);
    epochs(*c, 2, 10);
    EXPECT_EQ(count(log, none), 1);
    // Corrections for another issue of data: the other cause, once.
    for (int k = 12; k < 30; ++k) {
        // Each correction has the time of the observation that follows, so its age cannot be the
        // reason for refusal. The mask keeps the wrong issue of data within 8 bits: 255 + 1
        // becomes 0.
        emit app()->newCorrections(
            {pppLine1060(eph.GPSweek, eph.TOC + 30.0 * k, "G07", (eph.IODE + 1) & 0xFF, 0, zero, 0, zero)});
        epochs(*c, k, 1);
    }
    EXPECT_EQ(count(log, none), 1);
    EXPECT_EQ(count(log, unusable), 1);

    // Without any ephemeris the corrections are not what is missing.
    auto bare = makeClient();
    QSignalSpy quiet(bare.get(), &orvPPPclient::newMessage);
    epochs(*bare, 0, 20);
    EXPECT_EQ(quiet.count(), 0);
}
