#ifndef ORV_ORVWINDOW_H
#define ORV_ORVWINDOW_H

// The main window: the option pages, the stream table, the log view and the
// plot pages, with the menus and the tool bar.

#include "gui/orvoptiontable.h"
#include "net/orvgetthread.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

class QAction;
class QCloseEvent;
class QMenu;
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
    void setWhatsThisTexts();
    void fillRow(int row, const QString& entry, bool added);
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

    std::unique_ptr<orvOptionTable> options; // the option pages

    QTableWidget* streamTable = nullptr;
    QTextBrowser* logView = nullptr;
    QTabWidget* optionTabs = nullptr;
    QTabWidget* statusTabs = nullptr;
    QWidget* pages[orvOptionTable::pageCount] = {};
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
