// The source-table dialog against loopback casters: the table it shows, the
// stream lines it emits, the casters it remembers and what it does with bad
// tables.
#include "gui/orvtabledlg.h"

#include "common/guitestutil.h"
#include "common/modalsequence.h"
#include "common/nettestutil.h"
#include "common/rawpeer.h"
#include "common/scriptedpeer.h"
#include "common/testdata.h"
#include "common/waitfor.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "gui/orvcastertabledlg.h"
#include "net/orvsourcetable.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryFile>

#include <memory>

#include <sys/stat.h>

namespace
{

// The caster's reply as recorded, without the recording's own "#" lines.
QByteArray recordedReply()
{
    QByteArray reply;
    for (const QByteArray& line : readTestData("gpsd/daemon/ntrip_sourcetable.log").split('\n'))
        if (!line.startsWith('#'))
            reply += line + '\n';
    return reply;
}

scriptedPeer::script answer(const QByteArray& reply)
{
    return {scriptedPeer::waitRequest(), scriptedPeer::send(reply), scriptedPeer::close()};
}

// A source table whose header is that of a caster and whose records are these lines.
QByteArray tableReply(const QList<QByteArray>& records)
{
    QByteArray body;
    for (const QByteArray& r : records)
        body += r + "\r\n";
    body += "ENDSOURCETABLE\r\n";
    return "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A record with these fields (mountpoint first), the others filled so that it has 18.
QByteArray str(const QByteArray& mount, const QByteArray& format = "RTCM 3", const QByteArray& lat = "50.09",
               const QByteArray& lon = "8.66", const QByteArray& nmea = "0",
               const QByteArray& country = "DEU")
{
    return "STR;" + mount + ";Ident;" + format + ";1004(1);2;GPS;NET;" + country + ";" + lat + ";" + lon +
           ";" + nmea + ";0;Gen;none;B;N;2400;misc";
}

QStringList cells(QTableWidget* t, int row)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->item(row, c) ? t->item(row, c)->text() : QString("<none>"));
    return out;
}

QStringList headers(QTableWidget* t)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : QString());
    return out;
}

class orvTableDlgTest : public orvGuiTest
{
  protected:
    void SetUp() override
    {
        orvGuiTest::SetUp();
        // Straight to the loopback peers.
        writeConfig({{"proxyHost", ""}, {"ntripVersion", "1"}});
    }

    struct dialog {
        explicit dialog(QWidget* parent = nullptr)
            : d(new orvTableDlg(parent)), spy(d, &orvTableDlg::newMountPoints)
        {
            d->show();
        }
        ~dialog()
        {
            for (const QList<QVariant>& args : spy)
                delete args.at(0).value<QStringList*>();
            delete d;
        }
        template <class W> W* child(const char* name) { return d->findChild<W*>(name); }
        QComboBox* host() { return child<QComboBox>("hostBox"); }
        QLineEdit* port() { return child<QLineEdit>("portEdit"); }
        QLineEdit* user() { return child<QLineEdit>("userEdit"); }
        QLineEdit* pwd() { return child<QLineEdit>("pwdEdit"); }
        QComboBox* version() { return child<QComboBox>("versionBox"); }
        QTableWidget* table() { return child<QTableWidget>("sourceTable"); }
        QPushButton* button(const QString& text)
        {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == text)
                    return b;
            return nullptr;
        }
        void caster(quint16 portNumber, const QString& userName = QString(),
                    const QString& password = QString())
        {
            host()->setEditText("127.0.0.1");
            port()->setText(QString::number(portNumber));
            user()->setText(userName);
            pwd()->setText(password);
        }
        void getTable() { button("Get table")->click(); }
        // The lines of the one emission of OK.
        QStringList ok()
        {
            button("OK")->click();
            if (spy.size() != 1)
                return {"<" + QString::number(spy.size()) + " emissions>"};
            return *spy.at(0).at(0).value<QStringList*>();
        }
        void selectRows(const QList<int>& rows)
        {
            for (int r : rows)
                table()->selectionModel()->select(table()->model()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }

        orvTableDlg* d;
        QSignalSpy spy;
    };

    static QStringList stored(const QString& key)
    {
        orvSettings settings;
        return settings.value(key).toStringList();
    }
};

TEST_F(orvTableDlgTest, RecordedTableShownSortedAndSelectedRowsEmitted)
{
    const QByteArray reply = recordedReply();
    scriptedPeer peer(answer(reply));

    // Independent split of the same reply: STR records by mountpoint, fields 1-18, nmea as shown.
    QTemporaryFile replyFile;
    ASSERT_TRUE(replyFile.open());
    replyFile.write(reply);
    replyFile.flush();
    QProcess python;
    python.start(requireProgram("python3"),
                 {"-c",
                  "import sys\n"
                  "rows = [l.split(';') for l in open(sys.argv[1], encoding='utf-8').read().splitlines()"
                  " if l.startswith('STR')]\n"
                  "for r in sorted(rows, key=lambda r: r[1]):\n"
                  "    f = r[1:19]; f[10] = 'no' if f[10] == '0' else 'yes'; print('\\x1f'.join(f))\n",
                  replyFile.fileName()});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList expected =
        QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(expected.size(), 4);

    dialog dlg;
    dlg.caster(peer.port(), "user", "p@ss:w rd");
    dlg.version()->setCurrentText("R");
    dlg.getTable();
    QTableWidget* t = dlg.table();
    ASSERT_EQ(t->rowCount(), 4);
    EXPECT_EQ(headers(t),
              QString("mountpoint,identifier,format,format-details,carrier,system,network,country,lat,"
                      "long,nmea,solution,generator,compress.,auth.,fee,bitrate,misc")
                  .split(','));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cells(t, r), expected.at(r).split(QChar(0x1f))) << "row " << r;
    EXPECT_FALSE(dlg.button("Get table")->isEnabled());
    EXPECT_FALSE(dlg.button("Show")->isEnabled());
    EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);

    // The user's own order counts: mountpoints descending.
    t->sortItems(0, Qt::DescendingOrder);
    dlg.selectRows({0, 2}); // VRS_3_2G, FKP_3_2G
    dlg.d->resize(1000, 400);
    saveScreenshot(dlg.d, "orvtabledlg_sourcetable");
    const QString caster = "http://user:p%40ss%3Aw%20rd@127.0.0.1:" + QString::number(peer.port());
    EXPECT_EQ(dlg.ok(), QStringList({caster + "/VRS_3_2G RTCM3.1 52.48 13.30 yes R",
                                     caster + "/FKP_3_2G RTCM3.1 52.48 13.30 yes R"}));
    EXPECT_EQ(stored("casterUrlList").value(0), caster);
    EXPECT_EQ(stored("ntripVersion"), QStringList{"R"});
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(confFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The account comes back as typed.
    dialog again;
    EXPECT_EQ(again.host()->currentText(), "127.0.0.1");
    EXPECT_EQ(again.port()->text(), QString::number(peer.port()));
    EXPECT_EQ(again.user()->text(), "user");
    EXPECT_EQ(again.pwd()->text(), "p@ss:w rd");
    EXPECT_EQ(again.pwd()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again.version()->currentText(), "R");
}

TEST_F(orvTableDlgTest, UserInfoOfTheStreamLines)
{
    scriptedPeer peer(answer(tableReply({str("MNT1")})));
    const QString hostPort = "127.0.0.1:" + QString::number(peer.port());
    struct row {
        const char* name;
        QString user, password, urlStart;
    };
    const row rows[] = {
        {"no account", "", "", "http://"},
        {"user without password", "user", "", "http://user@"},
        {"both", "us:er", "pa@ss", "http://us%3Aer:pa%40ss@"},
        {"all but unreserved encoded", "a-._~z", "%/ ?#\xc3\xa4", "http://a-._~z:%25%2F%20%3F%23%C3%A4@"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dialog dlg;
        dlg.caster(peer.port(), r.user, r.password);
        dlg.getTable();
        ASSERT_EQ(dlg.table()->rowCount(), 1);
        dlg.selectRows({0});
        EXPECT_EQ(dlg.ok(), QStringList{r.urlStart + hostPort + "/MNT1 RTCM_3 50.09 8.66 no 1"});
        EXPECT_EQ(stored("casterUrlList").value(0), r.urlStart + hostPort);
        dialog again;
        EXPECT_EQ(again.user()->text(), r.user);
        EXPECT_EQ(again.pwd()->text(), r.password);
    }
}

TEST_F(orvTableDlgTest, BadRecordsLeftOutEachWithALogLine)
{
    QSignalSpy log(guiApp(), &orvApp::newMessage);
    scriptedPeer peer(answer(tableReply({
        str("GOOD1", "RTCM 3", "50.09", "8.66", "1"),
        str("GOOD2", "RTCM 2.3", "47.0", "15.5", ""),
        str("A B"),                                 // blank in the mountpoint
        str("LAT", "RTCM 3", "50.09 2 no S"),       // a lat that would add fields
        str("LONG", "RTCM 3", "50.09", "8.66\x01"), // control character
        "STR;SHORT;Ident;RTCM 3;1004(1);2;GPS;NET;DEU;50.09;8.66;0;0;Gen;none;B;N;2400", // 17 fields
        "CAS;caster.example.org;2101;X;Y;0;DEU;50;8;http://x",
        "<html><body>not a table</body></html>",
    })));
    dialog dlg;
    dlg.caster(peer.port());
    dlg.getTable();
    QTableWidget* t = dlg.table();
    ASSERT_EQ(t->rowCount(), 5);
    EXPECT_EQ(cells(t, 0).value(0), "A B");
    EXPECT_EQ(cells(t, 1).value(10), "yes"); // nmea "1"
    EXPECT_EQ(cells(t, 2).value(10), "yes"); // nmea empty
    EXPECT_EQ(cells(t, 3).value(0), "LAT");

    dlg.selectRows({0, 1, 2, 3, 4});
    const QString url = "http://127.0.0.1:" + QString::number(peer.port());
    EXPECT_EQ(dlg.ok(),
              QStringList({url + "/GOOD1 RTCM_3 50.09 8.66 yes 1", url + "/GOOD2 RTCM_2.3 47.0 15.5 yes 1"}));

    QList<QByteArray> lines = messages(log);
    auto count = [&lines](const QByteArray& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&part](const QByteArray& l) { return l.contains(part); });
    };
    EXPECT_EQ(count("record with too few fields left out: STR;SHORT;"), 1);
    EXPECT_EQ(count("stream A B left out: blank or control character"), 1);
    EXPECT_EQ(count("stream LAT left out"), 1);
    EXPECT_EQ(count("stream LONG left out"), 1);
    EXPECT_EQ(count("GOOD"), 0);
    for (const QByteArray& l : lines)
        EXPECT_EQ(l.indexOf('\x01'), -1) << l.constData();
}

TEST_F(orvTableDlgTest, RepliesWithoutStreams)
{
    const QByteArray manyRows = [] {
        QList<QByteArray> records;
        for (int i = 9999; i >= 0; --i)
            records << str("M" + QByteArray::number(i).rightJustified(5, '0'));
        return tableReply(records);
    }();
    struct row {
        const char* name;
        QByteArray reply;
        int rows;
    };
    const row rows[] = {
        {"html error page",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html><body><h1>Not "
         "found</h1></body></html>",
         0},
        {"empty reply", "", 0},
        {"ten thousand rows", manyRows, 10000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scriptedPeer peer(answer(r.reply));
        dialog dlg;
        dlg.caster(peer.port());
        {
            // Without a stream the dialog says why and "Get table" can be pressed again.
            orvModalAnswer box(clickButton(QMessageBox::Ok));
            dlg.getTable();
            EXPECT_EQ(box.answered(), r.rows == 0);
        }
        EXPECT_EQ(dlg.table()->rowCount(), r.rows);
        EXPECT_EQ(dlg.table()->columnCount(), r.rows ? 18 : 0);
        EXPECT_EQ(dlg.button("Get table")->isEnabled(), r.rows == 0);
        EXPECT_FALSE(dlg.button("Show")->isEnabled());
        if (r.rows) {
            EXPECT_EQ(dlg.table()->item(0, 0)->text(), "M00000");
        }
        // OK without rows: an empty list, the caster still stored.
        EXPECT_EQ(dlg.ok(), QStringList());
        EXPECT_EQ(stored("casterUrlList").value(0), "http://127.0.0.1:" + QString::number(peer.port()));
    }
}

TEST_F(orvTableDlgTest, ReplyThatNeverEndsShowsWhatCameInTime)
{
    // Header and one record, then silence with the connection open.
    QByteArray reply = tableReply({str("EARLY")});
    reply.chop(QByteArray("ENDSOURCETABLE\r\n").size());
    scriptedPeer peer({scriptedPeer::waitRequest(), scriptedPeer::send(reply)}, 60000);
    orvSourceTable::setReplyTimeout(500);
    dialog dlg;
    dlg.caster(peer.port());
    dlg.getTable();
    orvSourceTable::setReplyTimeout(10000);
    ASSERT_EQ(dlg.table()->rowCount(), 1);
    EXPECT_EQ(dlg.table()->item(0, 0)->text(), "EARLY");
}

TEST_F(orvTableDlgTest, RefusedPortWarnsAndAllowsAnotherTry)
{
    const quint16 closedPort = orvFreeTcpPort();
    ASSERT_NE(closedPort, 0);
    dialog dlg;
    dlg.caster(closedPort);
    orvModalAnswer answer(clickButton(QMessageBox::Ok));
    dlg.getTable();
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.seenTitle(), "ORV");
    EXPECT_EQ(answer.seenText(), "Cannot retrieve table of data");
    EXPECT_TRUE(dlg.button("Get table")->isEnabled());
    EXPECT_FALSE(dlg.button("Show")->isEnabled());
    EXPECT_EQ(dlg.table()->rowCount(), 0);
}

TEST_F(orvTableDlgTest, RememberedCasters)
{
    // A fresh configuration: the two default casters, the first one's account in the fields.
    QFile::remove(confFile());
    {
        orvSettings init;
    }
    const QStringList defaults = stored("casterUrlList");
    ASSERT_EQ(defaults.size(), 2);
    {
        dialog dlg;
        ASSERT_EQ(dlg.host()->count(), 2);
        EXPECT_EQ(dlg.host()->itemText(0), QUrl(defaults[0]).host());
        EXPECT_EQ(dlg.host()->itemText(1), QUrl(defaults[1]).host());
        EXPECT_EQ(dlg.port()->text(), QString::number(QUrl(defaults[0]).port()));
        EXPECT_EQ(dlg.user()->text(), QUrl(defaults[0]).userName());
        EXPECT_EQ(dlg.pwd()->text(), QUrl(defaults[0]).password());
    }

    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QString("http://u%1:p%1@host%1.example.org:%2").arg(i).arg(2100 + i);
    twelve[1] = "http://host2.example.org"; // no port, no account
    writeConfig({{"casterUrlList", twelve},
                 {"ntripVersion", "N"},
                 {"casterHost", "old.example.org"},
                 {"casterPassword", "old"}});
    dialog dlg;
    EXPECT_FALSE(storedValue("casterHost").isValid());
    EXPECT_FALSE(storedValue("casterPassword").isValid());
    EXPECT_EQ(dlg.version()->currentText(), "1");
    ASSERT_EQ(dlg.host()->count(), 10);
    EXPECT_EQ(dlg.host()->itemText(9), "host10.example.org");
    EXPECT_EQ(dlg.user()->text(), "u1");

    dlg.host()->setCurrentIndex(1); // stored without port
    EXPECT_EQ(dlg.port()->text(), "");
    EXPECT_EQ(dlg.user()->text(), "");

    dlg.host()->setCurrentIndex(2);
    EXPECT_EQ(dlg.port()->text(), "2103");
    EXPECT_EQ(dlg.pwd()->text(), "p3");
    dlg.host()->setEditText("new.example.org"); // typed, not entered
    EXPECT_EQ(dlg.port()->text(), "2103");

    dlg.port()->setText("2199");
    dlg.ok();
    QStringList expected{"http://u3:p3@new.example.org:2199"};
    expected << twelve;
    EXPECT_EQ(stored("casterUrlList"), expected);
}

} // namespace

namespace
{

TEST_F(orvTableDlgTest, CastersTakenFromTheCasterList)
{
    scriptedPeer listServer(answer(recordedReply()));
    writeConfig({{"proxyHost", ""},
                 {"casterListHost", "127.0.0.1:" + QString::number(listServer.port())},
                 {"casterUrlList", QStringList{"http://me:secret@www.sapos-he-ntrip.de:2101",
                                               "http://u:p@other.example.org:2101"}}});
    dialog dlg;
    ASSERT_EQ(dlg.host()->count(), 2);
    QStringList chosen;
    bool disabledMeanwhile = false;
    orvModalAnswer answer([&](QWidget* w) {
        auto* list = qobject_cast<orvCasterTableDlg*>(w);
        ASSERT_NE(list, nullptr) << w->metaObject()->className();
        disabledMeanwhile = !dlg.host()->isEnabled() && !dlg.button("OK")->isEnabled() &&
                            !dlg.button("Cancel")->isEnabled() && !dlg.version()->isEnabled();
        auto* t = list->findChild<QTableWidget*>("casterListTable");
        ASSERT_GE(t->rowCount(), 6);
        for (int r : {1, 3, 5}) {
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
            chosen << t->item(r, 0)->text();
        }
        for (QPushButton* b : list->findChildren<QPushButton*>())
            if (b->text() == "OK")
                b->click();
    });
    dlg.button("Show")->click();
    ASSERT_TRUE(answer.answered());
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(dlg.host()->isEnabled());
    EXPECT_TRUE(dlg.button("OK")->isEnabled());
    ASSERT_EQ(chosen.size(), 3);
    ASSERT_TRUE(chosen.contains("www.sapos-he-ntrip.de")) << chosen.join(' ').toStdString();

    // The topmost selected caster is handled last: current, and first in the list.
    EXPECT_EQ(dlg.host()->currentText(), chosen[0]);
    ASSERT_EQ(dlg.host()->count(), 5);
    EXPECT_EQ(dlg.host()->itemText(0), chosen[0]);
    EXPECT_EQ(dlg.host()->itemText(1), chosen[1]);
    EXPECT_EQ(dlg.host()->itemText(2), chosen[2]);
    EXPECT_EQ(dlg.port()->text(), "2101");
    EXPECT_EQ(dlg.user()->text(), "");
    EXPECT_EQ(dlg.pwd()->text(), "");
    // Each host once; the account of a host taken anew is gone.
    QStringList expected;
    for (const QString& host : chosen)
        expected << "http://" + host + ":2101";
    expected << "http://u:p@other.example.org:2101";
    EXPECT_EQ(stored("casterUrlList"), expected);
}

} // namespace

namespace
{

// A host name with a blank (from the caster list or typed) leaves the URL
// without host: nothing is stored and no stream line goes out.
TEST_F(orvTableDlgTest, HostNameTheUrlCannotCarry)
{
    QSignalSpy log(guiApp(), &orvApp::newMessage);
    scriptedPeer listServer(answer("SOURCETABLE 200 OK\r\n"
                                   "CAS;bad host;2101;X;Op;0;DEU;50;8;http://x\r\n"
                                   "CAS;good.example.org;2102;Y;Op;0;DEU;50;8;http://y\r\n"));
    scriptedPeer caster(answer(tableReply({str("MNT1")})));
    writeConfig({{"proxyHost", ""},
                 {"casterListHost", "127.0.0.1:" + QString::number(listServer.port())},
                 {"casterUrlList", QStringList{"http://u:p@old.example.org:2101"}}});
    dialog dlg;
    orvModalAnswer answer([](QWidget* w) {
        auto* t = w->findChild<QTableWidget*>("casterListTable");
        ASSERT_NE(t, nullptr);
        t->selectAll();
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == "OK")
                b->click();
    });
    dlg.button("Show")->click();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(dlg.host()->currentText(), "bad host");
    EXPECT_EQ(stored("casterUrlList"),
              QStringList({"http://good.example.org:2102", "http://u:p@old.example.org:2101"}));

    dlg.caster(caster.port());
    dlg.getTable();
    ASSERT_EQ(dlg.table()->rowCount(), 1);
    dlg.selectRows({0});
    dlg.host()->setEditText("bad host");
    EXPECT_EQ(dlg.ok(), QStringList());
    EXPECT_EQ(stored("casterUrlList"),
              QStringList({"http://good.example.org:2102", "http://u:p@old.example.org:2101"}));
    const QList<QByteArray> lines = messages(log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QByteArray& l) {
                                return l.contains("Caster host \"bad host\" is not a valid host name");
                            }),
              2);
}

} // namespace

namespace
{

TEST_F(orvTableDlgTest, PortOutsideTheRangeRefusedNothingStored)
{
    const QStringList casters{"http://u:p@old.example.org:2101"};
    writeConfig({{"proxyHost", ""}, {"ntripVersion", "2"}, {"casterUrlList", casters}});
    for (const char* port : {"99999", "0", "-5", "", "21x", "65536"}) {
        SCOPED_TRACE(port);
        dialog dlg;
        dlg.caster(0);
        dlg.port()->setText(port);
        dlg.version()->setCurrentText("R");
        {
            orvModalAnswer box(clickButton(QMessageBox::Ok));
            dlg.getTable();
            ASSERT_TRUE(box.answered());
            EXPECT_EQ(box.seenTitle(), "ORV");
            EXPECT_EQ(box.seenText(), QString("Caster port \"%1\" is not a number in 1..65535").arg(port));
        }
        EXPECT_TRUE(dlg.button("Get table")->isEnabled());
        {
            orvModalAnswer box([](QWidget* w) {
                saveScreenshot(w, "orvtabledlg_port_refused");
                clickButton(QMessageBox::Ok)(w);
            });
            dlg.button("OK")->click();
            ASSERT_TRUE(box.answered());
            EXPECT_TRUE(box.seenText().contains("not a number in 1..65535"));
        }
        EXPECT_TRUE(dlg.spy.isEmpty());
        EXPECT_TRUE(dlg.d->isVisible());
        EXPECT_EQ(stored("casterUrlList"), casters);
        EXPECT_EQ(stored("ntripVersion"), QStringList{"2"});
    }

    // From the caster list: the host is kept, without the port.
    scriptedPeer listServer(answer("SOURCETABLE 200 OK\r\n"
                                   "CAS;far.example.org;99999;X;Op;0;DEU;50;8;http://x\r\n"));
    writeConfig({{"proxyHost", ""},
                 {"casterListHost", "127.0.0.1:" + QString::number(listServer.port())},
                 {"casterUrlList", casters}});
    dialog dlg;
    orvModalAnswer pick([](QWidget* w) {
        auto* t = w->findChild<QTableWidget*>("casterListTable");
        ASSERT_NE(t, nullptr);
        t->selectAll();
        buttonWithText(w, "OK")->click();
    });
    dlg.button("Show")->click();
    ASSERT_TRUE(pick.answered());
    EXPECT_EQ(stored("casterUrlList"), QStringList({"http://far.example.org", casters[0]}));
    EXPECT_EQ(dlg.port()->text(), "99999");
}

// A table that fails says why in the dialog, and "Get table" can be pressed
// again: the next reply is shown.
TEST_F(orvTableDlgTest, FailedTableSaysWhyAndAllowsAnotherTry)
{
    orvSourceTable::setReplyTimeout(500);
    struct row {
        const char* name;
        scriptedPeer::script first;
        QString text; // after "No ... from 127.0.0.1:<port>"
    };
    const row rows[] = {
        {"html error page",
         answer("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html><body>Not "
                "found</body></html>"),
         ", the caster answered: HTTP/1.1 404 Not Found"},
        {"never answers", {scriptedPeer::waitRequest()}, ": the caster sent nothing"},
        {"markup", answer("<b>bold</b><img src=\"x.png\">\r\n"),
         ", the caster answered: <b>bold</b><img src=\"x.png\">"},
        {"only unusable records", answer(tableReply({"STR;SHORT;Ident;RTCM 3", str(QByteArray(600, 'L'))})),
         " (see the log)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scriptedPeer peer(QList<scriptedPeer::script>{r.first, answer(tableReply({str("GOOD")}))});
        dialog dlg;
        dlg.caster(peer.port());
        {
            Qt::TextFormat format = Qt::AutoText;
            orvModalAnswer box([&r, &format](QWidget* w) {
                if (auto* m = qobject_cast<QMessageBox*>(w))
                    format = m->textFormat();
                if (QString(r.name) == "never answers")
                    saveScreenshot(w, "orvtabledlg_no_reply");
                clickButton(QMessageBox::Ok)(w);
            });
            dlg.getTable();
            ASSERT_TRUE(box.answered());
            EXPECT_EQ(box.seenTitle(), "ORV");
            EXPECT_TRUE(box.seenText().endsWith(QString::number(peer.port()) + r.text))
                << box.seenText().toStdString();
            EXPECT_EQ(format, Qt::PlainText);
        }
        EXPECT_EQ(dlg.table()->rowCount(), 0);
        ASSERT_TRUE(dlg.button("Get table")->isEnabled());
        dlg.getTable();
        ASSERT_EQ(dlg.table()->rowCount(), 1);
        EXPECT_EQ(dlg.table()->item(0, 0)->text(), "GOOD");
    }
    orvSourceTable::setReplyTimeout(10000);
}

long residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * 4096;
}

// A caster whose reply never ends, beside one that sends a mountpoint of
// 200,000 characters: the table is bounded, what was cut is logged, the cut
// table is not cached, and the memory comes back once the dialog is gone.
TEST_F(orvTableDlgTest, HostileTableBoundedLoggedAndFreed)
{
    QSignalSpy log(guiApp(), &orvApp::newMessage);
    auto flood = std::make_unique<rawpeer::tcpCaster>(
        [](int fd, const std::atomic<bool>& stop) {
            rawpeer::readUntil(fd, "\r\n\r\n", 5000);
            std::string block = "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n";
            for (int i = 0; i < 1000; ++i)
                block +=
                    "STR;FLOOD;Ident;RTCM 3;1004(1);2;GPS;NET;DEU;50.09;8.66;0;0;Gen;none;B;N;2400;misc\r\n";
            while (!stop && rawpeer::sendWhile(fd, block, stop))
                block.erase(0, block.find("STR;"));
        },
        60000);
    dialog warmUp; // the first dialog's own allocations are not the table's
    const long before = residentBytes();
    {
        dialog dlg;
        dlg.caster(flood->port());
        dlg.getTable();
        ASSERT_EQ(dlg.table()->rowCount(), 20000);
        saveScreenshot(dlg.d, "orvtabledlg_flood");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long after = residentBytes();
    EXPECT_LT(after - before, 64L << 20);

    const QByteArray caster = "127.0.0.1:" + QByteArray::number(flood->port());
    QList<QByteArray> lines = messages(log);
    auto has = [&lines](const QByteArray& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&part](const QByteArray& l) { return l.contains(part); });
    };
    EXPECT_TRUE(has("Source table of " + caster + " cut, reply longer than 16777216 bytes: not kept"));
    EXPECT_TRUE(has("Source table of " + caster + ": 1"));
    EXPECT_TRUE(has(" records beyond the first 20000 left out"));
    // Not cached: with the caster gone, the cache has none of its lines.
    const int port = flood->port();
    flood.reset();
    QStringList table;
    orvSourceTable::getFullTable("127.0.0.1", port, table, false);
    EXPECT_FALSE(table.join('\n').contains("STR;FLOOD")) << table.size();

    // A mountpoint of 200,000 characters: left out, logged in a bounded line.
    log.clear();
    scriptedPeer longName(answer(tableReply({str(QByteArray(200000, 'M')), str("SHORT1")})));
    dialog dlg;
    dlg.caster(longName.port());
    dlg.getTable();
    ASSERT_EQ(dlg.table()->rowCount(), 1);
    EXPECT_EQ(dlg.table()->item(0, 0)->text(), "SHORT1");
    lines = messages(log);
    EXPECT_TRUE(has("record with a field longer than 512 characters left out: STR;MMMM"));
    for (const QByteArray& l : lines)
        EXPECT_LT(l.size(), 400) << l.left(100).constData();
}

} // namespace
