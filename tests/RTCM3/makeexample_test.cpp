// The bundled example recording is what its generator makes, and it is a
// sound recording for an independent reader: RTKLIB converts it and finds
// the station where the generator put it.
#include "common/testdata.h"
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
// Returns true only for a normal exit with code 0 within the timeout; a program that can't be
// started also gives false, so callers need no separate check.
bool run(const QString& program, const QStringList& args, const QString& dir, int timeout_ms = 60000)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(timeout_ms) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

TEST(makeExampleTest, GeneratorReproducesTheBundledFile)
{
    QTemporaryDir dir;
    QString made = dir.filePath("example.rtcm3");
    ASSERT_TRUE(run(ORV_MAKE_EXAMPLE, {made}, dir.path()));
    QFile a(made), b(ORV_SOURCE_DIR "/resources/example.rtcm3");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Both files are compared whole, and as a bool, so a failure prints the hint and not the
    // binary contents.
    EXPECT_TRUE(a.readAll() == b.readAll()) << "regenerate resources/example.rtcm3 with orv_make_example";
}

TEST(makeExampleTest, IndependentReaderFindsTheStation)
{
    requireProgram("convbin");
    requireProgram("rnx2rtkp");
    QTemporaryDir dir;
    ASSERT_TRUE(run("convbin",
                    {ORV_SOURCE_DIR "/resources/example.rtcm3", "-r", "rtcm3", "-tr", "2025/06/10",
                     "12:00:00", "-v", "3.00", "-o", "ex.obs", "-n", "ex.nav"},
                    dir.path()));
    QFile conf(dir.filePath("spp.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // The llh output format fixes the columns that the loop below reads: latitude and longitude in
    // degrees, then height in metres.
    conf.write("pos1-posmode=single\npos1-elmask=10\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
               "pos1-frequency=l1+2\nout-solformat=llh\n");
    conf.close();
    ASSERT_TRUE(run("rnx2rtkp", {"-k", "spp.conf", "ex.obs", "ex.nav", "-o", "ex.pos"}, dir.path()));
    QFile pos(dir.filePath("ex.pos"));
    ASSERT_TRUE(pos.open(QIODevice::ReadOnly));
    int solutions = 0;
    for (const QByteArray& line : pos.readAll().split('\n')) {
        // Header lines start with '%', and splitting at the final newline leaves an empty last
        // entry.
        if (line.isEmpty() || line.startsWith('%'))
            continue;
        // simplified() folds runs of blanks into one, so the indices hold: 0 date, 1 time, 2
        // latitude, 3 longitude, 4 height.
        QList<QByteArray> f = line.simplified().split(' ');
        ASSERT_GE(f.size(), 5);
        EXPECT_NEAR(f[2].toDouble(), 50.0905, 1e-5); // about 1 m
        // At latitude 50 a degree of longitude is about 71 km, so 1.5e-5 degrees is again about 1
        // m.
        EXPECT_NEAR(f[3].toDouble(), 8.6614, 1.5e-5);
        EXPECT_NEAR(f[4].toDouble(), 150.0, 2.0);
        ++solutions;
    }
    // An epoch for which the solver finds no position has no line in the output, so this also
    // catches single bad epochs.
    EXPECT_EQ(solutions, 600);
}
