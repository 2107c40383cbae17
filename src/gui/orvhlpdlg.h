#ifndef ORV_ORVHLPDLG_H
#define ORV_ORVHLPDLG_H

// The help window over the embedded manual, with its own history. It is
// not modal and is deleted when closed.

#include <QDialog>
#include <QUrl>

class QPushButton;
class orvHtml;

class orvHlpDlg : public QDialog
{
    Q_OBJECT
  public:
    orvHlpDlg(QWidget* parent, const QUrl& url);
    ~orvHlpDlg() override;

  public slots:
    void backwardAvailable(bool available);
    void forwardAvailable(bool available);

  private:
    orvHtml* browser = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* forwardButton = nullptr;
    QPushButton* closeButton = nullptr;
};

#endif
