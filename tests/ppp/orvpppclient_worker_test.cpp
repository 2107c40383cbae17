// The PPP client inside a replay worker of the recording testglo.rtcm3:
// every solved epoch gives exactly one newPosition, one position line and
// one GGA sentence, all of the same epoch and place. Signals cannot be seen
// from outside the process, so this part runs here rather than against the
// built program.
#include "common/e2epppsupport.h"
#include "common/ppptestutil.h"
#include "common/rinex2reader.h"
#include "common/testdata.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "core/orvutils.h"
#include "net/orvgetthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
orvApp* app() { return qobject_cast<orvApp*>(qApp); }
} // namespace

TEST(orvPPPclientReplayWorkerTest, OnePositionLineAndSentencePerSolvedEpoch)
{
    const std::vector<gpsephemeris> nav = readRinex2Nav(testReference("testglo_rtcm3.211.nav"));
    ASSERT_FALSE(nav.empty());
    ASSERT_NE(app(), nullptr);
    QTemporaryDir dir;
    setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 7, 0), Qt::UTC));
    pppConfigure({2, 0, 0, 0, 0, dir.filePath("ppp.nmea")});
    {
        orvSettings s;
        s.setValue("pppMount", "test"); // a replay's station: the file name's first four characters
        s.setValue("rnxPath", dir.path());
    }

    QSignalSpy messages(app(), &orvApp::newMessage);
    auto* worker = new orvGetThread(testglo.toLocal8Bit(), "RTCM_3");
    ASSERT_FALSE(worker->setupFailed());

    // Ephemerides and zero corrections to its PPP client up front, so every
    // epoch can be solved however fast the replay runs.
    for (const gpsephemeris& e : nav)
        emit app()->newEphGPS(e);
    const double zero[3] = {0, 0, 0};
    QList<QString> lines;
    for (const auto& [prn, iode] : e2eGpsIodes())
        lines << pppLine1060(1562, e2eFirstEpoch_sow + 90, QString::asprintf("G%02d", prn), iode, 0, zero, 0,
                             zero);
    emit app()->newCorrections(lines);
    // The worker emits these in its own thread: collect them in this one
    // (a signal spy would append from the worker's thread).
    QList<QVariantList> positions, sentences;
    QObject sink;
    QObject::connect(
        worker, &orvGetThread::newPosition, &sink,
        [&](orvTime time, double x, double y, double z) {
            positions.append({QVariant::fromValue(time), x, y, z});
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &orvGetThread::newNMEAstr, &sink, [&](QByteArray str) { sentences.append({str}); },
        Qt::QueuedConnection);
    QSignalSpy finished(worker, &orvGetThread::getThreadFinished);
    worker->start();
    QElapsedTimer t;
    t.start();
    while (finished.isEmpty() && t.elapsed() < 20000)
        QTest::qWait(20);
    QCoreApplication::sendPostedEvents(); // the last queued log lines
    ASSERT_EQ(finished.size(), 1);

    QList<e2ePositionLine> positionLines;
    for (const QList<QVariant>& m : messages) {
        const QByteArray text = m.at(0).toByteArray();
        if (text.startsWith("test: PPP ")) {
            positionLines.append(e2eParsePositionLine(text));
            EXPECT_TRUE(m.at(1).toBool()); // shown on screen
        }
    }

    // Every epoch but the last (nothing follows to complete it) is solved.
    EXPECT_EQ(positions.size(), e2eEpochCount - 1);
    ASSERT_EQ(positionLines.size(), positions.size());
    ASSERT_EQ(sentences.size(), positions.size());
    const QList<QByteArray> file = e2eReadFile(dir.filePath("ppp.nmea")).split('\n');
    ASSERT_EQ(file.size(), positions.size() + 2); // GPRMC first, a line feed last
    EXPECT_TRUE(file.first().startsWith("$GPRMC,"));

    const e2eXyz arp = e2eReferencePoint();
    for (int i = 0; i < positions.size(); ++i) {
        const orvTime time = positions[i].at(0).value<orvTime>();
        const e2eXyz xyz{
            {positions[i].at(1).toDouble(), positions[i].at(2).toDouble(), positions[i].at(3).toDouble()}};
        const e2ePositionLine& line = positionLines[i];
        const QByteArray sentence = sentences[i].at(0).toByteArray();
        SCOPED_TRACE(line.text.toStdString());
        ASSERT_TRUE(line.ok);
        EXPECT_EQ(time.gpsw(), 1562);
        EXPECT_NEAR(time.gpssec(), e2eFirstEpoch_sow + i, 1e-6); // in order, none twice
        EXPECT_NEAR(std::fmod(time.gpssec(), 86400.0), line.sod, 0.05);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(xyz.v[k], line.xyz.v[k], 0.0005);
        EXPECT_LT(e2eDistance(xyz, arp), 30.0);

        ASSERT_TRUE(sentence.endsWith('\n'));
        EXPECT_EQ(sentence.chopped(1), file[i + 1]);
        const e2eGga gga = e2eParseGga(sentence.chopped(1));
        ASSERT_TRUE(gga.ok);
        EXPECT_TRUE(e2eChecksumOk(sentence.chopped(1)));
        EXPECT_EQ(gga.utcSod, int(std::lround(line.sod)) - 15); // UTC: GPS less 15 s in 2009
        EXPECT_EQ(gga.sats, line.sats);
        double ell[3];
        xyz2ell(xyz.v, ell);
        EXPECT_NEAR(gga.latDeg, ell[0] * 180 / M_PI, 1e-8);
        EXPECT_NEAR(gga.lonDeg, ell[1] * 180 / M_PI, 1e-8);
        EXPECT_NEAR(gga.h, ell[2], 0.0006);
    }
    setReplayDateTime(QDateTime());
}
