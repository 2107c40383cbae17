#include "core/orvapp.h"

#include "common/filetestutil.h"
#include "core/gpstime.h"
#include "core/orvobs.h"
#include "core/orvsettings.h"
#include "core/orvtime.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace
{

orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

// A configuration of its own and a fixed GPS clock for one test.
class orvAppLogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = app()->confFileName();
        app()->setConfFileName(tmp.filePath("ORV.ini"));
        orvSettings settings; // defaults
    }
    void TearDown() override
    {
        setReplayDateTime(QDateTime());
        app()->setConfFileName(saved);
        // Let the next test start with a fresh look for the log file.
        setClock(2000, 1, 1, 0, 0, 0);
        app()->slotMessage("reset", false);
    }
    void setLogFile(const QString& stem, int append = 0)
    {
        orvSettings settings;
        settings.setValue("logFile", stem);
        settings.setValue("rnxAppend", append);
    }
    static void setClock(int y, int mo, int d, int h, int mi, int s)
    {
        setReplayDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
    }
    QTemporaryDir tmp;
    QString saved;
};

} // namespace

TEST_F(orvAppLogTest, DailyFileNamedAndStampedInGpsTime)
{
    setLogFile(tmp.filePath("orv.log"));
    setClock(2009, 6, 15, 23, 59, 59);
    app()->slotMessage("before midnight", false);
    setClock(2009, 6, 16, 0, 0, 0);
    app()->slotMessage(QByteArray("after midnight\0hidden", 21), true);

    EXPECT_EQ(readFile(tmp.filePath("orv.log_090615")), "09-06-15 23:59:59 before midnight\n");
    EXPECT_EQ(readFile(tmp.filePath("orv.log_090616")), "09-06-16 00:00:00 after midnight\n");
}

TEST_F(orvAppLogTest, EnvironmentInStemAndAppendMode)
{
    qputenv("ORV_TEST_LOGDIR", QFile::encodeName(tmp.path()));
    const QString name = tmp.filePath("x_091218");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\n");
    }
    setLogFile("${ORV_TEST_LOGDIR}/x", 2);
    setClock(2009, 12, 18, 23, 7, 0);
    app()->slotMessage("\xe9t\xe9", false); // 8-bit text goes through unchanged
    EXPECT_EQ(readFile(name), "old line\n09-12-18 23:07:00 \xe9t\xe9\n");

    // Without the append box the file of a new day starts empty.
    setLogFile("${ORV_TEST_LOGDIR}/x", 0);
    const QString next = tmp.filePath("x_091219");
    {
        QFile f(next);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\n");
    }
    setClock(2009, 12, 19, 0, 0, 1);
    app()->slotMessage("new", false);
    EXPECT_EQ(readFile(next), "09-12-19 00:00:01 new\n");
}

TEST_F(orvAppLogTest, NoLogFileStillEmits)
{
    setLogFile("");
    setClock(2010, 1, 1, 0, 0, 0);
    QSignalSpy spy(app(), &orvApp::newMessage);
    app()->slotMessage("first", false);
    app()->slotMessage("second", true);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).toByteArray(), "first");
    EXPECT_FALSE(spy.at(0).at(1).toBool());
    EXPECT_TRUE(spy.at(1).at(1).toBool());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"ORV.ini"});

    // A log file set during the run takes effect with the next message.
    setLogFile(tmp.filePath("late"));
    app()->slotMessage("third", false);
    EXPECT_EQ(readFile(tmp.filePath("late_100101")), "10-01-01 00:00:00 third\n");
}

TEST_F(orvAppLogTest, UnopenableLogFileReportedOnce)
{
    const QString stem = tmp.filePath("missing-dir/orv");
    setLogFile(stem);
    setClock(2011, 3, 4, 5, 6, 7);
    QSignalSpy spy(app(), &orvApp::newMessage);
    app()->slotMessage("one", false);
    app()->slotMessage("two", false);
    int failures = 0;
    QList<QByteArray> passed;
    for (const auto& args : spy) {
        QByteArray text = args.at(0).toByteArray();
        if (text.startsWith("Cannot open log file " + QFile::encodeName(stem + "_110304"))) {
            ++failures;
            EXPECT_TRUE(args.at(1).toBool());
        } else {
            passed.append(text);
        }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(passed, (QList<QByteArray>{"one", "two"}));
}

// Direct calls from several threads: every line whole, none lost.
TEST_F(orvAppLogTest, LinesFromThreadsNeverInterleave)
{
    setLogFile(tmp.filePath("mt"));
    setClock(2012, 10, 14, 8, 0, 0);
    const int threads = 4, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t]() {
            for (int i = 0; i < perThread; ++i)
                app()->slotMessage("thread " + QByteArray::number(t) + " line " + QByteArray::number(i),
                                   false);
        });
    for (std::thread& th : pool)
        th.join();
    QCoreApplication::processEvents(); // queued deliveries of newMessage

    const QList<QByteArray> lines = readFile(tmp.filePath("mt_121014")).split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    std::set<QByteArray> seen;
    for (int i = 0; i < threads * perThread; ++i) {
        ASSERT_TRUE(lines[i].startsWith("12-10-14 08:00:00 thread ")) << lines[i].constData();
        seen.insert(lines[i]);
    }
    EXPECT_EQ(int(seen.size()), threads * perThread);
}

TEST(orvAppTest, QueuedTypesRegistered)
{
    for (const char* name : {"p_obs", "orvTime", "gpsephemeris", "glonassephemeris"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(QMetaType::fromName(name).isValid());
    }
}

TEST(orvAppTest, ConfFileNameRule)
{
    const QString saved = app()->confFileName();
    app()->setConfFileName("relative.ini");
    EXPECT_EQ(app()->confFileName(), "relative.ini");
    app()->setConfFileName("");
    EXPECT_EQ(app()->confFileName(), QDir::homePath() + "/.config/KVD/ORV.ini");
    app()->setConfFileName(saved);
}
