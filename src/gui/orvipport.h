#ifndef ORV_ORVIPPORT_H
#define ORV_ORVIPPORT_H

// The add-stream dialog for a stream read over plain TCP from a host and
// port, with no request sent. It lives for one use: built, run modally and
// deleted by the main window.

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPushButton;

class orvIpPort : public QDialog
{
    Q_OBJECT
  public:
    explicit orvIpPort(QWidget* parent);
    ~orvIpPort() override;

  signals:
    // Once per OK: one stream entry, or none when the input was unusable.
    // The list is on the heap and the receiver owns it.
    void newMountPoints(QStringList* mountPoints);

  public slots:
    void accept() override;
    void slotWhatsThis();

  private:
    QLineEdit* hostLineEdit = nullptr;
    QLineEdit* portLineEdit = nullptr;
    QLineEdit* mountPointLineEdit = nullptr;
    QLineEdit* formatLineEdit = nullptr;
    QLineEdit* latLineEdit = nullptr;
    QLineEdit* lonLineEdit = nullptr;
    QPushButton* helpButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* okButton = nullptr;
};

#endif
