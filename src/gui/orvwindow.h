/*
 * Declares the window object that holds the option widgets, the stream table, the log and the hub
 * pointer, so that its menu, settings and stream slots all work on the same state. Widgets,
 * actions and the hub are plain pointers that start null, so each must be created before a method
 * dereferences it. The two dialogs below are independent classes and share no member with the
 * window.
 */
#ifndef ORV_ORVWINDOW_H
#define ORV_ORVWINDOW_H

// The main window: the option pages, the stream table, the log view and the
// plot pages, with the menus and the tool bar.

#include "net/orvgetthread.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

// Forward declarations are enough because this header uses these classes only through pointers; a
// source file that calls into one needs its full header.
class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QMenu;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTextBrowser;
class orvCaster;
class orvFigure;
class orvFigureLate;
class orvFigurePPP;

// The window title, also shown in the About window.
QString orvWindowTitle();

class orvWindow : public QMainWindow
{
    Q_OBJECT
  public:
    orvWindow();
    ~orvWindow() override;

    void CreateMenu();
    void AddToolbar();
    void populateMountPointsTable();

  public slots:
    void slotOrvTextChanged();
    void slotSaveOptions();
    void slotGetData();
    void slotStop();
    // Has the parameterless form of orvCaster::getThreadsFinished, which the hub emits once the
    // last registered stream has ended. Workers the hub drops because their entry left the
    // configuration do not trigger that signal.
    void slotGetThreadsFinished();
    // The list is a copy but its elements are raw pointers. The hub terminates workers by itself,
    // and an ended worker is deleted, so a pointer kept beyond the call can dangle.
    void slotMountPointsRead(QList<orvGetThread*> threads);
    // Takes its text by value, as the newMessage signals of orvCaster and latencyChecker pass it,
    // so a queued delivery from another thread carries its own copy.
    void slotWindowMessage(QByteArray msg, bool showOnScreen);
    void slotFontSel();
    void slotDeleteMountPoints();
    // Only the pointer is handed over: the list must still exist when the slot runs, which matters
    // for a queued connection.
    void slotNewMountPoints(QStringList* mountPoints);
    void slotSelectionChanged();
    void slotAddMountPoints();
    void slotHelp();
    void slotAbout();
    void slotFlowchart();
    void slotWhatsThis();

  protected:
    // Qt calls this before the window closes; ignoring the event keeps the window open.
    void closeEvent(QCloseEvent* event) override;

  private:
    void createOptionWidgets();
    void setWhatsThisTexts();
    void layoutOptionPages();
    void fillRow(int row, const QString& entry, bool added);
    // The hub splits a stored stream entry at single spaces, takes the first field as the URL and
    // ignores an entry of fewer than two fields.
    QString streamEntry(int row) const;
    void endRetrieval();

    QMenu* fileMenu = nullptr;
    QMenu* helpMenu = nullptr;

    QAction* helpAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* flowchartAction = nullptr;
    QAction* fontSelAction = nullptr;
    QAction* saveOptionsAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* addMountPointsAction = nullptr;
    QAction* deleteMountPointsAction = nullptr;
    QAction* getDataAction = nullptr;
    QAction* stopAction = nullptr;
    QAction* whatsThisAction = nullptr;

    // Proxy
    QLineEdit* _proxyHostLineEdit = nullptr;
    QLineEdit* _proxyPortLineEdit = nullptr;
    // General
    QLineEdit* _logFileLineEdit = nullptr;
    QCheckBox* _rnxAppendCheckBox = nullptr;
    QComboBox* _onTheFlyComboBox = nullptr;
    QCheckBox* _autoStartCheckBox = nullptr;
    // RINEX Observations
    QLineEdit* _rnxPathLineEdit = nullptr;
    QComboBox* _rnxIntrComboBox = nullptr;
    QSpinBox* _rnxSamplSpinBox = nullptr;
    QLineEdit* _rnxSkelLineEdit = nullptr;
    QLineEdit* _rnxScrpLineEdit = nullptr;
    QCheckBox* _rnxV3CheckBox = nullptr;
    // RINEX Ephemeris
    QLineEdit* _ephPathLineEdit = nullptr;
    QComboBox* _ephIntrComboBox = nullptr;
    QLineEdit* _outEphPortLineEdit = nullptr;
    QCheckBox* _ephV3CheckBox = nullptr;
    // Broadcast Corrections
    QLineEdit* _corrPathLineEdit = nullptr;
    QComboBox* _corrIntrComboBox = nullptr;
    QLineEdit* _corrPortLineEdit = nullptr;
    QSpinBox* _corrTimeSpinBox = nullptr;
    // Feed Engine
    QLineEdit* _outPortLineEdit = nullptr;
    QSpinBox* _waitTimeSpinBox = nullptr;
    QSpinBox* _binSamplSpinBox = nullptr;
    QLineEdit* _outFileLineEdit = nullptr;
    QLineEdit* _outUPortLineEdit = nullptr;
    // Serial Output
    QLineEdit* _serialMountPointLineEdit = nullptr;
    QLineEdit* _serialPortNameLineEdit = nullptr;
    QComboBox* _serialBaudRateComboBox = nullptr;
    QComboBox* _serialFlowControlComboBox = nullptr;
    QComboBox* _serialDataBitsComboBox = nullptr;
    QComboBox* _serialParityComboBox = nullptr;
    QComboBox* _serialStopBitsComboBox = nullptr;
    QComboBox* _serialAutoNMEAComboBox = nullptr;
    QLineEdit* _serialFileNMEALineEdit = nullptr;
    QLineEdit* _serialHeightNMEALineEdit = nullptr;
    // Outages
    QComboBox* _obsRateComboBox = nullptr;
    QSpinBox* _adviseFailSpinBox = nullptr;
    QSpinBox* _adviseRecoSpinBox = nullptr;
    QLineEdit* _adviseScriptLineEdit = nullptr;
    // Miscellaneous
    QLineEdit* _miscMountLineEdit = nullptr;
    QComboBox* _perfIntrComboBox = nullptr;
    QCheckBox* _scanRTCMCheckBox = nullptr;
    // PPP Client
    QLineEdit* _pppMountLineEdit = nullptr;
    QLineEdit* _pppNMEALineEdit = nullptr;
    QLineEdit* _pppNMEAPortLineEdit = nullptr;
    QLineEdit* _pppRefCrdXLineEdit = nullptr;
    QLineEdit* _pppRefCrdYLineEdit = nullptr;
    QLineEdit* _pppRefCrdZLineEdit = nullptr;
    QComboBox* _pppOriginComboBox = nullptr;
    QCheckBox* _pppStaticCheckBox = nullptr;
    QCheckBox* _pppUsePhaseCheckBox = nullptr;
    QCheckBox* _pppEstTropoCheckBox = nullptr;
    QCheckBox* _pppGLONASSCheckBox = nullptr;

    QTableWidget* streamTable = nullptr;
    QTextBrowser* logView = nullptr;
    QTabWidget* optionTabs = nullptr;
    QTabWidget* statusTabs = nullptr;
    // The empty braces set all ten pointers to null; valid indexes are 0 to 9.
    QWidget* pages[10] = {};
    orvFigure* throughputPlot = nullptr;
    orvFigureLate* latencyPlot = nullptr;
    orvFigurePPP* pppPlot = nullptr;
    // Deleting the hub blocks the calling thread: its destructor ends the workers, waits up to
    // 5000 ms for all of them together and then writes the epochs still buffered.
    orvCaster* caster = nullptr;

    int unit = 1; // width of the letter w when the window was built
};

// The About window: the About page, the logo and the program's title.
class orvAboutDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit orvAboutDlg(QWidget* parent);
    ~orvAboutDlg() override;
};

// The flow chart of the system.
class orvFlowchartDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit orvFlowchartDlg(QWidget* parent);
    ~orvFlowchartDlg() override;
};

#endif
