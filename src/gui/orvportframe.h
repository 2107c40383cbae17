#ifndef ORV_ORVPORTFRAME_H
#define ORV_ORVPORTFRAME_H

// What the three add-stream dialogs for ports share: the help texts of the
// fields they have in common, the labels, the button row and the check of
// the typed fields on OK.

#include <QList>
#include <QString>

class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace orvPortFrame
{
// Untranslated What's This texts; the dialogs pass them through tr().
extern const char mountPointHelp[];
extern const char formatHelp[];
extern const char latitudeHelp[];
extern const char longitudeHelp[];
// The station shown as example of a four-character mount point.
extern const char exampleStation[];

// The dialogs' minimum size, pixels.
constexpr int minWidth = 400;
constexpr int minHeight = 150;

// A right-aligned label whose buddy is the field, so the check can name it.
QLabel* label(const QString& text, QLineEdit* field);
QLabel* label(const QString& text);

// An empty field with its object name and What's This text.
QLineEdit* field(const char* objectName, const QString& help);

// A label and its widget in two columns of a grid row; a field becomes the
// label's buddy.
void addPair(QGridLayout* grid, int row, int column, const QString& text, QWidget* widget);

// The fields every dialog has: Mountpoint and Format on one row, Latitude
// and Longitude on the next.
void addStreamFields(QGridLayout* grid, int row, QLineEdit* mountPoint, QLineEdit* format, QLineEdit* lat,
                     QLineEdit* lon);

// Help, Cancel and OK, children of the dialog; Cancel rejects, OK runs the
// dialog's accept(). The help button is the caller's to connect.
void makeButtons(QDialog* dialog, QPushButton*& help, QPushButton*& cancel, QPushButton*& ok);

// The help button at the left, Cancel and OK at the right; OK is the
// default button, so Return confirms.
void addButtonRow(QVBoxLayout* layout, QPushButton* help, QPushButton* cancel, QPushButton* ok);

// True when every field, tested in the given order, holds text that can
// stand in a stream entry. Otherwise a warning box parented to the dialog
// says why and waits for the user, and the result is false. An empty field
// is incomplete; a blank or control character inside a field would split
// the blank-separated entry and shift the fields behind it (the transport
// among them), so such text is refused too.
bool usable(QDialog* dialog, const QList<QLineEdit*>& fields);

// The warning box of a field named name that orvStreamEntry::splitsField
// refuses, parented to parent; the texts are translated in the given context.
void warnSplitsEntry(QWidget* parent, const char* context, const QString& name);
} // namespace orvPortFrame

#endif
