/*
 * Builds the pieces that the add-stream dialogs assemble: captions, fields, a button row, and the
 * test of typed text before it goes into a stream entry. A dialog creates its fields, places them
 * with addStreamFields and addPair, then makes and lays out its buttons. The buddy link set while
 * placing a field is used again later, when a warning has to name the refused field by its visible
 * caption. Nothing is kept here between calls; the dialog's widget tree holds that state.
 */
#include "gui/orvportframe.h"

#include "core/orvstreamentry.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvPortFrame
{
// The %1 stays open: a caller translates the text first and then fills in the station with arg(),
// so a translation has to keep the %1.
const char mountPointHelp[] = QT_TR_NOOP("<p>Specify a mountpoint.</p><p>Recommended is a 4-character "
                                         "station ID.<br>Example: %1</p>");
const char formatHelp[] = QT_TR_NOOP("<p>Specify the stream format.</p><p>Available options are 'RTCM_2', "
                                     "'RTCM_3', 'RTIGS', and 'ZERO'.</p>");
const char latitudeHelp[] = QT_TR_NOOP("<p>Enter the approximate latitude of the stream providing receiver "
                                       "in degrees.<p></p>Example: 45.32</p>");
const char longitudeHelp[] = QT_TR_NOOP("<p>Enter the approximate longitude of the stream providing "
                                        "receiver in degrees.<p></p>Example: -15.20</p>");
const char exampleStation[] = "WTZR";

QLabel* label(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLabel* label(const QString& text, QLineEdit* field)
{
    QLabel* l = label(text);
    l->setBuddy(field);
    return l;
}

// The field has no parent yet; it becomes a child of the dialog when the layout holding it is
// attached there.
QLineEdit* field(const char* objectName, const QString& help)
{
    auto* f = new QLineEdit;
    f->setObjectName(objectName);
    f->setWhatsThis(help);
    return f;
}

void addPair(QGridLayout* grid, int row, int column, const QString& text, QWidget* widget)
{
    // The cast gives null for anything but a line edit, so a combo box gets a label without a
    // buddy.
    if (auto* f = qobject_cast<QLineEdit*>(widget))
        grid->addWidget(label(text, f), row, column);
    else
        grid->addWidget(label(text), row, column);
    grid->addWidget(widget, row, column + 1);
}

void addStreamFields(QGridLayout* grid, int row, QLineEdit* mountPoint, QLineEdit* format, QLineEdit* lat,
                     QLineEdit* lon)
{
    // A fixed context lets the dialogs share one translation of these four captions, whereas the
    // button texts are looked up under each dialog's own class.
    const char* context = "orvPortFrame";
    addPair(grid, row, 0, QCoreApplication::translate(context, "Mountpoint"), mountPoint);
    addPair(grid, row, 2, QCoreApplication::translate(context, "Format"), format);
    addPair(grid, row + 1, 0, QCoreApplication::translate(context, "Latitude"), lat);
    addPair(grid, row + 1, 2, QCoreApplication::translate(context, "Longitude"), lon);
}

void makeButtons(QDialog* dialog, QPushButton*& help, QPushButton*& cancel, QPushButton*& ok)
{
    // metaObject() is virtual: called from the constructor of orvSerialPort it yields
    // "orvSerialPort", the context that class's tr() uses.
    const char* context = dialog->metaObject()->className();
    help = new QPushButton(QCoreApplication::translate(context, "Help=Shift+F1"), dialog);
    cancel = new QPushButton(QCoreApplication::translate(context, "Cancel"), dialog);
    ok = new QPushButton(QCoreApplication::translate(context, "OK"), dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
}

void addButtonRow(QVBoxLayout* layout, QPushButton* help, QPushButton* cancel, QPushButton* ok)
{
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(help);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
}

void warnSplitsEntry(QWidget* parent, const char* context, const QString& name)
{
    QMessageBox::warning(parent, QCoreApplication::translate(context, "Warning"),
                         QCoreApplication::translate(context, "Invalid settings: \"%1\" holds a blank or "
                                                              "a control character")
                             .arg(name),
                         QMessageBox::Ok);
}

namespace
{
QString labelOf(QDialog* dialog, QLineEdit* field)
{
    // Finds labels only once the grid is attached to the dialog, since before that they are not
    // its children. Without a matching buddy the object name stands in.
    for (const QLabel* l : dialog->findChildren<QLabel*>())
        if (l->buddy() == field)
            return l->text();
    return field->objectName();
}

void warn(QDialog* dialog, const QString& text)
{
    const char* context = dialog->metaObject()->className();
    QMessageBox::warning(dialog, QCoreApplication::translate(context, "Warning"), text, QMessageBox::Ok);
}
} // namespace

bool usable(QDialog* dialog, const QList<QLineEdit*>& fields)
{
    const char* context = dialog->metaObject()->className();
    for (QLineEdit* field : fields) {
        if (field->text().isEmpty()) {
            warn(dialog, QCoreApplication::translate(context, "Incomplete settings"));
            return false;
        }
    }
    // A second loop, so an empty field is reported before a blank in an earlier one: "WT ZR" as
    // mount point with no latitude gives "Incomplete settings". The first refusal ends the check,
    // so one box appears per call.
    for (QLineEdit* field : fields) {
        if (orvStreamEntry::splitsField(field->text())) {
            warnSplitsEntry(dialog, context, labelOf(dialog, field));
            return false;
        }
    }
    return true;
}
} // namespace orvPortFrame
