// An output file whose name is taken away while it is written: removed, it
// is made again empty; replaced by another file, that file is continued and
// never emptied; left alone, nothing happens.
#include "core/orvoutputfile.h"

#include "common/orvrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

TEST(orvOutputFileTest, NameTakenAwayWhileWritten)
{
    struct Row {
        const char* name;
        std::function<void(const QString&)> change;
        bool remade;          // remadeAfterRemoval() reports a new file
        const char* contents; // of the file at the name at the end
        const char* logFirst; // the first log line, or none
    };
    const Row rows[] = {
        {"untouched", [](const QString&) {}, false, "first\nsecond\n", nullptr},
        {"removed", [](const QString& name) { QFile::remove(name); }, true, "second\n",
         "NAME: test file %1 was removed: made again"},
        {"directoryRemoved",
         [](const QString& name) { QDir(QFileInfo(name).absolutePath()).removeRecursively(); }, true,
         "second\n", "NAME: directory %2 of test file %1 was missing: made again"},
        {"replaced",
         [](const QString& name) {
             QFile::remove(name);
             QFile other(name);
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
             other.write("other\n");
         },
         false, "other\nsecond\n", "NAME: test file %1 was replaced: written on in the file now at its name"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        const QString name = dir.filePath("sub/out.txt");
        QByteArrayList log;
        orvOutputFile f("NAME: ", "test file", [&log](const QByteArray& line) { log << line; });
        ASSERT_EQ(f.open(name, false), orvOutputFile::openedNew);
        ASSERT_EQ(log.size(), 1); // the directory made
        log.clear();
        f.write("first\n");
        ASSERT_TRUE(f.flush());
        r.change(name);
        // Looked at once a second.
        bool remade = false;
        orvWaitFor([&] { return (remade = f.remadeAfterRemoval()) || !log.isEmpty(); }, 1500);
        EXPECT_EQ(remade, r.remade);
        f.write("second\n");
        EXPECT_TRUE(f.flush());
        f.close();
        EXPECT_EQ(orvReadFile(name), r.contents);
        if (!r.logFirst) {
            EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
            continue;
        }
        ASSERT_FALSE(log.isEmpty());
        const QString first =
            QString(r.logFirst).replace("%1", name).replace("%2", QFileInfo(name).absolutePath());
        EXPECT_EQ(log.first(), first.toLocal8Bit());
        EXPECT_EQ(log.last(), "NAME: test file " + name.toLocal8Bit() +
                                  (r.remade ? " was removed: made again"
                                            : " was replaced: written on "
                                              "in the file now at its name"));
    }
}
