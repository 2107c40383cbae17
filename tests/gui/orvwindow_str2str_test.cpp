// Start and Stop of the window against RTKLIB's str2str: an NTRIP 1 caster
// and a plain TCP server, both serving testglo.rtcm3.
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "common/orvrun.h"
#include "common/replayclock.h"
#include "common/rinexreader.h"
#include "common/str2strfeed.h"
#include "common/testdata.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextBrowser>

static int initOrvResources()
{
    Q_INIT_RESOURCE(orv);
    return 0;
}
static const int orvResourcesReady = initOrvResources();

namespace
{

// The one observation file of the station in dir.
QString rinexFile(const QString& dir, const QString& station)
{
    const QStringList names = QDir(dir).entryList({station + "*"}, QDir::Files);
    return names.size() == 1 ? QDir(dir).filePath(names.first()) : QString();
}

int epochsIn(const QString& file) { return file.isEmpty() ? 0 : int(readRinexObs(file).epochs.size()); }

class orvWindowStr2strTest : public orvGuiTest
{
};

TEST_F(orvWindowStr2strTest, BothStreamsCountTheirBytesAndStopEndsTheWorkersFirst)
{
    // The recording's own time: its epochs pass the check against the clock.
    replayClock clock(QDateTime(QDate(2009, 12, 18), QTime(23, 8, 30), Qt::UTC));
    str2strFeed caster(str2strFeed::ntripCaster), server(str2strFeed::tcpServer);
    ASSERT_TRUE(caster.ok() && server.ok()) << "str2str did not start";
    const QByteArray data = readTestData("rtklib/testglo.rtcm3");
    ASSERT_EQ(data.size(), 57931);

    const QString rnxDir = home.filePath("rinex");
    ASSERT_TRUE(QDir().mkpath(rnxDir));
    writeConfig(
        {{"mountPoints",
          QStringList{QString("//user:pass@127.0.0.1:%1/MNT1 RTCM_3 35.16 139.61 no 1").arg(caster.port()),
                      QString("//127.0.0.1:%1/TCP1 RTCM_3 0.00 0.00 no N").arg(server.port())}},
         {"rnxPath", rnxDir},
         {"rnxIntr", "1 day"},
         {"rnxV3", "2"},
         {"ephPath", home.filePath("no-such-dir")},
         // A directory: the hub cannot open it as its output file.
         {"outFile", rnxDir},
         // str2str holds this port: the ephemeris port cannot listen.
         {"outEphPort", QString::number(caster.port())}});

    orvWindow window;
    window.show();
    action(window, "Sta&rt")->trigger();
    EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
    EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
    EXPECT_FALSE(action(window, "&Delete Stream")->isEnabled());

    // The missing directory made, the hub's and the port's messages, the
    // start line, then the hub's report of the list.
    auto* view = window.findChild<QTextBrowser*>("logView");
    const QString log = view->toPlainText();
    const int made = log.indexOf("Created directory " + home.filePath("no-such-dir") + " for \"ephPath\"");
    const int outFile = log.indexOf("orvCaster: Cannot open output file");
    const int ephPort =
        log.indexOf(QString("orvApp: Cannot listen on ephemeris port %1 (outEphPort): ").arg(caster.port()));
    const int start = log.indexOf("========== Start ORV v2.0 =========");
    const int read = log.indexOf("Configuration read:");
    EXPECT_GE(made, 0) << log.toStdString();
    EXPECT_GT(outFile, made);
    EXPECT_GT(ephPort, outFile);
    EXPECT_GT(start, ephPort);
    EXPECT_GT(read, start);
    EXPECT_FALSE(log.contains("Cannot find"));

    auto* t = window.findChild<QTableWidget*>("streamTable");
    ASSERT_EQ(t->rowCount(), 2);
    const int ntripRow = t->item(0, 1)->text().endsWith("/MNT1") ? 0 : 1;
    const int tcpRow = 1 - ntripRow;
    ASSERT_TRUE(t->item(tcpRow, 1)->text().endsWith("/TCP1"));

    // str2str passes on only what comes once a client is registered: the
    // junk ahead of the first frame goes first, again until it is counted.
    // The plain TCP transport takes the first line for the server's
    // greeting and drops it: here the junk's first 8 bytes, "[USB1]\r\n".
    const QByteArray junk = data.left(58);
    struct {
        str2strFeed* feed;
        int row;
        QString primed, total;
    } const streams[] = {{&caster, ntripRow, "58 byte(s)", "57.931 kB"},
                         {&server, tcpRow, "50 byte(s)", "57.923 kB"}};
    for (const auto& s : streams) {
        QTableWidgetItem* cell = t->item(s.row, 7);
        ASSERT_TRUE(orvWaitFor([&] { return orvTcpPeerConnected(s.feed->port()); }, 15000));
        bool counted = false;
        for (int attempt = 0; attempt < 10 && !counted; ++attempt) {
            ASSERT_TRUE(s.feed->feed(junk));
            counted = QTest::qWaitFor([&] { return cell->text() != "0 byte(s)"; }, 3000);
        }
        ASSERT_TRUE(counted);
        EXPECT_EQ(cell->text(), s.primed);
        ASSERT_TRUE(s.feed->feed(data.mid(58)));
    }
    for (const auto& s : streams)
        EXPECT_TRUE(QTest::qWaitFor([&] { return t->item(s.row, 7)->text() == s.total; }, 20000))
            << t->item(s.row, 7)->text().toStdString();

    // Every epoch but the last is written while the streams run.
    for (const QString station : {"MNT1", "TCP1"})
        EXPECT_TRUE(orvWaitFor([&] { return epochsIn(rinexFile(rnxDir, station)) == 185; }, 20000))
            << station.toStdString() << ": " << epochsIn(rinexFile(rnxDir, station));
    for (int r = 0; r < 2; ++r)
        for (int c = 1; c < 8; ++c)
            EXPECT_FALSE(t->item(r, c)->text().contains("pass"));
    EXPECT_FALSE(view->toPlainText().contains("user:pass"));
    saveScreenshot(&window, "window-str2str-running");

    {
        orvModalAnswer no(clickButton(QMessageBox::No));
        window.slotStop();
        EXPECT_EQ(no.seenTitle(), "Stop");
        EXPECT_EQ(no.seenText(), "Stop retrieving data?");
    }
    EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
    EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());

    {
        orvModalAnswer yes(clickButton(QMessageBox::Yes));
        window.slotStop();
        EXPECT_TRUE(yes.answered());
    }
    // Start is back only now that the workers have ended: their connections
    // are closed and each file holds the last epoch and its end record, both
    // written when a worker ends.
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
    EXPECT_FALSE(action(window, "&Delete Stream")->isEnabled());
    EXPECT_FALSE(orvTcpPeerConnected(caster.port()));
    EXPECT_FALSE(orvTcpPeerConnected(server.port()));
    for (const QString station : {"MNT1", "TCP1"}) {
        const t_rnxFile file = readRinexObs(rinexFile(rnxDir, station));
        SCOPED_TRACE(station.toStdString());
        EXPECT_TRUE(file.error.isEmpty()) << file.error.toStdString();
        ASSERT_EQ(file.epochs.size(), 186u);
        const t_rnxEpoch& last = file.epochs.back();
        EXPECT_EQ(QTime(last.hour, last.minute, int(last.second)), QTime(23, 10, 5));
        EXPECT_EQ(file.eventFlags, std::vector<int>{4});
    }

    // Start at once after Stop: new workers connect again; a stream that
    // brings nothing leaves the files as they were.
    action(window, "Sta&rt")->trigger();
    EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
    EXPECT_TRUE(orvWaitFor(
        [&] { return orvTcpPeerConnected(caster.port()) && orvTcpPeerConnected(server.port()); }, 15000));
    {
        orvModalAnswer yes(clickButton(QMessageBox::Yes));
        window.slotStop();
    }
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(orvTcpPeerConnected(caster.port()) || orvTcpPeerConnected(server.port()));
    for (const QString station : {"MNT1", "TCP1"})
        EXPECT_EQ(epochsIn(rinexFile(rnxDir, station)), 186) << station.toStdString();

    orvModalAnswer no(clickButton(QMessageBox::No));
    window.close();
}

} // namespace
