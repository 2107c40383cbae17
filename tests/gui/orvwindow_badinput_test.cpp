// The running window against bad casters and bad entries: one that hangs up
// mid-stream, one that stalls after its answer, one that floods, an entry
// whose URL does not parse, and a PPP stream that never gets a position.
// The window keeps running, a good stream beside them keeps counting, and
// no password shows anywhere but in the hidden account column.
#include "gui/orvwindow.h"

#include "common/e2epppsupport.h"
#include "common/guitestutil.h"
#include "common/rawpeer.h"
#include "common/replayclock.h"
#include "common/rinex2reader.h"
#include "common/testdata.h"
#include "common/textrecorder.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "gui/orvfigureppp.h"
#include "gui/orvtableitem.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

static int initOrvResources()
{
    Q_INIT_RESOURCE(orv);
    return 0;
}
static const int orvResourcesReady = initOrvResources();

namespace
{
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

int rowOf(QTableWidget* t, const QString& mount)
{
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 1)->text().endsWith("/" + mount))
            return r;
    return -1;
}

QString logFileText(const QString& dir)
{
    QString text;
    for (const QFileInfo& f : QDir(dir).entryInfoList({"orv.log_*"}, QDir::Files)) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLatin1(file.readAll());
    }
    return text;
}

class orvWindowBadInputTest : public orvGuiTest
{
};

TEST_F(orvWindowBadInputTest, BadCastersAndEntriesLeaveTheWindowAndTheGoodStreamRunning)
{
    std::atomic<bool> stop{false};
    rawpeer::tcpServer good([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        const auto until = steady::now() + milliseconds(30000);
        while (!stop && steady::now() < until && rawpeer::sendAll(fd, std::string(100, '\x55')))
            std::this_thread::sleep_for(milliseconds(50));
    });
    rawpeer::tcpServer vanish([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        rawpeer::sendAll(fd, std::string(2000, '\x55'));
        std::this_thread::sleep_for(milliseconds(200));
    });
    std::atomic<bool> stallAnswered{false}, stallHungUp{false};
    rawpeer::tcpServer stall([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        stallAnswered = true;
        stallHungUp = rawpeer::holdOpen(fd, stop, 30000);
    });
    // Bytes of a fixed seed: frame starts with lengths and checksums that
    // lie, between them anything.
    const int floodBytes = 6000000;
    std::atomic<int> flooded{0};
    rawpeer::tcpServer flood([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        std::mt19937 gen(27);
        std::string data(floodBytes, '\0');
        for (char& c : data)
            c = char(gen() & 0xff);
        if (rawpeer::sendWhile(fd, data, stop))
            flooded = floodBytes;
        rawpeer::holdOpen(fd, stop, 30000);
    });

    const QString logBase = home.filePath("orv.log");
    const QStringList secrets{"Gp4ss-good",   "Vp4ss-vanish", "Sp4ss-stall", "Fp4ss-flood",
                              "Bp4ss-badurl", "Dp4ss-double", "Tp4ss-short"};
    const QString badEntry = QString("//bu:%1@127.0.0.1:21o1/BADU RTCM_3 1.0 2.0 no 1").arg(secrets[4]);
    auto entry = [](const char* user, const QString& pass, int port, const char* mount) {
        return QString("//%1:%2@127.0.0.1:%3/%4 RTCM_3 1.0 2.0 no 1").arg(user, pass).arg(port).arg(mount);
    };
    writeConfig(
        {{"mountPoints", QStringList{entry("gu", secrets[0], good.port(), "GOOD"),
                                     entry("vu", secrets[1], vanish.port(), "VANI"),
                                     entry("su", secrets[2], stall.port(), "STAL"),
                                     entry("fu", secrets[3], flood.port(), "FLOD"),
                                     badEntry, // a port that is no number: the URL does not parse
                                     // Two blanks: an empty format, the fields after it shifted.
                                     QString("//du:%1@127.0.0.1:1/DBLB  RTCM_3 1.0 2.0 no 1").arg(secrets[5]),
                                     // Too few fields for a row: the save would drop them.
                                     QString("//tu:%1@127.0.0.1:1/TWOF RTCM_3").arg(secrets[6]),
                                     QString("//tu:%1@127.0.0.1:1/FOUR RTCM_3 1.0 2.0").arg(secrets[6])}},
         {"logFile", logBase}});

    orvWindow window;
    window.resize(1000, 700);
    window.show();
    auto* t = window.findChild<QTableWidget*>("streamTable");
    auto* log = window.findChild<QTextBrowser*>("logView");
    ASSERT_TRUE(t && log);
    ASSERT_EQ(t->rowCount(), 6);
    action(window, "Sta&rt")->trigger();
    auto logged = [&](const QString& line) { return log->toPlainText().contains(line); };

    const int goodRow = rowOf(t, "GOOD"), floodRow = rowOf(t, "FLOD");
    ASSERT_GE(goodRow, 0);
    ASSERT_GE(floodRow, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return t->item(goodRow, 7)->text() != "0 byte(s)"; }, 10000));

    // The vanished caster is reported and called again, the entry that
    // cannot be used says why, the stalled one is still waited on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("VANI: Connection closed by the caster"); }, 10000))
        << log->toPlainText().toStdString();
    EXPECT_TRUE(logged("BADU: Stream not started: the port of its URL is not a number in 1..65535"))
        << log->toPlainText().toStdString();
    for (const char* mount : {"TWOF", "FOUR"})
        EXPECT_TRUE(logged(QString("Stream entry with fewer than five fields left out, not saved again: "
                                   "//127.0.0.1:1/%1")
                               .arg(mount)))
            << mount;
    EXPECT_TRUE(logged("DBLB: Unknown data format")) << log->toPlainText().toStdString();
    // Start saved the table: the entry that does not parse is kept as it was.
    EXPECT_TRUE(storedValue("mountPoints").toStringList().contains(badEntry));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bool(stallAnswered); }, 10000));
    EXPECT_FALSE(stallHungUp);

    // Every flooded byte reaches the flood's row; the good stream counts on.
    const QString goodBefore = t->item(goodRow, 7)->text();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return flooded == floodBytes &&
                   t->item(floodRow, 7)->text() == orvTableItem::bytesText(floodBytes);
        },
        20000))
        << t->item(floodRow, 7)->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return t->item(goodRow, 7)->text() != goodBefore; }, 5000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
    saveScreenshot(&window, "window-bad-casters");

    // No password in a visible cell, on screen, in the log view or in the log file.
    EXPECT_EQ(t->item(rowOf(t, "STAL"), 0)->text(), "su:" + secrets[2]);
    QStringList painted;
    for (const recordedText& r : recordTexts(&window))
        painted << r.text;
    const QString fileText = logFileText(home.path());
    EXPECT_TRUE(fileText.contains("VANI: Connection closed by the caster"));
    for (const QString& secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 1; c < t->columnCount(); ++c)
                EXPECT_FALSE(t->item(r, c)->text().contains(secret)) << r << "," << c;
        EXPECT_FALSE(painted.join('\n').contains(secret));
        EXPECT_FALSE(log->toPlainText().contains(secret));
        EXPECT_FALSE(fileText.contains(secret));
    }

    // Stop while the stalled worker waits in its read: every worker ends
    // before Start comes back.
    {
        orvModalAnswer yes(clickButton(QMessageBox::Yes));
        window.slotStop();
        EXPECT_TRUE(yes.answered());
    }
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bool(stallHungUp); }, 3000));
    EXPECT_FALSE(logged("did not end in time")) << log->toPlainText().toStdString();
    stop = true;
}

// Observations and ephemerides but no corrections: no position, one clear
// line, an empty plot.
TEST_F(orvWindowBadInputTest, PppStreamWithoutCorrectionsSaysSoAndPlotsNothing)
{
    const std::vector<gpsephemeris> nav = readRinex2Nav(testReference("testglo_rtcm3.211.nav"));
    ASSERT_FALSE(nav.empty());
    const QList<QByteArray> epochs = e2eEpochChunks(e2eReadFile(testData("rtklib/testglo.rtcm3")));
    ASSERT_FALSE(epochs.isEmpty());
    std::atomic<bool> go{false}, stop{false};
    rawpeer::tcpServer caster(e2eEpochFeed(epochs, 10, go, stop));
    writeConfig(
        {{"mountPoints",
          QStringList{QString("//pu:Pp4ss@127.0.0.1:%1/PPPS RTCM_3 1.0 2.0 no 1").arg(caster.port())}},
         {"pppMount", "PPPS"},
         {"pppOrigin", "X Y Z"}});
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 7, 0), Qt::UTC));

    orvWindow window;
    window.resize(1000, 700);
    window.show();
    auto* plot = window.findChild<orvFigurePPP*>();
    auto* log = window.findChild<QTextBrowser*>("logView");
    ASSERT_TRUE(plot && log);
    action(window, "Sta&rt")->trigger();
    auto* app = qobject_cast<orvApp*>(qApp);
    ASSERT_TRUE(app);
    for (const gpsephemeris& e : nav)
        emit app->newEphGPS(e);
    go = true;

    const QString line = "PPPS: PPP has observations but no corrections";
    EXPECT_TRUE(QTest::qWaitFor([&] { return log->toPlainText().contains(line); }, 20000))
        << log->toPlainText().toStdString();
    EXPECT_EQ(log->toPlainText().count(line), 1);
    EXPECT_EQ(plot->size(), 0);
    EXPECT_FALSE(log->toPlainText().contains("Pp4ss"));
    EXPECT_TRUE(window.isVisible());

    stop = true;
    orvModalAnswer yes(clickButton(QMessageBox::Yes));
    window.slotStop();
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
}

} // namespace
