// The ephemeris store with one RINEX 3.00 mixed navigation file (the
// version of this whole run).
#include "common/testdata.h"
#include "orvapp_ephstore_support.h"

#include <QMap>
#include <QSignalSpy>

using namespace ephstore;

namespace
{

const int leap2009_s = 15;

class orvAppEphStoreV3Test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        writeSetting("ephPath", navDir());
        writeSetting("ephV3", 2);
        writeSetting("ephIntr", "1 day");
        writeSetting("rnxAppend", 0);
    }
    void TearDown() override { setReplayDateTime(QDateTime()); }
    static QString path(const QString& name) { return QDir(navDir()).filePath(name); }
};

QString key(const navRecord& r)
{
    return QString("%1%2 %3-%4-%5 %6:%7")
        .arg(r.sys)
        .arg(r.sat)
        .arg(r.year)
        .arg(r.month)
        .arg(r.day)
        .arg(r.hour)
        .arg(r.minute);
}

} // namespace

TEST_F(orvAppEphStoreV3Test, RealDataAgreesWithRtklib)
{
    const QString rtcm = testData("rtklib/testglo.rtcm3");
    requireProgram("convbin");
    requireProgram("rnx2rtkp");
    QTemporaryDir work;
    ASSERT_TRUE(runTool(
        "convbin",
        {rtcm, "-r", "rtcm3", "-tr", "2009/12/18", "23:20:00", "-v", "3.00", "-o", "t.obs", "-n", "t.nav"},
        work.path()));
    const std::vector<navRecord> ref = readNavFile(work.filePath("t.nav"));
    ASSERT_GE(ref.size(), 10u);

    setGpsClock(QDateTime(QDate(2009, 12, 18), QTime(23, 9, 0), Qt::UTC));
    QMap<QString, navRecord> expected;
    for (const navRecord& r : ref) {
        if (r.sys == 'G')
            app()->slotNewGPSEph(new gpsephemeris(gpsFromNav(r)));
        else if (r.sys == 'R')
            app()->slotNewGlonassEph(new glonassephemeris(glonassFromNav(r, leap2009_s)));
        else
            continue;
        expected.insert(key(r), r);
    }

    double version = 0.0;
    const std::vector<navRecord> ours = readNavFile(path("BRDC3520.09P"), &version);
    EXPECT_DOUBLE_EQ(version, 3.0);
    ASSERT_EQ(int(ours.size()), expected.size());
    int glonass = 0;
    for (const navRecord& r : ours) {
        SCOPED_TRACE(key(r).toStdString());
        ASSERT_TRUE(expected.contains(key(r)));
        const navRecord& e = expected[key(r)];
        glonass += r.sys == 'R';
        const size_t compared = r.sys == 'G' ? 28 : 15;
        ASSERT_GE(r.values.size(), compared);
        for (size_t k = 0; k < compared; ++k) {
            if (r.sys == 'G' && k == 23)
                continue; // URA: RTKLIB writes its own table values
            SCOPED_TRACE(k);
            // The GLONASS frame time (k = 2) is in seconds of the UTC week, as RTKLIB writes it.
            EXPECT_NEAR(r.values[k], e.values[k], std::fabs(e.values[k]) * 1e-11 + 1e-30);
        }
    }
    EXPECT_GE(glonass, 5);

    ASSERT_TRUE(runTool("rnx2rtkp", {"-p", "0", "-sys", "G,R", "-e", "-o", "ref.pos", "t.obs", "t.nav"},
                        work.path()));
    ASSERT_TRUE(runTool("rnx2rtkp",
                        {"-p", "0", "-sys", "G,R", "-e", "-o", "ours.pos", "t.obs", path("BRDC3520.09P")},
                        work.path()));
    const auto refPos = readSolutions(work.filePath("ref.pos"));
    const auto got = readSolutions(work.filePath("ours.pos"));
    ASSERT_GT(refPos.size(), 100u);
    ASSERT_EQ(got.size(), refPos.size());
    double worst = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(
            worst, std::hypot(got[i][0] - refPos[i][0], got[i][1] - refPos[i][1], got[i][2] - refPos[i][2]));
    EXPECT_LT(worst, 0.5);
}

// One mixed file with a UTC header date; GLONASS frame times in seconds of
// the UTC week, also when the frame began before UTC midnight.
TEST_F(orvAppEphStoreV3Test, MixedFileAndPort)
{
    setGpsClock(QDateTime(QDate(2009, 6, 1), QTime(0, 0, 10), Qt::UTC)); // UTC: 31 May 23:59:55
    const quint16 port = freePort();
    app()->setPort(port);
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client, port));

    gpsephemeris g{};
    g.PRN = 9;
    g.GPSweek = 1534;
    g.TOC = g.TOE = 86400;
    g.TOW = 86340;
    g.IODE = 5;
    g.IODC = 5;
    g.sqrtA = 5153.7;
    g.e = 0.02;
    app()->slotNewGPSEph(new gpsephemeris(g));

    // tb 03:15 Moscow = Tuesday 00:15 UTC; the frame at 02:59:30 Moscow is
    // Monday 23:59:30 UTC, second 172770 of the UTC week.
    glonassephemeris r{};
    r.slotNumber = 21;
    r.GPSweek = 1534;
    r.TOW = 2 * 86400 + 900 + 15;
    r.tb = 3 * 3600 + 900;
    r.tk = 2 * 3600 + 59 * 60 + 30;
    r.frequencyNumber = 4;
    r.tau = -1.0e-4;
    r.x = 1000.5;
    app()->slotNewGlonassEph(new glonassephemeris(r));

    const QString runBy = expandEnvVar("${USER}").leftJustified(20, ' ', true);
    const QStringList lines = fileLines(path("BRDC1520.09P"));
    ASSERT_EQ(lines.size(), 3 + 8 + 4);
    EXPECT_EQ(lines[0], "     3.00           N: GNSS NAV DATA    M: Mixed            RINEX VERSION / TYPE");
    EXPECT_EQ(lines[1], "ORV 2.0             " + runBy + "20090531 235955 UTC PGM / RUN BY / DATE");
    EXPECT_EQ(lines[2], QString(60, ' ') + "END OF HEADER");
    EXPECT_EQ(lines[3], "G09 2009 06 01 00 00 00  0.00000000000e+00  0.00000000000e+00  0.00000000000e+00");
    EXPECT_EQ(lines[4], "      5.00000000000e+00  0.00000000000e+00  0.00000000000e+00  0.00000000000e+00");
    EXPECT_EQ(lines[10], "      8.63400000000e+04  0.00000000000e+00");
    EXPECT_EQ(lines[11], "R21 2009 06 02 00 15 00  1.00000000000e-04  0.00000000000e+00  1.72770000000e+05");
    EXPECT_EQ(lines[12], "      1.00050000000e+03  0.00000000000e+00  0.00000000000e+00  0.00000000000e+00");
    EXPECT_EQ(lines[13].mid(62), " 4.00000000000e+00");
    EXPECT_FALSE(QFile::exists(path("BRDC1520.09N")));
    EXPECT_FALSE(QFile::exists(path("BRDC1520.09G")));

    const QStringList portLines = QString::fromLatin1(drain(client, 12 * 60)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(portLines.size(), 12);
    EXPECT_EQ(portLines, lines.mid(3));
}
