#include "gui/orvudpport.h"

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

    portLineEdit = new QLineEdit;
    mountPointLineEdit = new QLineEdit;
    formatLineEdit = new QLineEdit;
    latLineEdit = new QLineEdit;
    lonLineEdit = new QLineEdit;
    portLineEdit->setObjectName("portLineEdit");
    mountPointLineEdit->setObjectName("mountPointLineEdit");
    formatLineEdit->setObjectName("formatLineEdit");
    latLineEdit->setObjectName("latLineEdit");
    lonLineEdit->setObjectName("lonLineEdit");
    const int w = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    for (QLineEdit* field : {portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit})
        field->setMaximumWidth(9 * w);

    portLineEdit->setWhatsThis(
        tr("<p>ORV allows to pick up streams arriving directly at one of the local host's UDP ports without "
           "using the NTRIP transport protocol.</p><p>Enter the local port number where the UDP stream "
           "arrives.</p>"));
    mountPointLineEdit->setWhatsThis(tr(orvPortFrame::mountPointHelp).arg(orvPortFrame::exampleStation));
    formatLineEdit->setWhatsThis(tr(orvPortFrame::formatHelp));
    latLineEdit->setWhatsThis(tr(orvPortFrame::latitudeHelp));
    lonLineEdit->setWhatsThis(tr(orvPortFrame::longitudeHelp));

    grid->addWidget(orvPortFrame::label(tr("UDP Port"), portLineEdit), 0, 0);
    grid->addWidget(portLineEdit, 0, 1);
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
    connect(helpButton, &QPushButton::clicked, this, &orvUdpPort::slotWhatsThis);
    connect(cancelButton, &QPushButton::clicked, this, &orvUdpPort::reject);
    connect(okButton, &QPushButton::clicked, this, &orvUdpPort::accept);
    orvPortFrame::addButtonRow(mainLayout, helpButton, cancelButton, okButton);
}

orvUdpPort::~orvUdpPort() = default; // the buttons and fields are children

void orvUdpPort::accept()
{
    auto* mountPoints = new QStringList;
    // The host is not asked: the stream is received on every local address.
    if (orvPortFrame::usable(this,
                             {portLineEdit, mountPointLineEdit, formatLineEdit, latLineEdit, lonLineEdit}))
        mountPoints->append("//127.0.0.1:" + portLineEdit->text() + "/" + mountPointLineEdit->text() + " " +
                            formatLineEdit->text() + " " + latLineEdit->text() + " " + lonLineEdit->text() +
                            " no UN");
    emit newMountPoints(mountPoints);
    QDialog::accept();
}

void orvUdpPort::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
