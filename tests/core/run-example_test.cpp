// The README's main job as a user runs it: tools/run-example.sh (without its
// package step) builds orv in this build tree, replays the bundled recording
// and names the RINEX files; RTKLIB reads them and finds the station.
#include "common/rinexreader.h"
#include "common/testdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

namespace
{

// The station of the recording (WGS-84).
const double stationLat_deg = 50.0905, stationLon_deg = 8.6614, stationHeight_m = 150.0;

void stationXyz(double xyz[3])
{
    const double a = 6378137.0, f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    const double lat = stationLat_deg * M_PI / 180.0, lon = stationLon_deg * M_PI / 180.0;
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + stationHeight_m) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + stationHeight_m) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1.0 - e2) + stationHeight_m) * std::sin(lat);
}

struct toolRun {
    bool ok = false; // finished with exit code 0
    QByteArray out;
};

toolRun run(const QString& program, const QStringList& args, const QString& dir,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeout_ms = 60000)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessEnvironment(env);
    p.start(program, args);
    toolRun r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.out = p.readAllStandardOutput();
    if (!r.ok)
        r.out += p.readAllStandardError();
    return r;
}

// The path printed on the line after a heading of the script's output.
QString pathAfter(const QByteArray& out, const QByteArray& heading)
{
    const QList<QByteArray> lines = out.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith(heading))
            return QString::fromLocal8Bit(lines[i + 1].trimmed());
    return QString();
}

} // namespace

TEST(runExampleTest, RunExampleWritesRinexThatRtklibPositions)
{
    for (const char* tool : {"bash", "cmake", "convbin", "rnx2rtkp"})
        requireProgram(tool);
    QTemporaryDir out;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORV_SKIP_DEPS", "1");
    env.insert("ORV_BUILD_DIR", QFileInfo(ORV_BINARY).absolutePath());
    env.insert("ORV_EXAMPLE_OUT", out.path());
    env.insert("ORV_JOBS", "2");
    const toolRun script = run("bash", {ORV_SOURCE_DIR "/tools/run-example.sh"}, out.path(), env, 240000);
    ASSERT_TRUE(script.ok) << script.out.toStdString();

    // The script names what it made.
    const QString obs = pathAfter(script.out, "RINEX observation file");
    const QString nav = pathAfter(script.out, "RINEX navigation file");
    EXPECT_EQ(obs, QDir(out.path()).filePath("rinex/exam1610.25O"));
    EXPECT_EQ(nav, QDir(out.path()).filePath("rinex/BRDC1610.25P"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(out.filePath("example.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Ten minutes at 1 Hz of GPS satellites, in a closed version 3 file.
    const t_rnxFile ours = readRinexObs(obs);
    ASSERT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
    EXPECT_DOUBLE_EQ(ours.version, 3.00);
    ASSERT_EQ(ours.epochs.size(), 600u);
    EXPECT_EQ(ours.epochs.front().hour, 12);
    EXPECT_EQ(ours.epochs.front().minute, 0);
    EXPECT_EQ(ours.epochs.back().minute, 9);
    EXPECT_DOUBLE_EQ(ours.epochs.back().second, 59.0);
    EXPECT_EQ(ours.eventFlags, std::vector<int>{4});
    // The replay clock is GPS time: it starts at the recording's first epoch.
    QString logName;
    for (const QByteArray& line : script.out.split('\n'))
        if (line.startsWith("Log:"))
            logName = QString::fromLocal8Bit(line.mid(4).trimmed());
    QFile log(logName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(log.readLine().startsWith("25-06-10 12:00:00 "));
    // A replay calls no caster: no skeleton download, so no failure of one.
    const QByteArray logText = log.readAll();
    EXPECT_FALSE(logText.contains("Host not found")) << logText.toStdString();
    EXPECT_FALSE(logText.contains("skeleton")) << logText.toStdString();
    for (const t_rnxEpoch& e : ours.epochs) {
        ASSERT_GE(e.sats.size(), 5u);
        for (const t_rnxSat& s : e.sats)
            ASSERT_TRUE(s.sat.startsWith('G')) << s.sat.toStdString();
    }

    // An independent reader takes every epoch.
    ASSERT_TRUE(run("convbin", {obs, "-r", "rinex", "-v", "3.04", "-o", "back.obs"}, out.path()).ok);
    EXPECT_EQ(readRinexObs(out.filePath("back.obs")).epochs.size(), 600u);

    // Single-point positions from our observation and navigation files. The
    // header lists L2P beside L2X for every GPS satellite; the recording's
    // satellites send L2C, which RTKLIB must be told to prefer.
    QFile conf(out.filePath("spp.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("pos1-posmode=single\npos1-elmask=10\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
               "pos1-frequency=l1+2\nmisc-rnxopt1=-GL2X\nout-solformat=xyz\n");
    conf.close();
    ASSERT_TRUE(run("rnx2rtkp", {"-k", "spp.conf", "-o", "ex.pos", obs, nav}, out.path()).ok);
    QFile pos(out.filePath("ex.pos"));
    ASSERT_TRUE(pos.open(QIODevice::ReadOnly));
    double station[3];
    stationXyz(station);
    int solutions = 0;
    double worst_m = 0.0;
    for (const QByteArray& line : pos.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('%'))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        ASSERT_GE(f.size(), 5);
        worst_m = std::max(worst_m, std::hypot(f[2].toDouble() - station[0], f[3].toDouble() - station[1],
                                               f[4].toDouble() - station[2]));
        ++solutions;
    }
    EXPECT_EQ(solutions, 600);
    EXPECT_LT(worst_m, 3.0);
}
