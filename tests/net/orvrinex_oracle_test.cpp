// RINEX files checked by an independent implementation: observations taken
// from convbin's conversion of a real RTCM 3 recording are written by the
// writer, read back by convbin, and positioned by rnx2rtkp.
#include "net/orvrinex.h"

#include "common/rinexreader.h"
#include "common/rinextestutils.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "core/orvsettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{

const QString dataFile = testData("rtklib/testglo.rtcm3");
// Antenna reference point of the recording, from its own 1005 message (m).
const double arpX = -3869297.5138, arpY = 3436571.3345, arpZ = 3717369.3757;

// Runs a tool to its end (bounded); returns its exit code, -1 on failure.
int run(const QString& program, const QStringList& args, const QString& workDir, QString* errText = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        // Ends a tool that hangs, and waits so that it isn't still running when the QProcess is
        // destroyed.
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (errText)
        *errText = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One value of a RINEX 3 satellite record by our field name: the observation
// code's first letter and band, and for codes the tracking attribute (P and
// W are the P-code fields P1/P2, the others C1/C2).
double pick(const t_rnxSat& s, const QString& field)
{
    // In version 3, C1C gives C1, C2W gives P2 and L1C gives L1. The two-character codes of
    // version 2 have no attribute, so P2 passes through the last branch as it is.
    for (auto it = s.values.constBegin(); it != s.values.constEnd(); ++it) {
        const QString& t = it.key();
        // A zero stands for not observed. Skipping it lets another code of the same field supply
        // the value, for example C2P when C2W is zero.
        if (it.value().value == 0.0)
            continue;
        bool pcode = t.size() > 2 && (t[2] == 'P' || t[2] == 'W');
        QString name;
        if (t[0] == 'C')
            name = QString(pcode ? "P" : "C") + t[1];
        else
            name = t.left(2);
        if (name == field)
            return it.value().value;
    }
    return 0.0;
}

char lli(const t_rnxSat& s, char band)
{
    for (auto it = s.values.constBegin(); it != s.values.constEnd(); ++it) {
        if (it.key().startsWith(QString("L") + band) && it.value().value != 0.0)
            return it.value().lli;
    }
    return ' ';
}

struct Epoch {
    QDateTime time;
    double second = 0.0; // seconds within the minute
    std::vector<t_obsInternal> obs;
};

// Observation records from a RINEX 3 file, with lock-time indicators that
// drop wherever the file marks a loss of lock (after a satellite's first epoch).
std::vector<Epoch> toRecords(const t_rnxFile& f)
{
    std::vector<Epoch> out;
    std::map<QString, int> lock;
    for (const t_rnxEpoch& e : f.epochs) {
        Epoch ep;
        ep.time = QDateTime(QDate(e.year, e.month, e.day), QTime(e.hour, e.minute), Qt::UTC);
        ep.second = e.second;
        for (const t_rnxSat& s : e.sats) {
            t_obsInternal o = makeObs(s.sat[0].toLatin1(), s.sat.mid(1).toInt(), ep.time);
            // makeObs gets the time to the minute; the seconds are added as a double, so their
            // fraction is kept.
            o.GPSWeeks += e.second;
            o.C1 = pick(s, "C1");
            o.P1 = pick(s, "P1");
            o.C2 = pick(s, "C2");
            o.P2 = pick(s, "P2");
            o.L1 = pick(s, "L1");
            o.L2 = pick(s, "L2");
            o.S1 = pick(s, "S1");
            o.S2 = pick(s, "S2");
            // The RINEX mapping of signal strength to one digit.
            o.SNR1 = o.S1 > 0 ? std::clamp(int(o.S1 / 6), 1, 9) : 0;
            // 45 dB-Hz gives 7; the clamp lifts 4 from 0 to 1 and holds 60 at 9. Zero stays zero
            // for a strength that wasn't observed.
            o.SNR2 = o.S2 > 0 ? std::clamp(int(o.S2 / 6), 1, 9) : 0;
            auto it = lock.find(s.sat);
            // Bit 0 of the indicator marks the loss. A blank needs no special case: 32 - 48 is
            // -16, whose bit 0 is clear.
            bool slip = it != lock.end() && ((lli(s, '1') - '0') & 1) == 1;
            // Counts 0, 1, 2, 3 and falls back to 0 at a slip. A first epoch also gets 0, so the
            // test has to keep its own set of the satellites it has seen to tell the two apart.
            int value = (it == lock.end() || slip) ? 0 : it->second + 1;
            lock[s.sat] = value;
            o.lock_timei_L1 = value;
            o.lock_timei_L2 = value;
            ep.obs.push_back(o);
        }
        out.push_back(ep);
    }
    return out;
}

struct Position {
    double x = 0, y = 0, z = 0;
    int count = 0;
};

Position meanPosition(const QString& posFile)
{
    Position p;
    for (const QString& line : fileLines(posFile)) {
        if (line.startsWith('%') || line.trimmed().isEmpty())
            continue;
        // Solution lines hold date, time, x, y and z in that order, so the coordinates start at
        // index 2. This depends on out-solformat=xyz in writeSppConf.
        QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() < 5)
            continue;
        p.x += f[2].toDouble();
        p.y += f[3].toDouble();
        p.z += f[4].toDouble();
        ++p.count;
    }
    if (p.count > 0) {
        p.x /= p.count;
        p.y /= p.count;
        p.z /= p.count;
    }
    return p;
}

// Hands the records to a writer epoch by epoch, as the stream worker does.
void writeWithOrv(const QByteArray& staID, const std::vector<Epoch>& epochs)
{
    // The writer is local, so its destructor has run before the callers read the file.
    orvRinex writer(staID, QUrl("http://127.0.0.1:2101/" + staID), "RTCM_3.0", "35.87", "138.39", "no", "N");
    for (const Epoch& e : epochs) {
        for (const t_obsInternal& o : e.obs) {
            t_obs obs;
            obs.record = o;
            // obs lives for one turn of the loop, so its address must not be used after that.
            // dumpEpoch follows each record with that record's own epoch, so the key stays the
            // same through an epoch and moves on with the first record of the next.
            writer.deepCopy(p_obs(&obs));
            writer.dumpEpoch(epochKey(o.GPSWeek, o.GPSWeeks));
        }
    }
}

// Both solutions of a test use these options, so a difference between them comes from the
// observation files. navsys=1 limits the solution to GPS.
void writeSppConf(const QString& dirPath)
{
    QFile conf(QDir(dirPath).filePath("spp.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write(
            "pos1-posmode=single\npos1-elmask=10\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=1\n"
            "out-solformat=xyz\n");
}

// The parameter is the major RINEX version, 2 or 3, and picks the format that the writer produces.
class orvRinexOracleTest : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        requireProgram("convbin");
        requireProgram("rnx2rtkp");
        ASSERT_TRUE(dir.isValid());
        setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 20), Qt::UTC));
        // The writer isn't handed these settings; it finds them through the store behind
        // orvSettings, so they have to be set before it is constructed.
        orvSettings s;
        s.clear();
        s.setValue("rnxPath", dir.filePath("orv"));
        s.setValue("rnxIntr", "1 day");
        s.setValue("rnxSkel", "");
        s.setValue("rnxAppend", 0);
        // 2 and 0 are the values of Qt::Checked and Qt::Unchecked.
        s.setValue("rnxV3", GetParam() == 3 ? 2 : 0);
        s.setValue("mountPoints", QStringList{"//127.0.0.1:2101/TEST0 RTCM_3.0 35.87 138.39 no N"});
        QDir().mkpath(dir.filePath("orv"));
    }
    // Clears the replay time so that it doesn't carry over into later tests of the same process.
    void TearDown() override { setReplayDateTime(QDateTime()); }

    QTemporaryDir dir;
};

// The recording goes through convbin to ref.obs, from there as records to the writer, and the
// writer's file through convbin again to back.obs. The values are then compared with back.obs, and
// the loss-of-lock flags also with the writer's own file, as convbin sets some itself.
TEST_P(orvRinexOracleTest, ConvbinReadsBackAndRnx2rtkpPositions)
{
    // -tr supplies the approximate date that RTCM 3 observation messages lack.
    ASSERT_EQ(run("convbin",
                  {dataFile, "-r", "rtcm3", "-tr", "2009/12/18", "23:20", "-v", "3.00", "-os", "-o",
                   "ref.obs", "-n", "ref.nav"},
                  dir.path()),
              0);
    t_rnxFile ref = readRinexObs(dir.filePath("ref.obs"));
    ASSERT_TRUE(ref.error.isEmpty()) << ref.error.toStdString();
    std::vector<Epoch> epochs = toRecords(ref);
    ASSERT_EQ(epochs.size(), 186u);

    writeWithOrv("TEST0", epochs);
    // The first four characters of the station, day 352 for 18 December, 0 for a file of a whole
    // day, and the year.
    QString ours = dir.filePath("orv/TEST3520.09O");
    ASSERT_TRUE(QFile::exists(ours));

    QString err;
    ASSERT_EQ(run("convbin", {ours, "-r", "rinex", "-v", "3.04", "-os", "-o", "back.obs"}, dir.path(), &err),
              0);
    EXPECT_FALSE(err.contains("error", Qt::CaseInsensitive)) << err.toStdString();
    t_rnxFile back = readRinexObs(dir.filePath("back.obs"));
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    t_rnxFile mine = readRinexObs(ours);
    ASSERT_TRUE(mine.error.isEmpty()) << mine.error.toStdString();
    ASSERT_EQ(back.epochs.size(), epochs.size());
    ASSERT_EQ(mine.epochs.size(), epochs.size());
    // Version 3 files end with the end-of-file event; version 2 has none.
    EXPECT_EQ(mine.eventFlags, GetParam() == 3 ? std::vector<int>{4} : std::vector<int>{});

    int values = 0, flagged = 0;
    std::set<QString> seenSats;
    for (size_t i = 0; i < epochs.size(); ++i) {
        const Epoch& e = epochs[i];
        const t_rnxEpoch& b = back.epochs[i];
        SCOPED_TRACE(e.time.toString(Qt::ISODate).toStdString());
        ASSERT_EQ(QDateTime(QDate(b.year, b.month, b.day), QTime(b.hour, b.minute), Qt::UTC), e.time);
        // RINEX writes seconds to seven decimals and observations to three, which sets the
        // tolerances here and below.
        EXPECT_NEAR(b.second, e.second, 1e-7);
        ASSERT_EQ(b.sats.size(), e.obs.size());
        for (size_t k = 0; k < e.obs.size(); ++k) {
            const t_obsInternal& o = e.obs[k];
            // Searched by name, so the order of the satellites in convbin's output doesn't matter;
            // the writer's own file is expected to keep the order of the records.
            auto it = std::find_if(b.sats.begin(), b.sats.end(), [&](const t_rnxSat& s) {
                return s.sat == QString::asprintf("%c%02d", o.satSys, o.satNum);
            });
            ASSERT_NE(it, b.sats.end());
            SCOPED_TRACE(it->sat.toStdString());
            EXPECT_NEAR(pick(*it, "C1"), o.C1, 0.001);
            EXPECT_NEAR(pick(*it, "L1"), o.L1, 0.001);
            EXPECT_NEAR(pick(*it, "S1"), o.S1, 0.001);
            if (o.satSys != 'S') {
                // The code on the second frequency may come back under P2 or C2, so the value is
                // compared whichever field holds it.
                double code2 = o.P2 != 0.0 ? o.P2 : o.C2;
                double backCode2 = pick(*it, "P2") != 0.0 ? pick(*it, "P2") : pick(*it, "C2");
                EXPECT_NEAR(backCode2, code2, 0.001);
                EXPECT_NEAR(pick(*it, "L2"), o.L2, 0.001);
                EXPECT_NEAR(pick(*it, "S2"), o.S2, 0.001);
            }
            // Loss of lock where the source marked one, never on a first
            // epoch (convbin itself marks every first epoch on output).
            bool seen = !seenSats.insert(it->sat).second;
            bool slip = seen && o.lock_timei_L1 == 0;
            const t_rnxSat& m = mine.epochs[i].sats[k];
            ASSERT_EQ(m.sat, it->sat);
            EXPECT_EQ(lli(m, '1'), slip ? '1' : ' ');
            if (seen) {
                EXPECT_EQ((lli(*it, '1') - '0') & 1, slip ? 1 : 0);
            }
            flagged += slip ? 1 : 0;
            // One signal-strength digit per phase.
            EXPECT_EQ(m.values[GetParam() == 3 ? "L1C" : "L1"].ssi, char('0' + o.SNR1));
            ++values;
        }
    }
    EXPECT_GT(values, 2000);
    EXPECT_GT(flagged, 0);

    // Single point positions from our file and from convbin's own file.
    writeSppConf(dir.path());
    ASSERT_EQ(run("rnx2rtkp", {"-k", "spp.conf", "-o", "ours.pos", ours, "ref.nav"}, dir.path()), 0);
    ASSERT_EQ(run("rnx2rtkp", {"-k", "spp.conf", "-o", "ref.pos", "ref.obs", "ref.nav"}, dir.path()), 0);
    Position p = meanPosition(dir.filePath("ours.pos"));
    Position r = meanPosition(dir.filePath("ref.pos"));
    ASSERT_GT(p.count, 150);
    EXPECT_EQ(p.count, r.count);
    // Single point positioning is good to some metres, hence the wide limit against the antenna
    // position. The two solutions come from the same observations, so they are held to 5 cm of
    // each other.
    EXPECT_LT(std::hypot(p.x - arpX, p.y - arpY, p.z - arpZ), 6.0);
    EXPECT_LT(std::hypot(p.x - r.x, p.y - r.y, p.z - r.z), 0.05);
}

// A GPS-only RINEX 2.10 file of a station with known coordinates.
TEST_P(orvRinexOracleTest, Station0759PositionsLikeItsSource)
{
    const QString source = testData("rtklib/07590920.05o");
    const QString nav = testData("rtklib/07590920.05n");
    t_rnxFile ref = readRinexObs(source);
    ASSERT_TRUE(ref.error.isEmpty()) << ref.error.toStdString();
    std::vector<Epoch> epochs = toRecords(ref);
    ASSERT_EQ(epochs.size(), 120u);
    writeWithOrv("0759", epochs);
    // Day 092 of 2005. The date in the name follows the records, not the replay time in 2009 that
    // SetUp sets.
    QString ours = dir.filePath("orv/07590920.05O");
    t_rnxFile mine = readRinexObs(ours);
    ASSERT_TRUE(mine.error.isEmpty()) << mine.error.toStdString();
    ASSERT_EQ(mine.epochs.size(), epochs.size());
    for (size_t i = 0; i < epochs.size(); ++i) {
        ASSERT_EQ(mine.epochs[i].sats.size(), epochs[i].obs.size());
        for (size_t k = 0; k < epochs[i].obs.size(); ++k) {
            const t_obsInternal& o = epochs[i].obs[k];
            const t_rnxSat& m = mine.epochs[i].sats[k];
            EXPECT_EQ(m.sat, QString::asprintf("G%02d", o.satNum));
            EXPECT_NEAR(pick(m, "C1"), o.C1, 0.001);
            EXPECT_NEAR(pick(m, "P2"), o.P2, 0.001);
            EXPECT_NEAR(pick(m, "L1"), o.L1, 0.001);
            EXPECT_NEAR(pick(m, "L2"), o.L2, 0.001);
        }
    }

    writeSppConf(dir.path());
    ASSERT_EQ(run("rnx2rtkp", {"-k", "spp.conf", "-o", "ours.pos", ours, nav}, dir.path()), 0);
    ASSERT_EQ(run("rnx2rtkp", {"-k", "spp.conf", "-o", "ref.pos", source, nav}, dir.path()), 0);
    Position p = meanPosition(dir.filePath("ours.pos"));
    Position r = meanPosition(dir.filePath("ref.pos"));
    ASSERT_GT(p.count, 100);
    EXPECT_EQ(p.count, r.count);
    // 0759 from an RTK solution against its base station (m).
    EXPECT_LT(std::hypot(p.x + 3976219.188, p.y - 3382371.606, p.z - 3652511.143), 5.0);
    EXPECT_LT(std::hypot(p.x - r.x, p.y - r.y, p.z - r.z), 0.05);
}

// Runs both tests for each version, with the version's name in place of the index in the test
// name.
INSTANTIATE_TEST_SUITE_P(Versions, orvRinexOracleTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 3 ? std::string("Rinex300") : std::string("Rinex211");
                         });

} // namespace
