// The window's "Add Stream": the proxy question, the choice of where the
// streams come from, and the port dialogs it opens, whose entries become
// rows and, once saved, stream entries.
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "common/modalsequence.h"
#include "gui/orvipport.h"
#include "gui/orvserialport.h"
#include "gui/orvudpport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include <map>
#include <sys/stat.h>

namespace
{

// Each test follows one path: write the configuration, build a window, queue an orvModalSequence
// of steps, then call slotAddMountPoints. The slot runs its boxes and dialogs modally and comes
// back only when they are closed, so the steps must be queued before the call; they do their
// checks while a dialog is open. What is left afterwards is read from the stream table and the
// configuration file, through the two helpers here for the file's raw bytes and its permissions.
class orvWindowAddStreamTest : public orvGuiTest
{
  protected:
    // Raw bytes rather than parsed values, so that any rewrite that changes the file shows up. A
    // file that cannot be opened gives an empty array.
    QByteArray confBytes() const
    {
        QFile f(confFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Only the nine permission bits, without the file type. A failed stat gives 0, which cannot
    // pass for 0600.
    unsigned confMode() const
    {
        struct stat st {
        };
        return ::stat(confFile().toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
};

// Looks the field up by object name at any depth below w. The result is null when there is none,
// and callers use it unchecked.
QLineEdit* field(QWidget& w, const char* key) { return w.findChild<QLineEdit*>(key); }

// The step for the "Add Stream" box: checks its form, then clicks.
orvModalSequence::step choose(const QString& button)
{
    // The button text is captured by value because the step runs long after choose() has returned.
    // The ASSERT leaves only this lambda, so on a wrong widget nothing is clicked.
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Add stream(s) coming from:");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->parentWidget(), nullptr);
        QStringList texts;
        for (QAbstractButton* b : box->buttons()) {
            texts << b->text();
            // Cancel has the action role like the others, so a caller cannot tell it by its role.
            EXPECT_EQ(box->buttonRole(b), QMessageBox::ActionRole) << b->text().toStdString();
        }
        EXPECT_EQ(texts, QStringList({"Caster", "TCP/IP port", "UDP port", "Serial port", "Cancel"}));
        clickText(button)(w);
    };
}

TEST_F(orvWindowAddStreamTest, ProxyQuestionOnlyWhenTheFieldsDiffer)
{
    struct row {
        const char* name;
        QString storedHost, storedPort, host, port;
        bool asked;
    };
    // The port counts as a number: "abc" and an empty stored port are both 0, so
    // portNoNumberIsZero asks nothing although the texts differ. One differing field is enough, as
    // in hostAdded, where the port stays empty.
    const row rows[] = {
        {"same", "proxy.example.org", "3128", "proxy.example.org", "3128", false},
        {"portNoNumberIsZero", "", "", "", "abc", false},
        {"bothEmpty", "", "", "", "", false},
        {"hostChanged", "proxy.example.org", "3128", "other.example.org", "3128", true},
        {"portChanged", "proxy.example.org", "3128", "proxy.example.org", "8080", true},
        {"hostAdded", "", "", "proxy.example.org", "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        writeConfig(
            {{"proxyHost", r.storedHost}, {"proxyPort", r.storedPort}, {"mountPoints", QStringList{}}});
        orvWindow window;
        field(window, "proxyHost")->setText(r.host);
        field(window, "proxyPort")->setText(r.port);
        // Taken after the window is built and its fields are set, so that only what the slot
        // writes can make a difference.
        const QByteArray before = confBytes();
        {
            // No answers just the proxy question; the choice still follows and needs its own step.
            // In a row that should not ask, an unexpected question would meet choose() and fail
            // its text check.
            orvModalSequence answers(
                r.asked ? std::vector<orvModalSequence::step>{clickText("&No"), choose("Cancel")}
                        : std::vector<orvModalSequence::step>{choose("Cancel")});
            window.slotAddMountPoints();
            EXPECT_EQ(answers.titles(),
                      r.asked ? QStringList({"Question", "Add Stream"}) : QStringList({"Add Stream"}));
        }
        // Neither No nor Cancel stores anything.
        EXPECT_EQ(confBytes(), before);
        EXPECT_EQ(window.findChild<QTableWidget*>("streamTable")->rowCount(), 0);
    }
}

TEST_F(orvWindowAddStreamTest, YesStoresTheProxyFieldsBeforeTheChoice)
{
    writeConfig({{"proxyHost", "proxy.example.org"}, {"proxyPort", "3128"}});
    orvWindow window;
    field(window, "proxyHost")->setText("other.example.org");
    field(window, "proxyPort")->setText("8080");
    // Filled while the choice is still open. Reading the file only after the slot has returned
    // could not tell a store before the choice from one after it.
    QString storedAtChoice;
    orvModalSequence answers({[&](QWidget* w) {
                                  EXPECT_EQ(qobject_cast<QMessageBox*>(w)->text(),
                                            "Proxy options changed. Use the new ones?");
                                  EXPECT_EQ(w->parentWidget(), &window);
                                  clickText("&Yes")(w);
                              },
                              [&](QWidget* w) {
                                  // Already in the file when the choice is made.
                                  storedAtChoice = storedValue("proxyHost").toString();
                                  choose("Cancel")(w);
                              }});
    window.slotAddMountPoints();
    EXPECT_EQ(answers.titles(), QStringList({"Question", "Add Stream"}));
    EXPECT_EQ(storedAtChoice, "other.example.org");
    EXPECT_EQ(storedValue("proxyHost").toString(), "other.example.org");
    EXPECT_EQ(storedValue("proxyPort").toString(), "8080");
    EXPECT_EQ(confMode(), 0600u); // the file holds passwords
}

// Each port button opens its dialog, parented to the window and empty on
// every opening; its entry becomes a row and is saved as typed.
TEST_F(orvWindowAddStreamTest, PortButtonsOpenTheirDialogs)
{
    struct row {
        const char* name;
        const char* button;
        const char* dialogClass;
        // Object name of the input widget to the text it gets. The map is walked in key order, so
        // the fields are filled alphabetically, not in the order of the form.
        std::map<QString, QString> input;
        const char* finish; // the dialog's button
        QString entry;      // empty: no row
    };
    // The UDP dialog is given no host, yet its entry carries 127.0.0.1. In the serial entry
    // /dev/ttyUSB0 becomes dev-ttyUSB0, as a slash would end the host part, and 8-NONE-1-OFF comes
    // from settings this row leaves untouched. The TCP/IP dialog is opened a second time to show
    // that nothing of the first input remains.
    const row rows[] = {
        {"tcpip",
         "TCP/IP port",
         "orvIpPort",
         {{"hostLineEdit", "127.0.0.1"},
          {"portLineEdit", "2101"},
          {"mountPointLineEdit", "TCP1"},
          {"formatLineEdit", "RTCM_3"},
          {"latLineEdit", "45.32"},
          {"lonLineEdit", "-15.20"}},
         "OK",
         "//127.0.0.1:2101/TCP1 RTCM_3 45.32 -15.20 no N"},
        {"udp",
         "UDP port",
         "orvUdpPort",
         {{"portLineEdit", "5000"},
          {"mountPointLineEdit", "UDP1"},
          {"formatLineEdit", "RTCM_2"},
          {"latLineEdit", "1"},
          {"lonLineEdit", "2"}},
         "OK",
         "//127.0.0.1:5000/UDP1 RTCM_2 1 2 no UN"},
        {"serial",
         "Serial port",
         "orvSerialPort",
         {{"portNameLineEdit", "/dev/ttyUSB0"},
          {"mountPointLineEdit", "SER1"},
          {"formatLineEdit", "RTCM_3"},
          {"latLineEdit", "45.32"},
          {"lonLineEdit", "-15.20"},
          {"baudRateComboBox", "9600"}},
         "OK",
         "//dev-ttyUSB0-8-NONE-1-OFF-9600/SER1 RTCM_3 45.32 -15.20 no S"},
        {"tcpipAgainCancelled",
         "TCP/IP port",
         "orvIpPort",
         {{"hostLineEdit", "127.0.0.1"}, {"mountPointLineEdit", "NOT1"}},
         "Cancel",
         ""},
        {"udpIncomplete", "UDP port", "orvUdpPort", {{"portLineEdit", "5001"}}, "OK", ""},
    };
    writeConfig({{"mountPoints", QStringList{}}});
    // One window serves all rows, so the table grows from row to row: 1, 2, 3, then still 3 after
    // the cancelled and the incomplete dialog.
    orvWindow window;
    auto* table = window.findChild<QTableWidget*>("streamTable");
    QStringList expected;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bool opened = false;
        // Capturing by reference is enough here: the steps run inside slotAddMountPoints, within
        // the same pass of the loop.
        std::vector<orvModalSequence::step> steps = {
            choose(r.button), [&](QWidget* w) {
                opened = true;
                EXPECT_STREQ(w->metaObject()->className(), r.dialogClass);
                EXPECT_EQ(w->parentWidget(), &window);
                // Must come before the fields are filled below.
                for (QLineEdit* f : w->findChildren<QLineEdit*>())
                    EXPECT_TRUE(f->text().isEmpty()) << f->objectName().toStdString();
                for (const auto& [name, text] : r.input) {
                    // A name is tried as a line edit first, then as a combo box. A combo text that
                    // is not in the list would give index -1 and clear the selection.
                    if (auto* f = w->findChild<QLineEdit*>(name))
                        f->setText(text);
                    else if (auto* box = w->findChild<QComboBox*>(name))
                        box->setCurrentIndex(box->findText(text));
                }
                clickText(r.finish)(w);
            }};
        // OK without an entry means a third modal box, so udpIncomplete needs three steps where
        // tcpipAgainCancelled needs two.
        if (r.entry.isEmpty() && QString(r.finish) == "OK")
            steps.push_back(clickText("OK")); // the warning
        orvModalSequence answers(steps);
        window.slotAddMountPoints();
        // The slot returns with the dialog gone and its row in place.
        EXPECT_TRUE(opened);
        // A step whose dialog never came up leaves this count short.
        EXPECT_EQ(answers.stepsRun(), int(steps.size()));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        if (!r.entry.isEmpty())
            expected << r.entry;
        EXPECT_EQ(table->rowCount(), expected.size());
    }
    window.slotSaveOptions();
    QStringList stored = storedValue("mountPoints").toStringList();
    // Both lists are sorted, so the test checks which entries are saved, not their order.
    stored.sort();
    expected.sort();
    EXPECT_EQ(stored, expected);
}

// "Caster" opens the source-table dialog 50 pixels right of and below the
// window's position; the port dialogs open where the toolkit puts them.
TEST_F(orvWindowAddStreamTest, CasterOpensTheSourceTableDialogOffset)
{
    writeConfig({{"mountPoints", QStringList{}}});
    orvWindow window;
    // Away from the origin, so that an offset from the window differs from a fixed screen
    // position: from 120,80 the dialog belongs at 170,130, not at 50,50.
    window.move(120, 80);
    window.show();
    QPoint at;
    QString className;
    QWidget* parent = nullptr;
    // Class, parent and position are noted while the dialog is open, and compared after the slot
    // has returned.
    orvModalSequence answers({choose("Caster"), [&](QWidget* w) {
                                  className = w->metaObject()->className();
                                  parent = w->parentWidget();
                                  at = w->pos();
                                  qobject_cast<QDialog*>(w)->reject();
                              }});
    window.slotAddMountPoints();
    EXPECT_EQ(answers.stepsRun(), 2);
    EXPECT_EQ(className, "orvTableDlg");
    EXPECT_EQ(parent, &window);
    // Measured from the position the window reports, which need not be the one asked for in
    // move().
    EXPECT_EQ(at, window.pos() + QPoint(50, 50));
    EXPECT_EQ(window.findChild<QTableWidget*>("streamTable")->rowCount(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(orvWindowAddStreamTest, EscapeInTheChoiceOpensNothing)
{
    writeConfig({{"mountPoints", QStringList{}}});
    orvWindow window;
    const QByteArray before = confBytes();
    orvModalSequence answers({[](QWidget* w) {
        // With action roles only, Qt finds no escape button by itself; the key closes the box only
        // because the window names one.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible()); // closed by the key itself
    }});
    window.slotAddMountPoints();
    EXPECT_EQ(answers.titles(), QStringList({"Add Stream"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(confBytes(), before);
}

} // namespace
