/*
 * Builds the main window and steers the retrieval of streams from it. The stream table, the option
 * pages and the tab positions are written to one configuration, and a start saves them before it
 * builds the hub and has it read the stream list. The hub answers with mountPointsRead, upon which
 * the table is refilled from the configuration and its rows are tied to the reading threads. The
 * pointer to the hub doubles as the running state: it is null whenever nothing is retrieved, and a
 * start relies on that, because it overwrites the pointer.
 */
#include "gui/orvwindow.h"

#include "core/orvapp.h"
#include "core/orvclientport.h"
#include "core/orvlogtext.h"
#include "core/orvoutputs.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "gui/orvfigure.h"
#include "gui/orvfigurelate.h"
#include "gui/orvfigureppp.h"
#include "gui/orvhlpdlg.h"
#include "gui/orvipport.h"
#include "gui/orvoptiontable.h"
#include "gui/orvportframe.h"
#include "gui/orvserialport.h"
#include "gui/orvstreamrow.h"
#include "gui/orvtabledlg.h"
#include "gui/orvtableitem.h"
#include "gui/orvudpport.h"
#include "net/orvcaster.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QWhatsThis>

#include <algorithm>
#include <vector>

namespace
{

const char startLine[] = "========== Start ORV v2.0 =========";
const int logViewMaxChars = 10000; // the view keeps the newest characters only
// Runs of selected rows removed one run at a time; beyond, the table is rebuilt.
const int maxRemovedRuns = 64;

// A letter w wider than this (a font of several hundred points) would make
// the window larger than any screen; such a font is not applied.
const int maxUnit = 48;

// Split at its commas into the column labels, so the order of the names must follow the column
// numbers of orvStreamRow. A comma inside a name would shift the labels behind it.
const char streamHeader[] =
    "account, Streams:   resource loader / mountpoint, decoder, lat, long, nmea, ntrip, bytes";

// Pixel width of one letter w, the measure for window and column sizes. It is at least 1, so that
// a size multiplied by it does not collapse to zero.
int widthUnit(const QFont& font)
{
    const int w = QFontMetrics(font).horizontalAdvance(QLatin1Char('w'));
    return w < 1 ? 1 : w;
}

// The stream entry keeps its fields apart by blanks: an edit holding a blank
// or a control character would shift every field behind it, so it is
// refused and the cell keeps its text.
class streamCellDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Hands the edit to the base class unless a line edit on an entry field holds a separator. A
    // refused edit never reaches the model, which is why the old text stays.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        // The null test must stay first, as the last term reads through the pointer. Other kinds
        // of editor and columns outside the entry are passed on unchecked.
        if (!line || !orvStreamRow::isEntryField(index.column()) ||
            !orvStreamEntry::splitsField(line->text())) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // Shown once the editor has gone: a box opened while it closes would
        // take its focus and commit the same edit again.
        const QString name = model->headerData(index.column(), Qt::Horizontal).toString().trimmed();
        // A guarded pointer, because the queued call runs later from the event loop and the window
        // may have been destroyed by then.
        QPointer<QWidget> window = editor->window();
        // The cast is needed because invokeMethod takes a non-const context object while this
        // method is const; the delegate itself is not changed. If the delegate is destroyed first,
        // Qt drops the pending call.
        QMetaObject::invokeMethod(
            const_cast<streamCellDelegate*>(this),
            [window, name] {
                if (window)
                    orvPortFrame::warnSplitsEntry(window, "orvWindow", name);
            },
            Qt::QueuedConnection);
    }
};

} // namespace

// Shared by the main window and the About dialog.
QString orvWindowTitle() { return QObject::tr("ORV Version 2.0"); }

// The order of the steps is binding in places. The actions come before the menus, the tool bar and
// the first fill of the table, which may disable Start. The plots, the table and the log view come
// before their help texts and tabs. An automatic start comes last, as it reads the table, the
// option pages and the tabs.
orvWindow::orvWindow()
{
    throughputPlot = new orvFigure(this);
    latencyPlot = new orvFigureLate(this);
    pppPlot = new orvFigurePPP(this);

    unit = widthUnit(font());
    if (unit > maxUnit) {
        // An oversized application font: back to the system's font.
        const QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        QApplication::setFont(fallback);
        setFont(fallback);
        // Capped in case the system's font is oversized as well. At the cap of 48 the minimum size
        // below is 85 * 48 = 4080 by 65 * 48 = 3120 pixels.
        unit = std::min(widthUnit(fallback), maxUnit);
        // Queued, because neither the connection to slotWindowMessage nor the log view exists yet.
        // The event loop delivers the message once both are there.
        if (auto* app = orvApp::instance())
            QMetaObject::invokeMethod(
                app, [app]() { app->slotMessage("Font too large for the window: default font used", true); },
                Qt::QueuedConnection);
    }

    setMinimumSize(85 * unit, 65 * unit);
    setWindowTitle(orvWindowTitle());

    // Connected first, so that the lines of an automatic start are shown.
    if (auto* app = orvApp::instance())
        connect(app, &orvApp::newMessage, this, &orvWindow::slotWindowMessage);

    helpAction = new QAction(tr("&Help Contents"), this);
    connect(helpAction, &QAction::triggered, this, &orvWindow::slotHelp);
    aboutAction = new QAction(tr("&About ORV"), this);
    connect(aboutAction, &QAction::triggered, this, &orvWindow::slotAbout);
    flowchartAction = new QAction(tr("&Flow Chart"), this);
    connect(flowchartAction, &QAction::triggered, this, &orvWindow::slotFlowchart);
    fontSelAction = new QAction(tr("Select &Font"), this);
    connect(fontSelAction, &QAction::triggered, this, &orvWindow::slotFontSel);
    saveOptionsAction = new QAction(tr("&Save && Reread Configuration"), this);
    connect(saveOptionsAction, &QAction::triggered, this, &orvWindow::slotSaveOptions);
    quitAction = new QAction(tr("&Quit"), this);
    // Quit takes the same path as the window's close button, so closeEvent asks about saving and
    // ends the retrieval.
    connect(quitAction, &QAction::triggered, this, &orvWindow::close);
    addMountPointsAction = new QAction(tr("Add &Stream"), this);
    connect(addMountPointsAction, &QAction::triggered, this, &orvWindow::slotAddMountPoints);
    deleteMountPointsAction = new QAction(tr("&Delete Stream"), this);
    connect(deleteMountPointsAction, &QAction::triggered, this, &orvWindow::slotDeleteMountPoints);
    deleteMountPointsAction->setEnabled(false);
    getDataAction = new QAction(tr("Sta&rt"), this);
    connect(getDataAction, &QAction::triggered, this, &orvWindow::slotGetData);
    stopAction = new QAction(tr("Sto&p"), this);
    connect(stopAction, &QAction::triggered, this, &orvWindow::slotStop);
    stopAction->setEnabled(false);
    whatsThisAction = new QAction(tr("Help=Shift+F1"), this);
    connect(whatsThisAction, &QAction::triggered, this, &orvWindow::slotWhatsThis);

    CreateMenu();
    AddToolbar();

    // Made without a parent: the table becomes a child of the central widget when the grid holding
    // it is set there as layout.
    streamTable = new QTableWidget(0, orvStreamRow::columnCount);
    streamTable->setObjectName("streamTable");
    static const QStringList header = QString(streamHeader).split(",");
    streamTable->setHorizontalHeaderLabels(header);
    streamTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    streamTable->horizontalHeader()->setStretchLastSection(true);
    streamTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
    // Widths in width units; the byte count takes the rest.
    const std::pair<int, int> columnWidths[] = {
        {orvStreamRow::streamColumn, 34}, {orvStreamRow::formatColumn, 9},
        {orvStreamRow::latColumn, 7},     {orvStreamRow::lonColumn, 7},
        {orvStreamRow::nmeaColumn, 5},    {orvStreamRow::transportColumn, 5}};
    // With a unit of 8 pixels the stream column becomes 34 * 8 = 272 pixels wide and the decoder
    // column 72.
    for (const auto& [column, width] : columnWidths)
        streamTable->setColumnWidth(column, width * unit);
    streamTable->setShowGrid(false);
    streamTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    streamTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows are selected, so a range of the selection spans the stream column, which
    // slotDeleteMountPoints tests for.
    streamTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The account column holds user names and passwords: never shown.
    streamTable->hideColumn(orvStreamRow::accountColumn);
    // The table does not take ownership of a delegate, so the delegate is made its child to be
    // deleted with it.
    streamTable->setItemDelegate(new streamCellDelegate(streamTable));
    connect(streamTable, &QTableWidget::itemSelectionChanged, this, &orvWindow::slotSelectionChanged);
    populateMountPointsTable();

    logView = new QTextBrowser();
    logView->setObjectName("logView");
    logView->setReadOnly(true);

    setWhatsThisTexts();

    auto* central = new QWidget();
    setCentralWidget(central);

    optionTabs = new QTabWidget();
    optionTabs->setObjectName("optionTabs");
    // The same index picks the page widget and its title, so the order of the tabs is that of the
    // option table's pages.
    for (int i = 0; i < orvOptionTable::pageCount; ++i) {
        pages[i] = new QWidget();
        optionTabs->addTab(pages[i], tr(orvOptionTable::pages()[i].title));
    }

    statusTabs = new QTabWidget();
    statusTabs->setObjectName("statusTabs");
    statusTabs->addTab(logView, tr("Log"));
    statusTabs->addTab(throughputPlot, tr("Throughput"));
    statusTabs->addTab(latencyPlot, tr("Latency"));
    statusTabs->addTab(pppPlot, tr("PPP Plot"));

    {
        orvSettings settings;
        // From here on options is set. slotOrvTextChanged, slotSaveOptions and slotGetData use it
        // without a null test, so none of them may run earlier.
        options = std::make_unique<orvOptionTable>(pages, unit, settings);
    }
    // Connected only after the option table has been built, so building it does not set off the
    // slot. Only line edits and combo boxes are connected: a rule input of another kind would need
    // a branch of its own here.
    for (QWidget* input : options->ruleInputs()) {
        if (auto* line = qobject_cast<QLineEdit*>(input))
            connect(line, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);
        else if (auto* box = qobject_cast<QComboBox*>(input))
            connect(box, &QComboBox::currentIndexChanged, this, &orvWindow::slotOrvTextChanged);
    }

    orvSettings settings;
    auto* grid = new QGridLayout();
    // An index out of range leaves the first page current.
    optionTabs->setCurrentIndex(settings.value("startTab").toInt());
    grid->addWidget(optionTabs, 0, 0);
    grid->addWidget(streamTable, 1, 0);
    statusTabs->setCurrentIndex(settings.value("statusTab").toInt());
    grid->addWidget(statusTabs, 2, 0);
    central->setLayout(grid);

    // A direct call has no sender, so every rule is applied once to the values just loaded.
    slotOrvTextChanged();

    // Only a stored 2 starts the retrieval. A missing or unreadable value reads as 0 and leaves
    // the start to the user.
    if (settings.value("autoStart").toInt() == 2)
        slotGetData();
}

// After a normal close the pointer is already null and this does nothing. A window destroyed
// without having been closed still ends its workers here.
orvWindow::~orvWindow() { endRetrieval(); }

// The texts appear when a widget is clicked in the mode that slotWhatsThis enters. The table, the
// log view and the plots must exist by now.
void orvWindow::setWhatsThisTexts()
{
    streamTable->setWhatsThis(
        tr("<p>Use the 'Add Stream' button to open a window to select streams from an NTRIP broadcaster "
           "according to their mountpoints. The streams chosen for retrieval are listed in the 'Streams' "
           "section on the main window.</p><p>To remove a stream, highlight it by clicking on it and press "
           "the 'Delete Stream' button. You can also remove several streams at once by highlighting them "
           "with +Shift and +Ctrl.</p><p>ORV allocates a decoder to each stream according to its format as "
           "given in the source table. You can change the decoder by editing the 'decoder' field; accepted "
           "decoder strings are 'RTCM_2.x', 'RTCM_3.x' and 'RTIGS'. The decoder string 'ZERO' by-passes "
           "decoding and saves the raw input in daily files.</p><p>Streams of Virtual Reference Stations "
           "(VRS) carry 'yes' in the 'nmea' column. The approximate latitude 'lat' and longitude 'long' "
           "sent to the broadcaster for them can be edited in place.</p>"));
    logView->setWhatsThis(tr("<p>Records of ORV's activities are shown in the 'Log' tab. They cover the "
                             "communication with the NTRIP broadcaster as well as problems with the "
                             "communication link, stream availability, stream delay and stream "
                             "conversion.</p>"));
    throughputPlot->setWhatsThis(tr("The bandwidth consumtion per stream is shown in the 'Throughput' tab in "
                                    "bits per second (bps) or kilo bits per second (kbps)."));
    latencyPlot->setWhatsThis(
        tr("<p>The latency of the observations of each stream is shown in the 'Latency' tab. Streams that "
           "carry no observations (only Broadcast Ephemeris) are left out.</p><p>Note that correct latencies "
           "need a synchronized clock on the host running ORV.</p>"));
    pppPlot->setWhatsThis(
        tr("<p>Precise Point Positioning time series of North (red), East (green) and Up (blue) components "
           "are shown in the 'PPP Plot' tab when a 'Plot origin' is chosen. Values are referred to the "
           "reference coordinates if given, or else to the first estimated coordinates. The sliding window "
           "covers the latest 5 minutes.</p>"));
}

void orvWindow::CreateMenu()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(fontSelAction);
    fileMenu->addSeparator();
    fileMenu->addAction(saveOptionsAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);

    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(helpAction);
    helpMenu->addAction(flowchartAction);
    helpMenu->addAction(aboutAction);
}

void orvWindow::AddToolbar()
{
    auto* toolBar = new QToolBar();
    addToolBar(Qt::BottomToolBarArea, toolBar);
    toolBar->setMovable(false);
    toolBar->addAction(addMountPointsAction);
    toolBar->addAction(deleteMountPointsAction);
    toolBar->addAction(getDataAction);
    toolBar->addAction(stopAction);
    // A label of 35 blanks serves as a spacer between the stream actions and the help action.
    toolBar->addWidget(new QLabel(QString(35, ' ')));
    toolBar->addAction(whatsThisAction);
}

// One row from a stream entry.
void orvWindow::fillRow(int row, const QString& entry, bool added)
{
    // Splits the entry into one text for each column; streamEntry is the way back, from the cells
    // to an entry.
    const orvStreamRow cells(entry);
    // New table items are editable by default, so only the refusal needs a change of flags. The
    // table takes ownership of each item once it is set.
    auto cell = [&cells](int col, bool editable) {
        auto* item = new QTableWidgetItem(cells.text(col));
        if (!editable)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        return item;
    };
    streamTable->setItem(row, orvStreamRow::accountColumn, cell(orvStreamRow::accountColumn, false));
    QTableWidgetItem* streamCell = cell(orvStreamRow::streamColumn, false);
    // The address is kept as data behind the visible text. streamEntry passes it on to the saved
    // entry and slotMountPointsRead matches threads by it, so a cell made without it would break
    // both.
    streamCell->setData(Qt::UserRole, cells.address());
    streamTable->setItem(row, orvStreamRow::streamColumn, streamCell);
    streamTable->setItem(row, orvStreamRow::formatColumn, cell(orvStreamRow::formatColumn, true));
    // Latitude and longitude can be edited only where the entry itself allows it.
    streamTable->setItem(row, orvStreamRow::latColumn,
                         cell(orvStreamRow::latColumn, cells.positionEditable()));
    streamTable->setItem(row, orvStreamRow::lonColumn,
                         cell(orvStreamRow::lonColumn, cells.positionEditable()));
    streamTable->setItem(row, orvStreamRow::nmeaColumn, cell(orvStreamRow::nmeaColumn, false));
    // Locked in a row that an add dialog has just brought in. It becomes editable when the table
    // is next filled from the configuration, as that fill passes added as false.
    streamTable->setItem(row, orvStreamRow::transportColumn, cell(orvStreamRow::transportColumn, !added));
    // A special item instead of a plain one, so that slotMountPointsRead can attach a thread to it
    // with setGetThread.
    auto* bytes = new orvTableItem();
    if (!added)
        bytes->setFlags(bytes->flags() & ~Qt::ItemIsEditable);
    streamTable->setItem(row, orvStreamRow::bytesColumn, bytes);
}

// The entry of one row as the configuration stores it.
QString orvWindow::streamEntry(int row) const
{
    // A cell that does not exist leaves its text empty, so the array holds one text for each
    // column in any case.
    QString texts[orvStreamRow::columnCount];
    for (int col = 0; col < orvStreamRow::columnCount; ++col)
        if (const QTableWidgetItem* item = streamTable->item(row, col))
            texts[col] = item->text();
    const QTableWidgetItem* streamCell = streamTable->item(row, orvStreamRow::streamColumn);
    return orvStreamRow::entry(streamCell ? streamCell->data(Qt::UserRole).toString() : QString(), texts);
}

void orvWindow::populateMountPointsTable()
{
    // From the last row upwards, so that the numbers of the rows still to be removed do not
    // change.
    for (int row = streamTable->rowCount() - 1; row >= 0; --row)
        streamTable->removeRow(row);

    orvSettings settings;
    const QStringList entries = settings.value("mountPoints").toStringList();
    // This method only ever switches Start off. It is switched on again by slotNewMountPoints or
    // at the end of a retrieval.
    if (entries.isEmpty())
        getDataAction->setEnabled(false);
    // Counts the rows made and not the entries read, so an entry that is left out makes no gap in
    // the table.
    int row = 0;
    for (const QString& entry : entries) {
        const orvStreamEntry fields(entry);
        if (!fields.showsInWindow()) {
            // The save writes the table, so the entry goes with it: say so.
            // Without the account (after the last "@"); queued, as the first
            // fill runs before the log view exists.
            const QString field1 = fields.address();
            // The last "@" is taken because a password may contain one itself. For example,
            // //user:p@ss@host/MNT is shown as //host/MNT.
            const int at = field1.lastIndexOf('@');
            const QString shown = at < 0 ? field1 : "//" + field1.mid(at + 1);
            orvApp::log("Stream entry with fewer than five fields left out, not saved again: " +
                            orvOneLine(shown.toLatin1(), 200),
                        true, orvApp::logQueued);
            continue;
        }
        streamTable->insertRow(row);
        fillRow(row, entry, false);
        ++row;
    }
    // Sorted once, after all rows are complete. Automatic sorting is not switched on here, as it
    // could move a row while its cells are still being set.
    streamTable->sortItems(orvStreamRow::streamColumn);
}

// Applies the rules that read the sending widget, or every rule.
void orvWindow::slotOrvTextChanged() { options->applyRules(sender()); }

// Stores the whole window. The stream list replaces the stored one, so a stream that is missing
// from the table disappears from the configuration too.
void orvWindow::slotSaveOptions()
{
    QStringList mountPoints;
    for (int row = 0; row < streamTable->rowCount(); ++row)
        mountPoints << streamEntry(row);

    orvSettings settings;
    options->save(settings);
    settings.setValue("startTab", optionTabs->currentIndex());
    settings.setValue("statusTab", statusTabs->currentIndex());
    settings.setValue("mountPoints", mountPoints);

    // A running hub is made to read the list just stored. Its answer refills the table, so the
    // entries must have been gathered from the rows before this call.
    if (caster)
        caster->slotReadMountPoints();

    // Forces the write now, so that the status tested next tells whether it worked. Without it a
    // file that cannot be written would go unnoticed here.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        if (auto* app = orvApp::instance())
            app->slotMessage("Cannot write configuration file " + settings.fileName().toLocal8Bit(), true);
}

// Expects that no hub exists, since the pointer is overwritten further down without a delete.
// Start is therefore disabled for as long as one runs. Saving comes first because the output
// places, the script checks and the hub's stream list rest on stored settings.
void orvWindow::slotGetData()
{
    slotSaveOptions();
    auto* app = orvApp::instance();

    // The output directories are made as without a window. A path whose
    // variable is not set would lead elsewhere (often to the root): nothing
    // starts until the setting is mended.
    orvOutputPlaces places;
    {
        orvSettings settings;
        places = prepareOutputPlaces(settings);
    }
    // These problems are reported but do not prevent the start. Only an unset variable ends it,
    // and that happens before any action is switched or a hub is built, so there is nothing to
    // undo.
    if (app)
        for (const QString& problem : places.problems)
            app->slotMessage(problem.toLocal8Bit(), true);
    if (places.unsetVariable) {
        if (app)
            app->slotMessage("Not started: a path setting names a variable that is not set", true);
        return;
    }

    pppPlot->reset();

    deleteMountPointsAction->setEnabled(false);
    getDataAction->setEnabled(false);
    stopAction->setEnabled(true);

    // Turns the text of a port field into a number. A problem is logged, and the number returned
    // is used all the same. The field is read without a null test, so the key must name a line
    // edit of the option table.
    auto portOf = [app, this](const char* key, const char* portName) {
        const QLineEdit* field = options->lineEdit(key);
        QByteArray problem;
        const int port = orvClientPort::portNumber(field->text(), field->objectName(), portName, problem);
        if (!problem.isEmpty() && app)
            app->slotMessage(problem, true);
        return port;
    };
    caster = new orvCaster(options->lineEdit("outFile")->text(), portOf("outPort", "sync port"));
    // The window reads the stream list at Start and Save & Reread only.
    caster->setPeriodicReread(false);
    if (app) {
        app->setPort(portOf("outEphPort", "ephemeris port"));
        app->setPortCorr(portOf("corrPort", "correction port"));
    }
    // Both connections must stand before the hub reads the list at the end of this method: the
    // answer to a read made earlier would not reach the window.
    connect(caster, &orvCaster::getThreadsFinished, this, &orvWindow::slotGetThreadsFinished);
    connect(caster, &orvCaster::mountPointsRead, this, &orvWindow::slotMountPointsRead);

    if (app) {
        app->slotMessage(startLine, true);
        orvSettings settings;
        // The scripts are run with their variables expanded: looked for so too.
        const QString rnxScript = expandEnvVar(settings.value("rnxScript").toString());
        // An empty setting means that no script is wanted and is passed over. A script that cannot
        // be found is reported, but the start goes on.
        if (!rnxScript.isEmpty() && !QFileInfo::exists(rnxScript))
            app->slotMessage("Cannot find RINEX Observations script", true);
        const QString adviseScript = expandEnvVar(settings.value("adviseScript").toString());
        if (!adviseScript.isEmpty() && !QFileInfo::exists(adviseScript))
            app->slotMessage("Cannot find Outages script", true);
    }

    caster->slotReadMountPoints();
}

// Deleting the hub ends its workers, waiting a bounded time for each, so a
// new start never meets a writer of the old one.
void orvWindow::endRetrieval()
{
    // Deleting a null pointer does nothing, so this may be called with no hub running. The pointer
    // is cleared because the other methods take any other value for a live hub.
    delete caster;
    caster = nullptr;
}

void orvWindow::slotStop()
{
    // No is the default, and anything but Yes leaves the retrieval running. Events are still
    // handled while the box is open, so the threads may finish by themselves meanwhile;
    // endRetrieval then finds a null pointer.
    if (QMessageBox::question(this, tr("Stop"), tr("Stop retrieving data?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    endRetrieval();
    getDataAction->setEnabled(true);
    stopAction->setEnabled(false);
}

void orvWindow::slotGetThreadsFinished()
{
    if (auto* app = orvApp::instance())
        app->slotMessage("All Get Threads Terminated", true);
    // Sent from inside the hub: deleted once it has returned.
    if (caster)
        caster->deleteLater();
    // Cleared at once although the deletion is still to come. A Save & Reread in between finds no
    // hub to call, and a new Start can set the pointer while the old object waits for its
    // deletion.
    caster = nullptr;
    getDataAction->setEnabled(true);
    stopAction->setEnabled(false);
}

// Runs whenever the hub reports a read of the list. Refilling the table replaces every byte cell,
// so the threads have to be attached to the new cells. Rows that were never saved do not survive
// the refill.
void orvWindow::slotMountPointsRead(QList<orvGetThread*> threads)
{
    throughputPlot->updateMountPoints();
    latencyPlot->updateMountPoints();
    populateMountPointsTable();

    orvSettings settings;
    // A missing key reads as 0, which the spin box bounds to its own range.
    options->spinBox("binSampl")->setValue(settings.value("binSampl").toInt());
    options->spinBox("waitTime")->setValue(settings.value("waitTime").toInt());
    // Any text other than exactly "No plot" turns the positions on, a missing or empty value
    // included.
    const bool plotPositions = settings.value("pppOrigin").toString() != "No plot";

    for (orvGetThread* thread : threads) {
        for (int row = 0; row < streamTable->rowCount(); ++row) {
            // The cells are read without null tests: the table has just been filled, and fillRow
            // sets these cells in every row.
            const QTableWidgetItem* streamCell = streamTable->item(row, orvStreamRow::streamColumn);
            if (!orvStreamRow::readBy(*thread, streamCell->data(Qt::UserRole).toString(),
                                      streamTable->item(row, orvStreamRow::latColumn)->text(),
                                      streamTable->item(row, orvStreamRow::lonColumn)->text()))
                continue;
            // Table items are not QObjects, so qobject_cast cannot be used to find the special
            // item.
            if (auto* bytes = dynamic_cast<orvTableItem*>(streamTable->item(row, orvStreamRow::bytesColumn)))
                bytes->setGetThread(thread);
            // A thread may still be connected from an earlier read. Disconnecting first keeps a
            // single connection, as a second one would deliver each signal twice. The same holds
            // for the two pairs below.
            disconnect(thread, &orvGetThread::newBytes, throughputPlot, &orvFigure::slotNewData);
            connect(thread, &orvGetThread::newBytes, throughputPlot, &orvFigure::slotNewData);
            disconnect(thread, &orvGetThread::newLatency, latencyPlot, &orvFigureLate::slotNewLatency);
            connect(thread, &orvGetThread::newLatency, latencyPlot, &orvFigureLate::slotNewLatency);
            if (plotPositions) {
                disconnect(thread, &orvGetThread::newPosition, pppPlot, &orvFigurePPP::slotNewPosition);
                connect(thread, &orvGetThread::newPosition, pppPlot, &orvFigurePPP::slotNewPosition);
            }
            // The first matching row takes the thread, and equal rows behind it are not looked at.
            break;
        }
    }
}

void orvWindow::slotWindowMessage(QByteArray msg, bool showOnScreen)
{
    if (!showOnScreen)
        return;
    // Plain text: a caster's text must never be taken as markup. UTC stamps,
    // whatever the host's time zone.
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yy-MM-dd hh:mm:ss ");
    const QString text = logView->toPlainText() + '\n' + stamp + QString::fromLatin1(msg);
    logView->clear();
    // Keeps the tail of the text. With 9990 characters in the view and 50 added, line break
    // included, the oldest 40 are cut, which may leave the first line incomplete.
    logView->setPlainText(text.right(logViewMaxChars));
    // Setting the text puts the view back to its start, so cursor and scroll bar are moved to the
    // newest line again.
    logView->moveCursor(QTextCursor::End);
    logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
}

void orvWindow::slotFontSel()
{
    bool ok = false;
    const QFont newFont = QFontDialog::getFont(&ok, font(), this);
    if (!ok)
        return;
    const int w = QFontMetrics(newFont).horizontalAdvance(QLatin1Char('w'));
    if (w > maxUnit) {
        if (auto* app = orvApp::instance())
            app->slotMessage("Font too large for the window: not applied", true);
        return;
    }
    {
        orvSettings settings;
        // Stored right away and not only when the options are saved. It comes after the width
        // test, so a refused font does not return at the next start.
        settings.setValue("font", newFont.toString());
    }
    QApplication::setFont(newFont);
    // A widget with a style sheet took its font when the sheet was applied
    // and no longer follows the application's font.
    for (QWidget* child : findChildren<QWidget*>())
        if (!child->styleSheet().isEmpty())
            child->setFont(newFont);

    // Within the screen: beyond it the tool bar with Start and Stop is out
    // of reach.
    QSize size(60 * w, 80 * w);
    if (const QScreen* where = screen()) {
        // The frame is what border and title bar add around the window's contents. With w = 12 the
        // size wanted is 720 by 960 pixels; on a screen with 900 usable rows and a frame 30 high,
        // the height is bounded to 870.
        const QSize frame = frameGeometry().size() - geometry().size();
        size = size.boundedTo(where->availableGeometry().size() - frame);
    }
    // The minimum must change first: the one set for a larger font would otherwise keep resize
    // from making the window smaller.
    setMinimumSize(size);
    resize(size);
}

void orvWindow::slotDeleteMountPoints()
{
    // The rows come from the selection's ranges and go in runs: asking every
    // row, or removing rows one by one while they are selected, costs as much
    // as the whole table for each row.
    const int rows = streamTable->rowCount();
    // One mark for each row, so that ranges which share a row count it once.
    std::vector<bool> noted(rows, false);
    for (const QItemSelectionRange& range : streamTable->selectionModel()->selection())
        if (range.left() <= orvStreamRow::streamColumn && range.right() >= orvStreamRow::streamColumn)
            for (int row = std::max(range.top(), 0); row <= range.bottom() && row < rows; ++row)
                noted[row] = true;
    // From here on only the marks tell which rows go. The selection must not be cleared before
    // they are complete.
    streamTable->clearSelection();
    // A run begins at a marked row whose predecessor is not marked. Rows 2, 3 and 7, for example,
    // make two runs.
    int runs = 0;
    for (int row = 0; row < rows; ++row)
        runs += noted[row] && (row == 0 || !noted[row - 1]);
    if (runs <= maxRemovedRuns) {
        QAbstractItemModel* model = streamTable->model();
        // From the bottom up, so that a removal does not shift the rows still to be looked at.
        // With rows 2, 3 and 7 marked, the first call removes row 7 alone and the second removes
        // two rows from row 2 on.
        for (int row = rows - 1; row >= 0;) {
            if (!noted[row]) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && noted[first - 1])
                --first;
            model->removeRows(first, row - first + 1);
            row = first - 1;
        }
    } else {
        // Each run moves the rows behind it: with many, the kept cells are
        // taken out, the table emptied at once and refilled in their order.
        const int columns = streamTable->columnCount();
        // Taking a cell out passes its ownership to this list, so emptying the table deletes only
        // the cells of the marked rows. A missing cell is kept as a null pointer to hold its
        // place.
        std::vector<QTableWidgetItem*> kept;
        for (int row = 0; row < rows; ++row)
            if (!noted[row])
                for (int col = 0; col < columns; ++col)
                    kept.push_back(streamTable->takeItem(row, col));
        streamTable->setRowCount(0);
        streamTable->setRowCount(int(kept.size() / columns));
        // The position in the list gives the cell's new place: with 8 columns, position 19 is row
        // 19 / 8 = 2 and column 19 % 8 = 3.
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i])
                streamTable->setItem(int(i / columns), int(i % columns), kept[i]);
    }
    // Only the table has changed. The streams remain in the configuration until the options are
    // next saved.
    deleteMountPointsAction->setEnabled(false);
    if (streamTable->rowCount() == 0)
        getDataAction->setEnabled(false);
}

// The list must not be null. Its entries are inserted above the existing rows in their own order,
// and the sort then puts all rows in place.
void orvWindow::slotNewMountPoints(QStringList* mountPoints)
{
    int row = 0;
    for (const QString& entry : *mountPoints) {
        streamTable->insertRow(row);
        fillRow(row, entry, true);
        ++row;
    }
    streamTable->hideColumn(orvStreamRow::accountColumn);
    streamTable->sortItems(orvStreamRow::streamColumn);
    // An enabled Stop marks a running retrieval. Start must then stay off, because a second hub
    // would take the pointer from the first.
    if (!mountPoints->isEmpty() && !stopAction->isEnabled())
        getDataAction->setEnabled(true);
    delete mountPoints;
}

void orvWindow::slotSelectionChanged()
{
    deleteMountPointsAction->setEnabled(!streamTable->selectedItems().isEmpty());
}

namespace
{
// Runs an add dialog modally; its entries reach the table before it goes.
template <class Dialog> void runAddDialog(orvWindow* window, Dialog* dialog)
{
    // Any dialog with a newMountPoints signal carrying a QStringList pointer will do, as no common
    // base class is asked for.
    QObject::connect(dialog, &Dialog::newMountPoints, window, &orvWindow::slotNewMountPoints);
    dialog->exec();
    delete dialog;
}
} // namespace

// Settles the proxy first, then asks where the stream comes from and runs the matching dialog.
void orvWindow::slotAddMountPoints()
{
    {
        // The source-table download reads the proxy from the file.
        orvSettings settings;
        const QString proxyHost = options->lineEdit("proxyHost")->text();
        const QString proxyPort = options->lineEdit("proxyPort")->text();
        // The host is compared as text but the port as a number, so an empty field and a stored 0,
        // or 0808 and 808, count as equal and raise no question.
        const bool changed = proxyHost != settings.value("proxyHost").toString() ||
                             proxyPort.toInt() != settings.value("proxyPort").toInt();
        // The question is asked only after a change. On No the file keeps its old values while the
        // fields keep the new ones, which the next save then stores.
        if (changed &&
            QMessageBox::question(this, tr("Question"), tr("Proxy options changed. Use the new ones?"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            settings.setValue("proxyHost", proxyHost);
            settings.setValue("proxyPort", proxyPort);
            settings.sync();
        }
    }

    QMessageBox choice(QMessageBox::Question, tr("Add Stream"), tr("Add stream(s) coming from:"));
    QAbstractButton* fromCaster = choice.addButton(tr("Caster"), QMessageBox::ActionRole);
    QAbstractButton* fromIp = choice.addButton(tr("TCP/IP port"), QMessageBox::ActionRole);
    QAbstractButton* fromUdp = choice.addButton(tr("UDP port"), QMessageBox::ActionRole);
    QAbstractButton* fromSerial = choice.addButton(tr("Serial port"), QMessageBox::ActionRole);
    // Escape and the window's close button count as Cancel.
    choice.setEscapeButton(choice.addButton(tr("Cancel"), QMessageBox::ActionRole));
    choice.exec();

    // The buttons belong to the box and are compared by address. Cancel matches none of the
    // branches, so nothing happens.
    QAbstractButton* clicked = choice.clickedButton();
    if (clicked == fromCaster) {
        auto* dialog = new orvTableDlg(this);
        dialog->move(pos() + QPoint(50, 50));
        runAddDialog(this, dialog);
    } else if (clicked == fromIp) {
        runAddDialog(this, new orvIpPort(this));
    } else if (clicked == fromUdp) {
        runAddDialog(this, new orvUdpPort(this));
    } else if (clicked == fromSerial) {
        runAddDialog(this, new orvSerialPort(this));
    }
}

void orvWindow::slotHelp() { new orvHlpDlg(nullptr, QUrl("qrc:/orvhelp.html")); }

// No pointer is kept: the dialog shows itself in its constructor and is deleted when it is closed.
// The same holds for the flow chart.
void orvWindow::slotAbout() { new orvAboutDlg(nullptr); }

void orvWindow::slotFlowchart() { new orvFlowchartDlg(nullptr); }

void orvWindow::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

void orvWindow::closeEvent(QCloseEvent* event)
{
    // Yes saves and closes, No closes without saving. Cancel or Escape ignores the event, so the
    // window stays open and the retrieval goes on.
    const int answer = QMessageBox::question(this, tr("Close"), tr("Save Options?"),
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        slotSaveOptions();
    } else if (answer != QMessageBox::No) {
        event->ignore();
        return;
    }
    // Retrieval ends in order: files closed with their last epochs.
    endRetrieval();
    // The help, About and flow-chart windows have no parent: without this
    // they would keep the program running after the main window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() &&
            (qobject_cast<orvHlpDlg*>(w) || qobject_cast<orvAboutDlg*>(w) ||
             qobject_cast<orvFlowchartDlg*>(w)))
            w->close();
    event->accept();
}

orvAboutDlg::orvAboutDlg(QWidget* parent) : QDialog(parent)
{
    // Closing deletes the object, so it must be created with new and not be used after it has been
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    const int u = widthUnit(font());

    auto* browser = new QTextBrowser();
    browser->setSource(QUrl("qrc:/orvabout.html"));
    browser->setReadOnly(true);

    auto* closeButton = new QPushButton(tr("Close"));
    closeButton->setMaximumWidth(10 * u);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    auto* logo = new QLabel();
    logo->setPixmap(QPixmap(":ntrip-logo.png"));
    auto* title = new QLabel(orvWindowTitle());

    auto* grid = new QGridLayout();
    grid->addWidget(logo, 0, 0);
    grid->addWidget(title, 0, 1);
    grid->addWidget(browser, 1, 0, 1, 2);
    grid->addWidget(closeButton, 2, 1, Qt::AlignRight);
    setLayout(grid);

    resize(60 * u, 60 * u);
    setWindowTitle(tr("About ORV"));
    // Shown without a modal loop, so the constructor returns at once and the main window stays
    // usable.
    show();
}

orvAboutDlg::~orvAboutDlg() = default;

// Works like the About dialog: it shows itself without blocking and is deleted on closing. The
// chart is a plain label with an image from the program's resources.
orvFlowchartDlg::orvFlowchartDlg(QWidget* parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    const int u = widthUnit(font());

    auto* closeButton = new QPushButton(tr("Close"));
    closeButton->setMaximumWidth(10 * u);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    auto* chart = new QLabel();
    chart->setPixmap(QPixmap(":orvflowchart.png"));

    auto* grid = new QGridLayout();
    grid->addWidget(chart, 0, 0);
    grid->addWidget(closeButton, 1, 0, Qt::AlignLeft);
    setLayout(grid);

    setWindowTitle(tr("Flow Chart"));
    show();
}

orvFlowchartDlg::~orvFlowchartDlg() = default;
