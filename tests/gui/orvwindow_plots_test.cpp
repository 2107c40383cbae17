// The running window's live plots and byte cells fed by real loopback
// streams: a stream at a known byte rate, a recording re-timed to arrive a
// known time after its epochs, and the bindings across Save & Reread rounds.
#include "gui/orvwindow.h"

#include "common/e2epppsupport.h"
#include "common/guitestutil.h"
#include "common/orvrun.h"
#include "common/ppptestutil.h"
#include "common/rawpeer.h"
#include "common/replayclock.h"
#include "common/rinex2reader.h"
#include "common/rtcm3stretch.h"
#include "common/testdata.h"
#include "common/textrecorder.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "gui/orvfigure.h"
#include "gui/orvfigurelate.h"
#include "gui/orvfigureppp.h"
#include "gui/orvtableitem.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <atomic>
#include <chrono>
#include <cmath>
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

int rowOf(QTableWidget* t, const QString& stream, int nth = 0)
{
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 1)->text() == stream && nth-- == 0)
            return r;
    return -1;
}

QStringList shownTexts(QWidget* w)
{
    QStringList shown;
    for (const recordedText& t : recordTexts(w))
        shown << t.text.trimmed();
    return shown;
}

// The bar chart's frame: base line at 84, bars up to 74 pixels, bar i from
// x = 67 + 12 i, 9 pixels wide.
const int baseLine = 84, barRange = 74;
int barMiddle(int i) { return 67 + 12 * i + 4; }

// Height in pixels of the bar at position i (0 when there is none).
int barHeight(const QImage& img, int i, const QColor& background)
{
    int h = 0;
    while (h < barRange + 5 && img.pixelColor(barMiddle(i), baseLine - 1 - h) != background)
        ++h;
    return h;
}

// The epochs of testglo.rtcm3 (one per second from 23:07:00 GPS time): GPS
// and GLONASS observations and the station, one group of frames per epoch.
QList<QList<QByteArray>> recordingEpochs()
{
    QFile f(testData("rtklib/testglo.rtcm3"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QList<QByteArray>> epochs;
    for (const QByteArray& frame : rtcm3Frames(f.readAll())) {
        const int type = rtcm3MessageNumber(frame);
        if (type == 1004)
            epochs.append(QList<QByteArray>());
        if (!epochs.isEmpty() && (type == 1004 || type == 1012 || type == 1005))
            epochs.last().append(frame);
    }
    return epochs;
}

double gpsSecondsOfWeek()
{
    int week;
    double sow;
    currentGPSWeeks(week, sow);
    return sow;
}

// Sends the recording's epochs, each moved to a whole GPS second S and sent
// when the clock reads S + lag_s, until stop is set.
void sendRetimed(int fd, double lag_s, const std::atomic<bool>& stop)
{
    const QList<QList<QByteArray>> epochs = recordingEpochs();
    const qint64 first_ms = 515220000; // 23:07:00 of the recording's Friday
    double next = std::floor(gpsSecondsOfWeek() - lag_s) + 1;
    for (int i = 0; !stop && !epochs.isEmpty(); ++i) {
        while (!stop && gpsSecondsOfWeek() < next + lag_s)
            std::this_thread::sleep_for(milliseconds(5));
        const qint64 shift_ms = qint64(next) * 1000 - (first_ms + qint64(i % epochs.size()) * 1000);
        std::string out;
        for (const QByteArray& frame : epochs[i % epochs.size()]) {
            // The GLONASS times of day were made with GPS - UTC = 15 s; the
            // decoder takes today's 18 s.
            const bool glonass = rtcm3MessageNumber(frame) == 1012;
            const QByteArray moved = rtcm3Shifted(frame, glonass ? shift_ms - 3000 : shift_ms);
            out.append(moved.constData(), size_t(moved.size()));
        }
        if (!rawpeer::sendWhile(fd, out, stop))
            return;
        next += 1;
    }
}

class orvWindowPlotsTest : public orvGuiTest
{
};

// THRU: 141 bytes every 200 ms (5640 bit/s) once told to go, 7755 bytes in
// all; two rows of it, so only the first may count. LATE: the recording,
// 2.5 s behind its epochs. Three Save & Reread rounds while both run, one
// adding a stream and one deleting it.
TEST_F(orvWindowPlotsTest, PlotsAndByteCellsFollowKnownRatesAndLagsAcrossRereads)
{
    std::atomic<bool> stop{false}, quiet{false}, go{false};
    std::atomic<int> sent{0};
    const int chunk = 141, chunks = 55, period_ms = 200;
    const double rate_bps = chunk * 8 * 1000.0 / period_ms; // 5640
    rawpeer::tcpServer thru([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        // A running stream through the rereads, then a pause that lets the
        // last of it arrive before the counted part.
        const auto until = steady::now() + milliseconds(20000);
        while (!quiet && !stop && steady::now() < until) {
            rawpeer::sendAll(fd, std::string(50, '\x55'));
            std::this_thread::sleep_for(milliseconds(100));
        }
        while (!go && !stop && steady::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
        auto at = steady::now();
        for (int k = 0; k < chunks && go && !stop; ++k) {
            std::this_thread::sleep_until(at);
            rawpeer::sendAll(fd, std::string(chunk, '\x55'));
            sent += chunk;
            at += milliseconds(period_ms);
        }
        const auto hold = steady::now() + milliseconds(15000);
        while (!stop && steady::now() < hold)
            std::this_thread::sleep_for(milliseconds(20));
    });
    const double lag_s = 2.5;
    rawpeer::tcpServer late([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        sendRetimed(fd, lag_s, stop);
    });
    std::atomic<int> extraState{0}; // 1 connected, 2 hung up by the program
    rawpeer::tcpServer extra([&](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        extraState = 1;
        const auto from = steady::now();
        rawpeer::readUntil(fd, "never", 15000);
        if (steady::now() - from < milliseconds(14000))
            extraState = 2;
    });
    ASSERT_FALSE(recordingEpochs().isEmpty());
    const QString thruEntry = QString("//127.0.0.1:%1/THRU RTCM_3 1.0 2.0 no 1").arg(thru.port());
    const QString lateEntry = QString("//127.0.0.1:%1/LATE RTCM_3 1.0 2.0 no 1").arg(late.port());
    const QString extraEntry = QString("//127.0.0.1:%1/EXTRA RTCM_3 1.0 2.0 no 1").arg(extra.port());
    writeConfig({{"mountPoints", QStringList{thruEntry, lateEntry, thruEntry}}});

    orvWindow window;
    window.resize(1000, 700);
    window.show();
    auto* t = window.findChild<QTableWidget*>("streamTable");
    auto* throughput = window.findChild<orvFigure*>();
    auto* latency = window.findChild<orvFigureLate*>();
    auto* log = window.findChild<QTextBrowser*>("logView");
    ASSERT_TRUE(t && throughput && latency && log);
    action(window, "Sta&rt")->trigger();
    const QString thruStream = QString("127.0.0.1:%1/THRU").arg(thru.port());
    const QString lateStream = QString("127.0.0.1:%1/LATE").arg(late.port());

    // Rereads while both streams deliver; the hub keeps one thread per
    // stream, whatever the number of rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return latency->latency("LATE") > 0; }, 15000));
    QAction* reread = action(window, "&Save && Reread Configuration");
    ASSERT_TRUE(reread);
    // Round 1 adds a stream, round 2 deletes it again, round 3 changes nothing.
    window.slotNewMountPoints(new QStringList{extraEntry});
    reread->trigger();
    EXPECT_EQ(t->rowCount(), 4);
    EXPECT_TRUE(log->toPlainText().trimmed().endsWith("3 stream(s)"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return extraState == 1; }, 10000));
    t->selectRow(rowOf(t, QString("127.0.0.1:%1/EXTRA").arg(extra.port())));
    window.slotDeleteMountPoints();
    reread->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return extraState == 2; }, 10000)); // its thread has hung up
    quiet = true;
    QTest::qWait(600);
    reread->trigger();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_TRUE(log->toPlainText().trimmed().endsWith("2 stream(s)"))
        << log->toPlainText().right(200).toStdString();
    go = true;

    // The first means, ten frames after the reread: a window of 9 to 10 s
    // (the reread falls somewhere within a frame), all of it with data.
    ASSERT_TRUE(QTest::qWaitFor([&] { return throughput->mean("THRU") > 0; }, 20000));
    const double mean = throughput->mean("THRU");
    EXPECT_GE(mean, 0.88 * rate_bps);
    EXPECT_LE(mean, 1.06 * rate_bps);
    EXPECT_EQ(throughput->maximum(), std::max(mean, throughput->mean("LATE")));

    auto* statusTabs = window.findChild<QTabWidget*>("statusTabs");
    statusTabs->setCurrentWidget(throughput);
    {
        const QImage img = throughput->grab().toImage();
        const QColor bg = img.pixelColor(throughput->width() - 5, 40);
        // Bars in key order: LATE, then THRU; scale top 6500 bit/s.
        const int h = barHeight(img, 1, bg);
        EXPECT_GE(h, int(mean / 6500 * barRange) - 1);
        EXPECT_LE(h, int(mean / 6500 * barRange) + 1);
        const QStringList shown = shownTexts(throughput);
        EXPECT_TRUE(shown.contains("6 kbps")) << shown.join('|').toStdString();
        EXPECT_TRUE(shown.contains("0 kbps"));
        EXPECT_TRUE(shown.contains("THRU") && shown.contains("LATE"));
    }
    saveScreenshot(&window, "window-live-throughput");

    // Latency: the lag plus the time to hand the epoch over, in whole seconds
    // on the scale.
    const double ms = latency->latency("LATE");
    EXPECT_GE(ms, lag_s * 1000 - 50);
    EXPECT_LE(ms, lag_s * 1000 + 450);
    EXPECT_EQ(latency->latency("THRU"), 0.0);
    statusTabs->setCurrentWidget(latency);
    EXPECT_TRUE(QTest::qWaitFor([&] { return latency->isVisible() && latency->width() > 5; }, 5000));
    {
        const QImage img = latency->grab().toImage();
        const QColor bg = img.pixelColor(latency->width() - 5, 40);
        const double shown_ms = latency->latency("LATE");
        const int h = barHeight(img, 0, bg);
        EXPECT_GE(h, int(shown_ms / 3500 * barRange) - 1);
        EXPECT_LE(h, int(shown_ms / 3500 * barRange) + 1);
        EXPECT_EQ(barHeight(img, 1, bg), 0);
        const QStringList shown = shownTexts(latency);
        EXPECT_TRUE(shown.contains("3 sec")) << shown.join('|').toStdString();
        EXPECT_TRUE(shown.contains("0 sec"));
    }
    saveScreenshot(&window, "window-live-latency");

    // Every byte of THRU once in its first row, none in the second.
    const int first = rowOf(t, thruStream), second = rowOf(t, thruStream, 1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sent == chunk * chunks && t->item(first, 7)->text() == orvTableItem::bytesText(sent); },
        20000))
        << t->item(first, 7)->text().toStdString() << " for " << sent;
    EXPECT_EQ(t->item(first, 7)->text(), "7.755 kB");
    EXPECT_EQ(t->item(second, 7)->text(), "0 byte(s)");
    EXPECT_NE(t->item(rowOf(t, lateStream), 7)->text(), "0 byte(s)");
    statusTabs->setCurrentIndex(0);
    saveScreenshot(&window, "window-live-table");

    stop = true;
    orvModalAnswer yes(clickButton(QMessageBox::Yes));
    window.slotStop();
    EXPECT_TRUE(yes.answered());
}

// The PPP stream: the recording on the clock of its own day, with the
// ephemerides and zero corrections handed to the program as its other
// streams would; the window's plot shows the solutions as they come.
TEST_F(orvWindowPlotsTest, PppPlotShowsTheStreamsPositionsRoundTheReferencePoint)
{
    const std::vector<gpsephemeris> nav = readRinex2Nav(testReference("testglo_rtcm3.211.nav"));
    ASSERT_FALSE(nav.empty());
    const QList<QByteArray> epochs = e2eEpochChunks(e2eReadFile(testData("rtklib/testglo.rtcm3")));
    ASSERT_FALSE(epochs.isEmpty());
    std::atomic<bool> go{false}, stop{false};
    rawpeer::tcpServer caster(e2eEpochFeed(epochs, 20, go, stop));
    const e2eXyz arp = e2eReferencePoint();
    writeConfig(
        {{"mountPoints", QStringList{QString("//127.0.0.1:%1/PPPS RTCM_3 1.0 2.0 no 1").arg(caster.port())}},
         {"pppMount", "PPPS"},
         {"pppStatic", 2},
         {"pppOrigin", "X Y Z"},
         {"pppRefCrdX", QString::number(arp.v[0], 'f', 3)},
         {"pppRefCrdY", QString::number(arp.v[1], 'f', 3)},
         {"pppRefCrdZ", QString::number(arp.v[2], 'f', 3)}});
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 7, 0), Qt::UTC));

    orvWindow window;
    window.resize(1000, 700);
    window.show();
    auto* plot = window.findChild<orvFigurePPP*>();
    ASSERT_TRUE(plot);
    action(window, "Sta&rt")->trigger();
    auto* app = qobject_cast<orvApp*>(qApp);
    ASSERT_TRUE(app);
    for (const gpsephemeris& e : nav)
        emit app->newEphGPS(e);
    const double zero[3] = {0, 0, 0};
    QList<QString> lines;
    for (const auto& [prn, iode] : e2eGpsIodes())
        lines << pppLine1060(1562, e2eFirstEpoch_sow + 90, QString::asprintf("G%02d", prn), iode, 0, zero, 0,
                             zero);
    emit app->newCorrections(lines);
    // Rereads before the data: the thread stays bound once.
    for (int round = 0; round < 2; ++round)
        action(window, "&Save && Reread Configuration")->trigger();
    go = true;

    // Every epoch but the last (nothing follows to complete it), each once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return plot->size() >= e2eEpochCount - 1; }, 30000)) << plot->size();
    // Nothing more comes: the workers are asleep with their input read, and
    // what they queued is delivered.
    orvInputRead(QCoreApplication::applicationPid(), 10000);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(plot->size(), e2eEpochCount - 1);
    auto* statusTabs = window.findChild<QTabWidget*>("statusTabs");
    statusTabs->setCurrentWidget(plot);
    EXPECT_TRUE(QTest::qWaitFor([&] { return plot->isVisible(); }, 5000));
    const QImage img = plot->grab().toImage();
    int red = 0, green = 0, blue = 0;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y) {
            const QColor c = img.pixelColor(x, y);
            red += c == QColor(Qt::red);
            green += c == QColor(Qt::green);
            blue += c == QColor(Qt::blue);
        }
    EXPECT_GT(red, 100);
    EXPECT_GT(green, 100);
    EXPECT_GT(blue, 100);
    const QStringList shown = shownTexts(plot);
    for (const char* label : {"N", "E", "U", "0.00 m", "Start 23:07:00"})
        EXPECT_TRUE(shown.contains(label)) << label << " in " << shown.join('|').toStdString();
    // The value axis spans the offsets from the reference point: a few
    // metres for this receiver.
    double range = 0;
    for (const QString& text : shown)
        if (text.endsWith(" m"))
            range = std::max(range, std::fabs(text.chopped(2).toDouble()));
    EXPECT_GT(range, 0.1);
    EXPECT_LT(range, 5.0);
    saveScreenshot(&window, "window-live-ppp");

    stop = true;
    orvModalAnswer yes(clickButton(QMessageBox::Yes));
    window.slotStop();
}

} // namespace
