// The window on a hand-written configuration: the keys a file leaves out
// show and save as the defaults a run without a window reads; Start makes
// the missing output directories as such a run does, and starts nothing
// when a path names a variable that is not set.
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "core/orvsettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTabWidget>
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

QString logText(QWidget& w) { return w.findChild<QTextBrowser*>("logView")->toPlainText(); }

// The value an option widget shows, in the form the file stores.
bool shownValue(QWidget& window, const QString& key, QString& shown)
{
    auto* tabs = window.findChild<QTabWidget*>("optionTabs");
    if (auto* w = tabs->findChild<QLineEdit*>(key))
        shown = w->text();
    else if (auto* w = tabs->findChild<QSpinBox*>(key))
        shown = QString::number(w->value());
    else if (auto* w = tabs->findChild<QCheckBox*>(key))
        shown = QString::number(int(w->checkState()));
    else if (auto* w = tabs->findChild<QComboBox*>(key))
        shown = w->currentText();
    else
        return false;
    return true;
}

class orvWindowConfigTest : public orvGuiTest
{
};

} // namespace

// A file of only its streams: every option the window shows is the default
// that a run without a window reads for the missing key, and Save writes it.
TEST_F(orvWindowConfigTest, KeysLeftOutShowAndSaveAsTheirDefaults)
{
    writeConfig({{"mountPoints", QStringList{"//127.0.0.1:9/MNT1 RTCM_3 50.00 8.00 no 1"}}});
    int shownKeys = 0;
    {
        orvWindow window;
        for (const auto& entry : orvSettings::defaults()) {
            QString shown;
            if (!shownValue(window, entry.first, shown))
                continue;
            ++shownKeys;
            SCOPED_TRACE(entry.first.toStdString());
            QString unattended = orvSettings().value(entry.first).toString();
            // Check boxes store their state as a number: "" and "0" are both unchecked.
            if (window.findChild<QCheckBox*>(entry.first) && unattended.isEmpty())
                unattended = "0";
            // A choice the box does not offer ("pppOrigin" empty) shows as its first.
            if (auto* box = window.findChild<QComboBox*>(entry.first); box && box->findText(unattended) < 0)
                unattended = box->itemText(0);
            EXPECT_EQ(shown, unattended);
        }
        window.slotSaveOptions();
    }
    EXPECT_GE(shownKeys, 30);
    EXPECT_EQ(storedValue("waitTime").toInt(), 5);
    EXPECT_EQ(storedValue("adviseFail").toInt(), 15);
    EXPECT_EQ(storedValue("adviseReco").toInt(), 5);
    EXPECT_EQ(storedValue("rnxSkel").toString(), "SKL");
    EXPECT_EQ(storedValue("serialBaudRate").toString(), "9600");
}

// Start makes missing directories, variables expanded, with the line a run
// without a window logs, before the hub opens its output file there.
TEST_F(orvWindowConfigTest, StartMakesTheMissingOutputDirectories)
{
    writeConfig({{"mountPoints", QStringList{"//127.0.0.1:9/MNT1 RTCM_3 50.00 8.00 no 1"}},
                 {"rnxPath", "${HOME}/rinex"},
                 {"ephPath", "${HOME}/nav/brdc"},
                 {"outFile", "${HOME}/sync/out.txt"}});
    orvWindow window;
    window.show();
    action(window, "Sta&rt")->trigger();
    EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
    const QString log = logText(window);
    for (const char* dir : {"rinex", "nav/brdc", "sync"})
        EXPECT_TRUE(QFileInfo(home.filePath(dir)).isDir()) << dir;
    const int made = log.indexOf("Created directory " + home.filePath("rinex") + " for \"rnxPath\"");
    EXPECT_GE(made, 0) << log.toStdString();
    EXPECT_TRUE(log.contains("Created directory " + home.filePath("nav/brdc") + " for \"ephPath\""));
    EXPECT_TRUE(log.contains("Created directory " + home.filePath("sync") + " for \"outFile\""));
    EXPECT_GT(log.indexOf("========== Start ORV v2.0 ========="), made);
    EXPECT_FALSE(log.contains("Cannot find")) << log.toStdString();
    EXPECT_FALSE(log.contains("Cannot open output file")) << log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.filePath("sync/out.txt")));
    saveScreenshot(&window, "window-start-made-directories");

    orvModalAnswer yes(clickButton(QMessageBox::Yes));
    window.slotStop();
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
}

// A path whose variable is not set: named at Start, and nothing starts.
TEST_F(orvWindowConfigTest, StartWithAnUnsetVariableStartsNothing)
{
    qunsetenv("ORV_TEST_UNSET");
    const QString atRoot = QString("/orv-window-unset-%1").arg(QCoreApplication::applicationPid());
    writeConfig({{"mountPoints", QStringList{"//127.0.0.1:9/MNT1 RTCM_3 50.00 8.00 no 1"}},
                 {"rnxPath", "${ORV_TEST_UNSET}" + atRoot}});
    orvWindow window;
    window.show();
    action(window, "Sta&rt")->trigger();
    const QString log = logText(window);
    EXPECT_TRUE(log.contains("Setting \"rnxPath\" is ${ORV_TEST_UNSET}" + atRoot +
                             ", but ${ORV_TEST_UNSET} is not set: "
                             "\"rnxPath\" not used"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Not started: a path setting names a variable that is not set"));
    EXPECT_FALSE(log.contains("========== Start ORV v2.0 ========="));
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(atRoot));
    saveScreenshot(&window, "window-start-unset-variable");
}
