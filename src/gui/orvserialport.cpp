/*
 * Lets the user describe a stream read from a serial port and turns the input into one stream
 * entry. The constructor creates the widgets, caps their widths, attaches help texts and lays them
 * out with the helpers of orvPortFrame. OK leads to accept(), which has the typed fields checked,
 * joins port, line settings and mount point into an address, and hands the entry on in a list
 * through newMountPoints. The typed fields need that check because the entry is blank-separated,
 * while the combo boxes offer fixed choices.
 */
#include "gui/orvserialport.h"

#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "gui/orvportframe.h"
#include "net/orvserialline.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWhatsThis>

namespace
{
// Fills a box from a comma-separated list and preselects one item. The match is exact and
// case-sensitive, and split() keeps blanks: from "7, 8" the second item would be " 8", which "8"
// does not find. findText() then returns -1 and the box starts with nothing selected, so initial
// has to be spelled just as in the list.
QComboBox* makeChoice(const char* name, const QString& items, const QString& initial)
{
    auto* box = new QComboBox;
    box->setObjectName(name);
    // Keeps the user to the listed items, which is why accept() can pass the boxes' texts on
    // without giving them to usable().
    box->setEditable(false);
    box->addItems(items.split(","));
    box->setCurrentIndex(box->findText(initial));
    return box;
}
} // namespace

orvSerialPort::orvSerialPort(QWidget* parent) : QDialog(parent)
{
    setMinimumSize(orvPortFrame::minWidth, orvPortFrame::minHeight);
    auto* mainLayout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    setWindowTitle(tr("Add Stream from Serial Port"));

    mountPointLineEdit = new QLineEdit;
    portNameLineEdit = new QLineEdit;
    formatLineEdit = new QLineEdit;
    mountPointLineEdit->setObjectName("mountPointLineEdit");
    portNameLineEdit->setObjectName("portNameLineEdit");
    formatLineEdit->setObjectName("formatLineEdit");
    baudRateComboBox = makeChoice("baudRateComboBox", orvSerialLine::baudRateChoices, "19200");
    dataBitsComboBox = makeChoice("dataBitsComboBox", orvSerialLine::dataBitsChoices, "8");
    parityComboBox = makeChoice("parityComboBox", orvSerialLine::parityChoices, "NONE");
    stopBitsComboBox = makeChoice("stopBitsComboBox", orvSerialLine::stopBitsChoices, "1");
    flowControlComboBox = makeChoice("flowControlComboBox", orvSerialLine::flowControlChoices, "OFF");
    latLineEdit = new QLineEdit;
    lonLineEdit = new QLineEdit;
    latLineEdit->setObjectName("latLineEdit");
    lonLineEdit->setObjectName("lonLineEdit");

    // Widths follow the dialog's font: with a w 10 pixels wide, the mount point field grows to at
    // most 110 pixels and the data bits box to 50. The caps limit the widgets, not the length of
    // the text typed into them.
    const int w = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    mountPointLineEdit->setMaximumWidth(11 * w);
    formatLineEdit->setMaximumWidth(9 * w);
    latLineEdit->setMaximumWidth(9 * w);
    lonLineEdit->setMaximumWidth(9 * w);
    portNameLineEdit->setMaximumWidth(11 * w);
    baudRateComboBox->setMaximumWidth(9 * w);
    dataBitsComboBox->setMaximumWidth(5 * w);
    parityComboBox->setMaximumWidth(9 * w);
    stopBitsComboBox->setMaximumWidth(5 * w);
    flowControlComboBox->setMaximumWidth(11 * w);

    // This dialog has its own mount point text instead of the shared mountPointHelp; the example
    // station is the shared one.
    mountPointLineEdit->setWhatsThis(
        tr("<p>ORV allows to retrieve streams via serial port without using the NTRIP transport "
           "protocol.</p><p>Specify a mountpoint. Recommended is a 4-character station ID.<br>Example: "
           "%1</p>")
            .arg(orvPortFrame::exampleStation));
    portNameLineEdit->setWhatsThis(
        tr("<p>Enter the serial 'Port name' selected for communication with your serial connected device. "
           "Valid port names are</p><pre>Windows:       COM1, COM2<br>Linux:         /dev/ttyS0, "
           "/dev/ttyS1<br>FreeBSD:       /dev/ttyd0, /dev/ttyd1<br>Digital Unix:  /dev/tty01, "
           "/dev/tty02<br>HP-UX:         /dev/tty1p0, /dev/tty2p0<br>SGI/IRIX:      /dev/ttyf1, "
           "/dev/ttyf2<br>SunOS/Solaris: /dev/ttya, /dev/ttyb</pre><p>Note that you must plug a serial "
           "cable in the port defined here before you start ORV.</p>"));
    formatLineEdit->setWhatsThis(tr(orvPortFrame::formatHelp));
    baudRateComboBox->setWhatsThis(
        tr("<p>Select a 'Baud rate' for the serial input link.</p><p>Note that your selection must equal "
           "the baud rate configured to the serial connected device. Note further that using a high baud "
           "rate is recommended.</p>"));
    flowControlComboBox->setWhatsThis(
        tr("<p>Select a 'Flow control' for the serial input link.</p><p>Note that your selection must "
           "equal the flow control configured to the serial connected device. Select 'OFF' if you don't "
           "know better.</p>"));
    dataBitsComboBox->setWhatsThis(
        tr("<p>Select the number of 'Data bits' for the serial input link.</p><p>Note that your selection "
           "must equal the number of data bits configured to the serial connected device. Note further "
           "that often 8 data bits are used.</p>"));
    parityComboBox->setWhatsThis(
        tr("<p>Select the 'Parity' for the serial input link.</p><p>Note that your selection must equal "
           "the parity selection configured to the serial connected device. Note further that parity is "
           "often set to 'NONE'.</p>"));
    stopBitsComboBox->setWhatsThis(
        tr("<p>Select the number of 'Stop bits' for the serial input link.</p><p>Note that your selection "
           "must equal the number of stop bits configured to the serial connected device. Note further "
           "that often 1 stop bit is used.</p>"));
    latLineEdit->setWhatsThis(tr(orvPortFrame::latitudeHelp));
    lonLineEdit->setWhatsThis(tr(orvPortFrame::longitudeHelp));

    // The shared fields take rows 0 and 1, so this dialog's own pairs start at row 2. Each pair
    // fills two columns, label then widget, hence the starting columns 0 and 2.
    orvPortFrame::addStreamFields(grid, 0, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit);
    orvPortFrame::addPair(grid, 2, 0, tr("Port name"), portNameLineEdit);
    orvPortFrame::addPair(grid, 2, 2, tr("Baud rate"), baudRateComboBox);
    orvPortFrame::addPair(grid, 3, 0, tr("Data bits"), dataBitsComboBox);
    orvPortFrame::addPair(grid, 3, 2, tr("Parity"), parityComboBox);
    orvPortFrame::addPair(grid, 4, 0, tr("Stop bits"), stopBitsComboBox);
    orvPortFrame::addPair(grid, 4, 2, tr("Flow control"), flowControlComboBox);
    // Attaching the grid to the dialog's layout makes the labels, fields and boxes children of the
    // dialog. From then on they are deleted with it, and the check can find a field's label among
    // its children.
    mainLayout->addLayout(grid);

    // Sets the three button members, so it has to come before the connect and the button row that
    // use them. Since accept() is virtual, the OK connection made in there reaches the override
    // below.
    orvPortFrame::makeButtons(this, helpButton, cancelButton, okButton);
    connect(helpButton, &QPushButton::clicked, this, &orvSerialPort::slotWhatsThis);
    orvPortFrame::addButtonRow(mainLayout, helpButton, cancelButton, okButton);
}

orvSerialPort::~orvSerialPort() = default; // the buttons, fields and boxes are children

void orvSerialPort::accept()
{
    auto* mountPoints = new QStringList;
    // The order of the list is the order of testing, so it decides which field a warning names
    // when several are refused.
    if (orvPortFrame::usable(
            this, {mountPointLineEdit, portNameLineEdit, formatLineEdit, latLineEdit, lonLineEdit})) {
        // The serial transport turns the slices before the five settings
        // back into a path.
        const QString address =
            "//" +
            orvSerialLine::host(portNameLineEdit->text(), dataBitsComboBox->currentText(),
                                parityComboBox->currentText(), stopBitsComboBox->currentText(),
                                flowControlComboBox->currentText(), baudRateComboBox->currentText()) +
            "/" + mountPointLineEdit->text();
        // For port COM1 and mount point WTZR the address starts with "//", continues with what
        // host() makes of COM1 and the five settings, and ends in "/WTZR". The dialog has no NMEA
        // choice, so nmeaNo is fixed, and the serial code tells which transport the entry belongs
        // to.
        mountPoints->append(orvStreamEntry::make(address, formatLineEdit->text(), latLineEdit->text(),
                                                 lonLineEdit->text(), orvStreamEntry::nmeaNo,
                                                 orvTransportCode::serial));
    }
    // Emitted before the base class finishes the dialog, so directly connected receivers have run
    // by the time accepted() is sent or exec() returns.
    emit newMountPoints(mountPoints);
    // The qualified name is needed: a plain accept() would call this override again without end.
    QDialog::accept();
}

// The next click on a field or box then shows the help text given to it in the constructor.
void orvSerialPort::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
