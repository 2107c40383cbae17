// The parser on real recordings, checked against independent decoders:
// RTKLIB convbin's RINEX (observations, navigation) and gpsd's gpsdecode JSON.

#include "RTCM3/rtcm3parser.h"

#include "common/bitwriter.h"
#include "common/convbinobs.h"
#include "common/rtcm3encoder.h"
#include "common/testdata.h"
#include "core/gpstime.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

const double lambda1 = 299792458.0 / 1575.42e6; // m
const double lambda2 = 299792458.0 / 1227.60e6; // m
// k is the signed channel number: k = 1 gives 1602.5625 MHz on L1 and 1246.4375 MHz on L2. It is
// not the raw message field, which is 7 higher.
double gloLambda1(int k) { return 299792458.0 / (1.602e9 + k * 562500.0); }
double gloLambda2(int k) { return 299792458.0 / (1.246e9 + k * 437500.0); }

// A file of the test data, or a reference made from it by convbin or
// gpsdecode ("ref:" and the reference's name).
QByteArray readData(const QString& rel)
{
    return rel.startsWith("ref:") ? readTestReference(rel.mid(4)) : readTestData(rel);
}

#define READ_DATA(var, rel) const QByteArray var = readData(rel)

// Everything one pass of the parser reports. results and types grow together, one entry per
// non-zero result; the other vectors grow only on results of their own kind, so their indices
// don't line up with those two.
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
    // The replay clock has to be set before currentGPSWeeks reads it. Week and second of week then
    // seed the parser, because the messages carry only shortened times: 1004 has no week and 1019
    // has the week modulo 1024.
    setReplayDateTime(clockGps);
    auto out = std::make_unique<Decoded>();
    std::unique_ptr<Rtcm3ParserState> st(new Rtcm3ParserState());
    int week;
    double sow;
    currentGPSWeeks(week, sow);
    st->week = week;
    st->secondOfWeek = int(sow);
    // Bytes go in one at a time, and the parser is called only when the buffer holds bytesWanted
    // bytes. Both fields live in the state and are read again for each byte, as the parser may
    // change them.
    for (char c : bytes) {
        st->buffer[st->bufferLength++] = uint8_t(c);
        if (st->bufferLength < st->bytesWanted)
            continue;
        // One filled buffer can give several results, so the parser is called until it returns
        // RTCM3_NOTHING. What a result refers to is copied out of the state at once, before the
        // next call can overwrite it.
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
    // The replay clock is set outside the parser state and outlives this function, so a null time
    // is passed once decoding is over.
    setReplayDateTime(QDateTime());
    return out;
}

// Turns the parser's satellite number into a RINEX name. Numbers up to 32 are GPS, those below 100
// are GLONASS slots shifted by 37, and the rest are SBAS: 5 is G05, 44 is R07, 120 is S20.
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

// Presence is decided by the bit in dataFlags, not by the value, so a measured 0.0 still counts as
// present and an unset slot is never read.
std::optional<double> slotValue(const Rtcm3Epoch& ep, int i, int slot)
{
    if ((ep.dataFlags[i] >> slot) & 1)
        return ep.meas[i][slot];
    return std::nullopt;
}

// Slot a wins when both are present; b is used only when a is missing.
std::optional<double> firstOf(const Rtcm3Epoch& ep, int i, int a, int b)
{
    auto v = slotValue(ep, i, a);
    return v ? v : slotValue(ep, i, b);
}

// A RINEX navigation value "D19.12" with the half-unit of its last digit.
struct NavValue {
    double v;
    double halfUnit;
};
// Qt doesn't read a Fortran 'D' exponent, hence the replacement. With twelve decimals in the
// mantissa, an exponent of -03 gives a half unit of 5e-16; the factor 1.0001 leaves room for
// floating-point rounding. A blank field gives 0 with a half unit of 5e-13.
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

// Header labels start at column 60. Text without an END OF HEADER line gives an empty list, so the
// callers' loops find no records and their count checks fail.
QList<QByteArray> navBody(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    int k = 0;
    while (k < lines.size() && !lines[k].mid(60).startsWith("END OF HEADER"))
        ++k;
    return lines.mid(k + 1);
}

// The same date and time as the hint convbin gets for this recording, so both decoders complete
// the shortened times to the same week.
const QDateTime testgloClock(QDate(2009, 12, 18), QTime(23, 20), Qt::UTC);

// Our value for a RINEX 2 observation type.
std::optional<double> ourValue(const Rtcm3Epoch& ep, int i, const std::string& type)
{
    if (type == "C1")
        return slotValue(ep, i, RTCM3_SLOT_C1);
    if (type == "P1")
        return slotValue(ep, i, RTCM3_SLOT_P1);
    if (type == "C2")
        return slotValue(ep, i, RTCM3_SLOT_C2);
    if (type == "P2")
        return slotValue(ep, i, RTCM3_SLOT_P2);
    if (type == "L1")
        return firstOf(ep, i, RTCM3_SLOT_L1C, RTCM3_SLOT_L1P);
    if (type == "L2")
        return firstOf(ep, i, RTCM3_SLOT_L2C, RTCM3_SLOT_L2P);
    ADD_FAILURE() << "unexpected type " << type;
    return std::nullopt;
}

// Every satellite of every epoch against convbin's file, and the other way round:
// code within 1 mm, phase within 0.001 cycle.
void expectObsMatch(const Decoded& d, const ConvbinObs& ref, int week)
{
    // The fatal checks in here leave only this function; the calling test goes on with its next
    // statement.
    ASSERT_EQ(int(d.epochs.size()), ref.epochs);
    int compared = 0;
    // Remembers which reference entries were met. The loop proves that each of our satellites is
    // in the file, and the size comparison at the end proves the reverse.
    std::map<std::pair<long, std::string>, bool> seen;
    for (const Rtcm3Epoch& ep : d.epochs) {
        ASSERT_EQ(ep.week, week);
        // The reference is keyed by whole seconds, so a fraction would be lost in the conversion
        // below.
        EXPECT_EQ(std::fmod(ep.timeOfWeekMs, 1000.0), 0.0);
        const long sow = long(ep.timeOfWeekMs / 1000);
        for (int i = 0; i < ep.numSats; ++i) {
            const std::string sat = satName(ep.satNumbers[i]);
            SCOPED_TRACE(sat + " at " + std::to_string(sow));
            auto it = ref.values.find({sow, sat});
            ASSERT_NE(it, ref.values.end());
            seen[it->first] = true;
            for (size_t t = 0; t < ref.types.size(); ++t) {
                SCOPED_TRACE(ref.types[t]);
                // Known difference: RTKLIB fills C2 of SBAS satellites with C1.
                if (sat[0] == 'S' && ref.types[t] == "C2")
                    continue;
                const std::optional<double> ours = ourValue(ep, i, ref.types[t]);
                const std::optional<double>& theirs = it->second[t];
                // A value has to be present on both sides or missing on both, so an invented
                // measurement fails just as a lost one does.
                ASSERT_EQ(bool(ours), bool(theirs));
                if (!theirs)
                    continue;
                EXPECT_NEAR(*ours, *theirs, 0.001); // m for codes, cycles for phases
                ++compared;
            }
        }
    }
    EXPECT_EQ(seen.size(), ref.values.size());
    // Guards against a pass with hardly anything compared: on average at least three values per
    // satellite and epoch must have been checked.
    EXPECT_GE(compared, int(ref.values.size()) * 3);
}

// Every record of convbin's navigation files is one of ours, parameter for
// parameter to the last printed digit.
void expectNavMatch(const Decoded& d, const QByteArray& nav, const QByteArray& gnav, int& gpsRecords,
                    int& gloRecords)
{
    const QList<QByteArray> lines = navBody(nav);
    // Set to zero before any fatal check can leave the function, so the caller reads a defined
    // count even after a failure.
    gpsRecords = gloRecords = 0;
    // A GPS record takes eight lines. The bound k + 7 also stops at the empty entry that the final
    // newline leaves behind.
    for (int k = 0; k + 7 < lines.size(); k += 8) {
        const int prn = lines[k].left(2).trimmed().toInt();
        const std::vector<NavValue> v = navRecord(lines, k, 8);
        ASSERT_GE(v.size(), 29u);
        const gpsephemeris* e = nullptr;
        // v[11] is the reference time TOE and v[21] the GPS week. Recordings repeat an ephemeris
        // many times; if several decoded copies match, the last one is used.
        for (const gpsephemeris& g : d.gpsEph)
            if (g.PRN == prn && g.TOE == int(v[11].v) && g.GPSweek == int(v[21].v))
                e = &g;
        SCOPED_TRACE(prn);
        ASSERT_NE(e, nullptr);
        // Listed in the order of the RINEX record, so that ours[j] belongs to v[j] for the first
        // 20 values. A new entry in the middle would shift all those behind it.
        const double ours[] = {e->af0, e->af1, e->af2, double(e->IODE), e->Crs,         e->DeltaN, e->M0,
                               e->Cuc, e->e,   e->Cus, e->sqrtA,        double(e->TOE), e->Cic,    e->OMEGA0,
                               e->Cis, e->i0,  e->Crc, e->omega,        e->OMEGADOT,    e->IDOT};
        for (size_t j = 0; j < sizeof ours / sizeof ours[0]; ++j) {
            SCOPED_TRACE(j);
            EXPECT_NEAR(ours[j], v[j].v, v[j].halfUnit);
        }
        // Rebuilds the two-bit code field from the separate flags: P code gives 1, C/A code gives
        // 2, both together 3.
        const int codes = (e->flags & GPSEPHF_L2PCODE ? 1 : 0) | (e->flags & GPSEPHF_L2CACODE ? 2 : 0);
        EXPECT_EQ(codes, int(v[20].v));
        EXPECT_EQ(e->flags & GPSEPHF_L2PCODEDATA ? 1 : 0, int(v[22].v));
        EXPECT_EQ(e->SVhealth, int(v[24].v));
        EXPECT_NEAR(e->TGD, v[25].v, v[25].halfUnit);
        EXPECT_EQ(e->IODC, int(v[26].v));
        // Message 1019 carries no transmission time, so the field has to stay 0.
        EXPECT_EQ(e->TOW, 0);
        ++gpsRecords;
    }

    const QList<QByteArray> glines = navBody(gnav);
    for (int k = 0; k + 3 < glines.size(); k += 4) {
        const int slot = glines[k].left(2).trimmed().toInt();
        const int sod = glines[k].mid(12, 2).toInt() * 3600 + glines[k].mid(15, 2).toInt() * 60 +
                        int(glines[k].mid(18, 4).toDouble());
        // A GLONASS record has four lines, which makes 3 + 3 * 4 = 15 values. v[2], the message
        // frame time, is not compared.
        const std::vector<NavValue> v = navRecord(glines, k, 4);
        ASSERT_EQ(v.size(), 15u);
        const glonassephemeris* e = nullptr;
        // tb counts seconds of the Moscow day, three hours ahead of the file's UTC. Adding a day
        // before the modulo keeps the result positive: 8100 s (02:15) becomes 83700 s (23:15).
        for (const glonassephemeris& g : d.gloEph)
            if (g.slotNumber == slot && (g.tb - 10800 + 86400) % 86400 == sod)
                e = &g;
        SCOPED_TRACE(slot);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(-e->tau, v[0].v, v[0].halfUnit);
        EXPECT_NEAR(e->gamma, v[1].v, v[1].halfUnit);
        // One row per orbit line: position, velocity and acceleration of an axis, followed by
        // health, frequency channel or age. v[3] is the first of them, after the clock values.
        const double ours[] = {e->x, e->vx, e->ax, double(e->flags & GLOEPHF_UNHEALTHY),
                               e->y, e->vy, e->ay, double(e->frequencyNumber),
                               e->z, e->vz, e->az, double(e->E)};
        for (int j = 0; j < 12; ++j) {
            SCOPED_TRACE(j);
            EXPECT_NEAR(ours[j], v[3 + j].v, v[3 + j].halfUnit);
        }
        ++gloRecords;
    }
}

} // namespace

TEST(rtcm3ParserRealDataTest, TestgloMatchesConvbin)
{
    READ_DATA(raw, "rtklib/testglo.rtcm3");
    READ_DATA(rinex, "ref:testglo_rtcm3.211.obs");
    READ_DATA(nav, "ref:testglo_rtcm3.211.nav");
    READ_DATA(gnav, "ref:testglo_rtcm3.211.gnav");
    const ConvbinObs ref = readConvbinObs(rinex);
    ASSERT_EQ(ref.types, (std::vector<std::string>{"C1", "L1", "P2", "L2", "C2"}));
    // ref.types is checked first because ourValue reports a failure for a type it doesn't know.
    auto d = decode(raw, testgloClock);
    EXPECT_EQ(std::count(d->types.begin(), d->types.end(), 1005), 19);
    expectObsMatch(*d, ref, 1562);

    // These counts include repeats. expectNavMatch walks through convbin's records and looks for
    // each among ours, so 19 decoded GLONASS records go with only 6 in the file.
    ASSERT_EQ(d->gpsEph.size(), 19u);
    ASSERT_EQ(d->gloEph.size(), 19u);
    int gps, glo;
    expectNavMatch(*d, nav, gnav, gps, glo);
    EXPECT_GT(gps, 8);
    EXPECT_EQ(glo, 6);
    for (const gpsephemeris& e : d->gpsEph)
        EXPECT_EQ(e.GPSweek, 1562);
    for (const glonassephemeris& e : d->gloEph)
        EXPECT_EQ(e.GPSweek, 1562);
}

// Streams not from our encoder, run through convbin here: RTKLIB's own RTCM 3
// output of a NovAtel recording, and a 2012 stream with MSM, antenna
// descriptors and ephemerides across the GPS week 1709/1710 boundary.
TEST(rtcm3ParserRealDataTest, MoreStreamsMatchConvbin)
{
    // One stream with what is expected of it. A null antenna leaves the descriptors unchecked.
    struct Row {
        const char* file;
        const char* tr; // convbin's date hint
        QDateTime clock;
        int obsWeek; // 0: no legacy observations
        const char* antenna;
        std::set<int> ephWeeks; // full GPS weeks of the 1019 records
    };
    const Row rows[] = {
        {"rtklib/derived/oemv_200911218.to.rtcm3",
         "2009/12/18 23:20",
         QDateTime(QDate(2009, 12, 18), QTime(23, 20), Qt::UTC),
         1562,
         nullptr,
         {1562}},
        {"rtklib/GMSD7_20121014.rtcm3",
         "2012/10/14 00:00",
         QDateTime(QDate(2012, 10, 14), QTime(0, 0), Qt::UTC),
         0,
         "", // gpsdecode: 1007/1008/1033 with an empty descriptor
         {1709, 1710}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        READ_DATA(raw, r.file);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // convbin runs inside the temporary directory on a copy, so its output files vanish with
        // the directory and the test data stays untouched.
        QFile copy(dir.filePath("in.rtcm3"));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(raw);
        copy.close();
        QProcess convbin;
        convbin.setWorkingDirectory(dir.path());
        // -tr takes date and time as two arguments, so the hint is split at its blank.
        convbin.start("convbin", {"in.rtcm3", "-r", "rtcm3", "-tr", QString(r.tr).section(' ', 0, 0),
                                  QString(r.tr).section(' ', 1, 1), "-v", "2.11", "-o", "x.obs", "-n",
                                  "x.nav", "-g", "x.gnav"});
        requireProgram("convbin");
        ASSERT_TRUE(convbin.waitForStarted(5000));
        ASSERT_TRUE(convbin.waitForFinished(30000));
        // An output that can't be opened reads as empty. It then yields no records, and the
        // minimum counts below turn that into a failure.
        auto readOut = [&](const char* name) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        auto d = decode(raw, r.clock);
        if (r.obsWeek) {
            expectObsMatch(*d, readConvbinObs(readOut("x.obs")), r.obsWeek);
            EXPECT_GT(d->epochs.size(), 40u);
        } else {
            EXPECT_TRUE(d->epochs.empty());
        }
        int gps, glo;
        expectNavMatch(*d, readOut("x.nav"), readOut("x.gnav"), gps, glo);
        EXPECT_GT(gps, 4);
        EXPECT_GT(glo, 4);
        // 1019 transmits the week modulo 1024, so 1709 arrives as 685 and 1710 as 686. Comparing
        // whole sets also catches a record that was completed to a neighbouring or far-off week.
        std::set<int> weeks;
        for (const gpsephemeris& e : d->gpsEph)
            weeks.insert(e.GPSweek);
        EXPECT_EQ(weeks, r.ephWeeks);
        if (r.antenna) {
            EXPECT_EQ(d->descriptors.size(), 84u);
            for (const std::string& desc : d->descriptors)
                EXPECT_EQ(desc, r.antenna);
        }
    }
}

namespace
{

// gpsd's per-message decode of 1004/1012 as our slot values: key is the GPS
// second of day and the satellite.
const int optionalSlot = 100; // key offset: value may be absent

// Reference values by second of day and satellite number, in the parser's own numbering. Slot keys
// from optionalSlot upwards mark a value that may be missing, and key % optionalSlot gives the
// slot back.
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
        // GPS gives milliseconds of the week, GLONASS milliseconds of the Moscow day, which runs
        // on UTC. Taking off three hours and adding the leap seconds brings it to GPS time. With
        // 15 leap seconds, 7605000 for GLONASS and 515220000 for GPS both become second 83220.
        const int sod = glo ? int((tow / 1000 - 10800 + leap_s + 86400) % 86400) : int(tow / 1000 % 86400);
        for (const QJsonValue& sv : o.value("satellites").toArray()) {
            const QJsonObject s = sv.toObject();
            const int id = s.value("ident").toInt();
            // A negative channel is printed as an unsigned 32-bit number, so 4294967289 stands for
            // -7. Going through uint32_t wraps it back; a direct conversion from double to int
            // would be out of range.
            const int k = glo ? int(int32_t(uint32_t(s.value("channel").toDouble()))) : 0;
            const QJsonObject l1 = s.value("L1").toObject(), l2 = s.value("L2").toObject();
            // The range is sent modulo one light millisecond for GPS and two for GLONASS. Adding
            // amb times that length, in metres, restores the full pseudorange.
            const double c1 =
                l1.value("prange").toDouble() + l1.value("amb").toInt() * (glo ? 599584.916 : 299792.458);
            // Maps gpsd's satellite number to the parser's: GLONASS slot 7 becomes 44, and numbers
            // above 39 are SBAS, so 40 becomes 120.
            std::map<int, double>& m = out.values[{sod, glo ? id + 37 : (id > 39 ? id + 80 : id)}];
            const bool p1 = l1.value("ind").toInt() != 0, p2 = l2.value("ind").toInt() != 0;
            // The 20-bit phase difference marks "no value" with its most negative number: -524288
            // * 0.0005 m = -262.144 m.
            const double invalidPhase_m = -262.144;
            m[p1 ? RTCM3_SLOT_P1 : RTCM3_SLOT_C1] = c1;
            // Phase is sent as its difference from the L1 code range in metres. Adding c1 and
            // dividing by the wavelength gives cycles, the unit of the parser's phase slots. The
            // L2 phase below also builds on c1, not on the L2 code.
            if (l1.value("delta").toDouble() != invalidPhase_m)
                m[p1 ? RTCM3_SLOT_L1P : RTCM3_SLOT_L1C] =
                    (c1 + l1.value("delta").toDouble()) / (glo ? gloLambda1(k) : lambda1);
            if (l1.value("CNR").toDouble() != 0.0)
                m[p1 ? RTCM3_SLOT_S1P : RTCM3_SLOT_S1C] = l1.value("CNR").toDouble();
            // gpsdecode reads the 14-bit L2-L1 difference unsigned (our encoder's -17
            // comes back as 327.34; RTKLIB's convbin confirms the two's-complement value,
            // e.g. R07 at 05:57:25 in rtcm3-2.log: C2P 19810759.148). The invalid value
            // 0x2000 thus prints as 163.84 for GPS; for GLONASS it prints 0.00, so a
            // 0.00 there is marked optional.
            double l2Diff = l2.value("prange").toDouble();
            // 327.68 m is 2^14 steps of 0.02 m, so 327.34 becomes -0.34 m, or -17 steps.
            if (l2Diff > 163.84)
                l2Diff -= 327.68;
            // The empty branch stores nothing, so the later comparison of flags demands that the
            // parser has no L2 code for this satellite either.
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

} // namespace

TEST(rtcm3ParserRealDataTest, GpsdRecordingsMatchGpsdecode)
{
    // x, y, z and h are in metres, while the parser reports station coordinates in units of 0.1
    // mm; hence the factor 1e-4 in the checks.
    struct Row {
        const char* log;
        const char* json;
        int epochs;
        double x, y, z, h; // m, from the recording's 1006
        const char* antenna;
    };
    const Row rows[] = {
        {"gpsd/rtcm3-2.log", "ref:rtcm3-2.log.gpsdecode.json", 84, 4581694.6288, 556114.3725, 4389358.4678,
         0.0349, "ASH701945E_M    NONE"},
        {"gpsd/rtcm3-3.log", "ref:rtcm3-3.log.gpsdecode.json", 166, 1112189.9000, -4842955.0001, 3985352.2000,
         0.0, "AOAD/M_T"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.log);
        READ_DATA(raw, r.log);
        READ_DATA(json, r.json);
        // GPS was 15 s ahead of UTC in 2011. A wrong value would shift the GLONASS keys, and their
        // satellites would not be found.
        const GpsdObs ref = gpsdObservations(json, 15);
        auto d = decode(raw, QDateTime(QDate(2011, 3, 1), QTime(6, 0), Qt::UTC));
        // An epoch without a closing message stays in the parser when the file ends, so one fewer
        // than the reference count is accepted.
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
                // Two masks are built from the reference: slots that must be there, and optional
                // ones the parser did fill.
                int flags = 0, optionalFlags = 0;
                for (const auto& [key, value] : it->second) {
                    const int slot = key % optionalSlot;
                    // A missing optional value is fine, but one that is present goes on to be
                    // compared, with c1 as the expected L2 code.
                    if (key >= optionalSlot && !slotValue(ep, i, slot))
                        continue;
                    (key >= optionalSlot ? optionalFlags : flags) |= 1 << slot;
                    ASSERT_TRUE(slotValue(ep, i, slot)) << slot;
                    const bool phase = slot >= RTCM3_SLOT_L1C && slot <= RTCM3_SLOT_L2P;
                    EXPECT_NEAR(*slotValue(ep, i, slot), value, phase ? 0.001 : 0.001) << slot;
                    ++compared;
                }
                flags |= optionalFlags;
                // Equality of the whole mask, so a slot the parser fills without any counterpart
                // in the reference fails too.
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
    READ_DATA(mixed, "pyrtcm/pygpsdata-MIXED-RTCM3.log");
    READ_DATA(badCrc, "pyrtcm/pygpsdata-MIXED-RTCM3BADCRC.log");
    READ_DATA(badHdr, "pyrtcm/pygpsdata-BADHDR.log");
    READ_DATA(uscl, "pyrtcm/pygpsdata-NTRIP-USCL00CHL0.log");
    const QDateTime clock(QDate(2024, 3, 13), QTime(16, 40), Qt::UTC);

    // The list is compared in order, so it checks both which messages are found and their
    // sequence, including those that are reported by type only.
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
    // The clock of March 2024 lies in week 2305, which 1019 sends as 2305 - 2048 = 257.
    EXPECT_EQ(d->gpsEph[0].GPSweek, 2305);
    for (int type : {1001, 1002, 1003, 1004, 1009, 1010, 1011, 1012})
        EXPECT_EQ(std::count(d->types.begin(), d->types.end(), type), 1) << type;
}

// The test encoder itself, anchored on independent decoders: gpsdecode reads its
// observation and station frames, convbin its ephemerides, with the published scales.
namespace
{

// Returns the tool's standard output, or nothing if it doesn't start or finish in time. The exit
// code is not looked at, so callers have to check the output or the files the tool writes. An
// empty input leaves standard input alone.
QByteArray runTool(const QString& program, const QStringList& args, const QString& dir, const QString& input)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    p.start(requireProgram(program), args);
    if (!p.waitForStarted(5000) || !p.waitForFinished(30000))
        return QByteArray();
    return p.readAllStandardOutput();
}

} // namespace

TEST(rtcm3ParserRealDataTest, EncoderAgreesWithIndependentDecoders)
{
    using namespace rtcm3enc;
    ObsSat s;
    s.id = 5;
    // Fields hold raw message integers, not physical values: ranges in 0.02 m, phase differences
    // in 0.0005 m, signal strengths in 0.25 dB-Hz. The expectations below apply these scales.
    s.l1Range = 1234567;
    s.l1PhaseDiff = -4321;
    s.l1Lock = 100;
    s.ambiguity = 70;
    s.l1Cnr = 180;
    s.l2Code = 3;
    s.l2RangeDiff = 17;
    s.l2PhaseDiff = 2345;
    s.l2Lock = 90;
    s.l2Cnr = 160;
    ObsMessage gps;
    gps.type = 1004;
    gps.staID = 77;
    gps.epochTime = 515220000;
    gps.sync = 1;
    gps.sats = {s};
    // Starts as a copy of the GPS message, so both carry the same satellite values except for the
    // fields set here. The two epoch times name the same instant with 15 leap seconds, and sync 0
    // marks the last message of that epoch.
    ObsMessage glo = gps;
    glo.type = 1012;
    glo.epochTime = 7605000;
    glo.sync = 0;
    glo.sats[0].channel = 13;
    glo.sats[0].ambiguity = 40;
    glo.sats[0].l2Code = 1;
    Arp arp;
    arp.type = 1006;
    arp.staID = 77;
    // In 0.1 mm, so this is -3869297.5138 m. The number doesn't fit 32 bits, which exercises the
    // wide coordinate field of the message.
    arp.x = -38692975138;
    arp.y = 34365713345;
    arp.z = 37173693757;
    arp.height = 343;
    AntennaDescriptor desc;
    desc.type = 1033;
    desc.staID = 77;
    desc.descriptor = "TRM29659.00";
    desc.setupID = 2;
    desc.serial = "5856";
    desc.receiver = "SEPT POLARX5";
    desc.firmware = "5.5.0";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile f(dir.filePath("enc.rtcm3"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const std::vector<uint8_t>& payload :
             {encodeObs(gps), encodeObs(glo), encodeArp(arp), encodeAntennaDescriptor(desc)}) {
            const std::string frame = frameRtcm3(payload);
            f.write(frame.data(), qint64(frame.size()));
        }
    }
    const QByteArray json = runTool("gpsdecode", {"-j"}, dir.path(), dir.filePath("enc.rtcm3"));
    ASSERT_FALSE(json.isEmpty()) << "gpsdecode printed nothing";
    const QList<QByteArray> lines = json.trimmed().split('\n');
    // gpsdecode prints one JSON object per frame in file order: the two observation messages, then
    // the station position, then the antenna descriptor.
    ASSERT_EQ(lines.size(), 4);
    for (int k = 0; k < 2; ++k) {
        const QJsonObject o = QJsonDocument::fromJson(lines[k]).object();
        const ObsMessage& m = k == 0 ? gps : glo;
        SCOPED_TRACE(m.type);
        EXPECT_EQ(o.value("type").toInt(), m.type);
        EXPECT_EQ(o.value("station_id").toInt(), 77);
        EXPECT_EQ(qint64(o.value("tow").toDouble()), qint64(m.epochTime));
        EXPECT_EQ(o.value("sync").toString(), k == 0 ? "true" : "false");
        const QJsonObject sv = o.value("satellites").toArray().at(0).toObject();
        EXPECT_EQ(sv.value("ident").toInt(), 5);
        const QJsonObject l1 = sv.value("L1").toObject(), l2 = sv.value("L2").toObject();
        EXPECT_DOUBLE_EQ(l1.value("prange").toDouble(), s.l1Range * 0.02);
        EXPECT_DOUBLE_EQ(l1.value("delta").toDouble(), s.l1PhaseDiff * 0.0005);
        EXPECT_EQ(l1.value("amb").toInt(), m.sats[0].ambiguity);
        EXPECT_DOUBLE_EQ(l1.value("CNR").toDouble(), s.l1Cnr * 0.25);
        EXPECT_EQ(l2.value("ind").toInt(), m.sats[0].l2Code);
        EXPECT_DOUBLE_EQ(l2.value("prange").toDouble(), s.l2RangeDiff * 0.02);
        EXPECT_DOUBLE_EQ(l2.value("delta").toDouble(), s.l2PhaseDiff * 0.0005);
        EXPECT_DOUBLE_EQ(l2.value("CNR").toDouble(), s.l2Cnr * 0.25);
        if (k == 1) {
            // The channel field is sent with an offset of 7, so the raw 13 is channel 6.
            EXPECT_EQ(sv.value("channel").toInt(), 6);
        }
    }
    const QJsonObject a = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_DOUBLE_EQ(a.value("x").toDouble(), -3869297.5138);
    EXPECT_DOUBLE_EQ(a.value("y").toDouble(), 3436571.3345);
    EXPECT_DOUBLE_EQ(a.value("z").toDouble(), 3717369.3757);
    EXPECT_DOUBLE_EQ(a.value("h").toDouble(), 0.0343);
    const QJsonObject d = QJsonDocument::fromJson(lines[3]).object();
    EXPECT_EQ(d.value("desc").toString(), "TRM29659.00");
    EXPECT_EQ(d.value("setup_id").toInt(), 2);
    EXPECT_EQ(d.value("serial").toString(), "5856");
    EXPECT_EQ(d.value("receiver").toString(), "SEPT POLARX5");
    EXPECT_EQ(d.value("firmware").toString(), "5.5.0");

    // Ephemerides: one of each through convbin.
    GpsEph e;
    e.satID = 3;
    // The ten-bit week, 1562 - 1024 = 538. convbin completes it from the date given with -tr,
    // which the check for 1562 below relies on.
    e.week = 538;
    e.ura = 2;
    e.IODE = 68;
    e.IODC = 68;
    // In steps of 16 s: 32400 * 16 = 518400 s of the week, the value expected below.
    e.toc = e.toe = 32400;
    e.af0 = 1051925;
    e.af1 = 46;
    e.M0 = 656497811;
    e.e = 109342304;
    e.sqrtA = 2702025536u;
    e.i0 = 633296000;
    e.OMEGA0 = 741412000;
    e.omega = 665509000;
    e.OMEGADOT = -23648;
    e.Crs = -73;
    e.TGD = -9;
    GloEph g;
    g.satID = 8;
    g.channel = 13;
    g.tb = 9; // 02:15 Moscow, 23:15 UTC
    g.x = -28515482;
    g.vx = 2137281;
    g.y = -28245418;
    g.z = 33441232;
    g.tau = -85360;
    g.gamma = 1;
    g.E = 6;
    {
        QFile f(dir.filePath("eph.rtcm3"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Both frames go into one file; convbin sorts them by system into the two navigation
        // files.
        const std::string frames = frameRtcm3(encode1019(e)) + frameRtcm3(encode1020(g));
        f.write(frames.data(), qint64(frames.size()));
    }
    runTool("convbin",
            {"eph.rtcm3", "-r", "rtcm3", "-tr", "2009/12/18", "23:20", "-v", "2.11", "-n", "x.nav", "-g",
             "x.gnav"},
            dir.path(), QString());
    QFile nav(dir.filePath("x.nav")), gnav(dir.filePath("x.gnav"));
    ASSERT_TRUE(nav.open(QIODevice::ReadOnly));
    ASSERT_TRUE(gnav.open(QIODevice::ReadOnly));
    const QList<QByteArray> n = navBody(nav.readAll());
    ASSERT_GE(n.size(), 8);
    const std::vector<NavValue> v = navRecord(n, 0, 8);
    EXPECT_EQ(n[0].left(2).trimmed().toInt(), 3);
    EXPECT_NEAR(v[0].v, 1051925 * std::ldexp(1.0, -31), v[0].halfUnit);
    EXPECT_NEAR(v[1].v, 46 * std::ldexp(1.0, -43), v[1].halfUnit);
    EXPECT_EQ(int(v[3].v), 68);
    EXPECT_NEAR(v[4].v, -73 / 32.0, v[4].halfUnit);
    // Angles are sent in semicircles, so the scale is pi * 2^-31; for the rate OMEGADOT further
    // down it is pi * 2^-43.
    EXPECT_NEAR(v[6].v, 656497811 * 1.462918079267163e-9, v[6].halfUnit);
    EXPECT_NEAR(v[8].v, 109342304 * std::ldexp(1.0, -33), v[8].halfUnit);
    EXPECT_NEAR(v[10].v, 2702025536.0 * std::ldexp(1.0, -19), v[10].halfUnit);
    EXPECT_EQ(int(v[11].v), 518400);
    EXPECT_NEAR(v[18].v, -23648 * 3.571577341960847e-13, v[18].halfUnit);
    EXPECT_EQ(int(v[21].v), 1562);
    EXPECT_NEAR(v[25].v, -9 * std::ldexp(1.0, -31), v[25].halfUnit);
    const QList<QByteArray> gl = navBody(gnav.readAll());
    ASSERT_GE(gl.size(), 4);
    const std::vector<NavValue> w = navRecord(gl, 0, 4);
    EXPECT_EQ(gl[0].left(2).trimmed().toInt(), 8);
    EXPECT_EQ(gl[0].mid(12, 5), "23 15");
    EXPECT_NEAR(w[0].v, 85360 * std::ldexp(1.0, -30), w[0].halfUnit); // RINEX holds -tau
    EXPECT_NEAR(w[1].v, std::ldexp(1.0, -40), w[1].halfUnit);
    // Positions are in steps of 2^-11 km, here about -13923.575 km, and velocities in steps of
    // 2^-20 km/s.
    EXPECT_NEAR(w[3].v, -28515482 * std::ldexp(1.0, -11), w[3].halfUnit);
    EXPECT_NEAR(w[4].v, 2137281 * std::ldexp(1.0, -20), w[4].halfUnit);
    EXPECT_NEAR(w[7].v, -28245418 * std::ldexp(1.0, -11), w[7].halfUnit);
    EXPECT_EQ(int(w[10].v), 6); // frequency channel k
    EXPECT_NEAR(w[11].v, 33441232 * std::ldexp(1.0, -11), w[11].halfUnit);
    EXPECT_EQ(int(w[14].v), 6); // age E
}
