#include "gui/orvoptiontable.h"

#include "core/orvsettings.h"

#include <QSet>
#include <QString>

#include <algorithm>

#include <gtest/gtest.h>

namespace
{
using o = orvOptionTable;
}

// The table holds what its users rely on: keys the store knows, once each;
// every option with help and a free cell of its page; choices and ranges for
// the kinds that need them; rules that read options with a text.
TEST(orvOptionTableTest, RowsAreConsistent)
{
    ASSERT_EQ(int(o::pages().size()), o::pageCount);
    QSet<QString> keys;
    for (const o::t_option& row : o::options())
        keys.insert(row.key);
    EXPECT_EQ(keys.size(), int(o::options().size()));

    QSet<QString> cells; // "page row col" of every widget and label
    auto take = [&cells](int page, int row, int col, int span, const char* what) {
        for (int c = col; c < col + span; ++c)
            EXPECT_FALSE(cells.contains(QString("%1 %2 %3").arg(page).arg(row).arg(c)))
                << what << " overlaps at page " << page << " row " << row << " column " << c;
        for (int c = col; c < col + span; ++c)
            cells.insert(QString("%1 %2 %3").arg(page).arg(row).arg(c));
    };
    for (const o::t_option& row : o::options()) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(orvSettings::knownKey(row.key));
        EXPECT_GE(row.page, 0);
        EXPECT_LT(row.page, o::pageCount);
        EXPECT_TRUE(row.help && *row.help);
        take(row.page, row.place.row, row.place.col, row.place.colSpan, row.key);
        take(row.page, row.place.row, row.caption.col, 1, "caption");
        if (row.what == o::choice) {
            EXPECT_TRUE(row.values.choices && *row.values.choices);
        }
        if (row.what == o::number) {
            EXPECT_LT(row.values.min, row.values.max);
        }
        const o::t_rule& rule = row.rule;
        for (const char* input : {rule.on[0], rule.on[1], rule.ifKey}) {
            if (!input)
                continue;
            const auto it =
                std::find_if(o::options().begin(), o::options().end(),
                             [input](const o::t_option& other) { return QString(input) == other.key; });
            ASSERT_NE(it, o::options().end()) << input;
            EXPECT_TRUE(it->what == o::text || it->what == o::choice) << input;
            EXPECT_NE(QString(input), row.key);
        }
        EXPECT_EQ(rule.ifKey == nullptr, rule.ifText == nullptr);
    }
    for (const o::t_label& label : o::labels())
        take(label.page, label.place.row, label.place.col, label.place.colSpan, label.text);
    for (int p = 0; p < o::pageCount; ++p)
        take(p, o::pages()[p].summaryPlace.row, 0, o::pages()[p].summaryPlace.colSpan, "summary");
}
