// Without a navigation directory (fixed by the first ephemeris of a run) no
// file is written, and every record still reaches the port and the receivers.
#include "orvapp_ephstore_support.h"

#include <QSignalSpy>

using namespace ephstore;

// Sends the same GPS record twice and one GLONASS record. The checks show that a repeat is still
// emitted and still reaches the port, so only the navigation files are left out.
TEST(orvAppEphStoreNoPathTest, RecordsStillReachPortAndReceivers)
{
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    // A file name built from an empty directory would resolve against the current directory.
    // Moving to an empty temporary one gives the BRDC check at the end a place where a stray file
    // would show up.
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    writeSetting("ephPath", "");
    writeSetting("ephV3", 0);
    setGpsClock(QDateTime(QDate(2009, 6, 1), QTime(1, 0), Qt::UTC));
    const quint16 port = freePort();
    app()->setPort(port);
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client, port));
    QSignalSpy gps(app(), &orvApp::newEphGPS);
    QSignalSpy glonass(app(), &orvApp::newEphGlonass);

    gpsephemeris g{};
    g.PRN = 32;
    g.GPSweek = 1534;
    g.TOC = g.TOE = 3600;
    g.sqrtA = 5153.0;
    app()->slotNewGPSEph(new gpsephemeris(g));
    app()->slotNewGPSEph(new gpsephemeris(g));
    glonassephemeris r{};
    r.slotNumber = 24;
    r.GPSweek = 1534;
    r.TOW = 3600;
    // tb and tk count from Moscow midnight, three hours ahead of UTC, so 04:00 becomes the 01:00
    // expected in the R24 line.
    r.tb = 4 * 3600;
    r.tk = 4 * 3600 - 900;
    app()->slotNewGlonassEph(new glonassephemeris(r));

    EXPECT_EQ(gps.count(), 2);
    EXPECT_EQ(glonass.count(), 1);
    const QStringList lines =
        QString::fromLatin1(drain(client, (2 * 8 + 4) * 60)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 * 8 + 4);
    EXPECT_TRUE(lines[0].startsWith("G32 2009 05 31 01 00 00"));
    EXPECT_TRUE(lines[16].startsWith("R24 2009 05 31 01 00 00"));
    EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).filter("BRDC").isEmpty());
    QDir::setCurrent(previous);
    setReplayDateTime(QDateTime());
}
