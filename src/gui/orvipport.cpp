/*
 * Builds the form for a stream read straight from a TCP host and port, and turns its six fields
 * into one stream entry. The layout, help texts and input check come from orvPortFrame. On accept
 * the entry travels in a heap-allocated list through newMountPoints, and the dialog closes
 * afterwards.
 */
#include "gui/orvipport.h"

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

orvIpPort::orvIpPort(QWidget* parent) : QDialog(parent)
{
    setMinimumSize(orvPortFrame::minWidth, orvPortFrame::minHeight);
    auto* mainLayout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    setWindowTitle(tr("Add Stream from TCP/IP Port"));

    hostLineEdit = orvPortFrame::field(
        "hostLineEdit",
        tr("<p>If no proxy server is involed in the communication, ORV allows to retrieve streams via TCP "
           "directly from an IP address without using the NTRIP transport protocol.</p><p>Enter the IP "
           "address of the stream providing host.</p>"));
    portLineEdit = orvPortFrame::field("portLineEdit",
                                       tr("<p>Enter the IP port number of the stream providing host.</p>"));
    // The help text has a place marker, filled after translation so that the translated text keeps
    // the same example station.
    mountPointLineEdit = orvPortFrame::field(
        "mountPointLineEdit", tr(orvPortFrame::mountPointHelp).arg(orvPortFrame::exampleStation));
    formatLineEdit = orvPortFrame::field("formatLineEdit", tr(orvPortFrame::formatHelp));
    latLineEdit = orvPortFrame::field("latLineEdit", tr(orvPortFrame::latitudeHelp));
    lonLineEdit = orvPortFrame::field("lonLineEdit", tr(orvPortFrame::longitudeHelp));
    const int w = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    // The host field is left out and may grow with the dialog; the other five hold short values.
    for (QLineEdit* field : {portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit})
        field->setMaximumWidth(9 * w);

    orvPortFrame::addPair(grid, 0, 0, tr("Host"), hostLineEdit);
    orvPortFrame::addPair(grid, 0, 2, tr("Port"), portLineEdit);
    orvPortFrame::addStreamFields(grid, 1, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit);
    mainLayout->addLayout(grid);

    // The three button members are null until this call, so the connection and the button row have
    // to come after it.
    orvPortFrame::makeButtons(this, helpButton, cancelButton, okButton);
    connect(helpButton, &QPushButton::clicked, this, &orvIpPort::slotWhatsThis);
    orvPortFrame::addButtonRow(mainLayout, helpButton, cancelButton, okButton);
}

orvIpPort::~orvIpPort() = default; // the buttons and fields are children

void orvIpPort::accept()
{
    // The list is emitted even when the check fails, then empty, so the receiver gets a list to
    // delete on each accept. The dialog closes in both cases.
    auto* mountPoints = new QStringList;
    if (orvPortFrame::usable(
            this, {hostLineEdit, portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit}))
        mountPoints->append(
            orvStreamEntry::make(orvStreamEntry::hostAddress(hostLineEdit->text(), portLineEdit->text(),
                                                             mountPointLineEdit->text()),
                                 formatLineEdit->text(), latLineEdit->text(), lonLineEdit->text(),
                                 orvStreamEntry::nmeaNo, orvTransportCode::tcp));
    emit newMountPoints(mountPoints);
    QDialog::accept();
}

void orvIpPort::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
