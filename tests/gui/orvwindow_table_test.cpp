// The stream table under a user's hands: cell edits that would split the
// stored entry, and deleting a large selection.
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "common/waitfor.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>

#include <ctime>

namespace
{

QTableWidget* table(QWidget& w) { return w.findChild<QTableWidget*>("streamTable"); }

// Processor time of this process, not wall time, so waiting on a busy machine does not count
// against the bounds below.
double cpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

class orvWindowTableTest : public orvGuiTest
{
};

// Types text into a cell as a user does (the cell's editor, then Return).
void typeInto(QTableWidget* t, int row, int column, const QString& text)
{
    // The cell must already hold an item. editItem() opens the delegate's line editor as a child
    // of the viewport, which is why it is looked up there. A failed assertion leaves this helper
    // but not the calling test.
    QTableWidgetItem* item = t->item(row, column);
    t->setCurrentItem(item);
    t->editItem(item);
    auto* editor = t->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "no editor for column " << column;
    // With everything selected, insert() replaces the old text. Return makes the delegate commit
    // through a queued call, so a caller must let events run before it looks at the result.
    editor->selectAll();
    editor->insert(text);
    QTest::keyClick(editor, Qt::Key_Return);
}

TEST_F(orvWindowTableTest, EditWithBlankOrControlCharacterRefusedInPlace)
{
    // A stream is stored as one line of fields parted by blanks. "RTCM 3" typed as the decoder
    // would turn these six fields into seven and shift those behind it.
    const QString entry = "//caster.example.org:2101/MNT1 RTCM_3 50.09 8.66 yes 1";
    writeConfig({{"mountPoints", QStringList{entry}}});
    orvWindow window;
    window.show();
    QTableWidget* t = table(window);
    ASSERT_EQ(t->rowCount(), 1);

    struct row {
        int column;
        const char* name;
        QString typed;
    };
    const row rows[] = {
        {2, "decoder", "RTCM 3"}, {3, "lat", "50.09 2"}, {4, "long", "8.66\t"},
        {6, "ntrip", "1\x01"},    {2, "decoder", " "},   {4, "long", QString("8.66") + QChar(0x2028)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString before = t->item(0, r.column)->text();
        // This must exist before the edit is committed, because the modal box waits for an answer.
        // A fresh object for each row makes answered() speak for that row alone.
        orvModalAnswer ok([&r](QWidget* w) {
            if (r.typed == "RTCM 3")
                saveScreenshot(w, "window-cell-edit-warning");
            clickButton(QMessageBox::Ok)(w);
        });
        typeInto(t, 0, r.column, r.typed);
        ASSERT_TRUE(waitFor([&ok] { return ok.answered(); }, 5000)) << "no warning";
        EXPECT_EQ(ok.seenTitle(), "Warning");
        EXPECT_EQ(ok.seenText(),
                  QString("Invalid settings: \"%1\" holds a blank or a control character").arg(r.name));
        EXPECT_EQ(t->item(0, r.column)->text(), before);
    }
    saveScreenshot(&window, "window-cell-edit-refused");
    // Saving now shows that the refused texts did not reach the store either.
    window.slotSaveOptions();
    EXPECT_EQ(storedValue("mountPoints").toStringList(), QStringList{entry});

    // A valid edit still goes through, without a box.
    bool boxShown = false;
    // An unexpected box is recorded and accepted, so the test fails at its last check instead of
    // hanging.
    orvModalAnswer none([&boxShown](QWidget* w) {
        boxShown = true;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->accept();
    });
    typeInto(t, 0, 2, "RTCM_3.1");
    QApplication::processEvents();
    EXPECT_EQ(t->item(0, 2)->text(), "RTCM_3.1");
    window.slotSaveOptions();
    EXPECT_EQ(storedValue("mountPoints").toStringList(),
              QStringList{"//caster.example.org:2101/MNT1 RTCM_3.1 50.09 8.66 yes 1"});
    EXPECT_FALSE(boxShown);
}

TEST_F(orvWindowTableTest, DeletingALargeSelection)
{
    const int count = 100000;
    // Each mountpoint carries its original row number in six digits (row 19 is M000019), so the
    // text of a row tells which entries survived.
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries << QString("//caster.example.org:2101/M%1 RTCM_3 50.09 8.66 no 1").arg(i, 6, 10, QChar('0'));
    writeConfig({{"mountPoints", entries}});
    orvWindow window;
    window.show();
    QTableWidget* t = table(window);
    ASSERT_EQ(t->rowCount(), count);
    QAction* del = action(window, "&Delete Stream");

    // Every other row of the first thousand, then all rows but the first ten.
    for (int r = 0; r < 1000; r += 2)
        t->selectionModel()->select(t->model()->index(r, 1),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(del->isEnabled());
    double start = cpuSeconds();
    del->trigger();
    // Well under a second when sound; the bound only catches the quadratic cost.
    EXPECT_LT(cpuSeconds() - start, 10.0);
    // Rows 0, 2, ... 998 are 500 rows. The 500 odd ones of the first thousand move up to rows 0 to
    // 499, so row 500 holds M001000.
    ASSERT_EQ(t->rowCount(), count - 500);
    saveScreenshot(&window, "window-large-selection-deleted");
    EXPECT_EQ(t->item(0, 1)->text(), "caster.example.org:2101/M000001");
    EXPECT_EQ(t->item(1, 1)->text(), "caster.example.org:2101/M000003");
    EXPECT_EQ(t->item(500, 1)->text(), "caster.example.org:2101/M001000");
    EXPECT_FALSE(del->isEnabled());

    t->selectionModel()->select(
        QItemSelection(t->model()->index(10, 0), t->model()->index(t->rowCount() - 1, 7)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    start = cpuSeconds();
    del->trigger();
    EXPECT_LT(cpuSeconds() - start, 10.0);
    // The ten rows kept are the odd entries 1 to 19, so row 9 holds M000019.
    ASSERT_EQ(t->rowCount(), 10);
    EXPECT_EQ(t->item(9, 1)->text(), "caster.example.org:2101/M000019");
    EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());

    t->selectAll();
    del->trigger();
    EXPECT_EQ(t->rowCount(), 0);
    EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
    orvModalAnswer no(clickButton(QMessageBox::No));
    window.close();
}

} // namespace
