// Source-table fetch and its per-host cache, against str2str's caster and
// scripted peers. The cache lives for the whole process, so every test uses
// host names of its own; the scripted ones are reached through the proxy
// setting, which lets any name lead to 127.0.0.1.
#include "net/orvsourcetable.h"

#include "common/nettestutil.h"
#include "common/scriptedpeer.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"
#include "core/orvsettings.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{
using peer = scriptedPeer;

// Plays one connection: the reply goes out only after a request has come in, and the close marks
// its end. A delay_ms above zero keeps the caller's fetch open that long, so a test can act while
// it is still waiting.
peer::script answer(const QByteArray& reply, int delay_ms = 0)
{
    return {peer::waitRequest(), peer::pause(delay_ms), peer::send(reply), peer::close()};
}

// The CAS line ends in a bare newline while the others end in CR LF, so a fetch of this reply also
// covers mixed line ends.
const QByteArray tableA = "SOURCETABLE 200 OK\r\nServer: test\r\nContent-Type: text/plain\r\n\r\n"
                          "STR;A1;x;RTCM 3.0;;2;GPS;NETA;DEU;50.0;8.0;0;0;;none;B;N;0;\r\n"
                          "CAS;caster-a.test;2101;A;op;0;DEU;50;8;http://x\n"
                          "ENDSOURCETABLE\r\n";
// The reply's header lines and the blank line after them stay in the list; only the line ends are
// removed.
const QStringList linesA = {"SOURCETABLE 200 OK",
                            "Server: test",
                            "Content-Type: text/plain",
                            "",
                            "STR;A1;x;RTCM 3.0;;2;GPS;NETA;DEU;50.0;8.0;0;0;;none;B;N;0;",
                            "CAS;caster-a.test;2101;A;op;0;DEU;50;8;http://x",
                            "ENDSOURCETABLE"};
// Differs from tableA so that a test can tell from the lines alone which of two fetches filled the
// list.
const QByteArray tableB = "SOURCETABLE 200 OK\r\n\r\nSTR;B1;\r\nENDSOURCETABLE\r\n";
const QStringList linesB = {"SOURCETABLE 200 OK", "", "STR;B1;", "ENDSOURCETABLE"};

class orvSourceTableTest : public ::testing::Test
{
  protected:
    // The proxy setting outlives a test, so it is cleared here; otherwise the next test would be
    // sent to a port whose peer is gone.
    void TearDown() override { setProxy(QString(), 0); }
};
} // namespace

TEST_F(orvSourceTableTest, FromStr2strCaster)
{
    const QString testglo = testData("rtklib/testglo.rtcm3");
    str2strCaster::require();
    str2strCaster caster(testglo, "2009-12-18 23:07:00", 40);
    ASSERT_TRUE(caster.ok());
    setProxy(QString(), 0);

    QStringList table;
    ASSERT_EQ(orvSourceTable::getFullTable("127.0.0.1", caster.port(), table, true), 0);
    ASSERT_GE(table.size(), 3);
    EXPECT_EQ(table.first(), "SOURCETABLE 200 OK");
    EXPECT_EQ(table.last(), "ENDSOURCETABLE");
    QStringList str = table.filter(QRegularExpression("^STR;"));
    ASSERT_EQ(str.size(), 1);
    QStringList fields = str[0].split(';');
    ASSERT_GT(fields.size(), 18);
    EXPECT_EQ(fields[1], "MNT1");
    EXPECT_EQ(fields[3], "RTCM 3.0");
    EXPECT_EQ(fields[7], "NET");
    for (const QString& line : table)
        EXPECT_FALSE(line.contains('\r') || line.contains('\n'));
}

TEST_F(orvSourceTableTest, CachedPerHostAndRefetchedWhenAsked)
{
    // One script per connection, in order: the first fetch gets tableA, the second tableB.
    peer proxy(QList<peer::script>{answer(tableA), answer(tableB)});
    setProxy("127.0.0.1", proxy.port());

    QStringList table;
    ASSERT_EQ(orvSourceTable::getFullTable("caster-a.test", 2101, table, false), 0);
    EXPECT_EQ(table, linesA);
    // A request through a proxy names the whole address, host and port included, not just the
    // path.
    EXPECT_TRUE(proxy.received(0).startsWith("GET http://caster-a.test:2101/ HTTP/1.0\r\n"));

    // From the cache: the same host on another port shares the entry.
    for (int port : {2101, 80}) {
        SCOPED_TRACE(port);
        // Filled beforehand so that a call which returns 0 without writing the list fails the
        // comparison.
        table = QStringList{"stale"};
        ASSERT_EQ(orvSourceTable::getFullTable("caster-a.test", port, table, false), 0);
        EXPECT_EQ(table, linesA);
        EXPECT_EQ(proxy.connectionCount(), 1);
    }

    ASSERT_EQ(orvSourceTable::getFullTable("caster-a.test", 2101, table, true), 0);
    EXPECT_EQ(table, linesB);
    EXPECT_EQ(proxy.connectionCount(), 2);

    // A failed refetch leaves the entry in place.
    setProxy("127.0.0.1", orvFreeTcpPort());
    table = QStringList{"stale"};
    // A failed fetch returns -1 and empties the caller's list, even though the host still has a
    // cached table.
    EXPECT_EQ(orvSourceTable::getFullTable("caster-a.test", 2101, table, true), -1);
    EXPECT_TRUE(table.isEmpty());
    // The proxy port still has no listener, so these lines can only come from the cache.
    ASSERT_EQ(orvSourceTable::getFullTable("caster-a.test", 2101, table, false), 0);
    EXPECT_EQ(table, linesB);
}

TEST_F(orvSourceTableTest, FailedFirstFetchCachesNothing)
{
    peer proxy({answer(tableB)});
    setProxy("127.0.0.1", orvFreeTcpPort());
    QStringList table;
    EXPECT_EQ(orvSourceTable::getFullTable("caster-d.test", 2101, table, false), -1);
    EXPECT_TRUE(table.isEmpty());
    setProxy("127.0.0.1", proxy.port());
    // Not forced, yet it must connect: had the failure been stored as an empty table, linesB would
    // not arrive.
    ASSERT_EQ(orvSourceTable::getFullTable("caster-d.test", 2101, table, false), 0);
    EXPECT_EQ(table, linesB);
}

// A caster that closes without "ENDSOURCETABLE": what came is returned as
// it came, the unterminated last line included.
TEST_F(orvSourceTableTest, TableWithoutEnd)
{
    peer proxy({answer("SOURCETABLE 200 OK\r\n\r\nSTR;C1;\r\nSTR;C2;cut")});
    setProxy("127.0.0.1", proxy.port());
    QStringList table;
    ASSERT_EQ(orvSourceTable::getFullTable("caster-b.test", 2101, table, false), 0);
    EXPECT_EQ(table, (QStringList{"SOURCETABLE 200 OK", "", "STR;C1;", "STR;C2;cut"}));
}

// A reply the caster never ends is returned as far as it came, but not
// cached: the next call asks the caster again.
TEST_F(orvSourceTableTest, ReplyNotEndedIsNotCached)
{
    peer proxy(QList<peer::script>{{peer::waitRequest(), peer::send("SOURCETABLE 200 OK\r\n\r\nSTR;F1;\r\n")},
                                   answer(tableB)});
    setProxy("127.0.0.1", proxy.port());
    orvSourceTable::setReplyTimeout(300);
    QStringList table;
    EXPECT_EQ(orvSourceTable::getFullTable("caster-f.test", 2101, table, false), 0);
    EXPECT_EQ(table, (QStringList{"SOURCETABLE 200 OK", "", "STR;F1;"}));
    EXPECT_EQ(orvSourceTable::getFullTable("caster-f.test", 2101, table, false), 0);
    EXPECT_EQ(table, linesB);
    EXPECT_EQ(proxy.connectionCount(), 2);
    orvSourceTable::setReplyTimeout(10000);
}

// Concurrent callers for one host share one fetch.
TEST_F(orvSourceTableTest, ConcurrentCallersShareOneFetch)
{
    // The 300 ms delay gives the second thread time to call while the first is still fetching. If
    // it starts later, it finds the cached table, so the connection count is 1 either way.
    peer proxy({answer(tableA, 300)});
    setProxy("127.0.0.1", proxy.port());
    QStringList tables[2];
    // Starts at 1, which is neither success (0) nor failure (-1), so a thread that never stored
    // its result is noticed.
    int results[2] = {1, 1};
    QThread* threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = QThread::create(
            [&, i] { results[i] = orvSourceTable::getFullTable("caster-c.test", 2101, tables[i], false); });
        threads[i]->start();
    }
    for (QThread* thread : threads) {
        EXPECT_TRUE(thread->wait(15000));
        delete thread;
    }
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(tables[0], linesA);
    EXPECT_EQ(tables[1], linesA);
    EXPECT_EQ(proxy.connectionCount(), 1);
}

// A call from the caller's own events while its fetch waits (a second
// click) returns at once instead of locking the fetch's thread.
TEST_F(orvSourceTableTest, CallFromInsideAFetchReturnsAtOnce)
{
    peer proxy({answer(tableA, 300)});
    setProxy("127.0.0.1", proxy.port());
    int inner = 1;
    QStringList innerTable{"unchanged"};
    // The timer belongs to this thread and fires at about 100 ms, inside the 300 ms delay. It can
    // only run there because the outer call handles events while it waits.
    QTimer::singleShot(
        100, [&] { inner = orvSourceTable::getFullTable("caster-e.test", 2101, innerTable, true); });
    QStringList table;
    EXPECT_EQ(orvSourceTable::getFullTable("caster-e.test", 2101, table, true), 0);
    EXPECT_EQ(table, linesA);
    EXPECT_EQ(inner, -1);
    // A refused nested call leaves the list alone, unlike a failed fetch, which empties it.
    EXPECT_EQ(innerTable, QStringList{"unchanged"});
    EXPECT_EQ(proxy.connectionCount(), 1);
}

TEST(orvSourceTableLinesTest, SplitLines)
{
    struct Row {
        const char* name;
        QByteArray reply;
        QStringList lines;
    };
    // A line end closes a line and opens no further one: "\r\n\n" gives two empty lines, not
    // three, and an empty reply gives none. The byte FC in the last row is not valid UTF-8, so
    // that line must be read as Latin-1 instead.
    const Row rows[] = {
        {"empty", "", {}},
        {"mixedEnds", "a\r\nb\nc", {"a", "b", "c"}},
        {"emptyLines", "\r\n\n", {"", ""}},
        {"utf8", "STR;M\xc3\xbcnchen;\r\n", {QString::fromUtf8("STR;M\xc3\xbcnchen;")}},
        {"latin1", "STR;M\xfcnchen;\r\n", {QString::fromLatin1("STR;M\xfcnchen;")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(orvSourceTable::splitLines(row.reply), row.lines);
    }
}

// A record's fields and each reader's rule, side by side: a record one field
// short of a reader's count is not that reader's.
TEST(orvSourceTableRecordTest, FieldsAndEachReadersCount)
{
    const QString str = "STR;WTZR0;Wettzell;RTCM 3.2;1004(1);2;GPS;IGS;DEU;49.14;12.88;0;0;sNTRIP;none;B;N;"
                        "3600;";
    const QStringList fields = orvSourceTable::recordFields(str);
    EXPECT_EQ(fields.size(), orvSourceTable::tableStrFields);
    EXPECT_EQ(fields[0], orvSourceTable::strTag);
    EXPECT_EQ(fields[orvSourceTable::strMountpoint], "WTZR0");
    EXPECT_EQ(fields[orvSourceTable::strNetwork], "IGS");
    EXPECT_EQ(fields.last(), QString()); // the empty field after the last ";" counts

    struct Row {
        const char* line;
        int fields;
    };
    const Row rows[] = {
        {"", 1},
        {"STR", 1},
        {"STR;;", 3},
        {"NET;IGS;IGS;B;N;http://a;http://b/skl;http://c;none", 9},
        {"CAS;host;2101;ID;Op;0;DEU;49;12;http://x", 10},
        {"CAS;host;2101;ID;Op;0;DEU;49;12", 9},
    };
    for (const Row& r : rows)
        EXPECT_EQ(orvSourceTable::recordFields(r.line).size(), r.fields) << r.line;
    EXPECT_EQ(orvSourceTable::recordFields(rows[3].line)[orvSourceTable::netSkeletonDir], "http://b/skl");

    // The counts as the readers know them: the skeleton lookup needs an STR
    // record up to its network and a NET record up to its skeleton directory,
    // the table dialog 18 fields after the tag, the caster list 9.
    EXPECT_EQ(orvSourceTable::skeletonStrFields, 8);
    EXPECT_EQ(orvSourceTable::skeletonNetFields, 7);
    EXPECT_EQ(orvSourceTable::tableStrFields, 19);
    EXPECT_EQ(orvSourceTable::casterListCasFields, 10);
}
