#include "gui/orvstreamrow.h"

#include "net/orvgetthread.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace
{

using r = orvStreamRow;

QString entryOf(const r& row)
{
    QString texts[r::columnCount];
    for (int col = 0; col < r::columnCount; ++col)
        texts[col] = row.text(col);
    return r::entry(row.address(), texts);
}

} // namespace

// What each cell shows, and that the cells give back the entry they came from
// (the account as it was encoded, a missing transport as NTRIP 1).
TEST(orvStreamRowTest, CellsFromAnEntryAndBack)
{
    struct Row {
        const char* name;
        const char* entry;
        const char* account;
        const char* stream;
        const char* transport;
        bool vrs;
        const char* saved; // nullptr: the entry itself
    };
    const Row rows[] = {
        {"caster", "//u:p@host.example:2101/MNT RTCM_3 47.00 8.00 no 2", "u:p", "host.example:2101/MNT", "2",
         false, nullptr},
        {"noPort", "//host.example/MNT RTCM_2 0 0 yes N", "", "host.example/MNT", "N", true, nullptr},
        {"encodedAccount", "//us%40er:p%3Aw@h:1/M RTCM_3 1 2 no 1", "us%40er:p%3Aw", "h:1/M", "1", false,
         nullptr},
        {"serial", "//ttyUSB0 RTCM_3 1 2 no S", "", "ttyUSB0", "S", false, nullptr},
        {"noTransport", "//h:1/M RTCM_3 1 2 no", "", "h:1/M", "1", false, "//h:1/M RTCM_3 1 2 no 1"},
        // Not a URL (port out of range): nothing before the "@" is shown in the stream cell.
        {"notAUrl", "//u:p@h:99999/M RTCM_3 1 2 no 1", "u:p", "h:99999/M", "1", false, nullptr},
        {"emptyAccount", "//@h:1/M RTCM_3 1 2 no 1", "", "h:1/M", "1", false, "//h:1/M RTCM_3 1 2 no 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const r cells{QString(row.entry)};
        EXPECT_EQ(cells.text(r::accountColumn), row.account);
        EXPECT_EQ(cells.text(r::streamColumn), row.stream);
        EXPECT_EQ(cells.text(r::transportColumn), row.transport);
        EXPECT_EQ(cells.text(r::bytesColumn), "");
        EXPECT_EQ(cells.positionEditable(), row.vrs);
        EXPECT_EQ(entryOf(cells), row.saved ? row.saved : row.entry);
    }
}

// Rows added without a kept address, and a serial row, are saved from their cells.
TEST(orvStreamRowTest, EntryFromCellsWithoutAddress)
{
    QString texts[r::columnCount] = {"u:p", "h:1/M", "RTCM_3", "1", "2", "no", "1", ""};
    EXPECT_EQ(r::entry("", texts), "//u:p@h:1/M RTCM_3 1 2 no 1");
    texts[r::accountColumn] = "";
    EXPECT_EQ(r::entry("", texts), "//h:1/M RTCM_3 1 2 no 1");
    QString serial[r::columnCount] = {"", "ttyS1", "RTCM_3", "1", "2", "no", "S", ""};
    EXPECT_EQ(r::entry("//ttyS0", serial), "//ttyS1 RTCM_3 1 2 no S");
}

// A worker belongs to the row of its address and position, as the hub made it.
TEST(orvStreamRowTest, WorkerMatchesItsRow)
{
    const QString address = "//u:p@127.0.0.1:1/MNT";
    orvGetThread thread(QUrl(address), "RTCM_3", "47.00", "8.00", "yes", "1");
    EXPECT_TRUE(r::readBy(thread, address, "47.00", "8.00"));
    EXPECT_FALSE(r::readBy(thread, address, "47.0", "8.00"));
    EXPECT_FALSE(r::readBy(thread, address, "47.00", "8.01"));
    EXPECT_FALSE(r::readBy(thread, "//u:p@127.0.0.1:1/MNT2", "47.00", "8.00"));
    EXPECT_FALSE(r::readBy(thread, "//v:p@127.0.0.1:1/MNT", "47.00", "8.00"));
}
