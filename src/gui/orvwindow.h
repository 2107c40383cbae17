#ifndef ORV_ORVWINDOW_H
#define ORV_ORVWINDOW_H

// The main window. For now: the log view, fed by the application object.

#include <QByteArray>
#include <QMainWindow>

class QPlainTextEdit;

class orvWindow : public QMainWindow
{
    Q_OBJECT
  public:
    orvWindow();
    ~orvWindow() override;

  public slots:
    void slotWindowMessage(QByteArray msg, bool showOnScreen);

  private:
    // Starts retrieval at once when "autoStart" is checked; empty until the
    // data hub exists.
    void startIfAutoStart();

    QPlainTextEdit* logView = nullptr;
};

#endif
