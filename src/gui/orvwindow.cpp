#include "gui/orvwindow.h"

#include "core/orvapp.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace
{
const int logViewMaxChars = 10000; // the view keeps the newest characters only
} // namespace

orvWindow::orvWindow()
{
    // Connected first, so that the lines of an automatic start are shown.
    if (auto* app = orvApp::instance())
        connect(app, &orvApp::newMessage, this, &orvWindow::slotWindowMessage);

    setWindowTitle(tr("ORV"));

    logView = new QPlainTextEdit(this);
    logView->setReadOnly(true);
    logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    setCentralWidget(logView);

    // Sized in units of the application font's letter w.
    const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    resize(77 * ww, 65 * ww);

    startIfAutoStart();
}

orvWindow::~orvWindow() = default;

void orvWindow::startIfAutoStart() {}

void orvWindow::slotWindowMessage(QByteArray msg, bool showOnScreen)
{
    if (!showOnScreen)
        return;
    // Plain text: a caster's text must never be taken as markup.
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yy-MM-dd hh:mm:ss ");
    QString text = logView->toPlainText() + '\n' + stamp + QString::fromLatin1(msg);
    logView->setPlainText(text.right(logViewMaxChars));
    logView->moveCursor(QTextCursor::End);
    logView->ensureCursorVisible();
}
