// The parser on real recordings, checked against independent decoders:
// RTKLIB convbin's RINEX (observations, navigation) and gpsd's gpsdecode JSON.

#include "RTCM3/rtcm3parser.h"

#include "core/gpstime.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

const double lambda1 = 299792458.0 / 1575.42e6; // m
const double lambda2 = 299792458.0 / 1227.60e6; // m
double gloLambda1(int k) { return 299792458.0 / (1.602e9 + k * 562500.0); }
double gloLambda2(int k) { return 299792458.0 / (1.246e9 + k * 437500.0); }

QByteArray readShared(const char* rel)
{
    QFile f(QString(ORV_SHARED_DIR) + "/data/" + rel);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

#define READ_OR_SKIP(var, rel)                                                                               \
    const QByteArray var = readShared(rel);                                                                  \
    if (var.isEmpty())                                                                                       \
    GTEST_SKIP() << "missing " << rel

struct Decoded {
    std::vector<int> results; // every non-zero result in order
    std::vector<int> types;   // messageType of each
    std::vector<Rtcm3Epoch> epochs;
    std::vector<gpsephemeris> gpsEph;
    std::vector<glonassephemeris> gloEph;
    std::vector<std::string> descriptors;
    std::vector<std::array<double, 4>> arps; // x, y, z, height (0.1 mm)
};

// Decodes a whole file by the calling protocol, with the clock set near its date.
std::unique_ptr<Decoded> decode(const QByteArray& bytes, const QDateTime& clockGps)
{
    setReplayDateTime(clockGps);
    auto out = std::make_unique<Decoded>();
    std::unique_ptr<Rtcm3ParserState> st(new Rtcm3ParserState());
    int week;
    double sow;
    currentGPSWeeks(week, sow);
    st->week = week;
    st->secondOfWeek = int(sow);
    for (char c : bytes) {
        st->buffer[st->bufferLength++] = uint8_t(c);
        if (st->bufferLength < st->bytesWanted)
            continue;
        for (int r; (r = RTCM3Parser(st.get())) != RTCM3_NOTHING;) {
            out->results.push_back(r);
            out->types.push_back(st->messageType);
            if (r == RTCM3_EPOCH || r == RTCM3_EPOCH_MODULO)
                out->epochs.push_back(st->epoch);
            else if (r == 1019)
                out->gpsEph.push_back(st->lastGpsEph);
            else if (r == 1020)
                out->gloEph.push_back(st->lastGloEph);
            else if (r == 1007 || r == 1008 || r == 1033)
                out->descriptors.push_back(st->antDescriptor);
            else if (r == 1005 || r == 1006)
                out->arps.push_back({st->arpX, st->arpY, st->arpZ, st->antHeight});
        }
    }
    setReplayDateTime(QDateTime());
    return out;
}

std::string satName(int n)
{
    char buf[16];
    if (n <= 32)
        snprintf(buf, sizeof buf, "G%02d", n);
    else if (n < 100)
        snprintf(buf, sizeof buf, "R%02d", n - 37);
    else
        snprintf(buf, sizeof buf, "S%02d", n - 100);
    return buf;
}

std::optional<double> slotValue(const Rtcm3Epoch& ep, int i, int slot)
{
    if ((ep.dataFlags[i] >> slot) & 1)
        return ep.meas[i][slot];
    return std::nullopt;
}

std::optional<double> firstOf(const Rtcm3Epoch& ep, int i, int a, int b)
{
    auto v = slotValue(ep, i, a);
    return v ? v : slotValue(ep, i, b);
}

// RINEX 2.11 observation file: (second of week, satellite) -> values by type.
struct RinexObs {
    std::vector<std::string> types;
    std::map<std::pair<long, std::string>, std::vector<std::optional<double>>> values;
    int epochs = 0;
};

RinexObs readRinex2(const QByteArray& text)
{
    RinexObs out;
    const QList<QByteArray> lines = text.split('\n');
    int k = 0;
    for (; k < lines.size(); ++k) {
        const QByteArray& l = lines[k];
        if (l.mid(60).startsWith("# / TYPES OF OBSERV")) {
            const int n = l.left(6).trimmed().toInt();
            for (int j = 0; j < n; ++j)
                out.types.push_back(l.mid(10 + 6 * j, 2).toStdString());
        }
        if (l.mid(60).startsWith("END OF HEADER"))
            break;
    }
    const int nTypes = int(out.types.size());
    for (++k; k < lines.size(); ++k) {
        const QByteArray& l = lines[k];
        if (l.size() < 32)
            continue;
        const QDate date(2000 + l.mid(1, 2).toInt(), l.mid(4, 2).toInt(), l.mid(7, 2).toInt());
        const double sec = l.mid(16, 11).toDouble();
        const long sow = long(date.dayOfWeek() % 7) * 86400 + l.mid(10, 2).toInt() * 3600 +
                         l.mid(13, 2).toInt() * 60 + long(std::lround(sec));
        const int nSat = l.mid(29, 3).trimmed().toInt();
        std::vector<std::string> sats;
        QByteArray satLine = l;
        for (int s = 0; s < nSat; ++s) {
            if (s > 0 && s % 12 == 0)
                satLine = lines[++k];
            sats.push_back(satLine.mid(32 + 3 * (s % 12), 3).replace(' ', '0').toStdString());
        }
        for (const std::string& sat : sats) {
            std::vector<std::optional<double>> v(nTypes);
            QByteArray obsLine;
            for (int t = 0; t < nTypes; ++t) {
                if (t % 5 == 0)
                    obsLine = lines[++k];
                const QByteArray field = obsLine.mid(16 * (t % 5), 14).trimmed();
                if (!field.isEmpty())
                    v[t] = field.toDouble();
            }
            out.values[{sow, sat}] = v;
        }
        ++out.epochs;
    }
    return out;
}

// A RINEX navigation value "D19.12" with the half-unit of its last digit.
struct NavValue {
    double v;
    double halfUnit;
};
NavValue navValue(const QByteArray& line, int col)
{
    QByteArray f = line.mid(col, 19).trimmed();
    f.replace('D', 'E');
    const int e = f.mid(f.indexOf('E') + 1).toInt();
    return {f.toDouble(), 0.5e-12 * std::pow(10.0, e) * 1.0001};
}

// All values of a navigation record: the three after the epoch, then four per line.
std::vector<NavValue> navRecord(const QList<QByteArray>& lines, int k, int nLines)
{
    std::vector<NavValue> v;
    for (int c = 0; c < 3; ++c)
        v.push_back(navValue(lines[k], 22 + 19 * c));
    for (int j = 1; j < nLines; ++j)
        for (int c = 0; c < 4; ++c)
            if (lines[k + j].size() >= 3 + 19 * c + 19)
                v.push_back(navValue(lines[k + j], 3 + 19 * c));
    return v;
}

QList<QByteArray> navBody(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    int k = 0;
    while (k < lines.size() && !lines[k].mid(60).startsWith("END OF HEADER"))
        ++k;
    return lines.mid(k + 1);
}

const QDateTime testgloClock(QDate(2009, 12, 18), QTime(23, 20), Qt::UTC);

} // namespace

TEST(rtcm3ParserRealDataTest, TestgloObservationsMatchConvbin)
{
    READ_OR_SKIP(raw, "rtklib/testglo.rtcm3");
    READ_OR_SKIP(rinex, "rtklib/derived/testglo_rtcm3.211.obs");
    const RinexObs ref = readRinex2(rinex);
    ASSERT_EQ(ref.types, (std::vector<std::string>{"C1", "L1", "P2", "L2", "C2"}));
    auto d = decode(raw, testgloClock);

    ASSERT_EQ(int(d->epochs.size()), ref.epochs);
    EXPECT_EQ(std::count(d->types.begin(), d->types.end(), 1005), 19);

    int compared = 0;
    std::map<std::pair<long, std::string>, bool> seen;
    for (const Rtcm3Epoch& ep : d->epochs) {
        ASSERT_EQ(ep.week, 1562);
        EXPECT_EQ(std::fmod(ep.timeOfWeekMs, 1000.0), 0.0);
        const long sow = long(ep.timeOfWeekMs / 1000);
        for (int i = 0; i < ep.numSats; ++i) {
            const std::string sat = satName(ep.satNumbers[i]);
            SCOPED_TRACE(sat + " at " + std::to_string(sow));
            auto it = ref.values.find({sow, sat});
            ASSERT_NE(it, ref.values.end());
            seen[it->first] = true;
            const std::optional<double> ours[5] = {
                slotValue(ep, i, RTCM3_SLOT_C1), firstOf(ep, i, RTCM3_SLOT_L1C, RTCM3_SLOT_L1P),
                slotValue(ep, i, RTCM3_SLOT_P2), firstOf(ep, i, RTCM3_SLOT_L2C, RTCM3_SLOT_L2P),
                slotValue(ep, i, RTCM3_SLOT_C2)};
            for (int t = 0; t < 5; ++t) {
                SCOPED_TRACE(ref.types[t]);
                const std::optional<double>& theirs = it->second[t];
                // Known difference: RTKLIB fills C2 of SBAS satellites with C1.
                if (sat[0] == 'S' && t == 4)
                    continue;
                ASSERT_EQ(bool(ours[t]), bool(theirs));
                if (!theirs)
                    continue;
                const bool phase = t == 1 || t == 3;
                EXPECT_NEAR(*ours[t], *theirs, phase ? 0.001 : 0.001);
                ++compared;
            }
        }
    }
    EXPECT_EQ(seen.size(), ref.values.size());
    EXPECT_GT(compared, 186 * 17 * 3);
}

TEST(rtcm3ParserRealDataTest, TestgloEphemeridesMatchConvbin)
{
    READ_OR_SKIP(raw, "rtklib/testglo.rtcm3");
    READ_OR_SKIP(nav, "rtklib/derived/testglo_rtcm3.211.nav");
    READ_OR_SKIP(gnav, "rtklib/derived/testglo_rtcm3.211.gnav");
    auto d = decode(raw, testgloClock);
    ASSERT_EQ(d->gpsEph.size(), 19u);
    ASSERT_EQ(d->gloEph.size(), 19u);

    const QList<QByteArray> lines = navBody(nav);
    int records = 0;
    for (int k = 0; k + 7 < lines.size(); k += 8) {
        const int prn = lines[k].left(2).trimmed().toInt();
        const std::vector<NavValue> v = navRecord(lines, k, 8);
        ASSERT_GE(v.size(), 29u);
        const gpsephemeris* e = nullptr;
        for (const gpsephemeris& g : d->gpsEph)
            if (g.PRN == prn && g.TOE == int(v[11].v))
                e = &g;
        SCOPED_TRACE(prn);
        ASSERT_NE(e, nullptr);
        const double ours[] = {e->af0, e->af1, e->af2, double(e->IODE), e->Crs,         e->DeltaN, e->M0,
                               e->Cuc, e->e,   e->Cus, e->sqrtA,        double(e->TOE), e->Cic,    e->OMEGA0,
                               e->Cis, e->i0,  e->Crc, e->omega,        e->OMEGADOT,    e->IDOT};
        for (size_t j = 0; j < sizeof ours / sizeof ours[0]; ++j) {
            SCOPED_TRACE(j);
            EXPECT_NEAR(ours[j], v[j].v, v[j].halfUnit);
        }
        const int codes = (e->flags & GPSEPHF_L2PCODE ? 1 : 0) | (e->flags & GPSEPHF_L2CACODE ? 2 : 0);
        EXPECT_EQ(codes, int(v[20].v));
        EXPECT_EQ(e->GPSweek, int(v[21].v));
        EXPECT_EQ(e->flags & GPSEPHF_L2PCODEDATA ? 1 : 0, int(v[22].v));
        EXPECT_EQ(e->SVhealth, int(v[24].v));
        EXPECT_NEAR(e->TGD, v[25].v, v[25].halfUnit);
        EXPECT_EQ(e->IODC, int(v[26].v));
        EXPECT_EQ(e->TOW, 0);
        ++records;
    }
    EXPECT_GT(records, 8);

    const QList<QByteArray> glines = navBody(gnav);
    int grecords = 0;
    for (int k = 0; k + 3 < glines.size(); k += 4) {
        const int slot = glines[k].left(2).trimmed().toInt();
        const int sod = glines[k].mid(12, 2).toInt() * 3600 + glines[k].mid(15, 2).toInt() * 60 +
                        int(glines[k].mid(18, 4).toDouble());
        const std::vector<NavValue> v = navRecord(glines, k, 4);
        ASSERT_EQ(v.size(), 15u);
        const glonassephemeris* e = nullptr;
        for (const glonassephemeris& g : d->gloEph)
            if (g.slotNumber == slot && (g.tb - 10800 + 86400) % 86400 == sod)
                e = &g;
        SCOPED_TRACE(slot);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(-e->tau, v[0].v, v[0].halfUnit);
        EXPECT_NEAR(e->gamma, v[1].v, v[1].halfUnit);
        const double ours[] = {e->x, e->vx, e->ax, double(e->flags & GLOEPHF_UNHEALTHY),
                               e->y, e->vy, e->ay, double(e->frequencyNumber),
                               e->z, e->vz, e->az, double(e->E)};
        for (int j = 0; j < 12; ++j) {
            SCOPED_TRACE(j);
            EXPECT_NEAR(ours[j], v[3 + j].v, v[3 + j].halfUnit);
        }
        EXPECT_EQ(e->GPSweek, 1562);
        ++grecords;
    }
    EXPECT_EQ(grecords, 6);
}

// gpsd's per-message decode of 1004/1012 as our slot values: key is the GPS
// second of day and the satellite.
const int optionalSlot = 100; // key offset: value may be absent

struct GpsdObs {
    std::map<std::pair<int, int>, std::map<int, double>> values; // slot -> value
    int messages = 0;
};

GpsdObs gpsdObservations(const QByteArray& json, int leap_s)
{
    GpsdObs out;
    for (const QByteArray& line : json.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const int type = o.value("type").toInt();
        if (type != 1004 && type != 1012)
            continue;
        ++out.messages;
        const bool glo = type == 1012;
        const qint64 tow = qint64(o.value("tow").toDouble());
        const int sod = glo ? int((tow / 1000 - 10800 + leap_s + 86400) % 86400) : int(tow / 1000 % 86400);
        for (const QJsonValue& sv : o.value("satellites").toArray()) {
            const QJsonObject s = sv.toObject();
            const int id = s.value("ident").toInt();
            const int k = glo ? int(int32_t(uint32_t(s.value("channel").toDouble()))) : 0;
            const QJsonObject l1 = s.value("L1").toObject(), l2 = s.value("L2").toObject();
            const double c1 =
                l1.value("prange").toDouble() + l1.value("amb").toInt() * (glo ? 599584.916 : 299792.458);
            std::map<int, double>& m = out.values[{sod, glo ? id + 37 : (id > 39 ? id + 80 : id)}];
            const bool p1 = l1.value("ind").toInt() != 0, p2 = l2.value("ind").toInt() != 0;
            const double invalidPhase_m = -262.144;
            m[p1 ? RTCM3_SLOT_P1 : RTCM3_SLOT_C1] = c1;
            if (l1.value("delta").toDouble() != invalidPhase_m)
                m[p1 ? RTCM3_SLOT_L1P : RTCM3_SLOT_L1C] =
                    (c1 + l1.value("delta").toDouble()) / (glo ? gloLambda1(k) : lambda1);
            if (l1.value("CNR").toDouble() != 0.0)
                m[p1 ? RTCM3_SLOT_S1P : RTCM3_SLOT_S1C] = l1.value("CNR").toDouble();
            // gpsdecode prints the invalid L2-L1 difference (0x2000) as 163.84 for GPS
            // (beyond the field's range) and as 0.00 for GLONASS, so a 0.00 there is
            // marked optional.
            // For GLONASS it also reads that field unsigned: RTKLIB's convbin confirms
            // the two's-complement value (R07 at 05:57:25 in rtcm3-2.log: C2P 19810759.148).
            double l2Diff = l2.value("prange").toDouble();
            if (glo && l2Diff > 163.84)
                l2Diff -= 327.68;
            if (l2Diff == 163.84)
                ;
            else if (l2Diff != 0.0)
                m[p2 ? RTCM3_SLOT_P2 : RTCM3_SLOT_C2] = c1 + l2Diff;
            else
                m[optionalSlot + (p2 ? RTCM3_SLOT_P2 : RTCM3_SLOT_C2)] = c1;
            if (l2.value("delta").toDouble() != invalidPhase_m)
                m[p2 ? RTCM3_SLOT_L2P : RTCM3_SLOT_L2C] =
                    (c1 + l2.value("delta").toDouble()) / (glo ? gloLambda2(k) : lambda2);
            if (l2.value("CNR").toDouble() != 0.0)
                m[p2 ? RTCM3_SLOT_S2P : RTCM3_SLOT_S2C] = l2.value("CNR").toDouble();
        }
    }
    return out;
}

TEST(rtcm3ParserRealDataTest, GpsdRecordingsMatchGpsdecode)
{
    struct Row {
        const char* log;
        const char* json;
        int epochs;
        double x, y, z, h; // m, from the recording's 1006
        const char* antenna;
    };
    const Row rows[] = {
        {"gpsd/rtcm3-2.log", "gpsd/derived/rtcm3-2.log.gpsdecode.json", 84, 4581694.6288, 556114.3725,
         4389358.4678, 0.0349, "ASH701945E_M    NONE"},
        {"gpsd/rtcm3-3.log", "gpsd/derived/rtcm3-3.log.gpsdecode.json", 166, 1112189.9000, -4842955.0001,
         3985352.2000, 0.0, "AOAD/M_T"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.log);
        READ_OR_SKIP(raw, r.log);
        READ_OR_SKIP(json, r.json);
        const GpsdObs ref = gpsdObservations(json, 15);
        auto d = decode(raw, QDateTime(QDate(2011, 3, 1), QTime(6, 0), Qt::UTC));
        EXPECT_GE(int(d->epochs.size()), r.epochs - 1);
        EXPECT_LE(int(d->epochs.size()), r.epochs);

        int compared = 0;
        std::map<std::pair<int, int>, bool> seen;
        for (const Rtcm3Epoch& ep : d->epochs) {
            EXPECT_EQ(ep.week, 1625);
            const int sod = int(ep.timeOfWeekMs / 1000) % 86400;
            for (int i = 0; i < ep.numSats; ++i) {
                auto it = ref.values.find({sod, ep.satNumbers[i]});
                SCOPED_TRACE(satName(ep.satNumbers[i]) + " at " + std::to_string(sod));
                ASSERT_NE(it, ref.values.end());
                seen[it->first] = true;
                int flags = 0, optionalFlags = 0;
                for (const auto& [key, value] : it->second) {
                    const int slot = key % optionalSlot;
                    if (key >= optionalSlot && !slotValue(ep, i, slot))
                        continue;
                    (key >= optionalSlot ? optionalFlags : flags) |= 1 << slot;
                    ASSERT_TRUE(slotValue(ep, i, slot)) << slot;
                    const bool phase = slot >= RTCM3_SLOT_L1C && slot <= RTCM3_SLOT_L2P;
                    EXPECT_NEAR(*slotValue(ep, i, slot), value, phase ? 0.001 : 0.001) << slot;
                    ++compared;
                }
                flags |= optionalFlags;
                EXPECT_EQ(ep.dataFlags[i], flags);
            }
        }
        // Only the last epoch may still be pending at the end of the file.
        EXPECT_GE(seen.size() + 40, ref.values.size());
        EXPECT_GT(compared, 1000);

        ASSERT_FALSE(d->arps.empty());
        EXPECT_NEAR(d->arps[0][0] * 1e-4, r.x, 1e-9);
        EXPECT_NEAR(d->arps[0][1] * 1e-4, r.y, 1e-9);
        EXPECT_NEAR(d->arps[0][2] * 1e-4, r.z, 1e-9);
        EXPECT_NEAR(d->arps[0][3] * 1e-4, r.h, 1e-9);
        ASSERT_FALSE(d->descriptors.empty());
        EXPECT_EQ(d->descriptors[0], r.antenna);
    }
}

TEST(rtcm3ParserRealDataTest, PyrtcmFiles)
{
    READ_OR_SKIP(mixed, "pyrtcm/pygpsdata-MIXED-RTCM3.log");
    READ_OR_SKIP(badCrc, "pyrtcm/pygpsdata-MIXED-RTCM3BADCRC.log");
    READ_OR_SKIP(badHdr, "pyrtcm/pygpsdata-BADHDR.log");
    READ_OR_SKIP(uscl, "pyrtcm/pygpsdata-NTRIP-USCL00CHL0.log");
    const QDateTime clock(QDate(2024, 3, 13), QTime(16, 40), Qt::UTC);

    EXPECT_EQ(decode(mixed, clock)->types, (std::vector<int>{1005, 4072, 1077, 1087, 1097, 1127, 1230}));
    // The corrupted CRC hides exactly the 1005 frame.
    EXPECT_EQ(decode(badCrc, clock)->types, (std::vector<int>{4072, 1077, 1087, 1097, 1127, 1230}));
    EXPECT_TRUE(decode(badHdr, clock)->results.empty());

    auto d = decode(uscl, clock);
    ASSERT_EQ(d->arps.size(), 2u);
    for (const auto& a : d->arps) {
        EXPECT_NEAR(a[0] * 1e-4, 1762489.6191, 1e-9);
        EXPECT_NEAR(a[1] * 1e-4, -5027633.8438, 1e-9);
        EXPECT_NEAR(a[2] * 1e-4, -3496008.8438, 1e-9);
    }
    EXPECT_NEAR(d->arps[1][3] * 1e-4, 0.0343, 1e-9);
    ASSERT_EQ(d->descriptors.size(), 3u);
    for (const std::string& s : d->descriptors)
        EXPECT_EQ(s, "SEPCHOKE_B3E6   SPKE");
    ASSERT_EQ(d->gpsEph.size(), 1u);
    EXPECT_EQ(d->gpsEph[0].GPSweek, 2305);
    for (int type : {1001, 1002, 1003, 1004, 1009, 1010, 1011, 1012})
        EXPECT_EQ(std::count(d->types.begin(), d->types.end(), type), 1) << type;
}
