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
#include "gui/orvportframe.h"
#include "gui/orvserialport.h"
#include "gui/orvtabledlg.h"
#include "gui/orvtableitem.h"
#include "gui/orvudpport.h"
#include "net/orvcaster.h"
#include "net/orvserialline.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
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

const char fileIntervals[] = "1 min,2 min,5 min,10 min,15 min,30 min,1 hour,1 day";
const char streamHeader[] =
    "account, Streams:   resource loader / mountpoint, decoder, lat, long, nmea, ntrip, bytes";

int widthUnit(const QFont& font)
{
    const int w = QFontMetrics(font).horizontalAdvance(QLatin1Char('w'));
    return w < 1 ? 1 : w;
}

// Stored integers other than 0 and 1 show as ticked.
Qt::CheckState checkStateOf(int stored)
{
    if (stored == 0)
        return Qt::Unchecked;
    if (stored == 1)
        return Qt::PartiallyChecked;
    return Qt::Checked;
}

QLineEdit* makeText(orvSettings& settings, const QString& key)
{
    auto* w = new QLineEdit(settings.value(key).toString());
    w->setObjectName(key);
    return w;
}

QCheckBox* makeTick(orvSettings& settings, const QString& key)
{
    auto* w = new QCheckBox();
    w->setObjectName(key);
    w->setCheckState(checkStateOf(settings.value(key).toInt()));
    return w;
}

QComboBox* makeChoice(orvSettings& settings, const QString& key, const QString& list)
{
    auto* w = new QComboBox();
    w->setObjectName(key);
    w->setEditable(false);
    w->addItems(list.split(","));
    const int index = w->findText(settings.value(key).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index != -1)
        w->setCurrentIndex(index);
    return w;
}

QSpinBox* makeNumber(orvSettings& settings, const QString& key, int min, int max, int step,
                     const QString& suffix)
{
    auto* w = new QSpinBox();
    w->setObjectName(key);
    w->setMinimum(min);
    w->setMaximum(max);
    w->setSingleStep(step);
    w->setSuffix(suffix);
    w->setValue(settings.value(key).toInt());
    return w;
}

// The two looks of the enabling rules.
struct t_looks {
    QPalette enabled{QColor(255, 255, 255)};
    QPalette greyed{QColor(230, 230, 230)};
};

void setByStyle(QWidget* w, bool enable)
{
    w->setStyleSheet(enable ? "background-color: white" : "background-color: lightGray");
    w->setEnabled(enable);
}

void setByPalette(QWidget* w, bool enable, const t_looks& looks)
{
    w->setPalette(enable ? looks.enabled : looks.greyed);
    w->setEnabled(enable);
}

bool isSet(const QLineEdit* w) { return !w->text().isEmpty(); }
bool isSet(const QComboBox* w) { return !w->currentText().isEmpty(); }

QLabel* label(const QString& text) { return new QLabel(text); }

// The stream entry keeps its fields apart by blanks: an edit holding a blank
// or a control character would shift every field behind it, so it is
// refused and the cell keeps its text.
class streamCellDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Columns 2 to 6 are fields of the entry; the byte count is not stored.
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line || index.column() < 2 || index.column() > 6 || !orvStreamEntry::splitsField(line->text())) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // Shown once the editor has gone: a box opened while it closes would
        // take its focus and commit the same edit again.
        const QString name = model->headerData(index.column(), Qt::Horizontal).toString().trimmed();
        QPointer<QWidget> window = editor->window();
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

QString orvWindowTitle() { return QObject::tr("ORV Version 2.0"); }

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
        unit = std::min(widthUnit(fallback), maxUnit);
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

    createOptionWidgets();

    streamTable = new QTableWidget(0, 8);
    streamTable->setObjectName("streamTable");
    static const QStringList header = QString(streamHeader).split(",");
    streamTable->setHorizontalHeaderLabels(header);
    streamTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    streamTable->horizontalHeader()->setStretchLastSection(true);
    streamTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
    streamTable->setColumnWidth(1, 34 * unit);
    streamTable->setColumnWidth(2, 9 * unit);
    streamTable->setColumnWidth(3, 7 * unit);
    streamTable->setColumnWidth(4, 7 * unit);
    streamTable->setColumnWidth(5, 5 * unit);
    streamTable->setColumnWidth(6, 5 * unit);
    streamTable->setShowGrid(false);
    streamTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    streamTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    streamTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The account column holds user names and passwords: never shown.
    streamTable->hideColumn(0);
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
    const char* pageTitles[10] = {"Proxy",
                                  "General",
                                  "RINEX Observations",
                                  "RINEX Ephemeris",
                                  "Broadcast Corrections",
                                  "Feed Engine",
                                  "Serial Output",
                                  "Outages",
                                  "Miscellaneous",
                                  "PPP Client"};
    for (int i = 0; i < 10; ++i) {
        pages[i] = new QWidget();
        optionTabs->addTab(pages[i], tr(pageTitles[i]));
    }

    statusTabs = new QTabWidget();
    statusTabs->setObjectName("statusTabs");
    statusTabs->addTab(logView, tr("Log"));
    statusTabs->addTab(throughputPlot, tr("Throughput"));
    statusTabs->addTab(latencyPlot, tr("Latency"));
    statusTabs->addTab(pppPlot, tr("PPP Plot"));

    layoutOptionPages();

    orvSettings settings;
    auto* grid = new QGridLayout();
    // An index out of range leaves the first page current.
    optionTabs->setCurrentIndex(settings.value("startTab").toInt());
    grid->addWidget(optionTabs, 0, 0);
    grid->addWidget(streamTable, 1, 0);
    statusTabs->setCurrentIndex(settings.value("statusTab").toInt());
    grid->addWidget(statusTabs, 2, 0);
    central->setLayout(grid);

    slotOrvTextChanged();

    if (settings.value("autoStart").toInt() == 2)
        slotGetData();
}

orvWindow::~orvWindow() { endRetrieval(); }

void orvWindow::createOptionWidgets()
{
    orvSettings settings;

    _proxyHostLineEdit = makeText(settings, "proxyHost");
    _proxyPortLineEdit = makeText(settings, "proxyPort");
    connect(_proxyHostLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);

    _logFileLineEdit = makeText(settings, "logFile");
    _rnxAppendCheckBox = makeTick(settings, "rnxAppend");
    _onTheFlyComboBox = makeChoice(settings, "onTheFlyInterval", "1 day,1 hour,1 min");
    _autoStartCheckBox = makeTick(settings, "autoStart");

    _rnxPathLineEdit = makeText(settings, "rnxPath");
    _rnxIntrComboBox = makeChoice(settings, "rnxIntr", fileIntervals);
    _rnxSamplSpinBox = makeNumber(settings, "rnxSampl", 0, 60, 5, tr(" sec"));
    _rnxSkelLineEdit = makeText(settings, "rnxSkel");
    _rnxScrpLineEdit = makeText(settings, "rnxScript");
    _rnxV3CheckBox = makeTick(settings, "rnxV3");
    connect(_rnxPathLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);

    _ephPathLineEdit = makeText(settings, "ephPath");
    _ephIntrComboBox = makeChoice(settings, "ephIntr", fileIntervals);
    _outEphPortLineEdit = makeText(settings, "outEphPort");
    _ephV3CheckBox = makeTick(settings, "ephV3");
    connect(_outEphPortLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);
    connect(_ephPathLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);

    _corrPathLineEdit = makeText(settings, "corrPath");
    _corrIntrComboBox = makeChoice(settings, "corrIntr", fileIntervals);
    _corrPortLineEdit = makeText(settings, "corrPort");
    _corrTimeSpinBox = makeNumber(settings, "corrTime", 1, 30, 1, tr(" sec"));
    connect(_corrPathLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);
    connect(_corrPortLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);

    _outPortLineEdit = makeText(settings, "outPort");
    _waitTimeSpinBox = makeNumber(settings, "waitTime", 1, 30, 1, tr(" sec"));
    _binSamplSpinBox = makeNumber(settings, "binSampl", 0, 60, 5, tr(" sec"));
    _outFileLineEdit = makeText(settings, "outFile");
    _outUPortLineEdit = makeText(settings, "outUPort");
    connect(_outPortLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);
    connect(_outFileLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);

    _serialMountPointLineEdit = makeText(settings, "serialMountPoint");
    _serialPortNameLineEdit = makeText(settings, "serialPortName");
    _serialBaudRateComboBox = makeChoice(settings, "serialBaudRate", orvSerialLine::baudRateChoices);
    _serialFlowControlComboBox = makeChoice(settings, "serialFlowControl", orvSerialLine::flowControlChoices);
    _serialDataBitsComboBox = makeChoice(settings, "serialDataBits", orvSerialLine::dataBitsChoices);
    _serialParityComboBox = makeChoice(settings, "serialParity", orvSerialLine::parityChoices);
    _serialStopBitsComboBox = makeChoice(settings, "serialStopBits", orvSerialLine::stopBitsChoices);
    _serialAutoNMEAComboBox = makeChoice(settings, "serialAutoNMEA", "Auto,Manual");
    _serialFileNMEALineEdit = makeText(settings, "serialFileNMEA");
    _serialHeightNMEALineEdit = makeText(settings, "serialHeightNMEA");
    connect(_serialMountPointLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);
    connect(_serialAutoNMEAComboBox, &QComboBox::currentIndexChanged, this, &orvWindow::slotOrvTextChanged);

    _obsRateComboBox = makeChoice(settings, "obsRate", ",0.1 Hz,0.2 Hz,0.5 Hz,1 Hz,5 Hz");
    _adviseFailSpinBox = makeNumber(settings, "adviseFail", 0, 60, 1, tr(" min"));
    _adviseRecoSpinBox = makeNumber(settings, "adviseReco", 0, 60, 1, tr(" min"));
    _adviseScriptLineEdit = makeText(settings, "adviseScript");
    connect(_obsRateComboBox, &QComboBox::currentIndexChanged, this, &orvWindow::slotOrvTextChanged);

    _miscMountLineEdit = makeText(settings, "miscMount");
    _perfIntrComboBox =
        makeChoice(settings, "perfIntr", ",2 sec, 10 sec,1 min,5 min,15 min,1 hour,6 hours,1 day");
    _scanRTCMCheckBox = makeTick(settings, "scanRTCM");
    connect(_miscMountLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);

    _pppMountLineEdit = makeText(settings, "pppMount");
    _pppNMEALineEdit = makeText(settings, "nmeaFile");
    _pppNMEAPortLineEdit = makeText(settings, "nmeaPort");
    _pppRefCrdXLineEdit = makeText(settings, "pppRefCrdX");
    _pppRefCrdYLineEdit = makeText(settings, "pppRefCrdY");
    _pppRefCrdZLineEdit = makeText(settings, "pppRefCrdZ");
    _pppOriginComboBox = makeChoice(settings, "pppOrigin", "No plot,Start position,X Y Z");
    _pppStaticCheckBox = makeTick(settings, "pppStatic");
    _pppUsePhaseCheckBox = makeTick(settings, "pppUsePhase");
    _pppEstTropoCheckBox = makeTick(settings, "pppEstTropo");
    _pppGLONASSCheckBox = makeTick(settings, "pppGLONASS");
    connect(_pppMountLineEdit, &QLineEdit::textChanged, this, &orvWindow::slotOrvTextChanged);
    connect(_pppOriginComboBox, &QComboBox::currentIndexChanged, this, &orvWindow::slotOrvTextChanged);

    // Maximum widths, in width units.
    for (QWidget* w : std::initializer_list<QWidget*>{
             _proxyPortLineEdit, _onTheFlyComboBox,       _rnxIntrComboBox,      _rnxSamplSpinBox,
             _ephIntrComboBox,   _outEphPortLineEdit,     _corrIntrComboBox,     _corrPortLineEdit,
             _corrTimeSpinBox,   _outPortLineEdit,        _waitTimeSpinBox,      _binSamplSpinBox,
             _outUPortLineEdit,  _serialBaudRateComboBox, _serialParityComboBox, _serialAutoNMEAComboBox,
             _obsRateComboBox,   _adviseFailSpinBox,      _adviseRecoSpinBox,    _perfIntrComboBox})
        w->setMaximumWidth(9 * unit);
    _rnxSkelLineEdit->setMaximumWidth(5 * unit);
    _serialFlowControlComboBox->setMaximumWidth(11 * unit);
    _serialDataBitsComboBox->setMaximumWidth(5 * unit);
    _serialStopBitsComboBox->setMaximumWidth(5 * unit);
    _serialHeightNMEALineEdit->setMaximumWidth(8 * unit);
    for (QWidget* w :
         std::initializer_list<QWidget*>{_pppOriginComboBox, _pppRefCrdXLineEdit, _pppRefCrdYLineEdit,
                                         _pppRefCrdZLineEdit, _pppNMEAPortLineEdit})
        w->setMaximumWidth(14 * unit);
}

void orvWindow::layoutOptionPages()
{
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment right = Qt::AlignRight;
    auto spacers = [](QGridLayout* g, int from) {
        for (int row = from; row <= 5; ++row)
            g->addWidget(label("    "), row, 0);
    };

    // Proxy
    auto* g = new QGridLayout();
    g->setColumnMinimumWidth(0, 13 * unit);
    g->addWidget(label(tr("Proxy host")), 0, 0);
    g->addWidget(_proxyHostLineEdit, 0, 1, 1, 10);
    g->addWidget(label(tr("Proxy port")), 1, 0);
    g->addWidget(_proxyPortLineEdit, 1, 1);
    g->addWidget(label(tr("Settings for proxy in protected networks, leave boxes blank if none.")), 2, 0, 1,
                 50, left);
    spacers(g, 3);
    pages[0]->setLayout(g);

    // General
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Logfile (full path)")), 0, 0);
    g->addWidget(_logFileLineEdit, 0, 1, 1, 30);
    g->addWidget(label(tr("Append files")), 1, 0);
    g->addWidget(_rnxAppendCheckBox, 1, 1);
    g->addWidget(label(tr("Reread configuration")), 2, 0);
    g->addWidget(_onTheFlyComboBox, 2, 1);
    g->addWidget(label(tr("Auto start")), 3, 0);
    g->addWidget(_autoStartCheckBox, 3, 1);
    g->addWidget(
        label(tr("General settings for logfile, file handling, configuration on-the-fly, and auto-start.")),
        4, 0, 1, 50, left);
    spacers(g, 5);
    pages[1]->setLayout(g);

    // RINEX Observations
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Directory")), 0, 0);
    g->addWidget(_rnxPathLineEdit, 0, 1, 1, 24);
    g->addWidget(label(tr("Interval")), 1, 0);
    g->addWidget(_rnxIntrComboBox, 1, 1);
    g->addWidget(label(tr("  Sampling")), 1, 2, right);
    g->addWidget(_rnxSamplSpinBox, 1, 3, left);
    g->addWidget(label(tr("Skeleton extension")), 2, 0);
    g->addWidget(_rnxSkelLineEdit, 2, 1, 1, 1, left);
    g->addWidget(label(tr("Script (full path)")), 3, 0);
    g->addWidget(_rnxScrpLineEdit, 3, 1, 1, 24);
    g->addWidget(label(tr("Version 3")), 4, 0);
    g->addWidget(_rnxV3CheckBox, 4, 1);
    g->addWidget(label(tr("Saving RINEX observation files.")), 5, 0, 1, 50, left);
    pages[2]->setLayout(g);

    // RINEX Ephemeris
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Directory")), 0, 0);
    g->addWidget(_ephPathLineEdit, 0, 1, 1, 30);
    g->addWidget(label(tr("Interval")), 1, 0);
    g->addWidget(_ephIntrComboBox, 1, 1);
    g->addWidget(label(tr("Port")), 2, 0);
    g->addWidget(_outEphPortLineEdit, 2, 1);
    g->addWidget(label(tr("Version 3")), 3, 0);
    g->addWidget(_ephV3CheckBox, 3, 1);
    g->addWidget(label(tr("Saving RINEX ephemeris files and ephemeris output through IP port.")), 4, 0, 1, 50,
                 left);
    spacers(g, 5);
    pages[3]->setLayout(g);

    // Broadcast Corrections
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Directory")), 0, 0);
    g->addWidget(_corrPathLineEdit, 0, 1, 1, 20);
    g->addWidget(label(tr("Interval")), 1, 0);
    g->addWidget(_corrIntrComboBox, 1, 1);
    g->addWidget(label(tr("Port")), 2, 0);
    g->addWidget(_corrPortLineEdit, 2, 1);
    g->addWidget(label(tr("  Wait for full epoch")), 2, 2, right);
    g->addWidget(_corrTimeSpinBox, 2, 3, left);
    g->addWidget(
        label(tr("Saving Broadcast Ephemeris correction files and correction output through IP port.")), 3, 0,
        1, 50);
    spacers(g, 4);
    pages[4]->setLayout(g);

    // Feed Engine
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Port")), 0, 0);
    g->addWidget(_outPortLineEdit, 0, 1);
    g->addWidget(label(tr("Wait for full epoch")), 0, 2, right);
    g->addWidget(_waitTimeSpinBox, 0, 3, left);
    g->addWidget(label(tr("Sampling")), 1, 0);
    g->addWidget(_binSamplSpinBox, 1, 1, left);
    g->addWidget(label(tr("File (full path)")), 2, 0);
    g->addWidget(_outFileLineEdit, 2, 1, 1, 20);
    g->addWidget(label(tr("Port (unsynchronized)")), 3, 0);
    g->addWidget(_outUPortLineEdit, 3, 1);
    g->addWidget(
        label(tr("Output decoded observations in a binary format to feed a real-time GNSS network engine.")),
        4, 0, 1, 50);
    spacers(g, 5);
    pages[5]->setLayout(g);

    // Serial Output
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Mountpoint")), 0, 0, left);
    g->addWidget(_serialMountPointLineEdit, 0, 1, 1, 2);
    g->addWidget(label(tr("Port name")), 1, 0, left);
    g->addWidget(_serialPortNameLineEdit, 1, 1, 1, 2);
    g->addWidget(label(tr("Baud rate")), 2, 0, left);
    g->addWidget(_serialBaudRateComboBox, 2, 1);
    g->addWidget(label(tr("Flow control")), 2, 2, right);
    g->addWidget(_serialFlowControlComboBox, 2, 3);
    g->addWidget(label(tr("Data bits")), 3, 0, left);
    g->addWidget(_serialDataBitsComboBox, 3, 1);
    g->addWidget(label(tr("Parity")), 3, 2, right);
    g->addWidget(_serialParityComboBox, 3, 3);
    g->addWidget(label(tr("   Stop bits")), 3, 4, right);
    g->addWidget(_serialStopBitsComboBox, 3, 5);
    g->addWidget(label(tr("NMEA")), 4, 0);
    g->addWidget(_serialAutoNMEAComboBox, 4, 1);
    g->addWidget(label(tr("   File (full path)")), 4, 2, right);
    g->addWidget(_serialFileNMEALineEdit, 4, 3, 1, 15);
    g->addWidget(label(tr("Height")), 4, 20, right);
    g->addWidget(_serialHeightNMEALineEdit, 4, 21, 1, 11);
    g->addWidget(label(tr("Port settings to feed a serial connected receiver.")), 5, 0, 1, 30);
    pages[6]->setLayout(g);

    // Outages
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Observation rate")), 0, 0);
    g->addWidget(_obsRateComboBox, 0, 1);
    g->addWidget(label(tr("Failure threshold")), 1, 0);
    g->addWidget(_adviseFailSpinBox, 1, 1);
    g->addWidget(label(tr("Recovery threshold")), 2, 0);
    g->addWidget(_adviseRecoSpinBox, 2, 1);
    g->addWidget(label(tr("Script (full path)")), 3, 0);
    g->addWidget(_adviseScriptLineEdit, 3, 1, 1, 30);
    g->addWidget(label(tr("Failure and recovery reports, advisory notes.")), 4, 0, 1, 50, left);
    spacers(g, 5);
    pages[7]->setLayout(g);

    // Miscellaneous
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Mountpoint")), 0, 0);
    g->addWidget(_miscMountLineEdit, 0, 1, 1, 7);
    g->addWidget(label(tr("Log latency")), 1, 0);
    g->addWidget(_perfIntrComboBox, 1, 1);
    g->addWidget(label(tr("Scan RTCM")), 2, 0);
    g->addWidget(_scanRTCMCheckBox, 2, 1);
    g->addWidget(label(tr("Log latencies or scan RTCM streams for numbers of message types and antenna "
                          "information.")),
                 3, 0, 1, 30);
    spacers(g, 4);
    pages[8]->setLayout(g);

    // PPP Client: tick boxes left of their captions
    g = new QGridLayout();
    g->setColumnMinimumWidth(0, 14 * unit);
    g->addWidget(label(tr("Mountpoint")), 0, 0);
    g->addWidget(_pppMountLineEdit, 0, 1, 1, 3);
    g->addWidget(label(tr("Options")), 1, 0);
    g->addWidget(_pppStaticCheckBox, 1, 1);
    g->addWidget(label(tr("Static                ")), 1, 2);
    g->addWidget(_pppUsePhaseCheckBox, 1, 3);
    g->addWidget(label(tr("Use phase obs         ")), 1, 4);
    g->addWidget(_pppEstTropoCheckBox, 1, 5);
    g->addWidget(label(tr("Estimate tropo        ")), 1, 6);
    g->addWidget(_pppGLONASSCheckBox, 1, 7);
    g->addWidget(label(tr("Use GLONASS")), 1, 8);
    g->addWidget(label(tr("Plot origin")), 2, 0);
    g->addWidget(_pppOriginComboBox, 2, 1, 1, 2);
    g->addWidget(label("  "), 2, 3);
    g->addWidget(_pppRefCrdXLineEdit, 2, 4);
    g->addWidget(label("  "), 2, 5);
    g->addWidget(_pppRefCrdYLineEdit, 2, 6);
    g->addWidget(label("  "), 2, 7);
    g->addWidget(_pppRefCrdZLineEdit, 2, 8);
    g->addWidget(label(tr("NMEA File (full path)")), 3, 0);
    g->addWidget(_pppNMEALineEdit, 3, 1, 1, 6);
    g->addWidget(label(tr("Port")), 3, 7);
    g->addWidget(_pppNMEAPortLineEdit, 3, 8);
    g->addWidget(label(tr("Coordinates from Precise Point Positioning (PPP).")), 4, 0, 1, 15);
    spacers(g, 5);
    pages[9]->setLayout(g);
}

void orvWindow::setWhatsThisTexts()
{
    _proxyHostLineEdit->setWhatsThis(tr(
        "<p>You may need to run ORV inside a protected Local Area Network (LAN). Then a proxy server may be "
        "needed to reach the Internet. Enter the IP address and port number of the proxy server if one is "
        "operated in front of ORV. Take them from the proxy settings of your Internet browser or ask your "
        "network administrator.</p><p>Note that IP streaming is sometimes not allowed in a LAN. In this case "
        "you need to ask your network administrator for a change of the security policy, for a TCP relay to "
        "the NTRIP broadcasters, or you run ORV outside the LAN.</p>"));
    _proxyPortLineEdit->setWhatsThis(
        tr("<p>Enter your proxy server port number in case a proxy is operated in front of ORV.</p>"));
    _logFileLineEdit->setWhatsThis(
        tr("<p>Records of ORV activities are shown in the 'Log' tab. They can be saved into a file when a "
           "valid path is specified in the 'Logfile (full path)' field.</p><p>The logfile name is extended "
           "by '_YYMMDD' with the current date.</p>"));
    _rnxAppendCheckBox->setWhatsThis(
        tr("<p>When ORV is started, new files are created by default and existing files of the same name "
           "are overwritten. Tick 'Append files' to continue existing files after a restart of ORV or a "
           "crash, so that what was already recorded is kept.</p>"));
    _onTheFlyComboBox->setWhatsThis(
        tr("<p>In 'no window' mode ORV rereads parts of its configuration at fixed intervals. Select '1 "
           "min', '1 hour' or '1 day' to reread every full minute, hour or day, so that edited options take "
           "effect without ending threads that are not concerned.</p><p>In window mode edited options take "
           "effect through 'Save & Reread Configuration'.</p>"));
    _autoStartCheckBox->setWhatsThis(
        tr("<p>Tick 'Auto start' for auto-start of ORV at startup time in window "
           "mode with preassigned processing options.</p>"));
    _rnxPathLineEdit->setWhatsThis(
        tr("Here you specify the path to where the RINEX Observation files will be stored. If the specified "
           "directory does not exist, ORV will not create RINEX Observation files."));
    _rnxIntrComboBox->setWhatsThis(tr("<p>Select the length of the RINEX Observation file.</p>"));
    _rnxSamplSpinBox->setWhatsThis(
        tr("<p>Select the RINEX Observation sampling interval in seconds. A value of "
           "zero '0' tells ORV to store all received epochs into RINEX.</p>"));
    _rnxSkelLineEdit->setWhatsThis(
        tr("<p>Whatever is specified in a personal skeleton file is included in the RINEX header. Skeleton "
           "files can be derived from an up-to-date site log.</p><p>A file in the RINEX Observations "
           "'Directory' named after the stream with the 'Skeleton extension' suffix is taken as the skeleton "
           "of that stream.</p>"));
    _rnxScrpLineEdit->setWhatsThis(
        tr("<p>Whenever a RINEX Observation file is saved, you may want to compress, copy or upload it "
           "immediately, for example to an FTP server. Enter the full path of a script or batch file that "
           "does this.</p><p>The script receives the full path of the saved file as its command-line "
           "parameter (%1 on Windows, $1 on Unix and Linux).</p>"));
    _rnxV3CheckBox->setWhatsThis(
        tr("The default format for RINEX Observation files is RINEX Version 2.11. Select 'Version 3' if you "
           "want to save the observations in RINEX Version 3 format."));
    _ephPathLineEdit->setWhatsThis(
        tr("Specify the path for saving Broadcast Ephemeris data as RINEX Navigation files. If the specified "
           "directory does not exist, ORV will not create RINEX Navigation files."));
    _ephIntrComboBox->setWhatsThis(tr("<p>Select the length of the RINEX Navigation file.</p>"));
    _outEphPortLineEdit->setWhatsThis(
        tr("ORV can produce ephemeris data in RINEX ASCII format on your local host through an IP port. "
           "Specify a port number here to activate this function."));
    _ephV3CheckBox->setWhatsThis(tr(
        "The default format for output of RINEX Navigation data containing Broadcast Ephemeris is RINEX "
        "Version 2.11. Select 'Version 3' if you want to output the ephemeris in RINEX Version 3 format."));
    _corrPathLineEdit->setWhatsThis(
        tr("Specify a directory for saving Broadcast Ephemeris Correction files. If the specified directory "
           "does not exist, ORV will not create the files."));
    _corrIntrComboBox->setWhatsThis(
        tr("<p>Select the length of the Broadcast Ephemeris Correction files.</p>"));
    _corrPortLineEdit->setWhatsThis(
        tr("ORV can produce Broadcast Ephemeris Corrections on your local host through an IP port. Specify a "
           "port number here to activate this function."));
    _corrTimeSpinBox->setWhatsThis(
        tr("<p>Corrections for output through the IP port that arrive later than 'Wait for full epoch' "
           "seconds are dropped.</p><p>2 to 5 seconds are recommended, depending on the latency of the "
           "correction streams and the delay acceptable to your application.</p>"));
    _outPortLineEdit->setWhatsThis(
        tr("ORV can produce synchronized observations in binary format on your local host through an IP "
           "port. Specify a port number here to activate this function."));
    _waitTimeSpinBox->setWhatsThis(
        tr("<p>When feeding a real-time GNSS network engine that waits for synchronized input epoch by "
           "epoch, ORV drops whatever arrives later than 'Wait for full epoch' seconds.</p><p>3 to 5 seconds "
           "are recommended, depending on the latency of the incoming streams and the delay acceptable to "
           "the engine.</p>"));
    _binSamplSpinBox->setWhatsThis(
        tr("<p>Select the synchronized observation sampling interval in seconds. A value of zero '0' tells "
           "ORV to send/store all received epochs.</p>"));
    _outFileLineEdit->setWhatsThis(
        tr("Specify the full path to a file where synchronized observations are saved in plain ASCII format. "
           "Beware that the size of this file can rapidly increase depending on the number of incoming "
           "streams."));
    _outUPortLineEdit->setWhatsThis(
        tr("ORV can produce unsynchronized observations in binary format on your local host through an IP "
           "port. Specify a port number here to activate this function."));
    _serialMountPointLineEdit->setWhatsThis(tr(
        "<p>Enter a 'Mountpoint' to forward the corresponding stream to a serial connected receiver.</p>"));
    _serialPortNameLineEdit->setWhatsThis(tr(
        "<p>Enter the serial 'Port name' selected for communication with your serial connected receiver. "
        "Valid port names are</p><pre>Windows:       COM1, COM2\nLinux:         /dev/ttyS0, "
        "/dev/ttyS1\nFreeBSD:       /dev/ttyd0, /dev/ttyd1\nDigital Unix:  /dev/tty01, /dev/tty02\nHP-UX: "
        "        /dev/tty1p0, /dev/tty2p0\nSGI/IRIX:      /dev/ttyf1, /dev/ttyf2\nSunOS/Solaris: /dev/ttya, "
        "/dev/ttyb</pre><p>Note that you must plug a serial cable in the port defined here before you "
        "start ORV.</p>"));
    _serialBaudRateComboBox->setWhatsThis(
        tr("<p>Select a 'Baud rate' for the serial output link.</p><p>Note that your selection must equal "
           "the baud rate configured to the serial connected receiver. Using a high baud rate is "
           "recommended.</p>"));
    _serialFlowControlComboBox->setWhatsThis(
        tr("<p>Select a 'Flow control' for the serial output link.</p><p>Note that your selection must equal "
           "the flow control configured to the serial connected receiver. Select 'OFF' if you don't know "
           "better.</p>"));
    _serialDataBitsComboBox->setWhatsThis(tr(
        "<p>Select the number of 'Data bits' for the serial output link.</p><p>Note that your selection "
        "must equal the number of data bits configured to the serial connected receiver. Note further that "
        "often 8 data bits are used.</p>"));
    _serialParityComboBox->setWhatsThis(
        tr("<p>Select the 'Parity' for the serial output link.</p><p>Note that your selection must equal the "
           "parity selection configured to the serial connected receiver. Note further that parity is often "
           "set to 'NONE'.</p>"));
    _serialStopBitsComboBox->setWhatsThis(tr(
        "<p>Select the number of 'Stop bits' for the serial output link.</p><p>Note that your selection "
        "must equal the number of stop bits configured to the serial connected receiver. Note further that "
        "often 1 stop bit is used.</p>"));
    _serialAutoNMEAComboBox->setWhatsThis(
        tr("<p>Select 'Auto' to forward NMEA-GGA messages coming from your serial connected receiver to the "
           "NTRIP broadcaster and/or save them in a file.</p><p>Select 'Manual' only when handling a VRS "
           "stream and your serial connected receiver doesn't generate NMEA-GGA messages.</p>"));
    _serialFileNMEALineEdit->setWhatsThis(tr("<p>Specify the full path to a file where NMEA messages coming "
                                             "from your serial connected receiver are saved.</p>"));
    _serialHeightNMEALineEdit->setWhatsThis(
        tr("<p>Specify an approximate 'Height' above mean sea level in meter for your VRS to simulate an "
           "inital NMEA-GGA message.</p><p>The setting of this option is ignored in case of streams coming "
           "from physical reference stations.</p>"));
    _obsRateComboBox->setWhatsThis(
        tr("<p>ORV collects the decoder results (success or failure) over a short time span to decide "
           "whether a stream has an outage or its content is corrupted. This needs a rough estimate of the "
           "expected 'Observation rate' of the incoming streams.</p><p>A lasting outage or corruption can be "
           "reported through an advisory note.</p>"));
    _adviseFailSpinBox->setWhatsThis(
        tr("<p>An advisory note is generated when no (or only corrupted) observations are seen throughout "
           "the 'Failure threshold' time span. A value of 15 min is recommended.</p><p>A value of zero '0' "
           "means that for any stream failure, however short, a note is generated.</p>"));
    _adviseRecoSpinBox->setWhatsThis(
        tr("<p>Following a stream outage or a longer series of bad observations, an advisory note is "
           "generated when valid observations are received again throughout the 'Recovery threshold' time "
           "span. A value of about 5 min is recommended.</p><p>A value of zero '0' means that for any stream "
           "recovery, however short, a note is generated.</p>"));
    _adviseScriptLineEdit->setWhatsThis(
        tr("<p>Specify the full path to a script or batch file to handle advisory notes generated in case of "
           "corrupted streams or stream outages. The affected mountpoint and one of the comments "
           "'Begin_Outage', 'End_Outage', 'Begin_Corrupted' or 'End_Corrupted' are passed on to the script "
           "as command line parameters.</p><p>The script may for instance send the notes by mail to the "
           "operator or the stream provider. An empty option field or an invalid path means that no script "
           "is called.</p>"));
    _miscMountLineEdit->setWhatsThis(
        tr("<p>Specify a mountpoint to apply the options below to one stream. Enter 'ALL' to apply them to "
           "all configured streams. An empty option field means that they apply to no stream.</p>"));
    _perfIntrComboBox->setWhatsThis(
        tr("<p>ORV averages latencies per stream over a span of GPS time and logs them in the 'Log' tab at "
           "the end of each 'Log latency' interval, together with statistics (approximate number of covered "
           "epochs, data gaps).</p><p>Select the empty entry to switch latency logging off.</p>"));
    _scanRTCMCheckBox->setWhatsThis(
        tr("<p>Tick 'Scan RTCM' to log the numbers of incomming message types as well as contained antenna "
           "coordinates, antenna heigt, and antenna descriptor.</p>"));
    _pppMountLineEdit->setWhatsThis(
        tr("<p>Specify the mountpoint of the stream whose receiver position is estimated by Precise Point "
           "Positioning (PPP).</p><p>PPP also needs a stream of RTCM Version 3 orbit and clock corrections "
           "to Broadcast Ephemeris referring to the satellites' antenna phase centres, for example stream "
           "'CLK10' on caster 'products.example.org'.</p><p>When the receiver sends Broadcast Ephemeris "
           "rarely or not at all, a third stream carrying them at a high repetition rate is "
           "suggested.</p>"));
    _pppStaticCheckBox->setWhatsThis(
        tr("<p>By default ORV considers the rover receiver as mobile.</p><p>Tick 'Static' to consider a "
           "static observation sitatuion and adapt appropriate filter characteristics for that.</p>"));
    _pppUsePhaseCheckBox->setWhatsThis(
        tr("<p>By default ORV uses the ionosphere-free P3 combination of code observations for the PPP "
           "solution.</p><p>Tick 'Use phase obs' for the ionosphere-free L3 combination of phase "
           "observations.</p>"));
    _pppEstTropoCheckBox->setWhatsThis(
        tr("<p>By default ORV does not introduce troposphere parameters when estimating coordinates.</p><p>"
           "Tick 'Estimate tropo' to introduce troposphere parameters when estimating coordinates.</p>"));
    _pppGLONASSCheckBox->setWhatsThis(
        tr("<p>By default ORV does not use GLONASS observations in PPP mode.</p><p>Tick 'Use GLONASS' for a "
           "combined processing of both, GPS and GLONASS observations in PPP mode.</p>"));
    _pppNMEALineEdit->setWhatsThis(
        tr("<p>Specify the full path to a file where PPP results are saved as NMEA messages.</p>"));
    _pppNMEAPortLineEdit->setWhatsThis(
        tr("<p>Specify an IP port number to output PPP results as NMEA messages through an IP port.</p>"));
    _pppOriginComboBox->setWhatsThis(
        tr("<p>Select an origin for North/East/Up time series plots in the 'PPP Plot' tab. This option makes "
           "only sense for a stationary receiver.</p>"));
    const QString refText =
        tr("<p>You may enter reference coordinates of the receiver position if known. The "
           "time series plots shown in the 'PPP Plot' tab will then be referred to these "
           "values.</p>");
    _pppRefCrdXLineEdit->setWhatsThis(refText);
    _pppRefCrdYLineEdit->setWhatsThis(refText);
    _pppRefCrdZLineEdit->setWhatsThis(refText);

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
    toolBar->addWidget(new QLabel(QString(35, ' ')));
    toolBar->addAction(whatsThisAction);
}

// One row from a stream entry. The entry's own first field is kept with the
// stream cell, so that what is saved is what was loaded, user information
// encoded as it came.
void orvWindow::fillRow(int row, const QString& entry, bool added)
{
    const orvStreamEntry fields(entry);
    const QString field1 = fields.address();
    const QUrl url(field1);
    const bool serial = fields.hasTransport() && orvTransportCode::isSerial(fields.transport());

    QString stream;
    if (serial) {
        stream = field1.mid(2);
    } else if (url.isValid() && !url.host().isEmpty()) {
        stream = url.host() + (url.port() >= 0 ? ":" + QString::number(url.port()) : QString()) +
                 url.path(QUrl::FullyEncoded);
    } else {
        // Not a URL: shown without anything before an "@" (no password on screen).
        QString rest = field1.startsWith("//") ? field1.mid(2) : field1;
        const int slash = rest.indexOf('/');
        const int at = rest.lastIndexOf('@', slash < 0 ? -1 : slash);
        if (at >= 0)
            rest = rest.mid(at + 1);
        stream = rest;
    }

    auto cell = [](const QString& text, bool editable) {
        auto* item = new QTableWidgetItem(text);
        if (!editable)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        return item;
    };
    const bool nmea = fields.nmea() == orvStreamEntry::nmeaYes;
    streamTable->setItem(row, 0, cell(serial ? QString() : url.userInfo(QUrl::FullyEncoded), false));
    QTableWidgetItem* streamCell = cell(stream, false);
    streamCell->setData(Qt::UserRole, field1);
    streamTable->setItem(row, 1, streamCell);
    streamTable->setItem(row, 2, cell(fields.format(), true));
    streamTable->setItem(row, 3, cell(fields.lat(), nmea));
    streamTable->setItem(row, 4, cell(fields.lon(), nmea));
    streamTable->setItem(row, 5, cell(fields.nmea(), false));
    streamTable->setItem(
        row, 6, cell(fields.hasTransport() ? fields.transport() : QString(orvTransportCode::ntrip1), !added));
    auto* bytes = new orvTableItem();
    if (!added)
        bytes->setFlags(bytes->flags() & ~Qt::ItemIsEditable);
    streamTable->setItem(row, 7, bytes);
}

// The entry of one row as the configuration stores it.
QString orvWindow::streamEntry(int row) const
{
    auto text = [this, row](int col) {
        const QTableWidgetItem* item = streamTable->item(row, col);
        return item ? item->text() : QString();
    };
    const QTableWidgetItem* streamCell = streamTable->item(row, 1);
    QString field1 = streamCell ? streamCell->data(Qt::UserRole).toString() : QString();
    if (orvTransportCode::isSerial(text(6))) {
        field1 = "//" + text(1);
    } else if (field1.isEmpty()) {
        field1 = text(0).isEmpty() ? "//" + text(1) : "//" + text(0) + "@" + text(1);
    } else if (field1.startsWith("//@")) {
        field1 = "//" + field1.mid(3); // an empty account: no "@"
    }
    return orvStreamEntry::make(field1, text(2), text(3), text(4), text(5), text(6));
}

void orvWindow::populateMountPointsTable()
{
    for (int row = streamTable->rowCount() - 1; row >= 0; --row)
        streamTable->removeRow(row);

    orvSettings settings;
    const QStringList entries = settings.value("mountPoints").toStringList();
    if (entries.isEmpty())
        getDataAction->setEnabled(false);
    int row = 0;
    for (const QString& entry : entries) {
        const orvStreamEntry fields(entry);
        if (!fields.showsInWindow()) {
            // The save writes the table, so the entry goes with it: say so.
            // Without the account (after the last "@"); queued, as the first
            // fill runs before the log view exists.
            const QString field1 = fields.address();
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
    streamTable->sortItems(1);
}

// Applies the rules of every trigger, or only those of the sending widget.
void orvWindow::slotOrvTextChanged()
{
    const t_looks looks;
    const QObject* from = sender();
    auto fires = [from](std::initializer_list<const QObject*> triggers) {
        if (!from)
            return true;
        for (const QObject* t : triggers)
            if (t == from)
                return true;
        return false;
    };

    if (fires({_proxyHostLineEdit}))
        setByStyle(_proxyPortLineEdit, isSet(_proxyHostLineEdit));

    if (fires({_rnxPathLineEdit})) {
        const bool on = isSet(_rnxPathLineEdit);
        setByStyle(_rnxSamplSpinBox, on);
        setByStyle(_rnxSkelLineEdit, on);
        setByStyle(_rnxScrpLineEdit, on);
        setByPalette(_rnxV3CheckBox, on, looks);
        setByStyle(_rnxIntrComboBox, on);
    }

    if (fires({_ephPathLineEdit, _outEphPortLineEdit})) {
        const bool on = isSet(_ephPathLineEdit) || isSet(_outEphPortLineEdit);
        setByStyle(_ephIntrComboBox, on);
        setByPalette(_ephV3CheckBox, on, looks);
    }

    if (fires({_corrPathLineEdit, _corrPortLineEdit}))
        setByStyle(_corrIntrComboBox, isSet(_corrPathLineEdit) || isSet(_corrPortLineEdit));

    if (fires({_outPortLineEdit, _outFileLineEdit})) {
        const bool on = isSet(_outPortLineEdit) || isSet(_outFileLineEdit);
        setByStyle(_waitTimeSpinBox, on);
        setByStyle(_binSamplSpinBox, on);
    }

    if (fires({_serialMountPointLineEdit, _serialAutoNMEAComboBox})) {
        const bool on = isSet(_serialMountPointLineEdit);
        for (QWidget* w : std::initializer_list<QWidget*>{_serialPortNameLineEdit, _serialBaudRateComboBox,
                                                          _serialParityComboBox, _serialDataBitsComboBox,
                                                          _serialStopBitsComboBox, _serialFlowControlComboBox,
                                                          _serialAutoNMEAComboBox})
            setByStyle(w, on);
        const bool manual = _serialAutoNMEAComboBox->currentText() != "Auto";
        setByStyle(_serialHeightNMEALineEdit, on && manual);
        setByStyle(_serialFileNMEALineEdit, on && !manual);
    }

    if (fires({_obsRateComboBox})) {
        const bool on = isSet(_obsRateComboBox);
        setByStyle(_adviseScriptLineEdit, on);
        setByStyle(_adviseFailSpinBox, on);
        setByStyle(_adviseRecoSpinBox, on);
    }

    if (fires({_miscMountLineEdit})) {
        const bool on = isSet(_miscMountLineEdit);
        setByStyle(_perfIntrComboBox, on);
        setByPalette(_scanRTCMCheckBox, on, looks);
    }

    if (fires({_pppMountLineEdit, _pppOriginComboBox})) {
        const bool on = isSet(_pppMountLineEdit);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 _pppNMEALineEdit, _pppNMEAPortLineEdit, _pppRefCrdXLineEdit, _pppRefCrdYLineEdit,
                 _pppRefCrdZLineEdit, _pppStaticCheckBox, _pppUsePhaseCheckBox, _pppEstTropoCheckBox,
                 _pppGLONASSCheckBox, _pppOriginComboBox})
            setByPalette(w, on, looks);
        if (on && _pppOriginComboBox->currentText() != "X Y Z")
            for (QWidget* w : std::initializer_list<QWidget*>{_pppRefCrdXLineEdit, _pppRefCrdYLineEdit,
                                                              _pppRefCrdZLineEdit})
                setByPalette(w, false, looks);
    }
}

void orvWindow::slotSaveOptions()
{
    QStringList mountPoints;
    for (int row = 0; row < streamTable->rowCount(); ++row)
        mountPoints << streamEntry(row);

    orvSettings settings;
    for (QLineEdit* w : optionTabs->findChildren<QLineEdit*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
            settings.setValue(w->objectName(), w->text());
    for (QCheckBox* w : optionTabs->findChildren<QCheckBox*>())
        settings.setValue(w->objectName(), int(w->checkState()));
    for (QComboBox* w : optionTabs->findChildren<QComboBox*>())
        settings.setValue(w->objectName(), w->currentText());
    for (QSpinBox* w : optionTabs->findChildren<QSpinBox*>())
        settings.setValue(w->objectName(), w->value());
    settings.setValue("startTab", optionTabs->currentIndex());
    settings.setValue("statusTab", statusTabs->currentIndex());
    settings.setValue("mountPoints", mountPoints);

    if (caster)
        caster->slotReadMountPoints();

    settings.sync();
    if (settings.status() != QSettings::NoError)
        if (auto* app = orvApp::instance())
            app->slotMessage("Cannot write configuration file " + settings.fileName().toLocal8Bit(), true);
}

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

    auto portOf = [app](const QLineEdit* field, const char* portName) {
        QByteArray problem;
        const int port = orvClientPort::portNumber(field->text(), field->objectName(), portName, problem);
        if (!problem.isEmpty() && app)
            app->slotMessage(problem, true);
        return port;
    };
    caster = new orvCaster(_outFileLineEdit->text(), portOf(_outPortLineEdit, "sync port"));
    // The window reads the stream list at Start and Save & Reread only.
    caster->setPeriodicReread(false);
    if (app) {
        app->setPort(portOf(_outEphPortLineEdit, "ephemeris port"));
        app->setPortCorr(portOf(_corrPortLineEdit, "correction port"));
    }
    connect(caster, &orvCaster::getThreadsFinished, this, &orvWindow::slotGetThreadsFinished);
    connect(caster, &orvCaster::mountPointsRead, this, &orvWindow::slotMountPointsRead);

    if (app) {
        app->slotMessage(startLine, true);
        orvSettings settings;
        // The scripts are run with their variables expanded: looked for so too.
        const QString rnxScript = expandEnvVar(settings.value("rnxScript").toString());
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
    delete caster;
    caster = nullptr;
}

void orvWindow::slotStop()
{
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
    caster = nullptr;
    getDataAction->setEnabled(true);
    stopAction->setEnabled(false);
}

void orvWindow::slotMountPointsRead(QList<orvGetThread*> threads)
{
    throughputPlot->updateMountPoints();
    latencyPlot->updateMountPoints();
    populateMountPointsTable();

    orvSettings settings;
    _binSamplSpinBox->setValue(settings.value("binSampl").toInt());
    _waitTimeSpinBox->setValue(settings.value("waitTime").toInt());
    const bool plotPositions = settings.value("pppOrigin").toString() != "No plot";

    for (orvGetThread* thread : threads) {
        for (int row = 0; row < streamTable->rowCount(); ++row) {
            const QTableWidgetItem* streamCell = streamTable->item(row, 1);
            const QUrl url(streamCell->data(Qt::UserRole).toString());
            if (url != thread->mountPoint() ||
                streamTable->item(row, 3)->text().toLatin1() != thread->latitude() ||
                streamTable->item(row, 4)->text().toLatin1() != thread->longitude())
                continue;
            if (auto* bytes = dynamic_cast<orvTableItem*>(streamTable->item(row, 7)))
                bytes->setGetThread(thread);
            disconnect(thread, &orvGetThread::newBytes, throughputPlot, &orvFigure::slotNewData);
            connect(thread, &orvGetThread::newBytes, throughputPlot, &orvFigure::slotNewData);
            disconnect(thread, &orvGetThread::newLatency, latencyPlot, &orvFigureLate::slotNewLatency);
            connect(thread, &orvGetThread::newLatency, latencyPlot, &orvFigureLate::slotNewLatency);
            if (plotPositions) {
                disconnect(thread, &orvGetThread::newPosition, pppPlot, &orvFigurePPP::slotNewPosition);
                connect(thread, &orvGetThread::newPosition, pppPlot, &orvFigurePPP::slotNewPosition);
            }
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
    logView->setPlainText(text.right(logViewMaxChars));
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
        const QSize frame = frameGeometry().size() - geometry().size();
        size = size.boundedTo(where->availableGeometry().size() - frame);
    }
    setMinimumSize(size);
    resize(size);
}

void orvWindow::slotDeleteMountPoints()
{
    // The rows come from the selection's ranges and go in runs: asking every
    // row, or removing rows one by one while they are selected, costs as much
    // as the whole table for each row.
    const int rows = streamTable->rowCount();
    std::vector<bool> noted(rows, false);
    for (const QItemSelectionRange& range : streamTable->selectionModel()->selection())
        if (range.left() <= 1 && range.right() >= 1)
            for (int row = std::max(range.top(), 0); row <= range.bottom() && row < rows; ++row)
                noted[row] = true;
    streamTable->clearSelection();
    int runs = 0;
    for (int row = 0; row < rows; ++row)
        runs += noted[row] && (row == 0 || !noted[row - 1]);
    if (runs <= maxRemovedRuns) {
        QAbstractItemModel* model = streamTable->model();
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
        std::vector<QTableWidgetItem*> kept;
        for (int row = 0; row < rows; ++row)
            if (!noted[row])
                for (int col = 0; col < columns; ++col)
                    kept.push_back(streamTable->takeItem(row, col));
        streamTable->setRowCount(0);
        streamTable->setRowCount(int(kept.size() / columns));
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i])
                streamTable->setItem(int(i / columns), int(i % columns), kept[i]);
    }
    deleteMountPointsAction->setEnabled(false);
    if (streamTable->rowCount() == 0)
        getDataAction->setEnabled(false);
}

void orvWindow::slotNewMountPoints(QStringList* mountPoints)
{
    int row = 0;
    for (const QString& entry : *mountPoints) {
        streamTable->insertRow(row);
        fillRow(row, entry, true);
        ++row;
    }
    streamTable->hideColumn(0);
    streamTable->sortItems(1);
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
    QObject::connect(dialog, &Dialog::newMountPoints, window, &orvWindow::slotNewMountPoints);
    dialog->exec();
    delete dialog;
}
} // namespace

void orvWindow::slotAddMountPoints()
{
    {
        // The source-table download reads the proxy from the file.
        orvSettings settings;
        const bool changed = _proxyHostLineEdit->text() != settings.value("proxyHost").toString() ||
                             _proxyPortLineEdit->text().toInt() != settings.value("proxyPort").toInt();
        if (changed &&
            QMessageBox::question(this, tr("Question"), tr("Proxy options changed. Use the new ones?"),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            settings.setValue("proxyHost", _proxyHostLineEdit->text());
            settings.setValue("proxyPort", _proxyPortLineEdit->text());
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

void orvWindow::slotAbout() { new orvAboutDlg(nullptr); }

void orvWindow::slotFlowchart() { new orvFlowchartDlg(nullptr); }

void orvWindow::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

void orvWindow::closeEvent(QCloseEvent* event)
{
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
    show();
}

orvAboutDlg::~orvAboutDlg() = default;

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
