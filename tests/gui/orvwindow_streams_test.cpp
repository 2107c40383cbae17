// The window's stream table, the save of every option, Start and Stop.
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "common/rawpeer.h"
#include "core/orvapp.h"
#include "gui/orvtableitem.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <sys/stat.h>

// Drives the main window through its stream table: loading, adding and deleting rows, saving all
// options, and starting and stopping retrieval. Tests write a configuration first and then build
// the window, since the rows come from the stored list; saves are checked by reading the file
// back. Streams come from small loopback peers that speak just enough NTRIP 1 to be accepted, and
// the byte cell in column 7 shows how much arrived. Modal questions are answered by an object set
// up before the call that asks them.
static int initOrvResources()
{
    // The macro declares an external function, so it has to be used in the global namespace; moved
    // into the unnamed namespace below, it would name a different function and fail to link.
    Q_INIT_RESOURCE(orv);
    return 0;
}
// Initialising this constant is what calls the function, at program start and so before a test
// builds its first window. The value itself is not used.
static const int orvResourcesReady = initOrvResources();

namespace
{

QTableWidget* table(QWidget& w) { return w.findChild<QTableWidget*>("streamTable"); }

QStringList row(QTableWidget* t, int r)
{
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c)
        cells << (t->item(r, c) ? t->item(r, c)->text() : QString("<none>"));
    return cells;
}

// The cell must have an item, as the pointer is not checked. The masked flag is non-zero, hence
// true, when the user may edit the cell.
bool editable(QTableWidget* t, int r, int c) { return t->item(r, c)->flags() & Qt::ItemIsEditable; }

class orvWindowStreamsTest : public orvGuiTest
{
};

TEST_F(orvWindowStreamsTest, TableFromTheStoredStreamList)
{
    writeConfig({{"mountPoints",
                  QStringList{
                      "//user:secret@caster.example.org:2101/ZZZ0 RTCM_3 50.09 8.66 no 1",
                      "//caster.example.org:80/MOUNT RTCM_2.x 47.00 15.50 yes", // five fields: version 1
                      "//-dev-ttyUSB0-8-NONE-1-OFF-9600 RTCM_3 0.00 0.00 no S", // serial
                      "//short RTCM_3 1 2",                                     // four fields: skipped
                      "//a:b@caster.example.org:2101/AAA0 RTCM_3 1.0 2.0 yes 2 extra",
                  }}});
    orvWindow window;
    QTableWidget* t = table(window);
    ASSERT_EQ(t->rowCount(), 4);
    // Sorted by column 1 as plain text; the account only in the hidden column.
    EXPECT_EQ(row(t, 0), QStringList({"", "-dev-ttyUSB0-8-NONE-1-OFF-9600", "RTCM_3", "0.00", "0.00", "no",
                                      "S", "0 byte(s)"}));
    // The entry ends in an eighth field, "extra", which does not reach the table: the ntrip cell
    // holds just "2".
    EXPECT_EQ(row(t, 1), QStringList({"a:b", "caster.example.org:2101/AAA0", "RTCM_3", "1.0", "2.0", "yes",
                                      "2", "0 byte(s)"}));
    EXPECT_EQ(row(t, 2), QStringList({"user:secret", "caster.example.org:2101/ZZZ0", "RTCM_3", "50.09",
                                      "8.66", "no", "1", "0 byte(s)"}));
    // Text order puts ":2101" ahead of ":80" because '2' sorts before '8'; a numeric sort of the
    // ports would move this row up. The "1" in the ntrip column is filled in, since the entry has
    // no such field.
    EXPECT_EQ(row(t, 3), QStringList({"", "caster.example.org:80/MOUNT", "RTCM_2.x", "47.00", "15.50", "yes",
                                      "1", "0 byte(s)"}));
    EXPECT_TRUE(t->isColumnHidden(0));
    // A plain item could show the same "0 byte(s)", so the class is checked as well as the text.
    EXPECT_TRUE(dynamic_cast<orvTableItem*>(t->item(0, 7)));
    // Editable cells of loaded rows: decoder, ntrip, and lat/long only with nmea "yes".
    for (int r = 0; r < 4; ++r) {
        EXPECT_FALSE(editable(t, r, 0));
        EXPECT_FALSE(editable(t, r, 1));
        EXPECT_TRUE(editable(t, r, 2));
        // True for rows 1 and 3, the two with "yes" in column 5; rows 0 and 2 have "no" and keep
        // their coordinates locked.
        EXPECT_EQ(editable(t, r, 3), t->item(r, 5)->text() == "yes");
        EXPECT_EQ(editable(t, r, 4), t->item(r, 5)->text() == "yes");
        EXPECT_FALSE(editable(t, r, 5));
        EXPECT_TRUE(editable(t, r, 6));
        EXPECT_FALSE(editable(t, r, 7));
    }
    // No password anywhere on screen: only the hidden column holds it.
    for (int r = 0; r < 4; ++r)
        for (int c = 1; c < 8; ++c)
            EXPECT_FALSE(t->item(r, c)->text().contains("secret"));

    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "&Delete Stream")->isEnabled());
    // Start needs rows, while Delete needs a selection: it is grey with four rows in the table
    // until one is selected, and grey again once the selection is cleared.
    t->selectRow(1);
    EXPECT_TRUE(action(window, "&Delete Stream")->isEnabled());
    t->clearSelection();
    EXPECT_FALSE(action(window, "&Delete Stream")->isEnabled());

    // Rows added from a dialog: ntrip not editable, bytes editable; duplicates kept.
    auto* added =
        new QStringList{"//127.0.0.1:3000/TCP1 RTCM_3 1 2 no N", "//127.0.0.1:3000/TCP1 RTCM_3 1 2 no N"};
    // The list is allocated with new and handed over; the test neither deletes it nor touches it
    // after the call.
    window.slotNewMountPoints(added);
    ASSERT_EQ(t->rowCount(), 6);
    // New rows are sorted in with the old ones: '-' comes before '1', and '1' before 'a', so the
    // serial stream stays at row 0 and the two equal entries take rows 1 and 2.
    EXPECT_EQ(t->item(0, 1)->text(), "-dev-ttyUSB0-8-NONE-1-OFF-9600");
    EXPECT_EQ(t->item(1, 1)->text(), "127.0.0.1:3000/TCP1");
    EXPECT_EQ(t->item(2, 1)->text(), "127.0.0.1:3000/TCP1");
    EXPECT_FALSE(editable(t, 1, 6));
    EXPECT_TRUE(editable(t, 1, 7));

    // Deleting every row greys Start and Delete.
    t->selectAll();
    window.slotDeleteMountPoints();
    EXPECT_EQ(t->rowCount(), 0);
    EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "&Delete Stream")->isEnabled());
    // One row is enough to bring Start back after the table was emptied.
    window.slotNewMountPoints(new QStringList{"//h:1/M RTCM_3 1 2 no 1"});
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    window.slotNewMountPoints(new QStringList{}); // an empty list adds nothing
    EXPECT_EQ(t->rowCount(), 1);
}

// Two and four fields are both too few for a row, so the table is empty. Start is nevertheless
// enabled here, unlike after deleting all rows by hand.
TEST_F(orvWindowStreamsTest, ShortEntriesOnlyLeaveStartEnabled)
{
    writeConfig({{"mountPoints", QStringList{"//a RTCM_3", "//b RTCM_3 1 2"}}});
    orvWindow window;
    EXPECT_EQ(table(window)->rowCount(), 0);
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
}

TEST_F(orvWindowStreamsTest, SaveWritesEveryKeyAndKeepsEntriesByteForByte)
{
    const QStringList entries = {
        "//us%40er:p%3Aa%25ss%20w@caster.example.org:2101/MP1 RTCM_3 50.09 8.66 no 1", // "@", ":", "%", blank
        "//caster.example.org:2101/MP2 RTCM_2.x 47.00 15.50 yes 2",                    // no account
        "//-dev-ttyUSB0-8-NONE-1-OFF-9600 RTCM_3 0.00 0.00 no S",                      // serial, capitals
        "//caster.example.org:port/MP3 RTCM_3 1 2 no 1", // a port that is no number
    };
    writeConfig({{"mountPoints", entries}, {"rnxSampl", "15"}, {"rnxV3", "2"}, {"pppOrigin", "X Y Z"}});
    {
        // The inner scope destroys the window before the file is read, so the check sees what a
        // closed window leaves behind.
        orvWindow window;
        window.slotSaveOptions();
    }
    // Rows are sorted in the table, so the saved order may differ from the order written at first.
    // Sorting both lists compares the entries alone, still counting duplicates.
    QStringList stored = QSettings(confFile(), QSettings::IniFormat).value("mountPoints").toStringList();
    std::sort(stored.begin(), stored.end());
    QStringList expected = entries;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    // A second round changes nothing either.
    {
        orvWindow window;
        window.slotSaveOptions();
    }
    // Reloading what was saved shows up escaping that piles up: a "%25" escaped once more would
    // come back as "%2525".
    QStringList again = QSettings(confFile(), QSettings::IniFormat).value("mountPoints").toStringList();
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, expected);
    struct stat st;
    ASSERT_EQ(::stat(confFile().toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 means read and write for
    // the owner and nothing for others, which matters as the entries hold accounts.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An independent reader finds the 56 keys with their stored forms.
    const QString python = QStandardPaths::findExecutable("python3");
    ASSERT_FALSE(python.isEmpty()) << "python3 is not installed";
    QProcess reader;
    // QSettings stores keys without a group under [General]. The raw parser leaves '%' in values
    // alone, and optionxform=str keeps the capitals in key names, which configparser would
    // otherwise turn to lower case.
    reader.start(python, {"-c",
                          "import configparser,sys\n"
                          "c=configparser.RawConfigParser()\n"
                          "c.optionxform=str\n"
                          "c.read(sys.argv[1])\n"
                          "g=c['General']\n"
                          "for k in sorted(g): print(k+'='+g[k])\n",
                          confFile()});
    ASSERT_TRUE(reader.waitForFinished(20000));
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    QMap<QString, QString> values;
    // Cuts at the first '=' only: "rnxSampl=15" gives key "rnxSampl" and value "15", and a value
    // that contains '=' itself stays whole.
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        values[line.section('=', 0, 0)] = line.section('=', 1);
    const char* const keys[] = {"adviseFail",       "adviseReco",
                                "binSampl",         "corrTime",
                                "rnxSampl",         "waitTime",
                                "autoStart",        "ephV3",
                                "pppEstTropo",      "pppGLONASS",
                                "pppStatic",        "pppUsePhase",
                                "rnxAppend",        "rnxV3",
                                "scanRTCM",         "corrIntr",
                                "ephIntr",          "obsRate",
                                "onTheFlyInterval", "perfIntr",
                                "pppOrigin",        "rnxIntr",
                                "serialAutoNMEA",   "serialBaudRate",
                                "serialDataBits",   "serialFlowControl",
                                "serialParity",     "serialStopBits",
                                "adviseScript",     "corrPath",
                                "corrPort",         "ephPath",
                                "logFile",          "miscMount",
                                "nmeaFile",         "nmeaPort",
                                "outEphPort",       "outFile",
                                "outPort",          "outUPort",
                                "pppMount",         "pppRefCrdX",
                                "pppRefCrdY",       "pppRefCrdZ",
                                "proxyHost",        "proxyPort",
                                "rnxPath",          "rnxScript",
                                "rnxSkel",          "serialFileNMEA",
                                "serialHeightNMEA", "serialMountPoint",
                                "serialPortName",   "startTab",
                                "statusTab",        "mountPoints"};
    EXPECT_EQ(std::size(keys), 56u);
    // This has to run before the lookups below: operator[] on a non-const QMap inserts an empty
    // value for a missing key, so the check of "obsRate" against "" would pass without the key.
    for (const char* key : keys)
        EXPECT_TRUE(values.contains(key)) << key;
    EXPECT_EQ(values["rnxSampl"], "15");
    EXPECT_EQ(values["rnxV3"], "2");
    EXPECT_EQ(values["rnxAppend"], "0");
    EXPECT_EQ(values["waitTime"], "5"); // missing: shown and saved as its default
    EXPECT_EQ(values["rnxIntr"], "1 day");
    EXPECT_EQ(values["pppOrigin"], "X Y Z");
    EXPECT_EQ(values["obsRate"], "");
    EXPECT_EQ(values["startTab"], "0");
}

TEST_F(orvWindowStreamsTest, FailedWriteIsReported)
{
    writeConfig({{"mountPoints", QStringList{}}});
    // Built while the file still exists, so that the save is the step that meets the directory.
    orvWindow window;
    // A directory where the file was: no user can write the file there.
    ASSERT_TRUE(QFile::remove(confFile()));
    ASSERT_TRUE(QDir(home.path()).mkdir("ORV.ini"));
    // The log is read right afterwards with no wait, so the message must be there by the time this
    // call returns.
    window.slotSaveOptions();
    QDir(confFile()).removeRecursively();
    EXPECT_TRUE(window.findChild<QTextBrowser*>("logView")->toPlainText().contains(
        "Cannot write configuration file"));
}

// One NTRIP 1 stream from a loopback peer that sends a whole recording.
TEST_F(orvWindowStreamsTest, StartCountsTheStreamsBytesAndStopEndsIt)
{
    QFile data(QString(ORV_TEST_DATA_DIR) + "/rtklib/testglo.rtcm3");
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    const std::string bytes = data.readAll().toStdString();
    // Pins the recording's length, from which the expected cell text follows: 57931 bytes are
    // shown as "57.931 kB".
    ASSERT_EQ(bytes.size(), 57931u);
    // The handler holds a reference to bytes, which is declared earlier and therefore outlives the
    // server. The reply header is not part of the expected count; the recording alone is.
    rawpeer::tcpServer caster([&bytes](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        rawpeer::sendAll(fd, bytes);
        // Waits for a word the client is not expected to send, which keeps the connection open for
        // up to 3 s after the data.
        rawpeer::readUntil(fd, "never", 3000); // then closes
    });
    const QString entry = QString("//127.0.0.1:%1/TEST RTCM_3 50.00 8.00 no 1").arg(caster.port());
    writeConfig({{"mountPoints", QStringList{entry}}, {"rnxPath", home.filePath("no-such-dir")}});

    orvWindow window;
    window.show();
    action(window, "Sta&rt")->trigger();
    EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
    EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
    QTableWidget* t = table(window);
    ASSERT_EQ(t->rowCount(), 1);
    // The wait keeps the event loop running, through which the cell is updated while the stream
    // comes in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return t->item(0, 7)->text() == "57.931 kB"; }, 15000))
        << t->item(0, 7)->text().toStdString();

    // The missing directory is made, as without a window, before the start line.
    const QString log = window.findChild<QTextBrowser*>("logView")->toPlainText();
    const int made = log.indexOf("Created directory " + home.filePath("no-such-dir") + " for \"rnxPath\"");
    const int start = log.indexOf("========== Start ORV v2.0 =========");
    const int read = log.indexOf("Configuration read:");
    // indexOf gives -1 for a missing text, so this check is the base of the chain: with made at 0
    // or more, each later "greater than" also proves that its own text was found.
    EXPECT_GE(made, 0) << log.toStdString();
    EXPECT_GT(start, made);
    EXPECT_GT(read, start);
    EXPECT_TRUE(QFileInfo(home.filePath("no-such-dir")).isDir());
    EXPECT_FALSE(log.contains("Cannot find")); // nothing missing, and empty passes
    saveScreenshot(&window, "window-running");
    auto* statusTabs = window.findChild<QTabWidget*>("statusTabs");
    for (int page = 1; page <= 3; ++page) {
        statusTabs->setCurrentIndex(page);
        saveScreenshot(&window, QString("window-running-status%1").arg(page));
    }
    statusTabs->setCurrentIndex(0);

    {
        // Must exist before slotStop, which does not return until its question is answered. The
        // scope ends this answer before the one for Yes is set up.
        orvModalAnswer no(clickButton(QMessageBox::No));
        window.slotStop();
        EXPECT_TRUE(no.answered());
        EXPECT_EQ(no.seenText(), "Stop retrieving data?");
    }
    EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
    {
        orvModalAnswer yes(clickButton(QMessageBox::Yes));
        window.slotStop();
        EXPECT_TRUE(yes.answered());
    }
    // Checked without waiting: after Yes, slotStop returns with the run already ended and the
    // buttons switched back.
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
    orvModalAnswer no(clickButton(QMessageBox::No));
    window.close();
}

// Two rows of one stream: the hub runs one thread, bound to the first row only.
TEST_F(orvWindowStreamsTest, DuplicateRowsBindOnlyTheFirst)
{
    rawpeer::tcpServer caster([](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        // The cells count from their binding, which follows the hub's
        // reading of the list: bytes sent at once could come before it.
        rawpeer::readUntil(fd, "never", 1500);
        // 5000 bytes make the "5 kB" expected below, and they go out in one piece after the 1.5 s
        // pause.
        rawpeer::sendAll(fd, std::string(5000, '\x55'));
        rawpeer::readUntil(fd, "never", 3000);
    });
    const QString entry = QString("//127.0.0.1:%1/DUP RTCM_3 1 2 no 1").arg(caster.port());
    writeConfig({{"mountPoints", QStringList{entry, entry}}});
    orvWindow window;
    action(window, "Sta&rt")->trigger();
    QTableWidget* t = table(window);
    ASSERT_EQ(t->rowCount(), 2);
    // Accepts the text with or without leading blanks.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return t->item(0, 7)->text() == "5 kB" || t->item(0, 7)->text() == "    5 kB"; }, 15000))
        << t->item(0, 7)->text().toStdString();
    // Looked at once the first row has the full count, so bytes bound to the second row as well
    // would have had their chance to show.
    EXPECT_EQ(t->item(1, 7)->text(), "0 byte(s)");
    orvModalAnswer yes(clickButton(QMessageBox::Yes));
    window.slotStop();
}

// The format name is one the program does not know. The run has to finish without slotStop and
// without a question, so no modal answer is set up here.
TEST_F(orvWindowStreamsTest, UnknownFormatEndsOnItsOwn)
{
    rawpeer::tcpServer caster([](int fd) {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        rawpeer::readUntil(fd, "never", 2000);
    });
    writeConfig({{"mountPoints",
                  QStringList{QString("//127.0.0.1:%1/BAD NOSUCHFORMAT 1 2 no 1").arg(caster.port())}}});
    orvWindow window;
    action(window, "Sta&rt")->trigger();
    auto* view = window.findChild<QTextBrowser*>("logView");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view->toPlainText().contains("All Get Threads Terminated"); }, 15000));
    // The buttons are back as after a Stop by hand, so the user can start again.
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
}

} // namespace
