#include "gui/orvipport.h"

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

    hostLineEdit = new QLineEdit;
    portLineEdit = new QLineEdit;
    mountPointLineEdit = new QLineEdit;
    formatLineEdit = new QLineEdit;
    latLineEdit = new QLineEdit;
    lonLineEdit = new QLineEdit;
    hostLineEdit->setObjectName("hostLineEdit");
    portLineEdit->setObjectName("portLineEdit");
    mountPointLineEdit->setObjectName("mountPointLineEdit");
    formatLineEdit->setObjectName("formatLineEdit");
    latLineEdit->setObjectName("latLineEdit");
    lonLineEdit->setObjectName("lonLineEdit");
    const int w = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    for (QLineEdit* field : {portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit})
        field->setMaximumWidth(9 * w);

    hostLineEdit->setWhatsThis(
        tr("<p>If no proxy server is involed in the communication, ORV allows to retrieve streams via TCP "
           "directly from an IP address without using the NTRIP transport protocol.</p><p>Enter the IP "
           "address of the stream providing host.</p>"));
    portLineEdit->setWhatsThis(tr("<p>Enter the IP port number of the stream providing host.</p>"));
    mountPointLineEdit->setWhatsThis(tr(orvPortFrame::mountPointHelp).arg(orvPortFrame::exampleStation));
    formatLineEdit->setWhatsThis(tr(orvPortFrame::formatHelp));
    latLineEdit->setWhatsThis(tr(orvPortFrame::latitudeHelp));
    lonLineEdit->setWhatsThis(tr(orvPortFrame::longitudeHelp));

    grid->addWidget(orvPortFrame::label(tr("Host"), hostLineEdit), 0, 0);
    grid->addWidget(hostLineEdit, 0, 1);
    grid->addWidget(orvPortFrame::label(tr("Port"), portLineEdit), 0, 2);
    grid->addWidget(portLineEdit, 0, 3);
    grid->addWidget(orvPortFrame::label(tr("Mountpoint"), mountPointLineEdit), 1, 0);
    grid->addWidget(mountPointLineEdit, 1, 1);
    grid->addWidget(orvPortFrame::label(tr("Format"), formatLineEdit), 1, 2);
    grid->addWidget(formatLineEdit, 1, 3);
    grid->addWidget(orvPortFrame::label(tr("Latitude"), latLineEdit), 2, 0);
    grid->addWidget(latLineEdit, 2, 1);
    grid->addWidget(orvPortFrame::label(tr("Longitude"), lonLineEdit), 2, 2);
    grid->addWidget(lonLineEdit, 2, 3);
    mainLayout->addLayout(grid);

    helpButton = new QPushButton(tr("Help=Shift+F1"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    okButton = new QPushButton(tr("OK"), this);
    connect(helpButton, &QPushButton::clicked, this, &orvIpPort::slotWhatsThis);
    connect(cancelButton, &QPushButton::clicked, this, &orvIpPort::reject);
    connect(okButton, &QPushButton::clicked, this, &orvIpPort::accept);
    orvPortFrame::addButtonRow(mainLayout, helpButton, cancelButton, okButton);
}

orvIpPort::~orvIpPort() = default; // the buttons and fields are children

void orvIpPort::accept()
{
    auto* mountPoints = new QStringList;
    if (orvPortFrame::usable(
            this, {hostLineEdit, portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit}))
        mountPoints->append("//" + hostLineEdit->text() + ":" + portLineEdit->text() + "/" +
                            mountPointLineEdit->text() + " " + formatLineEdit->text() + " " +
                            latLineEdit->text() + " " + lonLineEdit->text() + " no N");
    emit newMountPoints(mountPoints);
    QDialog::accept();
}

void orvIpPort::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
