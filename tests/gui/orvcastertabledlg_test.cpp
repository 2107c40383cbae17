// The caster-list dialog against a loopback caster-list server: the records it
// shows and the casters it hands on, bottom row first.
#include "gui/orvcastertabledlg.h"

#include "common/guitestutil.h"
#include "common/nettestutil.h"
#include "common/scriptedpeer.h"
#include "common/testdata.h"
#include "core/orvapp.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <algorithm>

namespace
{

// Rebuilds the reply from the recorded log: lines that open with # are dropped, and the others get
// back the newline that split() took away. A carriage return at a line's end stays in place.
QByteArray recordedReply()
{
    QByteArray reply;
    for (const QByteArray& line : readTestData("gpsd/daemon/ntrip_sourcetable.log").split('\n'))
        if (!line.startsWith('#'))
            reply += line + '\n';
    return reply;
}

// One connection's worth of work for the peer: it holds the reply back until a request has come,
// and closes once the reply is sent.
scriptedPeer::script answer(const QByteArray& reply)
{
    return {scriptedPeer::waitRequest(), scriptedPeer::send(reply), scriptedPeer::close()};
}

// Reads the cells in the order now shown, so a sort changes the result. Every cell read must hold
// an item, since item() gives null for an unset one.
QStringList column(QTableWidget* t, int col)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, col)->text();
    return out;
}

QStringList cells(QTableWidget* t, int row)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << t->item(row, c)->text();
    return out;
}

class orvCasterTableDlgTest : public orvGuiTest
{
  protected:
    // Call this before the dialog is built: the tests read its table right after construction,
    // without waiting, so a later change of server would come too late.
    void useServer(const QString& server) { writeConfig({{"proxyHost", ""}, {"casterListHost", server}}); }
    static QTableWidget* table(orvCasterTableDlg& d) { return d.findChild<QTableWidget*>("casterListTable"); }
    // The match is on the full text, and nullptr comes back if no button bears it. The callers
    // click the result at once, so the text must be exact.
    static QPushButton* button(orvCasterTableDlg& d, const QString& text)
    {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Adds to the selection that is already there, as no Clear flag is given. Rows widens the
    // index in column 0 to the whole row.
    static void selectRows(QTableWidget* t, const QList<int>& rows)
    {
        for (int r : rows)
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // host:port of each emission, in order.
    static QStringList sent(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(0).toString() + ":" + args.at(1).toString();
        return out;
    }
};

TEST_F(orvCasterTableDlgTest, RecordedListShownSortedAndSentBottomUp)
{
    const QByteArray reply = recordedReply();
    scriptedPeer peer(answer(reply));
    useServer("127.0.0.1:" + QString::number(peer.port()));

    // The constructor alone has to show the dialog, send the request and fill the table; nothing
    // below runs an event loop for it.
    orvCasterTableDlg dlg(nullptr);
    QSignalSpy spy(&dlg, &orvCasterTableDlg::newCaster);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Select Broadcaster");
    EXPECT_EQ(dlg.findChild<QLabel*>()->text(), "  List of NTRIP Broadcasters from 127.0.0.1");
    // The request line with its line end is exactly 16 bytes long.
    EXPECT_EQ(peer.received().left(16), "GET / HTTP/1.0\r\n");

    QTableWidget* t = table(dlg);
    // Fatal on a mismatch, because the checks below dereference items by row number.
    ASSERT_EQ(t->rowCount(), 15);
    QStringList headers;
    for (int c = 0; c < t->columnCount(); ++c)
        headers << t->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QString("host,port,identifier,operator,nmea,country,lat,long,link").split(','));
    QStringList hosts;
    for (const QByteArray& line : reply.split('\n'))
        if (line.startsWith("CAS;"))
            hosts << QString::fromUtf8(line.split(';').at(1));
    // The expected order is worked out from the reply itself, so each CAS record in it must
    // appear, ascending by host.
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(column(t, 0), hosts);
    EXPECT_EQ(cells(t, 0), QStringList({"www.ntrip.sachsen.de", "2101", "SAPOS-SN", "LVA-Sachsen", "yes",
                                        "DEU", "51.04", "13.45", "www.sapos-ni-ntrip.de"}));
    EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
    saveScreenshot(&dlg, "orvcastertabledlg");

    // Rows 2 and 5 from the top: row 5 is sent first.
    selectRows(t, {1, 4});
    // Taken before the click, while the rows are sure to stand as selected. Both casters are
    // expected on port 2101.
    const QString second = t->item(1, 0)->text() + ":2101", fifth = t->item(4, 0)->text() + ":2101";
    button(dlg, "OK")->click();
    EXPECT_EQ(sent(spy), QStringList({fifth, second}));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(orvCasterTableDlgTest, RecordsTakenAndLeftOut)
{
    // The spy must exist before the dialog, as the message on the record left out comes while the
    // dialog is being built.
    QSignalSpy log(guiApp(), &orvApp::newMessage);
    // Counting CAS itself, the record of nine has ten fields and is taken. That of eight has nine
    // and is left out; that of eleven has twelve and loses the last two. The first also has ten,
    // but is not expected in the table: it stands on the reply's opening line.
    scriptedPeer peer(answer("CAS;first.example.org;2101;A;B;0;DEU;50;8;http://a\r\n"
                             "CAS;nine.example.org;2102;Nine;Op;0;AUT;47;15;http://n\r\n"
                             "CAS;eight.example.org;2103;Eight;Op;1;DEU;50;8\r\n"
                             "CAS;eleven.example.org;2104;Eleven;Op;1;CHE;46;7;http://e;extra;more\r\n"
                             "NET;X;Y;B;N;http://x;http://y;http://z\r\n"
                             "ENDSOURCETABLE\r\n"));
    useServer("127.0.0.1:" + QString::number(peer.port()));
    orvCasterTableDlg dlg(nullptr);
    QTableWidget* t = table(dlg);
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->columnCount(), 9);
    EXPECT_EQ(cells(t, 0), QStringList({"eleven.example.org", "2104", "Eleven", "Op", "yes", "CHE", "46", "7",
                                        "http://e"}));
    EXPECT_EQ(cells(t, 1),
              QStringList({"nine.example.org", "2102", "Nine", "Op", "no", "AUT", "47", "15", "http://n"}));
    const QList<QByteArray> lines = messages(log);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const QByteArray& l) { return l.contains("left out: CAS;eight.example.org"); }),
        1);

    // The user's order counts: by country, then sent from its bottom up.
    t->sortItems(5, Qt::AscendingOrder); // AUT, CHE
    // Now nine is row 0 and eleven row 1, the reverse of the order by host. Sending by the old
    // order would put nine first and fail the check below.
    selectRows(t, {0, 1});
    QSignalSpy spy(&dlg, &orvCasterTableDlg::newCaster);
    button(dlg, "OK")->click();
    EXPECT_EQ(sent(spy), QStringList({"eleven.example.org:2104", "nine.example.org:2102"}));
}

TEST_F(orvCasterTableDlgTest, NothingToShow)
{
    // The body does contain "CAS;", but not at the start of a line, so it must not pass for a
    // record.
    scriptedPeer htmlPeer(answer("HTTP/1.1 500 Internal Error\r\n\r\n<html>CAS;not;a;table</html>\r\n"));
    const orvRefusingPort refusing;
    const quint16 closed = refusing.port();
    ASSERT_NE(closed, 0);
    struct row {
        const char* name;
        quint16 port;
    };
    for (const row& r : {row{"unreachable", closed}, row{"no CAS record", htmlPeer.port()}}) {
        SCOPED_TRACE(r.name);
        useServer("127.0.0.1:" + QString::number(r.port));
        orvCasterTableDlg dlg(nullptr);
        QSignalSpy spy(&dlg, &orvCasterTableDlg::newCaster);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(table(dlg)->rowCount(), 0);
        EXPECT_EQ(table(dlg)->columnCount(), 0); // no header row either
        // With no row to send, OK still closes the dialog as accepted.
        button(dlg, "OK")->click();
        EXPECT_EQ(spy.size(), 0);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
}

TEST_F(orvCasterTableDlgTest, ServerWithoutPortIsAskedOn2101)
{
    // The peer has to sit on port 2101 itself, since the config below names no port and the rows
    // can only come from there.
    scriptedPeer peer(QList<scriptedPeer::script>{answer(recordedReply())}, 30000, 2101);
    // Another program may hold the port; that says nothing about the dialog, so the test is
    // skipped, not failed.
    if (peer.port() == 0)
        GTEST_SKIP() << "127.0.0.1:2101 is taken";
    useServer("127.0.0.1");
    orvCasterTableDlg dlg(nullptr);
    EXPECT_EQ(table(dlg)->rowCount(), 15);
}

TEST_F(orvCasterTableDlgTest, CancelSendsNothing)
{
    scriptedPeer peer(answer(recordedReply()));
    useServer("127.0.0.1:" + QString::number(peer.port()));
    orvCasterTableDlg dlg(nullptr);
    QSignalSpy spy(&dlg, &orvCasterTableDlg::newCaster);
    // A row is selected so that there is something to send; with an empty selection even OK would
    // emit nothing.
    selectRows(table(dlg), {0});
    button(dlg, "Cancel")->click();
    EXPECT_EQ(spy.size(), 0);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

} // namespace
