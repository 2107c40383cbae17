#ifndef ORV_ORVUDPPORT_H
#define ORV_ORVUDPPORT_H

// The add-stream dialog for a stream whose datagrams arrive at a UDP port of
// the local host. It lives for one use: built, run modally and deleted by
// the main window.

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPushButton;

class orvUdpPort : public QDialog
{
    Q_OBJECT
  public:
    explicit orvUdpPort(QWidget* parent);
    ~orvUdpPort() override;

  signals:
    // Once per OK: one stream entry, or none when the input was unusable.
    // The list is on the heap and the receiver owns it.
    void newMountPoints(QStringList* mountPoints);

  public slots:
    void accept() override;
    void slotWhatsThis();

  private:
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
