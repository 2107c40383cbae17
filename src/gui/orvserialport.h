#ifndef ORV_ORVSERIALPORT_H
#define ORV_ORVSERIALPORT_H

// The add-stream dialog for a stream read from a serial port of this
// machine. The port name and the line settings travel in the host part of
// the entry's URL, from which the serial transport reads them back. It
// lives for one use: built, run modally and deleted by the main window.

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;

class orvSerialPort : public QDialog
{
    Q_OBJECT
  public:
    explicit orvSerialPort(QWidget* parent);
    ~orvSerialPort() override;

  signals:
    // Once per OK: one stream entry, or none when the input was unusable.
    // The list is on the heap and the receiver owns it.
    void newMountPoints(QStringList* mountPoints);

  public slots:
    void accept() override;
    void slotWhatsThis();

  private:
    QLineEdit* mountPointLineEdit = nullptr;
    QLineEdit* portNameLineEdit = nullptr;
    QLineEdit* formatLineEdit = nullptr;
    QComboBox* baudRateComboBox = nullptr;
    QComboBox* dataBitsComboBox = nullptr;
    QComboBox* parityComboBox = nullptr;
    QComboBox* stopBitsComboBox = nullptr;
    QComboBox* flowControlComboBox = nullptr;
    QLineEdit* latLineEdit = nullptr;
    QLineEdit* lonLineEdit = nullptr;
    QPushButton* helpButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* okButton = nullptr;
};

#endif
