// The byte-count cell of the stream table.
#include "gui/orvtableitem.h"

#include "common/guitestutil.h"

TEST(orvTableItemTest, CountsAndUnits)
{
    orvTableItem cell;
    EXPECT_EQ(cell.text(), "0 byte(s)");
    struct Row {
        double total;
        const char* text;
    } rows[] = {{999, "999 byte(s)"}, {1000, "    1 kB"},       {1234, "1.234 kB"},
                {25000, "   25 kB"},  {999999, "999.999 kB"},   {1e6, "    1 MB"},
                {1.5e6, "  1.5 MB"},  {12345678, "12.3457 MB"}, {1e12, "1e+06 MB"}};
    double sum = 0.0;
    for (const Row& r : rows) {
        // Whatever the stream id, the cell counts what its connection brings.
        cell.slotNewBytes("ANY", r.total - sum);
        sum = r.total;
        EXPECT_EQ(cell.text(), r.text) << r.total;
    }
    EXPECT_EQ(orvTableItem::bytesText(57931), "57.931 kB");
}
