#include "gui/orvwindow.h"

#include "core/orvapp.h"

#include <QFile>
#include <QIcon>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace
{
orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }
} // namespace

TEST(orvWindowTest, ShowsFlaggedMessagesAsPlainText)
{
    orvWindow window;
    EXPECT_EQ(window.windowTitle(), "ORV");
    auto* view = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());

    app()->slotMessage("MP1: shown", true);
    app()->slotMessage("MP1: file only", false);
    app()->slotMessage("<b>MP2</b>: &amp; \xe9", true);
    const QString text = view->toPlainText();
    EXPECT_TRUE(text.contains("MP1: shown"));
    EXPECT_FALSE(text.contains("file only"));
    // Markup is shown as it came, Latin-1 bytes as their characters.
    EXPECT_TRUE(text.contains(QString::fromLatin1("<b>MP2</b>: &amp; \xe9")));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].indexOf(' '), 8); // "yy-MM-dd hh:mm:ss " stamp
    EXPECT_EQ(lines[0].mid(17, 1), " ");

    // Only the newest characters are kept.
    const QByteArray longMsg(3000, 'x');
    for (int i = 0; i < 5; ++i)
        app()->slotMessage(longMsg, true);
    EXPECT_LE(view->toPlainText().size(), 10000);
    EXPECT_TRUE(view->toPlainText().endsWith(QString::fromLatin1(longMsg)));
}

TEST(orvWindowTest, LogoIsEmbedded)
{
#ifdef ORV_EMBEDDED_RESOURCES
    Q_INIT_RESOURCE(orv);
    EXPECT_TRUE(QFile::exists(":ntrip-logo.png"));
    EXPECT_FALSE(QIcon(":ntrip-logo.png").isNull());
#else
    GTEST_SKIP() << "resources not built into the gui library";
#endif
}
