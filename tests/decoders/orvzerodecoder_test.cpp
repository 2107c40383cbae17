// Raw stream saver: file names (directory, separator, station sanitising),
// daily files, append and truncate, and a file that cannot be opened.
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "decoders/orvzerodecoder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
// Clearing first keeps values of an earlier test from leaking in. The tests call this before they
// construct the decoder.
void setSettings(const QString& rnxPath, int rnxAppend)
{
    orvSettings settings;
    settings.clear();
    settings.setValue("rnxPath", rnxPath);
    settings.setValue("rnxAppend", rnxAppend);
    settings.sync();
}

// The marker text tells a missing file from an empty one, which the empty chunk case relies on.
QByteArray readFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

int decode(orvZeroDecoder& d, QByteArray bytes)
{
    // The old entry proves that Decode() empties the list itself, even when there is nothing to
    // report.
    std::vector<std::string> errmsg{"stale"};
    const int irc = d.Decode(bytes.data(), bytes.size(), errmsg);
    EXPECT_TRUE(errmsg.empty());
    return irc;
}

void setGpsTime(int year, int month, int day, int h, int m, int s)
{
    setReplayDateTime(QDateTime(QDate(year, month, day), QTime(h, m, s), Qt::UTC));
}

// The clock stands at noon on a fixed day, so the date in the file names is known and cannot roll
// over during a test. TearDown hands back a null time so that the fixed one does not reach other
// tests.
class orvZeroDecoderTest : public ::testing::Test
{
  protected:
    void SetUp() override { setGpsTime(2009, 3, 15, 12, 0, 0); }
    void TearDown() override { setReplayDateTime(QDateTime()); }
    QTemporaryDir dir;
};
} // namespace

TEST_F(orvZeroDecoderTest, FileNameFromExpandedPathAndStation)
{
    qputenv("ORV_ZERO_TEST_DIR", dir.path().toLocal8Bit());
    QDir(dir.path()).mkdir("raw");
    struct Row {
        const char* name;
        QString rnxPath;
        QString staID;
        QString file; // relative to dir
    };
    // Slashes become underscores and so does a leading dot, while later dots stay: "../../x/y"
    // turns into "_._.._x_y". The suffix is the date as yymmdd.
    const Row rows[] = {
        {"envVariable", "${ORV_ZERO_TEST_DIR}/raw", "ABCD0", "raw/ABCD0_090315"},
        {"trailingSeparator", "${ORV_ZERO_TEST_DIR}/raw/", "ABCD1", "raw/ABCD1_090315"},
        // a caster's mount point never leads the file out of its directory
        {"pathInStation", "${ORV_ZERO_TEST_DIR}/raw", "../../x/y", "raw/_._.._x_y_090315"},
        {"leadingDot", "${ORV_ZERO_TEST_DIR}/raw", ".hidden", "raw/_hidden_090315"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setSettings(r.rnxPath, 0);
        orvZeroDecoder d(r.staID);
        const QByteArray chunk("\xd3\x00\x13\x3e\xd0", 5);
        EXPECT_EQ(decode(d, chunk), 0);
        // The decoder is still alive here, so the bytes must have reached the file by the time
        // Decode() returns.
        EXPECT_EQ(readFile(dir.filePath(r.file)), chunk);
    }
    // The files all belong in raw. A lost separator would leave a name such as rawABCD0_090315 at
    // this level.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(orvZeroDecoderTest, ChunksJoinPerDayAndMidnightStartsTheNextFile)
{
    setSettings(dir.path(), 0);
    {
        orvZeroDecoder d("WTZR");
        setGpsTime(2009, 3, 15, 23, 59, 59);
        decode(d, QByteArray("first", 5));
        // The explicit length keeps the leading zero byte. The file must not be truncated again
        // for this second chunk, although rnxAppend is 0.
        decode(d, QByteArray("\0second", 7));
        setGpsTime(2009, 3, 16, 0, 0, 0);
        decode(d, QByteArray("third", 5));
    }
    EXPECT_EQ(readFile(dir.filePath("WTZR_090315")), QByteArray("first\0second", 12));
    EXPECT_EQ(readFile(dir.filePath("WTZR_090316")), QByteArray("third"));
}

TEST_F(orvZeroDecoderTest, AppendKeepsAndTruncateEmptiesAtFirstOpen)
{
    const QString name = dir.filePath("APP1_090315");
    struct Row {
        const char* name;
        int rnxAppend;
        QByteArray chunk;
        QByteArray expected;
    };
    const Row rows[] = {
        {"append", 2, "new", "oldnew"},
        {"truncate", 0, "new", "new"},
        {"emptyChunkStillOpens", 0, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            // Each row starts from a file holding "old", closed by the end of this block before
            // the decoder opens it.
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("old");
        }
        setSettings(dir.path(), r.rnxAppend);
        orvZeroDecoder d("APP1");
        EXPECT_EQ(decode(d, r.chunk), 0);
        EXPECT_EQ(readFile(name), r.expected);
    }
}

TEST_F(orvZeroDecoderTest, FileThatCannotBeOpenedIsReportedOnce)
{
    setSettings(dir.filePath("missing/dir"), 0);
    orvApp* app = qobject_cast<orvApp*>(QCoreApplication::instance());
    QSignalSpy log(app, &orvApp::newMessage);
    orvZeroDecoder d("NOPE");
    // A failed open is no decoding error: the call still returns 0, and the second chunk must not
    // report the same failure again.
    EXPECT_EQ(decode(d, "a"), 0);
    EXPECT_EQ(decode(d, "b"), 0);
    QTest::qWait(20); // the report is queued to the log
    ASSERT_EQ(log.size(), 1);
    const QByteArray line = log.at(0).at(0).toByteArray();
    EXPECT_TRUE(line.startsWith("NOPE: Cannot open raw file ")) << line.constData();
    EXPECT_TRUE(line.contains("NOPE_090315"));
}
