#include "gui/orvtableitem.h"

#include <gtest/gtest.h>

namespace
{

TEST(orvTableItem, CountsBytesAndShowsThemInDecimalUnits)
{
    orvTableItem fresh;
    EXPECT_EQ(fresh.text(), "0 byte(s)");

    const std::pair<double, const char*> cases[] = {
        {999, "999 byte(s)"},     {999.9, "999 byte(s)"}, {1000, "    1 kB"},    {1234, "1.234 kB"},
        {25000, "   25 kB"},      {999999, "999.999 kB"}, {1000000, "    1 MB"}, {1500000, "  1.5 MB"},
        {12345678, "12.3457 MB"}, {1e12, "1e+06 MB"},
    };
    for (const auto& [total, text] : cases) {
        orvTableItem cell;
        // Any stream id counts: the id is not looked at.
        cell.slotNewBytes("A", total / 2);
        cell.slotNewBytes("other", total / 2);
        EXPECT_EQ(cell.text(), text) << total;
    }
}

} // namespace
