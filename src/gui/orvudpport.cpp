/*
 * Asks for a local UDP port, a mountpoint, a format and a position, and on OK sends a list with
 * one stream entry, or an empty list when the input is unusable. Layout, shared help texts and the
 * input check come from orvPortFrame; the dialog adds the port field and sets the transport.
 */
#include "gui/orvudpport.h"

#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "gui/orvportframe.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWhatsThis>

orvUdpPort::orvUdpPort(QWidget* parent) : QDialog(parent)
{
    setMinimumSize(orvPortFrame::minWidth, orvPortFrame::minHeight);
    auto* mainLayout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    setWindowTitle(tr("Add Stream from UDP Port"));

    portLineEdit = orvPortFrame::field(
        "portLineEdit",
        tr("<p>ORV allows to pick up streams arriving directly at one of the local host's UDP ports without "
           "using the NTRIP transport protocol.</p><p>Enter the local port number where the UDP stream "
           "arrives.</p>"));
    mountPointLineEdit = orvPortFrame::field(
        "mountPointLineEdit", tr(orvPortFrame::mountPointHelp).arg(orvPortFrame::exampleStation));
    formatLineEdit = orvPortFrame::field("formatLineEdit", tr(orvPortFrame::formatHelp));
    latLineEdit = orvPortFrame::field("latLineEdit", tr(orvPortFrame::latitudeHelp));
    lonLineEdit = orvPortFrame::field("lonLineEdit", tr(orvPortFrame::longitudeHelp));
    const int w = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    for (QLineEdit* field : {portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit})
        field->setMaximumWidth(9 * w);

    // The port takes grid row 0, so the shared stream fields start at row 1.
    orvPortFrame::addPair(grid, 0, 0, tr("UDP Port"), portLineEdit);
    orvPortFrame::addStreamFields(grid, 1, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit);
    mainLayout->addLayout(grid);

    // This call sets the three button pointers, so it must come before the connect() and the
    // button row that use them.
    orvPortFrame::makeButtons(this, helpButton, cancelButton, okButton);
    connect(helpButton, &QPushButton::clicked, this, &orvUdpPort::slotWhatsThis);
    orvPortFrame::addButtonRow(mainLayout, helpButton, cancelButton, okButton);
}

orvUdpPort::~orvUdpPort() = default; // the buttons and fields are children

// The dialog closes whether or not the input was usable.
void orvUdpPort::accept()
{
    // The list is made before the check because it is emitted in both cases. The entry says no for
    // NMEA, so orvStreamRow does not treat it as a VRS stream and its position cannot be edited in
    // the table.
    auto* mountPoints = new QStringList;
    // The host is not asked: the stream is received on every local address.
    if (orvPortFrame::usable(this,
                             {portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit}))
        mountPoints->append(orvStreamEntry::make(
            orvStreamEntry::hostAddress("127.0.0.1", portLineEdit->text(), mountPointLineEdit->text()),
            formatLineEdit->text(), latLineEdit->text(), lonLineEdit->text(), orvStreamEntry::nmeaNo,
            orvTransportCode::plainUdp));
    // The list is not freed here; that is left to the receiver.
    emit newMountPoints(mountPoints);
    QDialog::accept();
}

void orvUdpPort::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
