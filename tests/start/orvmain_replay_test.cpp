// The replay of a recorded RTCM 3 file by the built program, checked against
// RTKLIB's convbin converting the same file: observation files of both
// RINEX versions, the navigation files, convbin reading our files back, and
// what a bad replay request or a cut recording leaves behind.
#include "common/orvrun.h"
#include "common/rinexreader.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "core/orvapp_ephstore_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{

const QString testglo = testData("rtklib/testglo.rtcm3");
const QStringList replayOfTestglo = {"-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:07:00"};

// Runs orv to its end (bounded).
orvRunResult runOrv(const QStringList& args, const QString& workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", workDir); // no default configuration file of the real user
    return orvRunToEnd(args, workDir, env, 60000);
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Our name of an observation value, whatever the version: code "C1"/"P2"
// (P and W tracking are the P code), phase "L1", strength "S2".
QString fieldName(const QString& type)
{
    if (type.size() == 2)
        return type;
    if (type[0] == 'C')
        return QString(type[2] == 'P' || type[2] == 'W' ? "P" : "C") + type[1];
    return type.left(2);
}

// Satellite -> field -> value, the values that are present (not zero).
using satValues = std::map<QString, std::map<QString, double>>;

satValues valuesOf(const t_rnxEpoch& e)
{
    satValues out;
    for (const t_rnxSat& s : e.sats)
        for (auto it = s.values.constBegin(); it != s.values.constEnd(); ++it)
            if (it.value().value != 0.0)
                out[s.sat][fieldName(it.key())] = it.value().value;
    return out;
}

QString epochText(const t_rnxEpoch& e)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%06.3f", e.year, e.month, e.day, e.hour, e.minute,
                             e.second);
}

// Every epoch of the reference with the same satellites and the same values:
// codes and strengths to 1 mm (0.001), phases to 0.001 cycle. Values only we
// have are allowed where the reference has no such field at all.
void expectSameObservations(const t_rnxFile& ours, const t_rnxFile& ref)
{
    ASSERT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
    ASSERT_TRUE(ref.error.isEmpty()) << ref.error.toStdString();
    ASSERT_EQ(ours.epochs.size(), ref.epochs.size());
    std::set<QString> refFields;
    for (const QStringList& types : ref.obsTypes)
        for (const QString& t : types)
            refFields.insert(fieldName(t));
    size_t compared = 0;
    for (size_t i = 0; i < ref.epochs.size(); ++i) {
        const QString when = epochText(ref.epochs[i]);
        SCOPED_TRACE(when.toStdString());
        ASSERT_EQ(epochText(ours.epochs[i]), when);
        const satValues got = valuesOf(ours.epochs[i]);
        const satValues want = valuesOf(ref.epochs[i]);
        std::set<QString> gotSats, wantSats;
        for (const auto& s : got)
            gotSats.insert(s.first);
        for (const auto& s : want)
            wantSats.insert(s.first);
        ASSERT_EQ(gotSats, wantSats);
        for (const auto& sat : want) {
            const auto& mine = got.at(sat.first);
            for (const auto& f : sat.second) {
                auto found = mine.find(f.first);
                ASSERT_NE(found, mine.end()) << sat.first.toStdString() << " " << f.first.toStdString();
                EXPECT_NEAR(found->second, f.second, 0.0011)
                    << sat.first.toStdString() << " " << f.first.toStdString();
                ++compared;
            }
            for (const auto& f : mine) {
                if (refFields.count(f.first)) {
                    EXPECT_TRUE(sat.second.count(f.first))
                        << sat.first.toStdString() << " has " << f.first.toStdString() << " only here";
                }
            }
        }
    }
    EXPECT_GT(compared, ref.epochs.size() * 50);
}

// Records of both navigation files agree by satellite and epoch, with every
// parameter but those of GPS that 1019 does not carry and RTKLIB makes up:
// URA in metres of its own table, transmission time and fit interval.
void expectSameNavigation(const std::vector<ephstore::navRecord>& ours,
                          const std::vector<ephstore::navRecord>& ref)
{
    auto key = [](const ephstore::navRecord& r) {
        return QString::asprintf("%c%02d %04d-%02d-%02d %02d:%02d:%02.0f", r.sys, r.sat, r.year, r.month,
                                 r.day, r.hour, r.minute, r.second);
    };
    std::map<QString, const ephstore::navRecord*> byKey;
    for (const auto& r : ref)
        byKey[key(r)] = &r;
    ASSERT_EQ(ours.size(), ref.size());
    for (const auto& r : ours) {
        SCOPED_TRACE(key(r).toStdString());
        auto found = byKey.find(key(r));
        ASSERT_NE(found, byKey.end());
        const std::vector<double>& want = found->second->values;
        ASSERT_EQ(r.values.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            if (r.sys == 'G' && (k == 23 || k == 27 || k == 28))
                continue;
            EXPECT_NEAR(r.values[k], want[k], std::fabs(want[k]) * 1e-11 + 1e-30) << "value " << k;
        }
    }
}

class orvMainReplayTest : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        QDir(dir.path()).mkdir("obs");
        QDir(dir.path()).mkdir("nav");
        QDir(dir.path()).mkdir("ref");
        conf = dir.filePath("orv.ini");
    }
    // Replays a file with the navigation and observation files of one version.
    orvRunResult replay(const QString& file, int version)
    {
        const int v3 = version == 3 ? 2 : 0;
        orvWriteConf(conf, {{"rnxPath", dir.filePath("obs")},
                            {"ephPath", dir.filePath("nav")},
                            {"logFile", dir.filePath("orv.log")},
                            {"rnxV3", v3},
                            {"ephV3", v3},
                            {"rnxIntr", "1 day"},
                            {"ephIntr", "1 day"},
                            {"waitTime", 5}});
        return runOrv(QStringList{"-nw", "-conf", conf, "-file", file} + replayOfTestglo, dir.path());
    }
    // convbin's conversion of the same file into ref/.
    bool convbin(const QString& file, int version)
    {
        QStringList args = {file,     "-r",         "rtcm3",
                            "-tr",    "2009/12/18", "23:20",
                            "-os",    "-v",         version == 3 ? "3.00" : "2.11",
                            "-o",     "ref.obs",    "-n",
                            "ref.nav"};
        if (version == 2)
            args << "-g"
                 << "ref.gnav";
        return ephstore::runTool("convbin", args, dir.filePath("ref"));
    }
    // A closed version 3 file ends with its end record; version 2 has none.
    std::vector<int> endRecords() const { return GetParam() == 3 ? std::vector<int>{4} : std::vector<int>(); }
    QString obsFile() const
    {
        const QStringList names = QDir(dir.filePath("obs")).entryList(QDir::Files);
        return names.size() == 1 ? dir.filePath("obs/" + names[0]) : QString();
    }
    QTemporaryDir dir;
    QString conf;
};

} // namespace

TEST_P(orvMainReplayTest, FilesAgreeWithConvbinAndConvbinReadsThemBack)
{
    requireProgram("convbin");
    const int version = GetParam();
    const orvRunResult run = replay(testglo, version);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("no more data"));
    ASSERT_TRUE(convbin(testglo, version));

    // Observations: station "test" (the file's name), GPS day 352 of 2009.
    EXPECT_EQ(filesIn(dir.filePath("obs")), QStringList{"test3520.09O"});
    const t_rnxFile ours = readRinexObs(obsFile());
    EXPECT_DOUBLE_EQ(ours.version, version == 3 ? 3.00 : 2.11);
    expectSameObservations(ours, readRinexObs(dir.filePath("ref/ref.obs")));
    EXPECT_EQ(ours.eventFlags, endRecords());

    // An independent reader takes every epoch of our file.
    ASSERT_TRUE(ephstore::runTool("convbin", {obsFile(), "-r", "rinex", "-v", "3.04", "-o", "back.obs"},
                                  dir.filePath("ref")));
    const t_rnxFile back = readRinexObs(dir.filePath("ref/back.obs"));
    EXPECT_EQ(back.epochs.size(), ours.epochs.size());

    // Navigation files: 2.11 GPS and GLONASS, or one 3.00 mixed file.
    double navVersion = 0.0;
    if (version == 3) {
        EXPECT_EQ(filesIn(dir.filePath("nav")), QStringList{"BRDC3520.09P"});
        expectSameNavigation(ephstore::readNavFile(dir.filePath("nav/BRDC3520.09P"), &navVersion),
                             ephstore::readNavFile(dir.filePath("ref/ref.nav")));
        EXPECT_DOUBLE_EQ(navVersion, 3.00);
    } else {
        EXPECT_EQ(filesIn(dir.filePath("nav")), (QStringList{"BRDC3520.09G", "BRDC3520.09N"}));
        expectSameNavigation(ephstore::readNavFile(dir.filePath("nav/BRDC3520.09N"), &navVersion),
                             ephstore::readNavFile(dir.filePath("ref/ref.nav")));
        EXPECT_DOUBLE_EQ(navVersion, 2.11);
        expectSameNavigation(ephstore::readNavFile(dir.filePath("nav/BRDC3520.09G")),
                             ephstore::readNavFile(dir.filePath("ref/ref.gnav")));
    }
}

// A recording cut inside the last message of an epoch: every complete epoch
// before the cut is in the closed RINEX file, and the half epoch is left
// out, as convbin does with the same cut file.
TEST_P(orvMainReplayTest, CutRecordingKeepsEveryCompleteEpoch)
{
    requireProgram("convbin");
    QFile whole(testglo);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Walk the frames from about two thirds of the file to a GLONASS 1012.
    int frame = bytes.indexOf(char(0xD3), bytes.size() * 2 / 3);
    auto messageType = [&](int at) { return (quint8(bytes[at + 3]) << 4) | (quint8(bytes[at + 4]) >> 4); };
    auto payloadLength = [&](int at) { return ((quint8(bytes[at + 1]) & 3) << 8) | quint8(bytes[at + 2]); };
    for (int i = 0; i < 4 && frame > 0 && messageType(frame) != 1012; ++i)
        frame += payloadLength(frame) + 6;
    ASSERT_EQ(messageType(frame), 1012);
    const QString cut = dir.filePath("cutt.rtcm3");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(frame + 20));
    out.close();

    const orvRunResult run = replay(cut, GetParam());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("no more data"));
    ASSERT_TRUE(convbin(cut, GetParam()));
    const t_rnxFile ours = readRinexObs(obsFile());
    const t_rnxFile ref = readRinexObs(dir.filePath("ref/ref.obs"));
    ASSERT_GT(ref.epochs.size(), 50u);
    expectSameObservations(ours, ref);
    EXPECT_EQ(ours.eventFlags, endRecords());
}

INSTANTIATE_TEST_SUITE_P(Versions, orvMainReplayTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 3 ? "Rinex3" : "Rinex2";
                         });

// A request that cannot replay ends with one clear line and its exit code
// before any file is made: the configuration is left as it was, and no log,
// RINEX or output file appears.
TEST(orvMainReplayRequestTest, BadRequestsEndBeforeAnythingIsOpened)
{
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QString file;
        QString format;
        int exitCode;
        const char* errLine;
        bool usage;
    };
    QDir(dir.path()).mkdir("adir");
    const Row rows[] = {
        {"missingFile", dir.filePath("none.rtcm3"), "RTCM_3", 1,
         "Cannot open replay file %1: No such file or directory\n", false},
        {"directory", dir.filePath("adir"), "RTCM_3", 1, "Cannot open replay file %1: ", false},
        {"unknownFormat", testglo, "rtcm3", 2, "Unknown data format rtcm3\n", true},
    };
    const QString conf = dir.filePath("orv.ini");
    orvWriteConf(conf, {{"rnxPath", dir.path()},
                        {"ephPath", dir.path()},
                        {"logFile", dir.filePath("orv.log")},
                        {"outFile", dir.filePath("sync.txt")}});
    QFile confFile(conf);
    ASSERT_TRUE(confFile.open(QIODevice::ReadOnly));
    const QByteArray confBefore = confFile.readAll();
    confFile.close();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const orvRunResult run = runOrv({"-nw", "-conf", conf, "-file", row.file, "-format", row.format,
                                         "-date", "2009-12-18", "-time", "23:07:00"},
                                        dir.path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_TRUE(run.err.startsWith(QString(row.errLine).replace("%1", row.file).toLocal8Bit()))
            << run.err.toStdString();
        EXPECT_EQ(run.out.startsWith("Usage: orv -nw\n"), row.usage) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains("no more data"));
        EXPECT_EQ(filesIn(dir.path()), (QStringList{"adir", "orv.ini"}));
        ASSERT_TRUE(confFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(confFile.readAll(), confBefore);
        confFile.close();
    }
}

// RINEX and navigation files that cannot be opened (a directory holds their
// names): each file is named once in the log, the replay goes on into the
// output file, and it ends with exit code 1, as a replay that lost outputs.
TEST(orvMainReplayRequestTest, UnwritableRinexFilesAreReportedOnceAndTheReplayGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("missing/test3520.09O"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("missing/BRDC3520.09P"));
    const QString conf = dir.filePath("orv.ini");
    orvWriteConf(conf, {{"rnxPath", dir.filePath("missing")},
                        {"ephPath", dir.filePath("missing")},
                        {"logFile", dir.filePath("orv.log")},
                        {"outFile", dir.filePath("sync.txt")},
                        {"rnxV3", 2},
                        {"ephV3", 2},
                        {"waitTime", 5}});
    const orvRunResult run =
        runOrv(QStringList{"-nw", "-conf", conf, "-file", testglo} + replayOfTestglo, dir.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    QFile log(dir.filePath("orv.log_091218"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    EXPECT_EQ(logText.count("cannot open RINEX file " + dir.filePath("missing/test3520.09O").toLocal8Bit()),
              1)
        << logText.toStdString();
    EXPECT_EQ(
        logText.count("Cannot open navigation file " + dir.filePath("missing/BRDC3520.09P").toLocal8Bit()), 1)
        << logText.toStdString();
    QFile sync(dir.filePath("sync.txt"));
    ASSERT_TRUE(sync.open(QIODevice::ReadOnly));
    EXPECT_EQ(sync.readAll().count("BEGEPOCH\n"), 186); // every epoch of the recording
}
