#include "gui/orvhlpdlg.h"

#include "common/guitestutil.h"
#include "gui/orvhtml.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

static int initOrvResources()
{
    Q_INIT_RESOURCE(orv);
    return 0;
}
static const int orvResourcesReady = initOrvResources();

namespace
{

class orvHlpDlgTest : public orvGuiTest
{
  protected:
    orvHlpDlg* open()
    {
        auto* dialog = new orvHlpDlg(nullptr, QUrl("qrc:/orvhelp.html"));
        windows << dialog;
        return dialog;
    }
    static orvHtml* browser(orvHlpDlg* d) { return d->findChild<orvHtml*>(); }
    static QPushButton* button(orvHlpDlg* d, const QString& text)
    {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // The in-page links of the table of contents, as the document holds them.
    static QStringList anchors(orvHtml* b)
    {
        QStringList found;
        for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QString href = it.fragment().charFormat().anchorHref();
                if (!href.isEmpty() && !found.contains(href))
                    found << href;
            }
        return found;
    }
    // Clicks the link as a user does: the browser's own link handling runs.
    static void clickLink(orvHtml* b, const QString& href)
    {
        for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().anchorHref() == href) {
                    QTextCursor cursor(b->document());
                    cursor.setPosition(it.fragment().position() + 1);
                    const QPoint at = b->cursorRect(cursor).center();
                    QTest::mouseClick(b->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                    return;
                }
        ADD_FAILURE() << "no link " << href.toStdString();
    }
    QList<QPointer<orvHlpDlg>> windows;
};

TEST_F(orvHlpDlgTest, ShowsTheManualReadOnlyFromItsTop)
{
    orvHlpDlg* dialog = open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Help Contents");
    orvHtml* b = browser(dialog);
    ASSERT_NE(b, nullptr);
    const QString text = b->toPlainText();
    EXPECT_TRUE(text.contains("ORV"));
    EXPECT_TRUE(text.contains("Version 2.0"));
    EXPECT_TRUE(text.contains("Contents"));
    EXPECT_GT(text.size(), 20000);
    // Nothing garbled: no replacement characters, no raw entities or tags.
    EXPECT_FALSE(text.contains(QChar(0xfffd)));
    EXPECT_FALSE(text.contains(QRegularExpression("&[a-z]+;")));
    EXPECT_FALSE(text.contains("<p>"));
    EXPECT_TRUE(b->isReadOnly());
    EXPECT_FALSE(button(dialog, "Backward")->isEnabled());
    EXPECT_FALSE(button(dialog, "Forward")->isEnabled());
    EXPECT_TRUE(button(dialog, "Close")->isEnabled());
    EXPECT_EQ(b->verticalScrollBar()->value(), 0);

    // Read-only: typing changes nothing; selecting and copying works.
    const QString before = b->toPlainText();
    b->setFocus();
    QTest::keyClicks(b, "typed");
    EXPECT_EQ(b->toPlainText(), before);
    b->selectAll();
    EXPECT_FALSE(b->textCursor().selectedText().isEmpty());
    EXPECT_TRUE(b->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(orvHlpDlgTest, LinksMoveWithinThePageAndTheHistoryButtonsFollow)
{
    orvHlpDlg* dialog = open();
    orvHtml* b = browser(dialog);
    const QStringList links = anchors(b);
    ASSERT_GE(links.size(), 10);
    for (const QString& link : links)
        EXPECT_TRUE(link.startsWith('#')) << link.toStdString();

    // A table-of-contents link: shown once, one step in the history.
    const QUrl target = b->source().resolved(QUrl(links[3]));
    clickLink(b, links[3]);
    EXPECT_EQ(b->source(), target);
    EXPECT_TRUE(button(dialog, "Backward")->isEnabled());
    EXPECT_FALSE(button(dialog, "Forward")->isEnabled());
    EXPECT_EQ(b->backwardHistoryCount(), 1);
    EXPECT_GT(b->verticalScrollBar()->value(), 0);

    button(dialog, "Backward")->click();
    EXPECT_EQ(b->source(), QUrl("qrc:/orvhelp.html"));
    EXPECT_FALSE(button(dialog, "Backward")->isEnabled());
    EXPECT_TRUE(button(dialog, "Forward")->isEnabled());
    button(dialog, "Forward")->click();
    EXPECT_EQ(b->source(), target);

    // A second window keeps its own history.
    orvHlpDlg* second = open();
    EXPECT_FALSE(button(second, "Backward")->isEnabled());
    emit browser(second)->anchorClicked(b->source().resolved(QUrl(links[5])));
    emit browser(second)->anchorClicked(b->source().resolved(QUrl(links[6])));
    EXPECT_EQ(browser(second)->backwardHistoryCount(), 2);
    EXPECT_EQ(b->backwardHistoryCount(), 1);
    EXPECT_EQ(b->source(), target);
}

TEST_F(orvHlpDlgTest, ClosedWindowIsDeleted)
{
    QPointer<orvHlpDlg> dialog = open();
    button(dialog, "Close")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

} // namespace
