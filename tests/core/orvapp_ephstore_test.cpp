// The ephemeris store with RINEX 2.11 navigation files (the version of this
// whole run) and the ephemeris port.
#include "common/testdata.h"
#include "orvapp_ephstore_support.h"

#include <QSignalSpy>

using namespace ephstore;

namespace
{

// GPS time minus UTC in seconds, as it stood in 2009. glonassFromNav adds it to a UTC epoch to get
// the GPS second of week at which the record counts as made.
const int leap2009_s = 15;

// Builds a valid record whose clock and orbit reference times are both toc, sent one minute
// earlier. Fields not set here stay zero through the value initialisation, and the expected file
// lines below rely on those zeros as well as on these numbers.
gpsephemeris gpsRecord(int prn, int week, int toc)
{
    gpsephemeris e{};
    e.PRN = prn;
    e.IODE = 17;
    e.IODC = 273;
    e.URAindex = 7;
    e.GPSweek = week;
    e.TOC = toc;
    e.TOE = toc;
    e.TOW = toc - 60;
    e.flags = GPSEPHF_L2PCODE | GPSEPHF_L2CACODE | GPSEPHF_L2PCODEDATA;
    e.af0 = -1.5e-4;
    e.sqrtA = 5153.6;
    e.e = 0.01;
    e.i0 = 0.96;
    e.M0 = -1.25;
    e.TGD = -4.5e-9;
    return e;
}

// A GLONASS record made at GPS week/second with reference time tb and frame time tk (Moscow).
glonassephemeris glonassRecord(int slot, int week, int tow, int tb, int tk)
{
    glonassephemeris e{};
    e.slotNumber = slot;
    e.GPSweek = week;
    e.TOW = tow;
    e.tb = tb;
    e.tk = tk;
    e.frequencyNumber = -7;
    e.E = 3;
    // The file carries this with the opposite sign: 2.5e-5 here is expected as -2.5e-05 in the
    // first line of the record.
    e.tau = 2.5e-5;
    e.gamma = 9.0e-12;
    e.x = -13923.6;
    e.vx = 2.038;
    e.y = -13791.7;
    e.vy = 0.9247;
    e.z = 16328.7;
    e.vz = 2.52;
    e.flags = GLOEPHF_PAVAILABLE;
    return e;
}

// Drives the one application object through its ephemeris slots and reads back the files it
// writes. That object outlives each test, so the replay clock matters: it picks the file name, and
// a test on a day of its own gets files of its own. Two tests use day 352; when both run in one
// process, the exact line counts of the later one need the file to start afresh, as with rnxAppend
// 0.
class orvAppEphStoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The path and version have to be set before the first send of the run, which fixes them.
        // ephIntr and rnxAppend are put back here because one test changes them.
        writeSetting("ephPath", navDir());
        writeSetting("ephV3", 0);
        writeSetting("ephIntr", "1 day");
        writeSetting("rnxAppend", 0);
    }
    void TearDown() override { setReplayDateTime(QDateTime()); }
    // The slot gets a heap copy that the test never deletes, so the caller's record stays its own
    // and can be changed and sent again.
    static void send(const gpsephemeris& e) { app()->slotNewGPSEph(new gpsephemeris(e)); }
    static void send(const glonassephemeris& e) { app()->slotNewGlonassEph(new glonassephemeris(e)); }
    static QString path(const QString& name) { return QDir(navDir()).filePath(name); }
};

} // namespace

// Records made from convbin's decode of testglo.rtcm3 come back from our
// files with the same parameters, and rnx2rtkp solves with them as with
// convbin's own files.
TEST_F(orvAppEphStoreTest, RealDataAgreesWithRtklib)
{
    const QString rtcm = testData("rtklib/testglo.rtcm3");
    requireProgram("convbin");
    requireProgram("rnx2rtkp");
    QTemporaryDir work;
    // RTCM 3 observation messages carry no week number, so -tr supplies the approximate date. GPS
    // and GLONASS go to separate files, as in the version 2 files compared with them.
    ASSERT_TRUE(runTool("convbin",
                        {rtcm, "-r", "rtcm3", "-tr", "2009/12/18", "23:20:00", "-v", "2.11", "-o", "t.obs",
                         "-n", "t.nav", "-g", "t.gnav"},
                        work.path()));
    const std::vector<navRecord> refGps = readNavFile(work.filePath("t.nav"));
    const std::vector<navRecord> refGlo = readNavFile(work.filePath("t.gnav"));
    ASSERT_GE(refGps.size(), 5u);
    ASSERT_GE(refGlo.size(), 5u);

    // 18 December is day 352 of 2009, hence BRDC3520 below; the last 0 stands in the place where
    // hourly files have a letter.
    setGpsClock(QDateTime(QDate(2009, 12, 18), QTime(23, 9, 0), Qt::UTC));
    for (const navRecord& r : refGps)
        send(gpsFromNav(r));
    for (const navRecord& r : refGlo)
        send(glonassFromNav(r, leap2009_s));

    double version = 0.0;
    const std::vector<navRecord> ours = readNavFile(path("BRDC3520.09N"), &version);
    EXPECT_DOUBLE_EQ(version, 2.11);
    // Records are compared by index, so this needs each reference record to be written once and in
    // the order sent. One rejected as not newer would make the counts differ.
    ASSERT_EQ(ours.size(), refGps.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(QString("G%1").arg(ours[i].sat).toStdString());
        EXPECT_EQ(ours[i].sat, refGps[i].sat);
        EXPECT_EQ(
            QDateTime(QDate(ours[i].year, ours[i].month, ours[i].day), QTime(ours[i].hour, ours[i].minute)),
            QDateTime(QDate(refGps[i].year, refGps[i].month, refGps[i].day),
                      QTime(refGps[i].hour, refGps[i].minute)));
        ASSERT_GE(ours[i].values.size(), 28u);
        // Values 0 to 27 are the ones gpsFromNav reads: 3 clock terms, six orbit lines of 4, and
        // the transmission time. The fit interval after them is not carried over, so it is not
        // compared.
        for (size_t k = 0; k < 28; ++k) {
            if (k == 23)
                continue; // URA: RTKLIB writes its own table values
            SCOPED_TRACE(k);
            const double ref = refGps[i].values[k];
            // The files hold 12 significant digits, so the relative part allows about one unit in
            // the last of them. The tiny constant only matters for a reference of zero, where the
            // relative part vanishes.
            EXPECT_NEAR(ours[i].values[k], ref, std::fabs(ref) * 1e-11 + 1e-30);
        }
    }
    const std::vector<navRecord> oursGlo = readNavFile(path("BRDC3520.09G"), &version);
    EXPECT_DOUBLE_EQ(version, 2.11);
    ASSERT_EQ(oursGlo.size(), refGlo.size());
    for (size_t i = 0; i < oursGlo.size(); ++i) {
        SCOPED_TRACE(QString("R%1").arg(oursGlo[i].sat).toStdString());
        EXPECT_EQ(oursGlo[i].sat, refGlo[i].sat);
        EXPECT_EQ(oursGlo[i].hour, refGlo[i].hour);
        EXPECT_EQ(oursGlo[i].minute, refGlo[i].minute);
        EXPECT_EQ(oursGlo[i].day, refGlo[i].day);
        ASSERT_EQ(oursGlo[i].values.size(), refGlo[i].values.size());
        for (size_t k = 0; k < oursGlo[i].values.size(); ++k) {
            SCOPED_TRACE(k);
            const double ref = refGlo[i].values[k];
            EXPECT_NEAR(oursGlo[i].values[k], ref, std::fabs(ref) * 1e-11 + 1e-30);
        }
    }

    // Both runs use the same observations in single point mode and differ only in the navigation
    // files. The -e option gives the x, y, z columns that readSolutions expects.
    ASSERT_TRUE(runTool("rnx2rtkp",
                        {"-p", "0", "-sys", "G,R", "-e", "-o", "ref.pos", "t.obs", "t.nav", "t.gnav"},
                        work.path()));
    ASSERT_TRUE(runTool("rnx2rtkp",
                        {"-p", "0", "-sys", "G,R", "-e", "-o", "ours.pos", "t.obs", path("BRDC3520.09N"),
                         path("BRDC3520.09G")},
                        work.path()));
    const auto ref = readSolutions(work.filePath("ref.pos"));
    const auto got = readSolutions(work.filePath("ours.pos"));
    // Without a minimum count, two empty solution files would agree and the distance check would
    // pass on nothing.
    ASSERT_GT(ref.size(), 100u);
    ASSERT_EQ(got.size(), ref.size());
    // Largest 3D distance in metres between solutions at the same index. The positions need not be
    // identical, because the URA text may differ between the two inputs.
    double worst = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
        worst =
            std::max(worst, std::hypot(got[i][0] - ref[i][0], got[i][1] - ref[i][1], got[i][2] - ref[i][2]));
    EXPECT_LT(worst, 0.5);
}

// Four sends separate the three outputs: the signal and the port see all four, while the file gets
// only the first and the one with a later TOC.
TEST_F(orvAppEphStoreTest, HeaderNewerRecordsAndPort)
{
    // Ten seconds past GPS midnight the two time scales disagree on the date. The file name
    // follows the GPS day, 1 June or day 152, while the date in the header is the UTC one, 31 May.
    setGpsClock(QDateTime(QDate(2009, 6, 1), QTime(0, 0, 10), Qt::UTC)); // UTC: 31 May 23:59:55
    const quint16 port = freePort();
    app()->setPort(port);
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client, port));

    QSignalSpy reemitted(app(), &orvApp::newEphGPS);
    gpsephemeris first = gpsRecord(5, 1534, 7200);
    send(first);
    send(first); // again from another stream: port only
    gpsephemeris sameToc = first;
    sameToc.IODE = 18;
    send(sameToc); // same week and TOC: not newer
    gpsephemeris later = gpsRecord(5, 1534, 14400);
    later.URAindex = 6;
    send(later);
    EXPECT_EQ(reemitted.count(), 4);

    // The run-by field is exactly 20 columns. The last argument also cuts a longer user name,
    // which would otherwise push the date out of place.
    const QString runBy = expandEnvVar("${USER}").leftJustified(20, ' ', true);
    const QStringList lines = fileLines(path("BRDC1520.09N"));
    ASSERT_EQ(lines.size(), 3 + 2 * 8);
    EXPECT_EQ(lines[0], "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE");
    EXPECT_EQ(lines[1], "ORV 2.0             " + runBy + "31-May-2009         PGM / RUN BY / DATE");
    EXPECT_EQ(lines[2], QString(60, ' ') + "END OF HEADER");
    EXPECT_EQ(lines[3], "05 09 05 31 02 00  0.0 -1.50000000000e-04  0.00000000000e+00  0.00000000000e+00");
    EXPECT_EQ(lines[4], "     1.70000000000e+01  0.00000000000e+00  0.00000000000e+00 -1.25000000000e+00");
    // The flags turn back into numbers here: the P code and C/A code bits give 1 + 2 = 3 before
    // the week, and the P data bit gives the 1 after it.
    EXPECT_EQ(lines[8], "     0.00000000000e+00  3.00000000000e+00  1.53400000000e+03  1.00000000000e+00");
    // URA index 7 is written as 32 m, and index 6 in the later record as 16 m.
    EXPECT_EQ(lines[9], "     3.20000000000e+01  0.00000000000e+00 -4.50000000000e-09  2.73000000000e+02");
    // Transmission time: TOC 7200 less the 60 s taken off in gpsRecord.
    EXPECT_EQ(lines[10], "     7.14000000000e+03  0.00000000000e+00");
    EXPECT_EQ(lines[11].left(22), "05 09 05 31 04 00  0.0");
    EXPECT_EQ(lines[17].left(23), "     1.60000000000e+01 "); // URA index 6

    // The GLONASS file has its own header, and no record yet.
    const QStringList glonass = fileLines(path("BRDC1520.09G"));
    ASSERT_EQ(glonass.size(), 3);
    EXPECT_EQ(glonass[0], "     2.11           G: GLONASS NAV DATA                     RINEX VERSION / TYPE");

    // Every record reaches the port, with the version 3 first line and the
    // orbit lines as written for version 2.
    const QByteArray got = drain(client, 4 * 8 * 60);
    const QStringList portLines = QString::fromLatin1(got).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(portLines.size(), 4 * 8);
    EXPECT_EQ(portLines[0],
              "G05 2009 05 31 02 00 00 -1.50000000000e-04  0.00000000000e+00  0.00000000000e+00");
    EXPECT_EQ(portLines[1], lines[4]);
    EXPECT_EQ(portLines[8], portLines[0]);
    EXPECT_TRUE(portLines[24].startsWith("G05 2009 05 31 04 00 00"));
}

TEST_F(orvAppEphStoreTest, GlonassRecordText)
{
    // 2009-06-01 is day 1 of GPS week 1534. tb 15:15 Moscow = 12:15 UTC; the
    // frame at 01:00 Moscow is 22:00 UTC of the day before, 79200 s of day.
    setGpsClock(QDateTime(QDate(2009, 6, 5), QTime(12, 20), Qt::UTC));
    // The record dates from Monday 1 June, but the clock stands at 5 June, so the text lands in
    // the file of day 156: the clock names the file, not the record.
    glonassephemeris e = glonassRecord(8, 1534, 86400 + 12 * 3600 + 20 * 60, 15 * 3600 + 900, 3600);
    e.flags |= GLOEPHF_UNHEALTHY;
    send(e);
    const QStringList lines = fileLines(path("BRDC1560.09G"));
    ASSERT_EQ(lines.size(), 3 + 4);
    EXPECT_EQ(lines[3], "08 09 06 01 12 15  0.0 -2.50000000000e-05  9.00000000000e-12  7.92000000000e+04");
    // The trailing 1 is the health value, set by the unhealthy flag added above. The next two
    // lines end in the same way with the channel number -7 and the age 3.
    EXPECT_EQ(lines[4], "    -1.39236000000e+04  2.03800000000e+00  0.00000000000e+00  1.00000000000e+00");
    EXPECT_EQ(lines[5], "    -1.37917000000e+04  9.24700000000e-01  0.00000000000e+00 -7.00000000000e+00");
    EXPECT_EQ(lines[6], "     1.63287000000e+04  2.52000000000e+00  0.00000000000e+00  3.00000000000e+00");

    // Newer is decided by the reference epoch: the same tb made a day later is newer.
    glonassephemeris nextDay = e;
    nextDay.TOW += 86400;
    send(nextDay);
    glonassephemeris older = e;
    // 14:45 Moscow on the first day lies before both records already written, so the file stays at
    // two.
    older.tb -= 1800;
    send(older);
    EXPECT_EQ(fileLines(path("BRDC1560.09G")).size(), 3 + 2 * 4);
}

// A record of 23:45 Moscow time that arrives ten minutes after Moscow
// midnight keeps its day: tb is resolved to the day nearest the reception,
// and the record of 00:15 that follows is newer, so both are written.
TEST_F(orvAppEphStoreTest, GlonassRecordsAcrossMoscowMidnight)
{
    // 2009-12-18 21:10:15 GPS = 21:10:00 UTC = 00:10:00 Moscow on the 19th.
    setGpsClock(QDateTime(QDate(2009, 12, 18), QTime(21, 10, 15), Qt::UTC));
    // Friday is day 5 of the GPS week, and the 15 s at the end are the leap seconds, giving second
    // 508215.
    const int made = 5 * 86400 + 21 * 3600 + 10 * 60 + 15; // GPS week 1562
    // Taken on the 19th, 23:45 would lie 23 h 35 min ahead of reception; on the 18th it lies 25
    // min behind. The nearer day wins, which gives 20:45 UTC on the 18th.
    send(glonassRecord(5, 1562, made, 23 * 3600 + 45 * 60, 23 * 3600 + 30 * 60));
    send(glonassRecord(5, 1562, made, 15 * 60, 0));
    // Made on Sunday 00:00:10 GPS (Moscow 02:59:55), tb 02:45 Moscow: the week before.
    send(glonassRecord(6, 1563, 10, 2 * 3600 + 45 * 60, 2 * 3600 + 30 * 60));
    const QStringList lines = fileLines(path("BRDC3520.09G"));
    ASSERT_EQ(lines.size(), 3 + 3 * 4);
    EXPECT_EQ(lines[3].left(22), "05 09 12 18 20 45  0.0");
    EXPECT_TRUE(lines[3].endsWith(" 7.38000000000e+04")) << lines[3].toStdString(); // 20:30 UTC
    EXPECT_EQ(lines[7].left(22), "05 09 12 18 21 15  0.0");
    EXPECT_TRUE(lines[7].endsWith(" 7.56000000000e+04")) << lines[7].toStdString(); // 21:00 UTC
    EXPECT_EQ(lines[11].left(22), "06 09 12 19 23 45  0.0");
}

// Hourly files replace the final 0 with a letter counted from A for hour 0, so 10 h is K and 11 h
// is L. The same record is sent throughout, so a second copy can only come from a new period
// forgetting what was written.
TEST_F(orvAppEphStoreTest, NewPeriodStartsAFileWithEverySatelliteAgain)
{
    writeSetting("ephIntr", "1 hour");
    const gpsephemeris e = gpsRecord(12, 1534, 86400 + 36000);
    setGpsClock(QDateTime(QDate(2009, 6, 2), QTime(10, 59, 50), Qt::UTC));
    send(e);
    send(e);
    setGpsClock(QDateTime(QDate(2009, 6, 2), QTime(11, 0, 10), Qt::UTC));
    send(e);
    EXPECT_EQ(fileLines(path("BRDC153K.09N")).size(), 3 + 8);
    EXPECT_EQ(fileLines(path("BRDC153L.09N")).size(), 3 + 8);
    EXPECT_EQ(fileLines(path("BRDC153L.09G")).size(), 3);

    // Appending to an existing file of the period writes no second header.
    writeSetting("rnxAppend", 2);
    // Going back to 10:30 changes the period again, from L to K. The record therefore counts as
    // new once more and is added to the K file made earlier.
    setGpsClock(QDateTime(QDate(2009, 6, 2), QTime(10, 30), Qt::UTC));
    send(e);
    const QStringList k = fileLines(path("BRDC153K.09N"));
    EXPECT_EQ(k.size(), 3 + 2 * 8);
    EXPECT_EQ(k.filter("RINEX VERSION / TYPE").size(), 1);
    writeSetting("rnxAppend", 0);
}

// Records that would index outside the tables, or that RINEX cannot carry,
// are dropped with a log line and handed to nobody.
TEST_F(orvAppEphStoreTest, BadRecordsAreDropped)
{
    setGpsClock(QDateTime(QDate(2009, 6, 3), QTime(8, 0), Qt::UTC));
    const gpsephemeris good = gpsRecord(1, 1534, 3 * 86400);
    // Each row spoils one field in a fresh copy of a good record, so the message can only come
    // from that field.
    struct GpsRow {
        const char* name;
        void (*spoil)(gpsephemeris&);
        const char* message;
    };
    // Several rows sit on the first value outside a range: PRN 33 after 32, TOC 604800 where a
    // week ends at 604799, and URA index 16 after 15.
    const GpsRow gpsRows[] = {
        {"prn0", [](gpsephemeris& e) { e.PRN = 0; },
         "orvApp: GPS ephemeris of PRN 0 dropped: satellite number out of range"},
        {"prn33", [](gpsephemeris& e) { e.PRN = 33; },
         "orvApp: GPS ephemeris of PRN 33 dropped: satellite number out of range"},
        {"sbas", [](gpsephemeris& e) { e.PRN = 120; },
         "orvApp: GPS ephemeris of PRN 120 dropped: satellite number out of range"},
        {"week0", [](gpsephemeris& e) { e.GPSweek = 0; },
         "orvApp: GPS ephemeris of PRN 1 dropped: invalid time"},
        {"tocPastWeek", [](gpsephemeris& e) { e.TOC = 604800; },
         "orvApp: GPS ephemeris of PRN 1 dropped: invalid time"},
        {"nan", [](gpsephemeris& e) { e.af0 = std::nan(""); },
         "orvApp: GPS ephemeris of PRN 1 dropped: invalid values"},
        {"huge", [](gpsephemeris& e) { e.Crs = -1e120; },
         "orvApp: GPS ephemeris of PRN 1 dropped: invalid values"},
        {"hyperbolic", [](gpsephemeris& e) { e.e = 1.5; },
         "orvApp: GPS ephemeris of PRN 1 dropped: invalid values"},
        {"uraIndex", [](gpsephemeris& e) { e.URAindex = 16; },
         "orvApp: GPS ephemeris of PRN 1 dropped: invalid values"},
    };
    QSignalSpy gpsOut(app(), &orvApp::newEphGPS);
    QSignalSpy gloOut(app(), &orvApp::newEphGlonass);
    QSignalSpy messages(app(), &orvApp::newMessage);
    for (const GpsRow& r : gpsRows) {
        SCOPED_TRACE(r.name);
        // Clearing for each row makes the count of one mean exactly one message for this record.
        messages.clear();
        gpsephemeris bad = good;
        r.spoil(bad);
        send(bad);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray(r.message));
    }
    const glonassephemeris goodGlo = glonassRecord(3, 1534, 3 * 86400 + 8 * 3600, 11 * 3600, 11 * 3600 - 900);
    struct GloRow {
        const char* name;
        void (*spoil)(glonassephemeris&);
        const char* message;
    };
    // Slots run from 1 to 24, and a tb of 86400 is already the next day.
    const GloRow gloRows[] = {
        {"slot0", [](glonassephemeris& e) { e.slotNumber = 0; },
         "orvApp: GLONASS ephemeris of slot 0 dropped: slot number out of range"},
        {"slot25", [](glonassephemeris& e) { e.slotNumber = 25; },
         "orvApp: GLONASS ephemeris of slot 25 dropped: slot number out of range"},
        {"tbPastDay", [](glonassephemeris& e) { e.tb = 86400; },
         "orvApp: GLONASS ephemeris of slot 3 dropped: invalid time"},
        {"week0", [](glonassephemeris& e) { e.GPSweek = 0; },
         "orvApp: GLONASS ephemeris of slot 3 dropped: invalid time"},
        {"infinite", [](glonassephemeris& e) { e.x = INFINITY; },
         "orvApp: GLONASS ephemeris of slot 3 dropped: invalid values"},
        {"channel", [](glonassephemeris& e) { e.frequencyNumber = 20; },
         "orvApp: GLONASS ephemeris of slot 3 dropped: invalid values"},
    };
    for (const GloRow& r : gloRows) {
        SCOPED_TRACE(r.name);
        messages.clear();
        glonassephemeris bad = goodGlo;
        r.spoil(bad);
        send(bad);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray(r.message));
    }
    // These two spies are never cleared, so zero covers every row of both tables.
    EXPECT_EQ(gpsOut.count(), 0);
    EXPECT_EQ(gloOut.count(), 0);
    EXPECT_FALSE(QFile::exists(path("BRDC1540.09N"))); // nothing reached a file

    // The store goes on with good records; the files hold only them.
    send(good);
    send(goodGlo);
    EXPECT_EQ(fileLines(path("BRDC1540.09N")).size(), 3 + 8);
    EXPECT_EQ(fileLines(path("BRDC1540.09G")).size(), 3 + 4);
}

TEST_F(orvAppEphStoreTest, UnopenableFileIsReportedOnce)
{
    setGpsClock(QDateTime(QDate(2009, 6, 4), QTime(8, 0), Qt::UTC));
    // The directory must be there before the first send, since that opens the files of the period.
    // 4 June is day 155.
    ASSERT_TRUE(QDir(navDir()).mkdir("BRDC1550.09N")); // a directory cannot be opened as a file
    QSignalSpy messages(app(), &orvApp::newMessage);
    QSignalSpy out(app(), &orvApp::newEphGPS);
    // Two different satellites, so both records are due for writing and the single message is not
    // just the effect of a repeat being skipped. Both are still emitted.
    send(gpsRecord(2, 1534, 4 * 86400));
    send(gpsRecord(3, 1534, 4 * 86400));
    EXPECT_EQ(out.count(), 2);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toByteArray(),
              "orvApp: Cannot open navigation file " + QFile::encodeName(path("BRDC1550.09N")));
    EXPECT_TRUE(messages.at(0).at(1).toBool());
    EXPECT_EQ(fileLines(path("BRDC1550.09G")).size(), 3); // the GLONASS file is fine
}
