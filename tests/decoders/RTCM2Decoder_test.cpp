#include "decoders/RTCM2Decoder.h"

#include "common/replayclock.h"
#include "common/rinexreader.h"
#include "common/rtcm2encoder.h"
#include "common/takeobservations.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "decoders/rtcm_utils.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace
{

const double two23 = 8388608.0; // cycles

std::string dataFile(const char* rel)
{
    const QByteArray b = readTestData(rel);
    return std::string(b.constData(), size_t(b.size()));
}

// Feeds bytes in chunks; takes every observation out of the decoder.
struct Decoded {
    std::vector<t_obsInternal> obs;
    std::vector<std::string> errors;
    int successes = 0;
};

void feed(RTCM2Decoder& dec, const std::string& bytes, Decoded& out, size_t chunk = 1000)
{
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
        std::string part = bytes.substr(pos, chunk);
        std::vector<std::string> errmsg;
        if (dec.Decode(part.data(), int(part.size()), errmsg) == 0)
            ++out.successes;
        out.errors.insert(out.errors.end(), errmsg.begin(), errmsg.end());
        for (const t_obsInternal& record : takeObservations(dec))
            out.obs.push_back(record);
    }
}

std::string satName(const t_obsInternal& o)
{
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%c%02d", o.satSys, o.satNum);
    return buf;
}

gpsephemeris sampleEph(int prn, double M0, double OMEGA0, int IODC)
{
    gpsephemeris ee{};
    ee.PRN = prn;
    ee.GPSweek = 1562;
    ee.IODE = IODC & 0xFF;
    ee.IODC = IODC;
    ee.TOC = 518400;
    ee.TOE = 518400;
    ee.af0 = 1.2e-4;
    ee.af1 = 5.2e-12;
    ee.Crs = -2.28;
    ee.DeltaN = 5.3e-9;
    ee.M0 = M0;
    ee.Cuc = -4.7e-8;
    ee.e = 0.0127;
    ee.Cus = 9.2e-6;
    ee.sqrtA = 5153.68;
    ee.Cic = -1.3e-7;
    ee.OMEGA0 = OMEGA0;
    ee.Cis = 9.3e-8;
    ee.i0 = 0.9265;
    ee.Crc = 187.3;
    ee.omega = 0.9737;
    ee.OMEGADOT = -8.4e-9;
    ee.IDOT = 4.4e-10;
    return ee;
}

} // namespace

namespace
{

void compareWithConvbin(const char* file, const char* day, const char* time, const QDateTime& replay,
                        int minCompared)
{
    QString input = testData(file);
    QString convbin = requireProgram("convbin");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess p;
    p.start(convbin, {input, "-r", "rtcm2", "-tr", day, time, "-v", "2.11", "-o", dir.filePath("X.obs")});
    ASSERT_TRUE(p.waitForFinished(60000));
    QStringList types;
    std::vector<t_rnxTableEpoch> ref = readRinexObsTable(dir.filePath("X.obs"), types);
    ASSERT_GT(ref.size(), 10u);
    int iC1 = int(types.indexOf("C1")), iL1 = int(types.indexOf("L1")), iP2 = int(types.indexOf("P2")),
        iL2 = int(types.indexOf("L2"));
    ASSERT_TRUE(iC1 >= 0 && iL1 >= 0 && iP2 >= 0 && iL2 >= 0);

    // Replay from before the data: every later hour must come from the epochs.
    replayClock clock(replay);
    RTCM2Decoder dec("TEST");
    Decoded out;
    feed(dec, dataFile(file), out, 777);
    ASSERT_FALSE(out.obs.empty());

    std::map<std::pair<long, std::string>, t_obsInternal> ours;
    for (const t_obsInternal& o : out.obs)
        ours[{epochKey(o.GPSWeek, o.GPSWeeks), satName(o)}] = o;

    std::map<std::string, double> firstPhaseOffset; // per satellite and frequency: ours - theirs
    int compared = 0, phases = 0;
    for (const t_rnxTableEpoch& ep : ref) {
        for (const auto& [sat, vals] : ep.sats) {
            const std::string prn = sat.toStdString();
            auto it = ours.find({epochKey(ep.week, ep.sow), prn});
            ASSERT_NE(it, ours.end()) << prn << " at " << ep.sow;
            const t_obsInternal& o = it->second;
            SCOPED_TRACE(prn + " at " + std::to_string(ep.sow));
            EXPECT_NEAR(o.GPSWeeks, ep.sow, 1e-6);
            double c1 = o.C1 != 0.0 ? o.C1 : o.P1;
            if (vals[iC1] != 0.0) {
                EXPECT_NEAR(c1, vals[iC1], 0.001);
            }
            if (vals[iP2] != 0.0) {
                EXPECT_NEAR(o.P2, vals[iP2], 0.001);
            }
            // RTKLIB starts each phase arc near 0; ours carries the 2^23-cycle
            // resolution. The difference is whole cycles, constant up to
            // multiples of 2^23.
            const std::pair<int, double> phase[2] = {{iL1, o.L1}, {iL2, o.L2}};
            for (int f = 0; f < 2; ++f) {
                double theirs = vals[phase[f].first];
                if (theirs == 0.0)
                    continue;
                ASSERT_NE(phase[f].second, 0.0);
                double d = phase[f].second - theirs;
                EXPECT_NEAR(d, std::round(d), 0.002);
                std::string key = prn + (f ? "L2" : "L1");
                auto first = firstPhaseOffset.emplace(key, d).first;
                double k = (d - first->second) / two23;
                EXPECT_NEAR(k, std::round(k), 1e-6);
                ++phases;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, minCompared);
    EXPECT_GT(phases, minCompared);
    // No epoch was made that convbin does not have either.
    std::map<long, int> refEpochs;
    for (const t_rnxTableEpoch& ep : ref)
        refEpochs[epochKey(ep.week, ep.sow)] = 1;
    for (const auto& [key, o] : ours)
        EXPECT_TRUE(refEpochs.count(key.first)) << key.first;
    EXPECT_TRUE(out.errors.empty());
}

} // namespace

// Real streams give the observations RTKLIB's convbin makes of them:
// testglo.rtcm2 (types 1, 3, 18, 19, 22, GPS and GLONASS, junk between words)
// and gpsd's Bend recording (GPS, types 18, 19 among 3, 22, 23, 24).
TEST(RTCM2DecoderRealDataTest, MatchesConvbin)
{
    struct Row {
        const char* name;
        const char* file;
        const char* day; // for convbin -tr
        const char* time;
        QDateTime replay; // RTCM 2 gives time within the hour only
        int minCompared;
    };
    const Row rows[] = {{"testglo", "rtklib/testglo.rtcm2", "2009/12/18", "23:20",
                         QDateTime(QDate(2009, 12, 18), QTime(22, 50), Qt::UTC), 2000},
                        {"bend", "gpsd/daemon/rtcm2.bend.log", "2020/01/14", "12:00",
                         QDateTime(QDate(2020, 1, 14), QTime(11, 30), Qt::UTC), 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        compareWithConvbin(row.file, row.day, row.time, row.replay, row.minCompared);
    }
}

namespace
{

const double lambda1 = 299792458.0 / 1575.42e6; // m
const double lambda2 = 299792458.0 / 1227.60e6; // m
const double cLight = 299792458.0;              // m/s

// Station of the corrections: message 3 (0.01 m) plus the message-22 L1 offsets (1/25600 m).
const int64_t sta3[3] = {-386929751, 343657133, 371736938};
const int sta22[3] = {99, -2, 56};

double stationCoord(int k) { return sta3[k] * 0.01 + sta22[k] / 25600.0; }

// Geometric range (m) and satellite clock (m) at reception time, computed
// here: light time, and the Earth turning under the signal.
void truthRange(const t_ephGPS& eph, int week, double sow, double& rho, double& clk_m)
{
    const double omegaEarth = 7.2921151467e-5;
    double tau = 0.07;
    for (int i = 0; i < 10; ++i) {
        double xc[4], vv[3];
        ASSERT_EQ(eph.position(week, sow - tau, xc, vv), 0);
        double th = omegaEarth * tau;
        double xs = std::cos(th) * xc[0] + std::sin(th) * xc[1];
        double ys = -std::sin(th) * xc[0] + std::cos(th) * xc[1];
        rho = std::hypot(xs - stationCoord(0), ys - stationCoord(1), xc[2] - stationCoord(2));
        clk_m = xc[3] * cLight;
        tau = rho / cLight;
    }
}

struct CorrSat {
    int prn;
    int iod;
    bool pcode;
    bool coarse;    // message 21 range scale 0.32 m
    int32_t phase1; // 1/256 cycle
    int32_t phase2;
    int32_t prc1; // range units
    int32_t prc2;
    int loss1;
    int loss2;
};

std::string correctionMessage(Rtcm2Encoder& enc, int type, int F, int modZ, uint32_t tom, bool more,
                              const std::vector<CorrSat>& sats)
{
    std::vector<Rtcm2Sat> blocks;
    for (const CorrSat& c : sats) {
        Rtcm2Sat b;
        b.id = c.prn == 32 ? 0 : c.prn;
        b.multiple = more;
        b.pcode = c.pcode;
        b.iod = c.iod;
        b.loss = F ? c.loss2 : c.loss1;
        b.phaseCorr = F ? c.phase2 : c.phase1;
        b.rangeScale = c.coarse;
        b.prc = F ? c.prc2 : c.prc1;
        blocks.push_back(b);
    }
    return enc.message(type, modZ, rtcm2ObsData(type, F, tom, blocks));
}

std::string stationMessages(Rtcm2Encoder& enc)
{
    std::string s = enc.word(0);
    s += enc.message(3, 900, rtcm2Msg03(sta3[0], sta3[1], sta3[2]));
    s += enc.message(22, 900, rtcm2Msg22(sta22[0], sta22[1], sta22[2]));
    return s;
}

} // namespace

// Observations made from messages 20/21 and stored ephemerides reproduce
// the observations the corrections were made from.
TEST(RTCM2DecoderTest, CorrectionsRoundTrip)
{
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 10, 0), Qt::UTC));
    const int week = 1562;
    const int modZ = 1001;     // 600.6 s into hour 23
    const uint32_t tom = 3456; // us
    const double t = modZ * 0.6 + tom * 1e-6;
    const double t0 = 600.60; // the observations' epoch, a whole hundredth
    const double sowTrue = 23 * 3600.0 + 5 * 86400.0 + t;
    const double dT = (t - t0) * cLight;

    // IODC 300 is IODE 44: corrections carry the 8-bit value.
    struct Sat {
        int prn;
        double M0, OMEGA0;
        int IODC;
    };
    const Sat sats[] = {{5, 0.3, 1.1, 85}, {12, 2.1, -0.7, 300}, {32, -1.4, 2.9, 7}};
    RTCM2Decoder dec("TEST");
    std::map<int, t_ephGPS> ephs;
    for (const Sat& s : sats) {
        gpsephemeris g = sampleEph(s.prn, s.M0, s.OMEGA0, s.IODC);
        std::string prn;
        std::vector<int> iods;
        ASSERT_TRUE(dec.storeEph(g, prn, iods));
        ephs[s.prn].set(&g);
    }
    // Another ephemeris of G05 with a different IOD must not be chosen.
    {
        gpsephemeris g = sampleEph(5, 0.9, 1.1, 86);
        g.TOE = g.TOC = 518400 - 7200;
        std::string prn;
        std::vector<int> iods;
        ASSERT_TRUE(dec.storeEph(g, prn, iods));
        EXPECT_EQ(prn, "G05");
        EXPECT_EQ(iods, (std::vector<int>{86, 85}));
    }

    std::vector<CorrSat> corr = {{5, 85, true, false, 1234 * 256 + 77, -98765, 12345, -321, 3, 4},
                                 {12, 44, false, true, -400000, 5, -20000, 17, 0, 31},
                                 {32, 7, false, false, 0, 1, 1, 0, 9, 9}};
    Rtcm2Encoder enc;
    std::string bytes = stationMessages(enc);
    bytes += correctionMessage(enc, 20, 0, modZ, tom, true, corr);
    bytes += correctionMessage(enc, 20, 2, modZ, tom, false, corr);
    bytes += correctionMessage(enc, 21, 0, modZ, tom, true, corr);
    bytes += correctionMessage(enc, 21, 2, modZ, tom, false, corr);
    Decoded out;
    feed(dec, bytes, out, 37);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_EQ(dec.typeList, (QList<int>{3, 22, 20, 20, 21, 21}));
    // Two sets: phases first, then codes, one observation per satellite each.
    ASSERT_EQ(out.obs.size(), 6u);

    for (size_t i = 0; i < out.obs.size(); ++i) {
        const t_obsInternal& o = out.obs[i];
        const CorrSat& c = corr[i % 3];
        SCOPED_TRACE(c.prn);
        ASSERT_EQ(o.satSys, 'G');
        ASSERT_EQ(o.satNum, c.prn);
        EXPECT_EQ(o.StatID[0], '\0');
        EXPECT_EQ(o.GPSWeek, week);
        EXPECT_NEAR(o.GPSWeeks, sowTrue - t + t0, 1e-9);
        double rho = 0.0, clk = 0.0;
        truthRange(ephs[c.prn], week, sowTrue, rho, clk);
        double base = rho + dT - clk; // m
        // A correction received as 0 still makes its value.
        auto phaseValue = [&](int32_t raw, double lambda) { return (base - raw / 256.0 * lambda) / lambda; };
        double unit = c.coarse ? 0.32 : 0.02;
        if (i < 3) {
            EXPECT_NEAR(o.L1, phaseValue(c.phase1, lambda1), 1e-3);
            EXPECT_NEAR(o.L2, phaseValue(c.phase2, lambda2), 1e-3);
            EXPECT_EQ(o.slip_cnt_L1, c.loss1);
            EXPECT_EQ(o.slip_cnt_L2, c.loss2);
            EXPECT_EQ(o.C1, 0.0);
            EXPECT_EQ(o.P2, 0.0);
        } else {
            EXPECT_EQ(o.L1, 0.0);
            EXPECT_EQ(o.L2, 0.0);
            EXPECT_NEAR(c.pcode ? o.P1 : o.C1, base - c.prc1 * unit, 1e-4);
            EXPECT_EQ(c.pcode ? o.C1 : o.P1, 0.0);
            EXPECT_NEAR(c.pcode ? o.P2 : o.C2, base - c.prc2 * unit, 1e-4);
        }
    }
}

TEST(RTCM2DecoderTest, MissingEphemeris)
{
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 10, 0), Qt::UTC));
    RTCM2Decoder dec("TEST");
    // A stored G05 of another IOD, and a G07 with e >= 1 that gives no state.
    for (auto [prn, iodc, e] : {std::tuple<int, int, double>{5, 12, 0.01}, {7, 85, 1.5}}) {
        gpsephemeris g = sampleEph(prn, 0.3, 1.1, iodc);
        g.e = e;
        std::string p;
        std::vector<int> iods;
        ASSERT_TRUE(dec.storeEph(g, p, iods));
    }
    std::vector<CorrSat> corr = {{5, 85, false, false, 100, 0, 10, 0, 0, 0},
                                 {7, 85, false, false, 100, 0, 10, 0, 0, 0},
                                 {9, 85, false, false, 100, 0, 10, 0, 0, 0}};
    Rtcm2Encoder enc;
    std::string bytes = stationMessages(enc);
    // L1 phase and L1 range in one set.
    bytes += correctionMessage(enc, 20, 0, 1001, 0, true, corr);
    bytes += correctionMessage(enc, 21, 0, 1001, 0, false, corr);
    Decoded out;
    feed(dec, bytes, out);
    EXPECT_TRUE(out.obs.empty());
    EXPECT_EQ(out.successes, 1);
    ASSERT_EQ(out.errors.size(), 3u);
    EXPECT_EQ(out.errors[0], "missing eph for G05 , IODs L1: 85   P1: 85   ");
    EXPECT_EQ(out.errors[1], "missing eph for G07 , IODs L1: 85   P1: 85   ");
    EXPECT_EQ(out.errors[2], "missing eph for G09 , IODs L1: 85   P1: 85   ");
}

TEST(RTCM2DecoderTest, EphemerisStore)
{
    RTCM2Decoder::t_ephList list;
    auto eph = [](int toe, int iodc) {
        gpsephemeris g = sampleEph(5, 0.3, 1.1, iodc);
        g.TOE = toe;
        t_ephGPS* e = new t_ephGPS();
        e->set(&g);
        return e;
    };
    auto store = [&](int toe, int iodc) {
        t_ephGPS* e = eph(toe, iodc);
        bool ok = list.store(e);
        if (!ok)
            delete e;
        return ok;
    };
    std::vector<int> iods;
    // Six rising epochs keep the newest five.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(store(7200 * (i + 1), 10 + i));
    list.getIODs(iods);
    EXPECT_EQ(iods, (std::vector<int>{11, 12, 13, 14, 15}));
    // Older than all five: rejected.
    EXPECT_FALSE(store(100, 99));
    // A known IOD with a later epoch: rejected when the walk reaches it.
    EXPECT_FALSE(store(7200 * 10, 13));
    // An epoch between two stored ones goes between them; the oldest leaves.
    EXPECT_TRUE(store(7200 * 4 + 1, 40));
    list.getIODs(iods);
    EXPECT_EQ(iods, (std::vector<int>{12, 13, 40, 14, 15}));
    // Corrections match through the 8-bit IOD.
    EXPECT_TRUE(store(7200 * 20, 256 + 77));
    ASSERT_NE(list.getEph(77), nullptr);
    EXPECT_EQ(list.getEph(77)->IOD(), 333);
    EXPECT_EQ(list.getEph(78), nullptr);
}

TEST(RTCM2DecoderTest, StationAndAntenna)
{
    RTCM2Decoder dec("TEST");
    double x, y, z;
    EXPECT_EQ(dec.getStaCrd(x, y, z), -1);
    Rtcm2Encoder enc;
    std::string only3 = enc.word(0);
    only3 += enc.message(3, 900, rtcm2Msg03(sta3[0], sta3[1], sta3[2]));
    std::vector<std::string> errmsg;
    EXPECT_EQ(dec.Decode(only3.data(), int(only3.size()), errmsg), -1);
    EXPECT_EQ(dec.typeList, QList<int>{3});
    ASSERT_EQ(dec.antList.size(), 1);
    EXPECT_EQ(dec.antList[0].type, 1);
    EXPECT_EQ(dec.antList[0].msgType, 3);
    EXPECT_DOUBLE_EQ(dec.antList[0].xx, sta3[0] * 0.01);

    int64_t h = 15000;
    std::string serial = "42";
    std::string more = enc.message(22, 900, rtcm2Msg22(sta22[0], sta22[1], sta22[2]));
    more += enc.message(24, 900, rtcm2Msg24(-38692975138LL, 34365713345LL, 37173693757LL, 0, &h));
    more += enc.message(23, 900, rtcm2Msg23("TRM29659.00", 0, &serial));
    EXPECT_EQ(dec.Decode(more.data(), int(more.size()), errmsg), -1);
    ASSERT_EQ(dec.getStaCrd(x, y, z), 0);
    EXPECT_DOUBLE_EQ(x, stationCoord(0));
    EXPECT_DOUBLE_EQ(y, stationCoord(1));
    EXPECT_DOUBLE_EQ(z, stationCoord(2));
    ASSERT_EQ(dec.antList.size(), 2);
    EXPECT_EQ(dec.antList[1].type, 0);
    EXPECT_EQ(dec.antList[1].msgType, 24);
    EXPECT_DOUBLE_EQ(dec.antList[1].xx, -3869297.5138);
    EXPECT_FALSE(dec.antList[1].heightSet); // its height is not passed on
    EXPECT_EQ(dec.antTypeList, QList<QString>{"TRM29659.00"});
}

// In replay the clock stands at the start: after the first epoch, each hour
// follows from the last epoch, so a replay longer than half an hour keeps going.
TEST(RTCM2DecoderTest, ReplayHoursFollowTheData)
{
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 0, 0), Qt::UTC));
    RTCM2Decoder dec("TEST");
    Rtcm2Encoder enc;
    std::string bytes = enc.word(0);
    // Epochs every 20 minutes from 23:00 to 01:00 the next day.
    const int modZs[] = {0, 2000, 4000, 0, 2000, 4000, 0};
    for (int modZ : modZs) {
        for (int type : {18, 19})
            for (int F : {0, 2}) {
                Rtcm2Sat s;
                s.id = 5;
                s.value = type == 19 ? 1000000000 : 256;
                bytes += enc.message(type, modZ, rtcm2ObsData(type, F, 0, {s}));
            }
    }
    Decoded out;
    feed(dec, bytes, out);
    ASSERT_EQ(out.obs.size(), 7u);
    double start = 5 * 86400.0 + 23 * 3600.0;
    for (size_t i = 0; i < out.obs.size(); ++i) {
        long expected = long(1562) * 604800 + long(start) + long(i) * 1200;
        EXPECT_EQ(epochKey(out.obs[i].GPSWeek, out.obs[i].GPSWeeks), expected) << i;
    }
}

// Bad bytes never end the stream: what follows them is decoded.
TEST(RTCM2DecoderTest, BadInputThenGoodMessage)
{
    Rtcm2Encoder enc;
    std::mt19937 rng(3);
    std::string noise;
    for (int i = 0; i < 20000; ++i)
        noise.push_back(char(rng()));
    struct Row {
        const char* name;
        std::string bytes;
    };
    Rtcm2Encoder e2;
    std::string lying;
    // Valid headers that announce 31 data words, followed by other headers.
    for (int i = 0; i < 20; ++i)
        lying += e2.messageWithCount(3, i, 31, {1, 2});
    Rtcm2Encoder e3;
    // Parity chains through the words: build them in sending order.
    std::string shortOnes = e3.word(0);
    shortOnes += e3.messageWithCount(22, 1, 0, {});
    shortOnes += e3.messageWithCount(23, 1, 0, {});
    shortOnes += e3.messageWithCount(24, 1, 1, {5});
    shortOnes += e3.messageWithCount(18, 1, 1, {0});
    shortOnes += e3.messageWithCount(20, 1, 2, {0, 1});
    shortOnes += e3.messageWithCount(21, 1, 31, {});
    const Row rows[] = {{"randomBytes", noise}, {"wrongLengths", lying}, {"shortMessages", shortOnes}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RTCM2Decoder dec("TEST");
        Decoded out;
        feed(dec, row.bytes, out, 333);
        if (std::string(row.name) == "shortMessages") {
            // Each is read and skipped: no bit read past its end.
            EXPECT_EQ(dec.typeList, (QList<int>{22, 23, 24, 18, 20}));
            EXPECT_TRUE(out.errors.empty());
            EXPECT_TRUE(dec.antList.isEmpty());
        }
        Rtcm2Encoder good;
        std::string tail = good.word(0);
        // Enough of a full message behind anything left incomplete.
        for (int i = 0; i < 12; ++i)
            tail += good.message(3, 900, rtcm2Msg03(sta3[0], sta3[1], sta3[2]));
        dec.antList.clear();
        feed(dec, tail, out);
        EXPECT_FALSE(dec.antList.isEmpty());
    }
}

// An epoch whose last message announces more, but none comes, is closed
// by the next epoch instead of being dropped.
TEST(RTCM2DecoderTest, AnnouncedEpochClosedByNext)
{
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 0, 0), Qt::UTC));
    RTCM2Decoder dec("TEST");
    Rtcm2Encoder enc;
    std::string bytes = enc.word(0);
    for (int modZ : {10, 11}) {
        for (int type : {18, 19})
            for (int F : {0, 2}) {
                Rtcm2Sat s;
                s.id = 5;
                s.multiple = modZ == 10;
                s.value = type == 19 ? 1000000000 : 256;
                bytes += enc.message(type, modZ, rtcm2ObsData(type, F, 0, {s}));
            }
    }
    Decoded out;
    feed(dec, bytes, out);
    ASSERT_EQ(out.obs.size(), 2u);
    EXPECT_DOUBLE_EQ(out.obs[0].GPSWeeks, 5 * 86400.0 + 23 * 3600.0 + 6.0);
    EXPECT_DOUBLE_EQ(out.obs[1].GPSWeeks, 5 * 86400.0 + 23 * 3600.0 + 6.6);
    EXPECT_NE(out.obs[0].L1, 0.0);
    EXPECT_EQ(out.successes, 1);
}
