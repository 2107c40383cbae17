/*
 * Drives the main window through its real widgets and compares what it shows, stores and logs with
 * fixed expectations. One table lists the option widgets by key, kind, page and caption, and the
 * tests walk it to find each widget by its object name, which is also its key in the stored
 * configuration. Most tests follow one path: write a configuration, construct the window (which
 * reads it), act on a widget, an action or a slot, then look at widgets and store. Modal boxes
 * block their caller, so the object that answers one has to be created before the call that opens
 * it. The application font, the time zone and the What's This mode belong to the whole process,
 * and tests that change them put them back.
 */
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "common/waitfor.h"
#include "common/xvfb.h"
#include "core/orvapp.h"
#include "gui/orvfigure.h"
#include "gui/orvfigurelate.h"
#include "gui/orvfigureppp.h"
#include "gui/orvhlpdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFontDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QWhatsThis>

#include <ctime>
#include <memory>

// The embedded pages and pictures sit in the gui library.
static int initOrvResources()
{
    // Resources linked in from a static library need this explicit call to be registered. The
    // macro declares a function of its own, so it has to be used outside a namespace, which is why
    // this helper stands above the anonymous one.
    Q_INIT_RESOURCE(orv);
    return 0;
}
// The value itself is not needed. Initialising it runs the registration during static
// initialisation, before a test can open a page or picture.
static const int orvResourcesReady = initOrvResources();

namespace
{

// The values also serve as indices into the four counters of the defaults test, so a new kind
// needs a larger array there.
enum t_kind { text, tick, choice, number };

// One row of the table below. The key is both the widget's object name and its name in the store,
// and page is an index into optionPages.
struct t_option {
    const char* key;
    t_kind kind;
    int page;
    const char* caption; // the label in the cell left of the widget (right of it for PPP tick boxes)
};

// The 53 option widgets, in the order they are created.
const t_option options[] = {
    {"proxyHost", text, 0, "Proxy host"},
    {"proxyPort", text, 0, "Proxy port"},
    {"logFile", text, 1, "Logfile (full path)"},
    {"rnxAppend", tick, 1, "Append files"},
    {"onTheFlyInterval", choice, 1, "Reread configuration"},
    {"autoStart", tick, 1, "Auto start"},
    {"rnxPath", text, 2, "Directory"},
    {"rnxIntr", choice, 2, "Interval"},
    {"rnxSampl", number, 2, "  Sampling"},
    {"rnxSkel", text, 2, "Skeleton extension"},
    {"rnxScript", text, 2, "Script (full path)"},
    {"rnxV3", tick, 2, "Version 3"},
    {"ephPath", text, 3, "Directory"},
    {"ephIntr", choice, 3, "Interval"},
    {"outEphPort", text, 3, "Port"},
    {"ephV3", tick, 3, "Version 3"},
    {"corrPath", text, 4, "Directory"},
    {"corrIntr", choice, 4, "Interval"},
    {"corrPort", text, 4, "Port"},
    {"corrTime", number, 4, "  Wait for full epoch"},
    {"outPort", text, 5, "Port"},
    {"waitTime", number, 5, "Wait for full epoch"},
    {"binSampl", number, 5, "Sampling"},
    {"outFile", text, 5, "File (full path)"},
    {"outUPort", text, 5, "Port (unsynchronized)"},
    {"serialMountPoint", text, 6, "Mountpoint"},
    {"serialPortName", text, 6, "Port name"},
    {"serialBaudRate", choice, 6, "Baud rate"},
    {"serialFlowControl", choice, 6, "Flow control"},
    {"serialDataBits", choice, 6, "Data bits"},
    {"serialParity", choice, 6, "Parity"},
    {"serialStopBits", choice, 6, "   Stop bits"},
    {"serialAutoNMEA", choice, 6, "NMEA"},
    {"serialFileNMEA", text, 6, "   File (full path)"},
    {"serialHeightNMEA", text, 6, "Height"},
    {"obsRate", choice, 7, "Observation rate"},
    {"adviseFail", number, 7, "Failure threshold"},
    {"adviseReco", number, 7, "Recovery threshold"},
    {"adviseScript", text, 7, "Script (full path)"},
    {"miscMount", text, 8, "Mountpoint"},
    {"perfIntr", choice, 8, "Log latency"},
    {"scanRTCM", tick, 8, "Scan RTCM"},
    {"pppMount", text, 9, "Mountpoint"},
    {"nmeaFile", text, 9, "NMEA File (full path)"},
    {"nmeaPort", text, 9, "Port"},
    {"pppRefCrdX", text, 9, "  "},
    {"pppRefCrdY", text, 9, "  "},
    {"pppRefCrdZ", text, 9, "  "},
    {"pppOrigin", choice, 9, "Plot origin"},
    {"pppStatic", tick, 9, "Static                "},
    {"pppUsePhase", tick, 9, "Use phase obs         "},
    {"pppEstTropo", tick, 9, "Estimate tropo        "},
    {"pppGLONASS", tick, 9, "Use GLONASS"},
};

// The order is the order of the tabs, and t_option::page counts along it from 0: page 9 is "PPP
// Client".
const char* const optionPages[] = {"Proxy",
                                   "General",
                                   "RINEX Observations",
                                   "RINEX Ephemeris",
                                   "Broadcast Corrections",
                                   "Feed Engine",
                                   "Serial Output",
                                   "Outages",
                                   "Miscellaneous",
                                   "PPP Client"};

QTabWidget* tabs(QWidget& w, const char* name) { return w.findChild<QTabWidget*>(name); }
QTextBrowser* logViewOf(QWidget& w) { return w.findChild<QTextBrowser*>("logView"); }
// Gives null when no child has that name or when the child is of another type, so a lookup with
// the wrong T looks the same as a missing widget.
template <class T> T* option(QWidget& w, const char* key) { return w.findChild<T*>(key); }

// The width of the letter w in the widget's font is the unit in which the window's sizes are
// expected: with a w of 10 pixels, 85 units are 850 pixels.
int unitOf(const QWidget& w) { return QFontMetrics(w.font()).horizontalAdvance(QLatin1Char('w')); }

QStringList items(QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// The label in the option's own cell row, left of it (right of it for the
// tick boxes of the PPP page).
QString captionOf(QWidget* widget, bool right)
{
    // Works from the grid of the page that holds the widget. A failure comes back as a marker
    // text, so the caller's comparison prints what went wrong instead of the test crashing on a
    // null pointer.
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    if (!grid)
        return "<no grid>";
    int row, col, rs, cs;
    grid->getItemPosition(grid->indexOf(widget), &row, &col, &rs, &cs);
    // To the right, the column span counts: a tick box in column 0 that spans two columns has its
    // label in column 2. To the left, the label is looked for in the cell directly before.
    QLayoutItem* item = grid->itemAtPosition(row, right ? col + cs : col - 1);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : "<no label>";
}

class orvWindowTest : public orvGuiTest
{
};

TEST_F(orvWindowTest, OpensWithDefaultsOnAnEmptyConfiguration)
{
    orvWindow window;
    EXPECT_TRUE(window.windowTitle().contains("ORV"));
    EXPECT_TRUE(window.windowTitle().contains("2.0"));
    // The store wrote its defaults into the empty file first.
    EXPECT_EQ(storedValue("rnxIntr").toString(), "1 day");

    QTabWidget* optionTabs = tabs(window, "optionTabs");
    QTabWidget* statusTabs = tabs(window, "statusTabs");
    // The checks that follow dereference both pointers, so the test has to stop here if one is
    // missing.
    ASSERT_TRUE(optionTabs && statusTabs);
    ASSERT_EQ(optionTabs->count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(optionTabs->tabText(i), optionPages[i]);
    EXPECT_EQ(statusTabs->count(), 4);
    EXPECT_EQ(statusTabs->tabText(0), "Log");
    // The log view is itself the page, without a container around it.
    EXPECT_EQ(statusTabs->widget(0), logViewOf(window));
    EXPECT_EQ(statusTabs->tabText(1), "Throughput");
    EXPECT_TRUE(qobject_cast<orvFigure*>(statusTabs->widget(1)));
    EXPECT_EQ(statusTabs->tabText(2), "Latency");
    EXPECT_TRUE(qobject_cast<orvFigureLate*>(statusTabs->widget(2)));
    EXPECT_EQ(statusTabs->tabText(3), "PPP Plot");
    EXPECT_TRUE(qobject_cast<orvFigurePPP*>(statusTabs->widget(3)));
    EXPECT_EQ(optionTabs->currentIndex(), 0);
    EXPECT_EQ(statusTabs->currentIndex(), 0);

    // Exactly 53 option widgets, each named by its key, on its page, with its caption.
    int counts[4] = {};
    // The first half of a two-way check: each row of the table must have its widget. The count
    // further down covers the other direction, a widget in the window that has no row.
    for (const t_option& o : options) {
        SCOPED_TRACE(o.key);
        QWidget* w = window.findChild<QWidget*>(o.key);
        ASSERT_NE(w, nullptr);
        const bool kindOk = (o.kind == text && qobject_cast<QLineEdit*>(w)) ||
                            (o.kind == tick && qobject_cast<QCheckBox*>(w)) ||
                            (o.kind == choice && qobject_cast<QComboBox*>(w)) ||
                            (o.kind == number && qobject_cast<QSpinBox*>(w));
        EXPECT_TRUE(kindOk) << w->metaObject()->className();
        ++counts[o.kind];
        EXPECT_EQ(w->parentWidget(), optionTabs->widget(o.page));
        // Only the tick boxes of page 9 have their caption on the right. A tick box elsewhere,
        // such as "rnxAppend" on page 1, has it on the left like the other kinds.
        EXPECT_EQ(captionOf(w, o.kind == tick && o.page == 9), o.caption);
        EXPECT_FALSE(w->whatsThis().isEmpty());
        // The caption is a separate label, so the box's own text must stay empty or the words
        // would show twice.
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            EXPECT_TRUE(box->text().isEmpty());
        }
    }
    // These four numbers add up to the 53 rows of the table: 25 + 9 + 13 + 6.
    EXPECT_EQ(counts[text], 25);
    EXPECT_EQ(counts[tick], 9);
    EXPECT_EQ(counts[choice], 13);
    EXPECT_EQ(counts[number], 6);
    int named = 0;
    // A spin box contains a line edit of its own, which Qt names with the prefix "qt_". Without
    // the name test the six spin boxes would raise the count from 53 to 59.
    for (QWidget* w : optionTabs->findChildren<QWidget*>())
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) ||
             qobject_cast<QSpinBox*>(w)) &&
            !w->objectName().startsWith("qt_"))
            ++named;
    EXPECT_EQ(named, 53);

    // Choice lists: empty first entries and " 10 sec" kept.
    const QStringList intervals = {"1 min",  "2 min",  "5 min",  "10 min",
                                   "15 min", "30 min", "1 hour", "1 day"};
    // Lists all 13 choice widgets. Order and exact spelling matter, because a stored text selects
    // an entry only if it matches in full, and the first entry is what a text without a match
    // falls back to.
    const std::pair<const char*, QStringList> lists[] = {
        {"rnxIntr", intervals},
        {"ephIntr", intervals},
        {"corrIntr", intervals},
        {"onTheFlyInterval", {"1 day", "1 hour", "1 min"}},
        {"serialBaudRate",
         {"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
        {"serialFlowControl", {"OFF", "XONXOFF", "HARDWARE"}},
        {"serialDataBits", {"5", "6", "7", "8"}},
        {"serialParity", {"NONE", "ODD", "EVEN", "SPACE"}},
        {"serialStopBits", {"1", "2"}},
        {"serialAutoNMEA", {"Auto", "Manual"}},
        {"obsRate", {"", "0.1 Hz", "0.2 Hz", "0.5 Hz", "1 Hz", "5 Hz"}},
        {"perfIntr", {"", "2 sec", " 10 sec", "1 min", "5 min", "15 min", "1 hour", "6 hours", "1 day"}},
        {"pppOrigin", {"No plot", "Start position", "X Y Z"}},
    };
    for (const auto& [key, list] : lists) {
        auto* box = option<QComboBox>(window, key);
        ASSERT_NE(box, nullptr) << key;
        EXPECT_EQ(items(box), list) << key;
        EXPECT_FALSE(box->isEditable()) << key;
    }

    struct t_range {
        const char* key;
        int min, max, step;
        const char* suffix;
        int shown; // with the defaults
    };
    // All six number widgets. The last column is what an empty configuration shows, which for the
    // two sampling fields is also their minimum.
    const t_range ranges[] = {{"rnxSampl", 0, 60, 5, " sec", 0},    {"binSampl", 0, 60, 5, " sec", 0},
                              {"corrTime", 1, 30, 1, " sec", 5},    {"waitTime", 1, 30, 1, " sec", 5},
                              {"adviseFail", 0, 60, 1, " min", 15}, {"adviseReco", 0, 60, 1, " min", 5}};
    for (const t_range& r : ranges) {
        auto* box = option<QSpinBox>(window, r.key);
        ASSERT_NE(box, nullptr) << r.key;
        EXPECT_EQ(box->minimum(), r.min) << r.key;
        EXPECT_EQ(box->maximum(), r.max) << r.key;
        EXPECT_EQ(box->singleStep(), r.step) << r.key;
        EXPECT_EQ(box->suffix(), r.suffix) << r.key;
        EXPECT_EQ(box->value(), r.shown) << r.key;
    }

    // Default choices and texts.
    EXPECT_EQ(option<QComboBox>(window, "serialBaudRate")->currentText(), "9600");
    EXPECT_EQ(option<QComboBox>(window, "serialAutoNMEA")->currentText(), "Auto");
    EXPECT_EQ(option<QComboBox>(window, "pppOrigin")->currentText(), "No plot");
    EXPECT_EQ(option<QLineEdit>(window, "rnxSkel")->text(), "SKL");

    // The expected sizes are computed from the font in use, so they hold on a machine with other
    // fonts.
    const int u = unitOf(window);
    EXPECT_EQ(window.minimumSize(), QSize(85 * u, 65 * u));
    EXPECT_EQ(option<QLineEdit>(window, "proxyPort")->maximumWidth(), 9 * u);
    EXPECT_EQ(option<QComboBox>(window, "serialFlowControl")->maximumWidth(), 11 * u);
    EXPECT_EQ(option<QComboBox>(window, "pppOrigin")->maximumWidth(), 14 * u);

    // The stream table: eight columns, the account column (user and password) hidden.
    auto* table = window.findChild<QTableWidget*>("streamTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columnCount(), 8);
    EXPECT_EQ(table->rowCount(), 0);
    // The hidden column still counts, so the visible ones start at index 1 and "bytes" is number
    // 7.
    EXPECT_TRUE(table->isColumnHidden(0));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), " Streams:   resource loader / mountpoint");
    EXPECT_EQ(table->horizontalHeaderItem(7)->text(), " bytes");
    EXPECT_EQ(table->columnWidth(1), 34 * u);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(table->showGrid());
    EXPECT_FALSE(table->whatsThis().isEmpty());

    EXPECT_TRUE(logViewOf(window)->isReadOnly());
    EXPECT_TRUE(logViewOf(window)->toPlainText().isEmpty());
}

TEST_F(orvWindowTest, StartTabAndStatusTabSelectValidPagesOnly)
{
    // 3 is valid for both tab rows and 9 only for the ten option pages. 10 is the first index past
    // the end, and "x" is no number at all. What is out of range leads to page 0, not to the
    // nearest page.
    const std::pair<QString, int> cases[] = {{"3", 3}, {"9", 9}, {"10", 0}, {"-1", 0}, {"99", 0}, {"x", 0}};
    for (const auto& [stored, page] : cases) {
        SCOPED_TRACE(stored.toStdString());
        writeConfig({{"startTab", stored}, {"statusTab", stored}});
        orvWindow window;
        EXPECT_EQ(tabs(window, "optionTabs")->currentIndex(), page);
        // There are only four status tabs, so the stored "9" that opens option page 9 must open
        // status tab 0.
        EXPECT_EQ(tabs(window, "statusTabs")->currentIndex(), page > 3 ? 0 : page);
    }
}

TEST_F(orvWindowTest, AutoStartLogsTheStartLineBeforeTheWindowShows)
{
    // The stored value is a check state: 2 is ticked, 1 is half ticked, 0 is clear. Only the full
    // tick may start the program by itself.
    for (const char* stored : {"2", "1", "0"}) {
        SCOPED_TRACE(stored);
        writeConfig({{"autoStart", stored}});
        orvWindow window;
        // show() is never called here, so a start line in the log can come only from the
        // construction of the window.
        EXPECT_FALSE(window.isVisible());
        const bool started = QString(stored) == "2";
        EXPECT_EQ(logViewOf(window)->toPlainText().contains("========== Start ORV v2.0 ========="), started);
        EXPECT_FALSE(action(window, "Sta&rt")->isEnabled()); // running, or no stream configured
        EXPECT_EQ(action(window, "Sto&p")->isEnabled(), started);
    }
}

TEST_F(orvWindowTest, FillsEveryWidgetFromItsStoredValue)
{
    // A case stores one value and names the text its widget must then show. The kind of widget is
    // not given, since the loop finds it out.
    struct t_case {
        const char* key;
        QVariant stored;
        QString shown; // text, choice or number as text; tick: "0", "1" or "2"
    };
    // The rows pin down what happens to unfit values. A choice without an exact match falls back
    // to its first entry ("14400" shows 110). A number is held to its range ("31" for a maximum of
    // 30 shows 30), and text that is no number ends at the minimum. A tick box shows any number
    // other than 0 and 1 as ticked, even -3, and text as clear.
    const t_case cases[] = {
        {"proxyHost", "  proxy.example.org ", "  proxy.example.org "},
        {"rnxPath", "${HOME}/rinex", "${HOME}/rinex"},
        {"rnxIntr", "1 hour", "1 hour"},
        {"rnxIntr", "1 HOUR", "1 min"}, // case-different: first entry
        {"ephIntr", "15 min", "15 min"},
        {"perfIntr", "10 sec", ""}, // without the leading blank
        {"perfIntr", " 10 sec", " 10 sec"},
        {"perfIntr", "", ""},
        {"obsRate", "", ""},
        {"obsRate", "1 Hz", "1 Hz"},
        {"pppOrigin", "", "No plot"},
        {"pppOrigin", "X Y Z", "X Y Z"},
        {"serialBaudRate", "115200", "115200"},
        {"serialBaudRate", "14400", "110"}, // unknown rate
        {"serialParity", "odd", "NONE"},
        {"waitTime", "0", "1"},
        {"waitTime", "x", "1"},
        {"corrTime", "", "1"},
        {"corrTime", "31", "30"},
        {"rnxSampl", "100", "60"},
        {"rnxSampl", "7", "7"}, // the step governs only the arrows
        {"rnxSampl", "-5", "0"},
        {"adviseFail", "59", "59"},
        {"rnxAppend", "0", "0"},
        {"rnxAppend", "1", "1"},
        {"rnxAppend", "2", "2"},
        {"rnxAppend", "5", "2"},
        {"rnxAppend", "", "0"},
        {"pppGLONASS", "-3", "2"},
        {"scanRTCM", "yes", "0"},
        {"serialHeightNMEA", "120", "120"},
    };
    for (const t_case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- '" + c.stored.toString().toStdString() + "'");
        writeConfig({{c.key, c.stored}});
        orvWindow window;
        QWidget* w = window.findChild<QWidget*>(c.key);
        ASSERT_NE(w, nullptr);
        QString shown;
        // Each kind is turned into text so that one comparison serves all of them. A tick box
        // gives its state as a number, which keeps half ticked (1) apart from ticked (2).
        if (auto* e = qobject_cast<QLineEdit*>(w))
            shown = e->text();
        else if (auto* b = qobject_cast<QComboBox*>(w))
            shown = b->currentText();
        else if (auto* s = qobject_cast<QSpinBox*>(w))
            shown = QString::number(s->value());
        else if (auto* t = qobject_cast<QCheckBox*>(w))
            shown = QString::number(int(t->checkState()));
        EXPECT_EQ(shown, c.shown);
    }
}

// The governed widgets and the state a set of actions leaves them in.
const char* const governed[] = {
    "proxyPort",      "rnxSampl",          "rnxSkel",        "rnxScript",        "rnxV3",
    "rnxIntr",        "ephIntr",           "ephV3",          "corrIntr",         "waitTime",
    "binSampl",       "serialPortName",    "serialBaudRate", "serialParity",     "serialDataBits",
    "serialStopBits", "serialFlowControl", "serialAutoNMEA", "serialHeightNMEA", "serialFileNMEA",
    "adviseScript",   "adviseFail",        "adviseReco",     "perfIntr",         "scanRTCM",
    "nmeaFile",       "nmeaPort",          "pppRefCrdX",     "pppRefCrdY",       "pppRefCrdZ",
    "pppStatic",      "pppUsePhase",       "pppEstTropo",    "pppGLONASS",       "pppOrigin"};

// Widgets whose look is a palette; all others of the list use style sheets.
bool byPalette(const QString& key)
{
    // The prefix also matches "pppMount", which is not in the governed list. That does no harm,
    // because expectLooks() asks here only after it has skipped the ungoverned widgets.
    return key == "rnxV3" || key == "ephV3" || key == "scanRTCM" || key.startsWith("ppp") ||
           key == "nmeaFile" || key == "nmeaPort";
}

// Every widget's value as text, to show that no rule changes one.
QMap<QString, QString> values(QWidget& window)
{
    // Covers every row of the option table, not only the governed widgets, so a rule that wrote
    // into an unrelated field would show up too.
    QMap<QString, QString> map;
    for (const t_option& o : options) {
        QWidget* w = window.findChild<QWidget*>(o.key);
        if (auto* e = qobject_cast<QLineEdit*>(w))
            map[o.key] = e->text();
        else if (auto* b = qobject_cast<QComboBox*>(w))
            map[o.key] = b->currentText();
        else if (auto* s = qobject_cast<QSpinBox*>(w))
            map[o.key] = QString::number(s->value());
        else if (auto* t = qobject_cast<QCheckBox*>(w))
            map[o.key] = QString::number(int(t->checkState()));
    }
    return map;
}

// Compares every option widget with the set that should be enabled. Widgets outside the governed
// list must be enabled whatever the set says, so a rule that reaches too far fails here as well.
// For governed ones the colour must agree with the state.
void expectLooks(QWidget& window, const QSet<QString>& enabled)
{
    for (const t_option& o : options) {
        SCOPED_TRACE(o.key);
        QWidget* w = window.findChild<QWidget*>(o.key);
        // The array holds plain character pointers, so each is turned into a QString to compare
        // the text and not the address.
        const bool isGoverned = std::find_if(std::begin(governed), std::end(governed), [&](const char* g) {
                                    return QString(g) == o.key;
                                }) != std::end(governed);
        const bool on = !isGoverned || enabled.contains(o.key);
        EXPECT_EQ(w->isEnabled(), on);
        // No look is expected of an ungoverned widget, so only its enabled state is checked.
        if (!isGoverned)
            continue;
        if (byPalette(o.key)) {
            EXPECT_EQ(w->palette().color(QPalette::Button),
                      on ? QColor(255, 255, 255) : QColor(230, 230, 230));
        } else {
            EXPECT_EQ(w->styleSheet(), on ? "background-color: white" : "background-color: lightGray");
        }
    }
}

TEST_F(orvWindowTest, EnablingRulesFollowTheirTriggersAndNeverChangeValues)
{
    // Keeps the list complete: a governed widget dropped from it would be treated as ungoverned
    // and then expected to be enabled in every case.
    EXPECT_EQ(std::size(governed), 35u);
    using t_step = std::function<void(QWidget&)>;
    // Builds a step that is run later on the window of its case. The text is captured by value
    // because the argument is gone by then; the key is a string literal and outlives the step.
    auto type = [](const char* key, const QString& t) {
        return [key, t](QWidget& w) { option<QLineEdit>(w, key)->setText(t); };
    };
    // findText() gives -1 for a text that is not in the list, and that index would clear the
    // choice. The text must therefore be spelled exactly like an entry.
    auto pick = [](const char* key, const QString& t) {
        return [key, t](QWidget& w) {
            auto* box = option<QComboBox>(w, key);
            box->setCurrentIndex(box->findText(t));
        };
    };
    // The fields that a serial mountpoint enables whatever the NMEA choice is. The height or the
    // file field comes on top of them, so a case with a mountpoint expects eight.
    const QSet<QString> serial7 = {"serialPortName", "serialBaudRate",    "serialParity",  "serialDataBits",
                                   "serialStopBits", "serialFlowControl", "serialAutoNMEA"};
    // What a PPP mountpoint enables by itself. The three coordinates are kept apart because they
    // also need the plot origin "X Y Z".
    const QSet<QString> ppp7 = {"nmeaFile",    "nmeaPort",   "pppStatic", "pppUsePhase",
                                "pppEstTropo", "pppGLONASS", "pppOrigin"};
    const QSet<QString> crd = {"pppRefCrdX", "pppRefCrdY", "pppRefCrdZ"};
    struct t_case {
        const char* name;
        std::vector<t_step> steps;
        QSet<QString> enabled; // governed widgets enabled afterwards
    };
    // Several rules depend on two fields, so the cases change them in both orders and clear one
    // while the other stays. With the ephemeris directory cleared but port 2102 kept, interval and
    // version stay enabled; only when both are empty do they turn grey. "X Y Z" chosen first must
    // take effect once the PPP mountpoint is typed.
    const std::vector<t_case> cases = {
        {"defaults", {}, {}},
        {"proxy host typed", {type("proxyHost", "p")}, {"proxyPort"}},
        {"proxy host cleared", {type("proxyHost", "p"), type("proxyHost", "")}, {}},
        {"blanks count as set", {type("proxyHost", "   ")}, {"proxyPort"}},
        {"rinex directory",
         {type("rnxPath", "/tmp")},
         {"rnxSampl", "rnxSkel", "rnxScript", "rnxV3", "rnxIntr"}},
        {"ephemeris port only", {type("outEphPort", "2102")}, {"ephIntr", "ephV3"}},
        {"ephemeris directory cleared, port kept",
         {type("ephPath", "/tmp"), type("outEphPort", "2102"), type("ephPath", "")},
         {"ephIntr", "ephV3"}},
        {"ephemeris both cleared",
         {type("ephPath", "/tmp"), type("outEphPort", "2102"), type("ephPath", ""), type("outEphPort", "")},
         {}},
        {"correction directory", {type("corrPath", "/tmp")}, {"corrIntr"}},
        {"correction port", {type("corrPort", "2103")}, {"corrIntr"}},
        {"feed port", {type("outPort", "2104")}, {"waitTime", "binSampl"}},
        {"feed file", {type("outFile", "/tmp/o")}, {"waitTime", "binSampl"}},
        {"manual NMEA without mountpoint", {pick("serialAutoNMEA", "Manual")}, {}},
        {"manual NMEA, then mountpoint",
         {pick("serialAutoNMEA", "Manual"), type("serialMountPoint", "M")},
         serial7 + QSet<QString>{"serialHeightNMEA"}},
        {"serial mountpoint, auto NMEA",
         {type("serialMountPoint", "M")},
         serial7 + QSet<QString>{"serialFileNMEA"}},
        {"observation rate", {pick("obsRate", "1 Hz")}, {"adviseScript", "adviseFail", "adviseReco"}},
        {"observation rate back to empty", {pick("obsRate", "1 Hz"), pick("obsRate", "")}, {}},
        {"misc mountpoint", {type("miscMount", "ALL")}, {"perfIntr", "scanRTCM"}},
        {"X Y Z without PPP mountpoint", {pick("pppOrigin", "X Y Z")}, {}},
        {"X Y Z, then PPP mountpoint", {pick("pppOrigin", "X Y Z"), type("pppMount", "M")}, ppp7 + crd},
        {"PPP mountpoint, start position",
         {type("pppMount", "M"), pick("pppOrigin", "Start position")},
         ppp7},
        {"PPP mountpoint cleared",
         {type("pppMount", "M"), pick("pppOrigin", "X Y Z"), type("pppMount", "")},
         {}},
    };
    for (const t_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values in the governed widgets, to see that rules keep them.
        writeConfig({{"proxyPort", "3128"}, {"rnxSampl", "15"}, {"pppRefCrdX", "4000000.0"}, {"rnxV3", "2"}});
        // A new window for each case, so that no case starts from the state the one before it left
        // behind.
        orvWindow window;
        for (const t_step& step : c.steps)
            step(window);
        // Taken after the steps, because the steps themselves change values. The four stored
        // values checked below are not touched by any step, so they also show that the steps' own
        // rules kept them.
        QMap<QString, QString> before = values(window);
        expectLooks(window, c.enabled);
        // Running every rule again changes nothing either.
        window.slotOrvTextChanged();
        expectLooks(window, c.enabled);
        EXPECT_EQ(values(window), before);
        EXPECT_EQ(before["proxyPort"], "3128");
        EXPECT_EQ(before["rnxSampl"], "15");
        EXPECT_EQ(before["pppRefCrdX"], "4000000.0");
        EXPECT_EQ(before["rnxV3"], "2");
    }
}

TEST_F(orvWindowTest, LogViewShowsFlaggedMessagesAsPlainTextWithUtcStamps)
{
    // A host zone nine hours from UTC: the stamps must not follow it.
    const QByteArray oldTz = qgetenv("TZ");
    // Tokyo is nine hours ahead all year. The C library reads the variable again only on tzset(),
    // so both calls are needed here and once more when the old zone is put back.
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    orvWindow window;
    QTextBrowser* view = logViewOf(window);
    // The two clock readings enclose the messages, and the stamp is compared with them further
    // down.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    guiApp()->slotMessage("MP1: shown", true);
    guiApp()->slotMessage("MP1: file only", false);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // Proves that the zone change took effect. Without it the UTC check would pass on a host that
    // runs on UTC, whatever clock the stamps used.
    EXPECT_NE(QDateTime::currentDateTime().toString("hh"), after.toString("hh"));
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    // The zone is back before the first assertion that can leave the test, so a failure does not
    // carry Tokyo time into later tests.
    tzset();
    // Two lines are expected although one message was flagged: the first is empty because the
    // message begins on a new line, and the unflagged message must not appear.
    QStringList lines = view->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "");
    ASSERT_TRUE(lines[1].endsWith(" MP1: shown"));
    // The stamp is 17 characters long, and a two-digit year is read as 19xx, so a hundred years
    // are added: "25" gives 1925 and then 2025.
    const QDateTime stamp = QDateTime::fromString(lines[1].left(17), "yy-MM-dd hh:mm:ss").addYears(100);
    ASSERT_TRUE(stamp.isValid());
    // Takes the same digits as UTC without converting them. A stamp in Tokyo time would then lie
    // 32400 seconds after the second clock reading and fail the next check.
    const QDateTime utcStamp(stamp.date(), stamp.time(), Qt::UTC);
    EXPECT_GE(utcStamp.secsTo(after), 0);
    EXPECT_LE(before.secsTo(utcStamp), 1);

    // Markup shows as it came, Latin-1 bytes as their characters.
    guiApp()->slotMessage("<b>MP2</b>: &amp; <a href=\"x\">y</a> \xe9", true);
    EXPECT_TRUE(
        view->toPlainText().endsWith(QString::fromLatin1("<b>MP2</b>: &amp; <a href=\"x\">y</a> \xe9")));

    // Only the newest 10000 characters are kept.
    for (int i = 0; i < 40; ++i)
        guiApp()->slotMessage(QByteArray(400, 'a' + i % 26) + QByteArray::number(i), true);
    // Forty messages of 400 letters are at least 16000 characters even without their stamps, so
    // the limit has been passed for certain.
    EXPECT_EQ(view->toPlainText().size(), 10000);
    // The last message is number 39. Since 39 % 26 is 13, it consists of 400 times the letter n
    // followed by "39".
    EXPECT_TRUE(view->toPlainText().endsWith(QByteArray(400, 'a' + 39 % 26) + "39"));
    // The view shows its end.
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

TEST_F(orvWindowTest, LogViewSurvivesHugeAndControlCharacterMessages)
{
    orvWindow window;
    QTextBrowser* view = logViewOf(window);
    // A single message of 1048576 letters, more than a hundred times the limit. It has to be cut
    // itself, not merely push out older ones, and "END" shows that its tail is what stays.
    QByteArray huge(1 << 20, 'x');
    huge.append("END");
    guiApp()->slotMessage(huge, true);
    EXPECT_EQ(view->toPlainText().size(), 10000);
    EXPECT_TRUE(view->toPlainText().endsWith("xEND"));

    // Holds the bytes 0 to 31, so a zero byte comes first. Code that took the message for a C
    // string would end there and lose " tail".
    QByteArray control;
    for (int c = 0; c < 32; ++c)
        control.append(char(c));
    control.append("\x7f\xff tail");
    guiApp()->slotMessage(control, true);
    // An ordinary message afterwards shows that the view still accepts text and appends it at the
    // end.
    guiApp()->slotMessage("after", true);
    EXPECT_TRUE(view->toPlainText().endsWith("after"));
    EXPECT_TRUE(view->toPlainText().contains(" tail"));
}

TEST_F(orvWindowTest, FontDialogStoresAppliesAndResizes)
{
    // The dialog changes the font of the whole application, which outlives the window, so the
    // original is put back at the end of the test.
    const QFont original = QApplication::font();
    {
        orvWindow window;
        const QSize size = window.size();
        // Cancel changes nothing.
        orvModalAnswer cancel([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        // This call returns only after the dialog has closed, which is why the answer had to be
        // set up first.
        window.slotFontSel();
        EXPECT_TRUE(cancel.answered());
        EXPECT_EQ(QApplication::font(), original);
        EXPECT_EQ(window.size(), size);
        // The key is still missing from the store, so neither opening the window nor cancelling
        // the dialog writes a font.
        EXPECT_FALSE(storedValue("font").isValid());

        // Differs from the current font only in size, so the comparisons below do not depend on
        // which font families the machine has.
        QFont chosen = original;
        chosen.setPointSize(original.pointSize() + 3);
        orvModalAnswer pick([chosen](QWidget* w) {
            auto* dialog = qobject_cast<QFontDialog*>(w);
            // An assertion inside the lambda leaves the lambda only. The test itself is stopped by
            // the check of answered() after the slot.
            ASSERT_NE(dialog, nullptr);
            dialog->setCurrentFont(chosen);
            dialog->accept();
        });
        window.slotFontSel();
        ASSERT_TRUE(pick.answered());
        const QFont applied = QApplication::font();
        EXPECT_EQ(applied.pointSize(), chosen.pointSize());
        // Reading the stored text back through QFont checks that it can be restored, not just that
        // something was written.
        QFont stored;
        ASSERT_TRUE(stored.fromString(storedValue("font").toString()));
        EXPECT_EQ(stored.pointSize(), chosen.pointSize());
        const int w = QFontMetrics(applied).horizontalAdvance(QLatin1Char('w'));
        // 60 by 80 letters w, within the screen's available size.
        const QSize frame = window.frameGeometry().size() - window.geometry().size();
        // boundedTo() takes the smaller value in each direction separately. With a w of 8 pixels
        // the wish is 480 by 640; if the screen leaves 800 by 570 inside the frame, 480 by 570 is
        // expected.
        const QSize fitted =
            QSize(60 * w, 80 * w).boundedTo(window.screen()->availableGeometry().size() - frame);
        EXPECT_EQ(window.minimumSize(), fitted);
        EXPECT_EQ(window.size(), fitted);
    }
    // A new window takes its unit from the font now applied.
    {
        orvWindow window;
        // Construction uses 85 by 65 letters, while choosing a font in the dialog resizes to 60 by
        // 80. The two are easily confused, so both are checked.
        const int w = QFontMetrics(QApplication::font()).horizontalAdvance(QLatin1Char('w'));
        EXPECT_EQ(window.minimumSize(), QSize(85 * w, 65 * w));
    }
    QApplication::setFont(original);
}

// The governed fields carry a style sheet, which must not keep them on the
// old font; and the window stays within the screen's available size (the
// offscreen screen, and a real X server's 1280x1024).
class orvWindowFontTest : public orvGuiTest
{
  protected:
    // The common body of the two tests below, which run it on different screens. Its size
    // expectations come from the screen it finds, so it holds no screen dimensions of its own.
    void selectFontAndCheck(const QString& screenshot)
    {
        const QFont original = QApplication::font();
        // Setting the directory enables the RINEX fields, while the empty mountpoint and rate
        // leave the serial and outage fields grey. Both style sheets, white and grey, are thus in
        // place when the font changes.
        writeConfig({{"rnxPath", home.path()}, {"serialMountPoint", ""}, {"obsRate", ""}});
        orvWindow window;
        window.show();
        QFont chosen = original;
        chosen.setPointSize(14);
        orvModalAnswer pick([chosen](QWidget* w) {
            auto* dialog = qobject_cast<QFontDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->setCurrentFont(chosen);
            dialog->accept();
        });
        window.slotFontSel();
        ASSERT_TRUE(pick.answered());
        // The application's font reaches the widgets through events.
        QWidget* last = option<QWidget>(window, "pppGLONASS");
        // This is the last widget of the option table, so it serves as the sign that the font
        // events have arrived. Checking the widgets directly after the slot could still find the
        // old font.
        EXPECT_TRUE(waitFor([last] { return last->font().pointSize() == 14; }, 5000));
        int styled = 0;
        for (const t_option& o : options) {
            QWidget* w = window.findChild<QWidget*>(o.key);
            ASSERT_NE(w, nullptr) << o.key;
            // Adds 1 for each widget that carries a style sheet, since the comparison gives true
            // or false.
            styled += !w->styleSheet().isEmpty();
            EXPECT_EQ(w->font().pointSize(), 14) << o.key;
            // font() tells what was asked for and QFontInfo what is really used to draw, so both
            // have to be 14.
            EXPECT_EQ(QFontInfo(w->font()).pointSize(), 14) << o.key;
        }
        // Of the 35 governed widgets 13 are coloured by palette, which leaves 22 with a style
        // sheet. The bound makes sure that the loop really met styled fields.
        EXPECT_GE(styled, 20);
        // A field whose style changes after the choice keeps the font too.
        option<QLineEdit>(window, "rnxPath")->setText("");
        // Clearing the directory has just greyed this field, which gave it a new style sheet after
        // the font was chosen.
        EXPECT_EQ(option<QWidget>(window, "rnxSampl")->font().pointSize(), 14);
        EXPECT_EQ(window.findChild<QTableWidget*>("streamTable")->font().pointSize(), 14);

        const int w = QFontMetrics(QApplication::font()).horizontalAdvance(QLatin1Char('w'));
        const QSize available = window.screen()->availableGeometry().size();
        // The frame counts here, because a window whose inner area just fits would still push its
        // border off the screen.
        EXPECT_LE(window.frameGeometry().width(), available.width());
        EXPECT_LE(window.frameGeometry().height(), available.height());
        EXPECT_LE(window.minimumHeight(), available.height());
        // 60 by 80 letters w where the screen leaves room.
        EXPECT_EQ(window.width(),
                  std::min(60 * w, window.width() + available.width() - window.frameGeometry().width()));
        // The second value is the tallest inner height that leaves room for the frame. With 1024
        // pixels available and a frame that adds 20, it is 1004; a w of 14 would ask for 1120, so
        // 1004 is expected.
        EXPECT_EQ(window.height(),
                  std::min(80 * w, window.height() + available.height() - window.frameGeometry().height()));
        EXPECT_GT(80 * w, available.height()); // 14 pt is too tall for both screens
        // Start and Stop stay on the screen.
        QWidget* bar = window.findChild<QToolBar*>();
        ASSERT_NE(bar, nullptr);
        // The bar knows its position only relative to its parent, so its corner is mapped to
        // screen coordinates before it is compared with the available area.
        const QRect barOnScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        EXPECT_TRUE(window.screen()->availableGeometry().contains(barOnScreen));
        // Page 2 holds the RINEX fields that were just greyed, so the picture shows styled widgets
        // in the new font.
        tabs(window, "optionTabs")->setCurrentIndex(2);
        // The layouts follow the new font through posted events.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        saveScreenshot(&window, screenshot);
        // Closing asks whether to save the options. Without an answer ready, close() would wait in
        // that box.
        orvModalAnswer no(clickButton(QMessageBox::No));
        window.close();
        QApplication::setFont(original);
    }
};

TEST_F(orvWindowFontTest, SelectedFontReachesEveryOptionWidgetAndTheWindowFitsTheScreen)
{
    selectFontAndCheck("window-font-14pt");
}

TEST_F(orvWindowFontTest, SelectedFontFitsTheScreenOfAnXServer)
{
    const char childFlag[] = "ORV_WINDOW_FONT_X_CHILD";
    // Qt picks its platform when the application object is created, so a running process cannot
    // move to another display. The first pass therefore starts Xvfb and runs this same test again
    // in a child process. The child finds the flag set and goes on to the check.
    if (!qEnvironmentVariableIsSet(childFlag)) {
        xvfbDisplay x;
        ASSERT_TRUE(x.ok()) << "Xvfb did not come up";
        x.rerunCurrentTest(childFlag, 60000);
        return;
    }
    // Without this the child could come up on the offscreen platform and pass without having seen
    // an X server.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    selectFontAndCheck("window-font-14pt-xserver");
}

TEST_F(orvWindowTest, HugeFontFallsBackToTheSystemFont)
{
    const QFont original = QApplication::font();
    QFont huge = original;
    // A size in pixels does not depend on the resolution of the screen. It is set before the
    // window is built, because the window takes its unit of length from the application's font.
    huge.setPixelSize(4000);
    QApplication::setFont(huge);
    {
        orvWindow window;
        const int u = unitOf(window);
        // 48 pixels is the widest letter w allowed. It keeps the minimum width at or below 85 * 48
        // = 4080 pixels.
        EXPECT_LE(u, 48);
        EXPECT_LE(window.minimumWidth(), 85 * 48);
        // The note reaches the log through the event loop, so the log would not show it yet
        // directly after construction.
        QTest::qWait(50); // the queued note
        EXPECT_TRUE(logViewOf(window)->toPlainText().contains("Font too large"));
    }
    QApplication::setFont(original);
}

TEST_F(orvWindowTest, MenusAndToolBarAsSpecified)
{
    // With the automatic start off and no stream configured, the enabled states checked below are
    // those of an idle window.
    writeConfig({{"autoStart", "0"}});
    orvWindow window;
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Help");
    QStringList file;
    // Separators are written as "|", so one list comparison covers the entries, their order and
    // their grouping. In the expected texts "&&" is how a menu spells a visible ampersand.
    for (QAction* a : menus[0]->menu()->actions())
        file << (a->isSeparator() ? QString("|") : a->text());
    EXPECT_EQ(file, QStringList({"Select &Font", "|", "&Save && Reread Configuration", "|", "&Quit"}));
    QStringList help;
    for (QAction* a : menus[1]->menu()->actions())
        help << a->text();
    EXPECT_EQ(help, QStringList({"&Help Contents", "&Flow Chart", "&About ORV"}));

    const QList<QToolBar*> bars = window.findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 1);
    QToolBar* bar = bars[0];
    EXPECT_EQ(window.toolBarArea(bar), Qt::BottomToolBarArea);
    EXPECT_FALSE(bar->isMovable());
    QStringList tools;
    for (QAction* a : bar->actions()) {
        // A label in the bar comes back from widgetForAction() as that label, and brackets mark it
        // in the list. The one expected label is 35 blanks, which keep the help entry apart from
        // the buttons.
        if (auto* label = qobject_cast<QLabel*>(bar->widgetForAction(a)))
            tools << "[" + label->text() + "]";
        else
            tools << a->text();
    }
    EXPECT_EQ(tools, QStringList({"Add &Stream", "&Delete Stream", "Sta&rt", "Sto&p",
                                  "[" + QString(35, ' ') + "]", "Help=Shift+F1"}));

    int actions = 0;
    for (QAction* a : window.findChildren<QAction*>()) {
        // The search goes through all descendants and so also meets the actions of inner widgets,
        // separators and the entries that open the menus. Skipping those leaves the window's own
        // commands: three under File, three under Help and five in the tool bar, 11 together.
        if (a->parent() != &window || a->isSeparator() || a->menu())
            continue;
        ++actions;
        EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
        EXPECT_TRUE(a->icon().isNull()) << a->text().toStdString();
        EXPECT_FALSE(a->isCheckable()) << a->text().toStdString();
        // No stream configured: "Sta&rt" greyed as well.
        const bool greyed = a->text() == "Sto&p" || a->text() == "&Delete Stream" || a->text() == "Sta&rt";
        EXPECT_EQ(a->isEnabled(), !greyed) << a->text().toStdString();
    }
    EXPECT_EQ(actions, 11);

    action(window, "Help=Shift+F1")->trigger();
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    // The mode belongs to the application and would catch the next click, even one in a later
    // test.
    QWhatsThis::leaveWhatsThisMode();
}

TEST_F(orvWindowTest, HelpAboutAndFlowChartWindowsAreIndependentAndDeletedOnClose)
{
    orvWindow window;
    // Finds windows by class name through the meta-object. Windows that are closed but not yet
    // deleted are hidden, and are therefore not counted.
    const auto topLevels = [](const char* cls) {
        QList<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits(cls) && w->isVisible())
                found << w;
        return found;
    };
    // Triggered twice on purpose: each call has to open a window of its own instead of raising the
    // first.
    action(window, "&About ORV")->trigger();
    action(window, "&About ORV")->trigger();
    QList<QWidget*> abouts = topLevels("orvAboutDlg");
    ASSERT_EQ(abouts.size(), 2);
    for (QWidget* a : abouts) {
        EXPECT_EQ(a->parentWidget(), nullptr);
        EXPECT_FALSE(a->isModal());
        EXPECT_EQ(a->windowTitle(), "About ORV");
        auto* browser = a->findChild<QTextBrowser*>();
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(browser->isReadOnly());
        EXPECT_TRUE(browser->toPlainText().contains("NTRIP"));
        // The licence that LICENSE grants, named by its first line.
        QFile licence(ORV_SOURCE_DIR "/LICENSE");
        // The source directory is joined to the file name at compile time, so the test reads the
        // licence from the source tree and needs that tree when it runs.
        ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
        const QString licenceName = QString::fromLatin1(licence.readLine()).trimmed();
        EXPECT_EQ(licenceName, "BSD 2-Clause License");
        // simplified() turns line breaks and runs of blanks into single blanks, so a licence name
        // that wraps in the page is still found.
        EXPECT_TRUE(browser->toPlainText().simplified().contains(licenceName));
        EXPECT_FALSE(browser->toPlainText().contains("General Public License"));
        bool titled = false, logo = false;
        for (QLabel* l : a->findChildren<QLabel*>()) {
            titled = titled || l->text() == window.windowTitle();
            logo = logo || (!l->pixmap().isNull() && l->pixmap().size() == QSize(64, 64));
        }
        EXPECT_TRUE(titled);
        EXPECT_TRUE(logo);
    }
    // A QPointer turns null when its object is deleted. The plain pointer in the list would then
    // dangle, so only this one may be asked after the click.
    QPointer<QWidget> first = abouts[0];
    first->findChild<QPushButton*>()->click();
    // Closing only schedules the deletion. Such events are delivered here by name, because the
    // test does not return to an event loop that would run them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(topLevels("orvAboutDlg").size(), 1);

    action(window, "&Flow Chart")->trigger();
    QList<QWidget*> charts = topLevels("orvFlowchartDlg");
    ASSERT_EQ(charts.size(), 1);
    EXPECT_EQ(charts[0]->windowTitle(), "Flow Chart");
    bool picture = false;
    for (QLabel* l : charts[0]->findChildren<QLabel*>())
        picture = picture || l->pixmap().size() == QSize(960, 720);
    EXPECT_TRUE(picture);

    action(window, "&Help Contents")->trigger();
    ASSERT_EQ(topLevels("orvHlpDlg").size(), 1);
    EXPECT_EQ(topLevels("orvHlpDlg")[0]->parentWidget(), nullptr);

    // Closing the main window (No: without saving) closes them all.
    window.show();
    QPointer<QWidget> chart = charts[0];
    orvModalAnswer no(clickButton(QMessageBox::No));
    EXPECT_TRUE(window.close());
    // The question must really have been asked. If the window closed without it, the checks of
    // title and text would have nothing to compare.
    EXPECT_TRUE(no.answered());
    EXPECT_EQ(no.seenTitle(), "Close");
    EXPECT_EQ(no.seenText(), "Save Options?");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chart.isNull());
    // One About window was still open at this point, so an empty list shows that closing the main
    // window took it along.
    EXPECT_TRUE(topLevels("orvAboutDlg").isEmpty());
    EXPECT_TRUE(topLevels("orvHlpDlg").isEmpty());
}

TEST_F(orvWindowTest, CloseQuestionCancelKeepsTheWindowOpen)
{
    orvWindow window;
    window.show();
    action(window, "&About ORV")->trigger();
    {
        // Each answer lives in a block of its own and is gone before the next one is set up, so a
        // box cannot be answered by the wrong one.
        orvModalAnswer cancel(clickButton(QMessageBox::Cancel));
        // close() gives false when the window refuses the close event, which is how a cancelled
        // question becomes visible to the caller.
        EXPECT_FALSE(window.close());
        EXPECT_TRUE(cancel.answered());
    }
    EXPECT_TRUE(window.isVisible());
    {
        // Escape counts as Cancel.
        orvModalAnswer escape([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        EXPECT_FALSE(window.close());
        EXPECT_TRUE(escape.answered());
    }
    EXPECT_TRUE(window.isVisible());
    {
        orvModalAnswer yes(clickButton(QMessageBox::Yes));
        // The window has survived two refusals by now, so this also shows that a cancelled close
        // does not block a later one.
        EXPECT_TRUE(window.close());
    }
}

TEST_F(orvWindowTest, OpensOnEveryKeyMissingOrUnparsable)
{
    writeConfig({{"startTab", "99"},
                 {"statusTab", "abc"},
                 {"waitTime", "x"},
                 {"rnxSampl", "100"},
                 {"rnxV3", "5"},
                 {"autoStart", "yes"},
                 {"font", "no,such,font,\x01"},
                 {"serialBaudRate", QStringList{"a", "b"}},
                 {"mountPoints", "not a list"}});
    // The window has to cope with every bad value at once: a tab past the end, text where a number
    // belongs, a list where a text belongs and a text where a list belongs.
    orvWindow window;
    window.show();
    EXPECT_EQ(tabs(window, "optionTabs")->currentIndex(), 0);
    EXPECT_EQ(option<QSpinBox>(window, "waitTime")->value(), 1);
    EXPECT_EQ(option<QSpinBox>(window, "rnxSampl")->value(), 60);
    EXPECT_EQ(option<QCheckBox>(window, "rnxV3")->checkState(), Qt::Checked);
    // A list of two texts matches no baud rate, so the first entry is shown, as for any unknown
    // rate.
    EXPECT_EQ(option<QComboBox>(window, "serialBaudRate")->currentText(), "110");
    EXPECT_EQ(option<QComboBox>(window, "rnxIntr")->currentText(), "1 day"); // missing: its default
    EXPECT_TRUE(option<QLineEdit>(window, "proxyHost")->text().isEmpty());
    // Start is greyed when there is no stream, so being enabled shows that the plain text was
    // taken as an entry. It also shows that the window is not running: "yes" did not count as a
    // tick for the automatic start.
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
    orvModalAnswer no(clickButton(QMessageBox::No));
    window.close();
}

TEST_F(orvWindowTest, Screenshots)
{
    orvWindow window;
    window.show();
    QTabWidget* optionTabs = tabs(window, "optionTabs");
    // saveScreenshot() gives the path it wrote, so testing for the file catches a picture that
    // could not be saved.
    ASSERT_TRUE(QFile::exists(saveScreenshot(&window, "window-defaults")));
    for (int i = 0; i < optionTabs->count(); ++i) {
        optionTabs->setCurrentIndex(i);
        EXPECT_TRUE(QFile::exists(saveScreenshot(&window, QString("window-page%1").arg(i))));
    }
    action(window, "&Help Contents")->trigger();
    action(window, "&About ORV")->trigger();
    action(window, "&Flow Chart")->trigger();
    // The list also holds the main window and hidden helpers. Hidden ones are skipped, and the
    // class name decides which picture a visible window yields.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (w->inherits("orvHlpDlg")) {
            EXPECT_TRUE(QFile::exists(saveScreenshot(w, "help")));
        }
        if (w->inherits("orvAboutDlg")) {
            EXPECT_TRUE(QFile::exists(saveScreenshot(w, "about")));
        }
        if (w->inherits("orvFlowchartDlg")) {
            EXPECT_TRUE(QFile::exists(saveScreenshot(w, "flowchart")));
        }
    }
    orvModalAnswer no(clickButton(QMessageBox::No));
    window.close();
}

TEST(orvWindowResources, EmbeddedPicturesAndPages)
{
    // A picture that cannot be loaded has the size 0 by 0, so comparing the size checks at once
    // that it exists, can be decoded and is the right one. No window is needed, since the
    // resources are registered at program start.
    EXPECT_EQ(QImage(":ntrip-logo.png").size(), QSize(64, 64));
    EXPECT_EQ(QImage(":orvflowchart.png").size(), QSize(960, 720));
    EXPECT_TRUE(QFile::exists(":orvhelp.html"));
    EXPECT_TRUE(QFile::exists(":orvabout.html"));
}

} // namespace
