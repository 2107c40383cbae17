/*
 * Fetches the list of NTRIP casters from the configured server and offers it as a table to pick
 * from. The constructor does the whole job in sequence: it reads the server setting, runs one
 * blocking query, keeps the CAS records that are long enough, fills the table and shows the
 * dialog. When the query fails or yields no usable record, the dialog still opens, with an empty
 * table. On OK the host and port of the selected rows go out as signals before the dialog closes;
 * Cancel sends none.
 */
#include "gui/orvcastertabledlg.h"

#include "core/orvapp.h"
#include "core/orvlogtext.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "net/orvnetqueryv1.h"
#include "net/orvsourcetable.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QWhatsThis>

namespace
{
const int casterFields = orvSourceTable::casterListCasFields - 1; // fields of a "CAS" record after its tag
const int nmeaField = 5;                                          // counted after the tag
const int loggedRecordChars = 200;                                // of a record left out, in its log line
// In the order of the header labels. Multiplied by the pixel width of a "w": at 10 pixels the host
// column becomes 150 wide.
const int columnWidths[casterFields] = {15, 5, 15, 15, 5, 7, 7, 7, 15}; // w-widths
} // namespace

const char* const orvCasterTableDlg::serverKey = "casterListHost";
const char* const orvCasterTableDlg::defaultServer = "www.rtcm-ntrip.org";

orvCasterTableDlg::orvCasterTableDlg(QWidget* parent) : QDialog(parent)
{
    casterListTable = new QTableWidget(this);
    casterListTable->setObjectName("casterListTable");

    QString server;
    {
        orvSettings settings;
        server = settings.value(serverKey, defaultServer).toString().trimmed();
    }
    // The default passed to value() covers a missing key only; a setting stored as empty or blank
    // arrives here as an empty string.
    if (server.isEmpty())
        server = defaultServer;
    // The scheme is put in front so that QUrl can split host and port: "example.org:8080" gives
    // port 8080, "example.org" gives none and falls back to defaultPort below.
    const QUrl serverUrl("http://" + server);
    const QString serverHost = serverUrl.host();

    QUrl url;
    url.setScheme("http");
    url.setHost(serverHost);
    url.setPort(serverUrl.port(defaultPort));
    url.setPath("/");

    QStringList lines;
    {
        orvNetQueryV1 query;
        connect(&query, &orvNetQuery::newMessage, this,
                [](QByteArray msg, bool showOnScreen) { orvApp::log(msg, showOnScreen); });
        QByteArray reply;
        query.waitForRequestResult(url, reply);
        if (query.status() == orvNetQuery::finished)
            lines = orvSourceTable::splitLines(reply);
        else
            orvApp::log("Caster list: no reply from " + serverHost.toLatin1(), true);
    }

    QList<QStringList> records;
    for (int i = 1; i < lines.size(); ++i) { // the first line is the reply's status line
        const QString& line = lines.at(i);
        if (!line.startsWith(orvSourceTable::casTag))
            continue;
        // The tag stays at index 0, so a record of the required size has valid indexes 1 to
        // casterFields, which the table loop below reads unchecked.
        const QStringList fields = orvSourceTable::recordFields(line);
        if (fields.size() >= orvSourceTable::casterListCasFields)
            records << fields;
        else
            orvApp::log("Caster list: record with too few fields left out: " +
                            orvOneLine(line.toUtf8(), loggedRecordChars),
                        true);
    }

    if (!records.isEmpty()) {
        casterListTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
        casterListTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        casterListTable->setColumnCount(casterFields);
        casterListTable->setRowCount(records.size());
        for (int row = 0; row < records.size(); ++row)
            for (int k = 1; k <= casterFields; ++k) {
                QString text = records[row].at(k);
                // k counts record fields and the column is k - 1, so field 5 lands in column 4,
                // "nmea". A "0" there becomes the "no" text; other contents, an empty field
                // included, become "yes".
                if (k == nmeaField)
                    text = text == "0" ? orvStreamEntry::nmeaNo : orvStreamEntry::nmeaYes;
                auto* item = new QTableWidgetItem(text);
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                casterListTable->setItem(row, k - 1, item);
            }
    }
    casterListTable->setHorizontalHeaderLabels(
        QString("host,port,identifier,operator,nmea,country,lat,long,link").split(','));
    // Switched on after the cells are filled: with sorting active, setItem could move a row while
    // its remaining cells are still being set.
    casterListTable->setSortingEnabled(true);
    casterListTable->sortItems(0, Qt::AscendingOrder);
    const int ww = fontMetrics().horizontalAdvance('w');
    // Bounded by the table's own column count, which is still 0 when no record was usable.
    for (int col = 0; col < casterListTable->columnCount(); ++col)
        casterListTable->setColumnWidth(col, columnWidths[col] * ww);

    okButton = new QPushButton(tr("OK"), this);
    okButton->setMinimumWidth(8 * ww);
    okButton->setMaximumWidth(8 * ww);
    connect(okButton, &QPushButton::clicked, this, &orvCasterTableDlg::slotAcceptCasterTable);
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setMinimumWidth(8 * ww);
    cancelButton->setMaximumWidth(8 * ww);
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);
    helpButton = new QPushButton(tr("Help=Shift+F1"), this);
    helpButton->setMinimumWidth(12 * ww);
    helpButton->setMaximumWidth(12 * ww);
    connect(helpButton, &QPushButton::clicked, this, &orvCasterTableDlg::slotWhatsThis);

    casterListTable->setWhatsThis(
        tr("<p>Select an NTRIP broadcaster and hit 'OK'.</p><p>See <u>http://www.rtcm-ntrip.org/home</u> for "
           "further details on known NTRIP broadcaster installations.</p>"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(tr("  List of NTRIP Broadcasters from ") + serverHost, this), 0, 0, 1, 3,
                      Qt::AlignLeft);
    layout->addWidget(casterListTable, 1, 0, 1, 3);
    layout->addWidget(helpButton, 2, 0);
    layout->addWidget(cancelButton, 2, 1, Qt::AlignRight);
    layout->addWidget(okButton, 2, 2);

    setMinimumSize(600, 400);
    setWindowTitle(tr("Select Broadcaster"));
    resize(68 * ww, 50 * ww);
    // Modal from the first show: exec() on a dialog already visible would
    // not make it modal any more.
    setModal(true);
    show();
}

orvCasterTableDlg::~orvCasterTableDlg() = default;

void orvCasterTableDlg::slotAcceptCasterTable()
{
    // The cell in column 0 stands for its row, as the selection works by whole rows. With nothing
    // selected no signal is sent, yet the dialog is accepted all the same.
    for (int row = casterListTable->rowCount() - 1; row >= 0; --row) {
        QTableWidgetItem* host = casterListTable->item(row, 0);
        if (host && host->isSelected()) {
            QTableWidgetItem* port = casterListTable->item(row, 1);
            emit newCaster(host->text(), port ? port->text() : QString());
        }
    }
    QDialog::accept();
}

void orvCasterTableDlg::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
