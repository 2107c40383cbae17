/*
 * Lets the user pick a caster, loads its source table into a grid and turns the selected rows into
 * stream entries. Casters are kept as URLs in the settings, newest first; choosing a host fills
 * port, user and password from there. slotGetTable() filters the caster's reply before it builds
 * cells, and accept() later reads the cells back and joins them with the host, account and version
 * then in the fields. A caster picked in the child dialog arrives through slotNewCaster(). The
 * caster list is written on OK and on such a pick.
 */
#include "gui/orvtabledlg.h"

#include "core/orvapp.h"
#include "core/orvlogtext.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "gui/orvcastertabledlg.h"
#include "net/orvsourcetable.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace
{
// The tag is field 0 of a record, so field k of a record goes to table column k - 1.
const int streamFields = orvSourceTable::tableStrFields - 1; // fields of an "STR" record after its tag
const int maxHosts = 10;                                     // entries of the host box
const int loggedRecordChars = 200;                           // of a record left out, in its log line
// What one table may cost: the rows shown (a hostile caster's endless reply
// would otherwise cost gigabytes of cells) and the length of a field (no
// caster names a stream by pages of text).
const int maxTableRows = 20000;
// A field of exactly 512 characters passes; one of 513 drops its whole record.
const int maxFieldChars = 512;
const int maxLoggedRecords = 10; // records left out with a line each; the rest counted
// These numbers must agree with the header labels set in slotGetTable(): "nmea" is the eleventh
// label, hence 10. accept() finds the cells of an entry by them.
enum column { mountCol = 0, formatCol = 2, latCol = 8, longCol = 9, nmeaCol = 10 };
const int columnWidths[streamFields] = {10, 10, 8, 22, 5, 8, 8, 7, 6,
                                        6,  6,  6, 15, 8, 5, 5, 7, 15}; // w-widths

// User name and password are kept percent-encoded so that they can hold the characters that
// separate the parts of a URL: "a@b" is stored as "a%40b" and decoded to "a@b" again for the input
// field.
QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }
QString decoded(const QString& text) { return QUrl::fromPercentEncoding(text.toLatin1()); }

// The URL carries the encoded text of user name and password: every byte but
// the unreserved ones as %XX. No user info at all when both are empty.
QUrl casterUrl(const QString& host, int port, const QString& user, const QString& password)
{
    // A port of -1 means "no port" to QUrl. A host that QUrl cannot accept leaves host() empty,
    // which is what the callers test for.
    QUrl url;
    url.setScheme("http");
    url.setHost(host);
    url.setPort(port);
    // The text is encoded already. Tolerant mode keeps its %XX sequences, where the default
    // decoded mode would encode the percent sign once more and turn "%40" into "%2540".
    if (!user.isEmpty() || !password.isEmpty())
        url.setUserName(encoded(user), QUrl::TolerantMode);
    if (!password.isEmpty())
        url.setPassword(encoded(password), QUrl::TolerantMode);
    return url;
}

void logInvalidHost(const QString& host)
{
    orvApp::log("Caster host \"" + orvOneLine(host.toUtf8(), loggedRecordChars) +
                    "\" is not a valid host name: not stored, no stream added",
                true);
}

// The port field as a port number, or 0 when it is not a number in 1..65535.
int portNumber(const QString& text)
{
    // toInt() clears ok for empty text, letters and overflow. " 2101 " gives 2101, while "0" and
    // "70000" give 0, which is free to mean failure because it is not an accepted port.
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// A warning titled "ORV" whose text, holding what a caster or the user
// typed, is never taken as markup.
void warnPlain(QWidget* parent, const QString& text)
{
    // A message box left at its default guesses the format from the text, so a caster's HTML
    // answer could be rendered instead of shown as it came.
    QMessageBox box(QMessageBox::Warning, "ORV", text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Reads the settings anew on each call, so that a caster stored by addUrl() while the dialog is
// open is found by the next change of host.
QStringList casterUrls()
{
    orvSettings settings;
    return settings.value("casterUrlList").toStringList();
}

} // namespace

int orvTableDlg::getFullTable(const QString& casterHost, int casterPort, QStringList& outTable,
                              bool alwaysRead)
{
    return orvSourceTable::getFullTable(casterHost, casterPort, outTable, alwaysRead);
}

// The port, user and password fields must exist before the host box is filled: the first addItem()
// makes that item current, and the signal connected by then calls slotCasterHostChanged(), which
// writes into them. This is how the latest caster's account is in place when the dialog opens.
orvTableDlg::orvTableDlg(QWidget* parent) : QDialog(parent)
{
    setMinimumSize(600, 400);
    setWindowTitle(tr("Add Streams from Caster"));
    const int ww = fontMetrics().horizontalAdvance('w');

    portEdit = new QLineEdit(this);
    portEdit->setObjectName("portEdit");
    portEdit->setMaximumWidth(9 * ww);
    userEdit = new QLineEdit(this);
    userEdit->setObjectName("userEdit");
    userEdit->setMaximumWidth(9 * ww);
    pwdEdit = new QLineEdit(this);
    pwdEdit->setObjectName("pwdEdit");
    pwdEdit->setMaximumWidth(9 * ww);
    pwdEdit->setEchoMode(QLineEdit::Password);

    hostBox = new QComboBox(this);
    hostBox->setObjectName("hostBox");
    hostBox->setEditable(true);
    hostBox->setMaxCount(maxHosts);
    hostBox->setDuplicatesEnabled(false);
    hostBox->setMinimumWidth(20 * ww);
    hostBox->setMaximumWidth(20 * ww);
    // A change of the current entry, not every key typed into the box.
    connect(hostBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { slotCasterHostChanged(hostBox->itemText(index)); });

    {
        // The dialog takes its casters from "casterUrlList"; these separate keys are dropped each
        // time it is built.
        orvSettings settings;
        for (const char* key : {"casterHostList", "casterHost", "casterPort", "casterUser", "casterPassword"})
            settings.remove(key);
    }
    const QStringList urls = casterUrls();
    // addUrl() puts the newest caster first, so with more than ten stored it is the oldest that do
    // not appear in the box.
    for (int i = 0; i < urls.size() && i < maxHosts; ++i)
        hostBox->addItem(QUrl(urls.at(i)).host());

    versionBox = new QComboBox(this);
    versionBox->setObjectName("versionBox");
    versionBox->addItems(QString(orvTransportCode::casterChoices).split(','));
    versionBox->setMaximumWidth(5 * ww);
    {
        orvSettings settings;
        // A stored version that is missing or not among the choices gives -1 and leaves the first
        // choice selected.
        const int index = versionBox->findText(settings.value("ntripVersion").toString(),
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            versionBox->setCurrentIndex(index);
    }

    showButton = new QPushButton(tr("Show"), this);
    showButton->setMaximumWidth(5 * ww);
    getTableButton = new QPushButton(tr("Get table"), this);
    // Enter pressed in one of the line edits starts the download instead of closing the dialog
    // with OK.
    getTableButton->setDefault(true);
    cancelButton = new QPushButton(tr("Cancel"), this);
    okButton = new QPushButton(tr("OK"), this);
    helpButton = new QPushButton(tr("Help=Shift+F1"), this);
    connect(showButton, &QPushButton::clicked, this, &orvTableDlg::slotCasterTable);
    connect(getTableButton, &QPushButton::clicked, this, &orvTableDlg::slotGetTable);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(okButton, &QPushButton::clicked, this, &orvTableDlg::accept);
    connect(helpButton, &QPushButton::clicked, this, &orvTableDlg::slotWhatsThis);

    sourceTable = new QTableWidget(this);
    sourceTable->setObjectName("sourceTable");

    hostBox->setWhatsThis(
        tr("<p>Enter the NTRIP broadcaster hostname or IP number.</p><p>Note that EUREF and "
           "IGS operate NTRIP broadcasters at <u>http://www.euref-ip.net/home</u> and "
           "<u>http://www.igs-ip.net/home</u>.</p>"));
    portEdit->setWhatsThis(tr("Enter the NTRIP broadcaster port number."));
    userEdit->setWhatsThis(
        tr("<p>Access to some streams on NTRIP broadcasters may be restricted. You'll need "
           "to enter a valid 'User ID' and 'Password' for access to these protected "
           "streams.</p><p>Accounts are usually provided per NTRIP broadcaster through a "
           "registration process. Register through "
           "<u>http://igs.bkg.bund.de/index_ntrip_reg.htm</u>.</p>"));
    pwdEdit->setWhatsThis(tr("Access to some streams on NTRIP broadcasters may be restricted. You'll need to "
                             "enter a valid 'Password' for access to these protected streams."));
    showButton->setWhatsThis(tr("<p>Hit 'Show' for a table of known NTRIP broadcaster installations as "
                                "maintained at <u>www.rtcm-ntrip.org/home</u>.</p><p>A window opens which "
                                "allows to select a broadcaster for stream retrieval.</p>"));
    versionBox->setWhatsThis(tr(
        "<p>Select the NTRIP transport protocol version you want to use. Implemented options are:<br>"
        "&nbsp; 1:&nbsp; NTRIP version 1, TCP/IP<br>"
        "&nbsp; 2:&nbsp; NTRIP version 2, TCP/IP mode<br>"
        "&nbsp; R:&nbsp; NTRIP Version 2, RTSP/RTP mode<br>"
        "&nbsp; U:&nbsp; NTRIP Version 2, UDP mode<br>"
        "Select option '1' if you are not sure whether the NTRIP broadcaster supports NTRIP version 2.</p>"
        "<p>Note that RTSP/RTP (option 'R') and UDP (option 'U') are not accepted by proxies and sometimes "
        "not supported by mobile Internet Service Providers.</p>"));
    sourceTable->setWhatsThis(tr(
        "<p>Use the 'Get Table' button to download the source table from the selected NTRIP broadcaster. "
        "Select the desired streams line by line, using +Shift and +Ctrl key combinations when desired. Hit "
        "'OK' to return to the main window.</p><p>Pay attention to data field 'format'. Keep in mind that "
        "ORV can only decode and convert streams that come in RTCM Version 2.x, RTCM Version 3.x, or RTIGS "
        "format. See data field 'format-details' for available message types and their repetition rates in "
        "brackets.</p><p>The content of data field 'nmea' tells you whether a stream comes from a virtual "
        "reference station (VRS).</p>"));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Caster host"), this), 0, 0);
    grid->addWidget(hostBox, 0, 1);
    grid->addWidget(new QLabel(tr("  Caster port"), this), 0, 2, Qt::AlignRight);
    grid->addWidget(portEdit, 0, 3);
    grid->addWidget(new QLabel(tr("Casters table"), this), 0, 4, Qt::AlignRight);
    grid->addWidget(showButton, 0, 5);
    grid->addWidget(new QLabel(tr("User"), this), 1, 0, Qt::AlignRight);
    grid->addWidget(userEdit, 1, 1);
    grid->addWidget(new QLabel(tr("Password"), this), 1, 2, Qt::AlignRight);
    grid->addWidget(pwdEdit, 1, 3);
    grid->addWidget(new QLabel(tr("  NTRIP Version"), this), 1, 4, Qt::AlignRight);
    grid->addWidget(versionBox, 1, 5);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addStretch(1);
    buttons->addWidget(getTableButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(sourceTable);
    layout->addLayout(buttons);
}

// The table widget is a child and would be deleted after this body, as would the line list, which
// is too late for the trim below. Both are therefore emptied here first.
orvTableDlg::~orvTableDlg()
{
    // A large table is tens of thousands of small blocks: once they are
    // free, hand their pages back, or the process keeps its peak for good.
    sourceTable->setRowCount(0);
    tableLines.clear();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// A host without a stored entry leaves the three fields as they are. An entry without a port has
// port() -1 and empties the port field.
void orvTableDlg::slotCasterHostChanged(const QString& host)
{
    for (const QString& entry : casterUrls()) {
        const QUrl url(entry);
        if (url.host() != host)
            continue;
        userEdit->setText(decoded(url.userName(QUrl::FullyEncoded)));
        pwdEdit->setText(decoded(url.password(QUrl::FullyEncoded)));
        portEdit->setText(url.port() < 1 ? QString() : QString::number(url.port()));
    }
}

void orvTableDlg::addUrl(const QUrl& url)
{
    // Stored, a URL without host would come back as an empty entry of the box.
    if (url.host().isEmpty() || !url.isValid())
        return;
    // The new URL goes to the front and older entries of the same host are skipped, so a changed
    // port or account replaces the stored one. With hosts a, b, c stored, adding b gives b, a, c.
    // The fully encoded form keeps the %XX sequences that slotCasterHostChanged() decodes.
    QStringList list{url.toString(QUrl::FullyEncoded)};
    for (const QString& entry : casterUrls()) {
        const QUrl old(entry);
        if (old.host() != url.host())
            list << old.toString(QUrl::FullyEncoded);
    }
    orvSettings settings;
    settings.setValue("casterUrlList", list);
    settings.sync();
}

bool orvTableDlg::portAccepted()
{
    if (portNumber(portEdit->text()) != 0)
        return true;
    warnPlain(this, tr("Caster port \"%1\" is not a number in 1..65535").arg(portEdit->text().left(20)));
    return false;
}

void orvTableDlg::slotGetTable()
{
    if (!portAccepted())
        return;
    getTableButton->setEnabled(false);
    showButton->setEnabled(false);

    const int port = portNumber(portEdit->text());
    const QString host = hostBox->currentText();
    // This form of the host is for log lines and messages; the request itself uses the text as
    // typed.
    const QByteArray caster = orvOneLine(host.toUtf8(), loggedRecordChars) + ':' + QByteArray::number(port);
    if (getFullTable(host, port, tableLines, true) != 0) {
        QMessageBox::warning(nullptr, "ORV", tr("Cannot retrieve table of data"), QMessageBox::Ok);
        getTableButton->setEnabled(true);
        return;
    }

    // Filtering is finished before the table widget is touched, so a reply without a usable stream
    // leaves the rows on display unchanged.
    QList<QStringList> records;
    int streamRecords = 0, leftOut = 0, beyond = 0;
    // Counts each record it is given but writes a line for the first ten. With 13 such records the
    // log gets ten lines and, after the loop, one that reports 3 more.
    auto leaveOut = [&](const QByteArray& why, const QString& line) {
        if (++leftOut <= maxLoggedRecords)
            orvApp::log("Source table of " + caster + ": record with " + why +
                            " left out: " + orvOneLine(line.toUtf8(), loggedRecordChars),
                        true);
    };
    for (const QString& line : tableLines) {
        // Lines with another tag are skipped uncounted. streamRecords later tells a table whose
        // streams were all unusable from a reply that held no stream record.
        if (!line.startsWith(orvSourceTable::strTag))
            continue;
        ++streamRecords;
        // The limit applies to accepted records, so those left out before it take up no place.
        // Lines past it are counted without being split into fields, which keeps a huge reply
        // cheap.
        if (records.size() == maxTableRows) {
            ++beyond;
            continue;
        }
        const QStringList fields = orvSourceTable::recordFields(line);
        // This test must come before the length check, which reads up to index streamFields with
        // at(). Fields beyond that index are accepted but not shown.
        if (fields.size() < orvSourceTable::tableStrFields) {
            leaveOut("too few fields", line);
            continue;
        }
        bool tooLong = false;
        for (int k = 1; k <= streamFields && !tooLong; ++k)
            tooLong = fields.at(k).size() > maxFieldChars;
        if (tooLong)
            leaveOut("a field longer than " + QByteArray::number(maxFieldChars) + " characters", line);
        else
            records << fields;
    }
    if (leftOut > maxLoggedRecords)
        orvApp::log("Source table of " + caster + ": " + QByteArray::number(leftOut - maxLoggedRecords) +
                        " more records left out",
                    true);
    if (beyond > 0)
        orvApp::log("Source table of " + caster + ": " + QByteArray::number(beyond) +
                        " records beyond the first " + QByteArray::number(maxTableRows) + " left out",
                    true);
    if (records.isEmpty()) {
        // Say why, and let the user try again or another caster.
        QString why;
        // Three cases are told apart: stream records that were all left out, some other answer,
        // quoted by its first line that is not blank, and a reply with no text at all.
        if (streamRecords > 0) {
            why = tr("No usable stream in the source table of %1 (see the log)").arg(QString(caster));
        } else {
            QString first;
            for (const QString& line : tableLines)
                if (!line.trimmed().isEmpty()) {
                    first = QString::fromUtf8(orvOneLine(line.toUtf8(), 100));
                    break;
                }
            why = first.isEmpty()
                      ? tr("No source table from %1: the caster sent nothing").arg(QString(caster))
                      : tr("No source table from %1, the caster answered: %2").arg(QString(caster), first);
        }
        tableLines.clear();
        warnPlain(this, why);
        getTableButton->setEnabled(true);
        return;
    }

    // Sorting must be off while the cells are filled. Otherwise setting a cell in the sort column
    // could move its row at once, and the remaining cells of that record would land in another
    // row.
    sourceTable->setSortingEnabled(false);
    sourceTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sourceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    sourceTable->setColumnCount(streamFields);
    sourceTable->setRowCount(records.size());
    for (int row = 0; row < records.size(); ++row)
        for (int k = 1; k <= streamFields; ++k) {
            QString text = records[row].at(k);
            // Field 11 lands in column 10. "0" becomes the entry's text for no, and any other
            // value, an empty field included, becomes yes. accept() copies this text into the
            // entry.
            if (k - 1 == nmeaCol)
                text = text == "0" ? orvStreamEntry::nmeaNo : orvStreamEntry::nmeaYes;
            auto* item = new QTableWidgetItem(text);
            // The cells are read-only because accept() builds the stream entries from their texts.
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            sourceTable->setItem(row, k - 1, item);
        }
    sourceTable->setHorizontalHeaderLabels(
        QString("mountpoint,identifier,format,format-details,carrier,system,"
                "network,country,lat,long,nmea,solution,generator,compress.,"
                "auth.,fee,bitrate,misc")
            .split(','));
    // From here on a click on a header reorders the rows. accept() walks them in the order shown,
    // so the entries follow that order too.
    sourceTable->setSortingEnabled(true);
    const int ww = fontMetrics().horizontalAdvance('w');
    for (int col = 0; col < streamFields; ++col)
        sourceTable->setColumnWidth(col, columnWidths[col] * ww);
    sourceTable->sortItems(mountCol, Qt::AscendingOrder);
}

// An unusable port keeps the dialog open with nothing stored or sent. Past that check the dialog
// closes and one list is emitted, which is empty when no row is selected or the host is invalid.
void orvTableDlg::accept()
{
    // Stored, a port the URL cannot carry leaves an empty caster entry and
    // stream lines without port.
    if (!portAccepted())
        return;
    {
        orvSettings settings;
        settings.setValue("ntripVersion", versionBox->currentText());
    }

    const QUrl url =
        casterUrl(hostBox->currentText(), portNumber(portEdit->text()), userEdit->text(), pwdEdit->text());
    // This call needs no host check of its own, since addUrl() ignores a URL without a host.
    addUrl(url);

    auto* mountPoints = new QStringList;
    // A host name that the URL cannot carry (a blank, a slash, an at sign)
    // leaves it without host: its streams could go nowhere.
    const bool validHost = !url.host().isEmpty();
    if (!validHost)
        logInvalidHost(hostBox->currentText());
    for (int row = 0; validHost && row < sourceTable->rowCount(); ++row) {
        QTableWidgetItem* mount = sourceTable->item(row, mountCol);
        // Selection works by whole rows, so the mountpoint cell can stand for its row.
        if (!mount || !mount->isSelected())
            continue;
        auto cell = [this, row](int col) {
            QTableWidgetItem* item = sourceTable->item(row, col);
            return item ? item->text() : QString();
        };
        // Else the caster's text would choose the fields behind it.
        if (orvStreamEntry::splitsField(mount->text()) || orvStreamEntry::splitsField(cell(latCol)) ||
            orvStreamEntry::splitsField(cell(longCol))) {
            orvApp::log("Source table: stream " + orvOneLine(mount->text().toUtf8(), loggedRecordChars) +
                            " left out: blank or control character in mountpoint, lat or long",
                        true);
            continue;
        }
        // The copy carries scheme, host, port and account over, and the mountpoint becomes the
        // path. setPath() takes plain text, so a "?" in the name is encoded as "%3F" instead of
        // starting a query. Blanks in the format become underscores, as in "RTCM 3.1" to
        // "RTCM_3.1", because a blank would split the field.
        QUrl streamUrl(url);
        streamUrl.setPath("/" + mount->text());
        *mountPoints << orvStreamEntry::make(streamUrl.toString(QUrl::FullyEncoded),
                                             cell(formatCol).replace(' ', '_'), cell(latCol), cell(longCol),
                                             cell(nmeaCol), versionBox->currentText());
    }
    // The receiver may delete the list during this call, so it must not be used afterwards.
    emit newMountPoints(mountPoints);
    QDialog::accept();
}

void orvTableDlg::slotCasterTable()
{
    // Disabling stops user input but not calls: slotNewCaster() still changes the host, port and
    // account fields while the child dialog runs inside exec().
    const QList<QWidget*> controls{showButton, hostBox,    portEdit,       userEdit,     pwdEdit,
                                   versionBox, helpButton, getTableButton, cancelButton, okButton};
    for (QWidget* w : controls)
        w->setEnabled(false);

    auto* dlg = new orvCasterTableDlg(this);
    dlg->move(pos().x() + 50, pos().y() + 50);
    connect(dlg, &orvCasterTableDlg::newCaster, this, &orvTableDlg::slotNewCaster);
    dlg->exec();
    // Having this dialog as parent, it would otherwise stay in memory until this one is destroyed,
    // with another added on each click.
    delete dlg;

    for (QWidget* w : controls)
        w->setEnabled(true);
}

void orvTableDlg::slotNewCaster(QString newCasterHost, QString newCasterPort)
{
    // The order matters. Making the new host current can run slotCasterHostChanged(), which fills
    // in the account and port stored for it; the lines after that clear the account and set the
    // port from the list.
    hostBox->insertItem(0, newCasterHost);
    hostBox->setCurrentIndex(0);
    userEdit->clear();
    pwdEdit->clear();
    portEdit->setText(newCasterPort);

    // A port outside 1..65535 from the list is not stored (the field shows
    // it, and "Get table" refuses it).
    const int port = portNumber(newCasterPort);
    // With -1 the URL is stored without a port. As no account is passed either, addUrl() replaces
    // an existing entry of this host by one without user and password.
    const QUrl url = casterUrl(newCasterHost, port ? port : -1, QString(), QString());
    if (url.host().isEmpty())
        logInvalidHost(newCasterHost);
    addUrl(url);

    hostBox->setCurrentIndex(0);
}

void orvTableDlg::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
