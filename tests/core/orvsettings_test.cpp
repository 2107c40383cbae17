#include "core/orvsettings.h"

#include "core/orvapp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// The tests need the application object to be an orvApp; for any other type the cast yields null.
orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

// Gives the permission bits alone, or -1 for a path that stat cannot reach, so a missing file
// never passes for one with mode 0.
int modeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Points the application at another configuration file for one test.
class ConfFile
{
  public:
    // The old name is saved in the initialiser list, before the body replaces it. Two objects in
    // one test nest correctly, because the later one is destroyed first and restores the earlier
    // one's name. Declared after the QTemporaryDir, the object also restores the name before the
    // directory is removed.
    explicit ConfFile(const QString& name) : saved(app()->confFileName()) { app()->setConfFileName(name); }
    ~ConfFile() { app()->setConfFileName(saved); }

  private:
    QString saved;
};

// The published key table, in the order of writing, with the defaults as text.
struct KeyRow {
    // A null value means that only the presence of the key is checked here; casterUrlList uses it
    // because its list is examined separately.
    const char* key;
    const char* value;
};
// Row i is compared with entry i of orvSettings::defaults(), so a new key must be inserted at the
// same position in both.
const KeyRow keyTable[] = {
    {"adviseFail", "15"},
    {"adviseReco", "5"},
    {"adviseScript", ""},
    {"autoStart", "0"},
    {"binSampl", "0"},
    {"casterUrlList", nullptr},
    {"corrIntr", "1 day"},
    {"corrPath", ""},
    {"corrPort", ""},
    {"corrTime", "5"},
    {"ephIntr", "1 day"},
    {"ephPath", ""},
    {"ephV3", "0"},
    {"logFile", ""},
    {"miscMount", ""},
    {"mountPoints", ""},
    {"ntripVersion", "1"},
    {"obsRate", ""},
    {"onTheFlyInterval", "1 day"},
    {"outEphPort", ""},
    {"outFile", ""},
    {"outPort", ""},
    {"outUPort", ""},
    {"perfIntr", ""},
    {"proxyHost", ""},
    {"proxyPort", ""},
    {"rnxAppend", "0"},
    {"rnxIntr", "1 day"},
    {"rnxPath", ""},
    {"rnxSampl", "0"},
    {"rnxScript", ""},
    {"rnxSkel", "SKL"},
    {"rnxV3", "0"},
    {"scanRTCM", "0"},
    {"serialAutoNMEA", "Auto"},
    {"serialBaudRate", "9600"},
    {"serialDataBits", "8"},
    {"serialFileNMEA", ""},
    {"serialHeightNMEA", ""},
    {"serialMountPoint", ""},
    {"serialParity", "NONE"},
    {"serialPortName", ""},
    {"serialStopBits", "1"},
    {"serialFlowControl", "OFF"},
    {"startTab", "0"},
    {"statusTab", "0"},
    {"waitTime", "5"},
    {"pppMount", ""},
    {"pppStatic", ""},
    {"pppUsePhase", ""},
    {"pppEstTropo", ""},
    {"pppGLONASS", ""},
    {"pppOrigin", ""},
    {"pppRefCrdX", ""},
    {"pppRefCrdY", ""},
    {"pppRefCrdZ", ""},
    {"nmeaFile", ""},
    {"nmeaPort", ""},
};

} // namespace

TEST(orvSettingsTest, NewFileGetsEveryDefaultPrivately)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("KVD/sub");
    const QString name = dir + "/ORV.ini";
    ConfFile conf(name);
    {
        orvSettings settings;
    }

    ASSERT_TRUE(QFileInfo::exists(name));
    EXPECT_EQ(modeOf(name), 0600);
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(tmp.filePath("KVD")), 0700);

    // Read back through a plain INI reader, not through the store.
    QSettings plain(name, QSettings::IniFormat);
    EXPECT_EQ(plain.allKeys().size(), 58);
    ASSERT_EQ(orvSettings::defaults().size(), std::size(keyTable));
    for (size_t i = 0; i < std::size(keyTable); ++i) {
        const KeyRow& row = keyTable[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(orvSettings::defaults()[i].first, QString(row.key)); // order of writing
        ASSERT_TRUE(plain.contains(row.key));
        if (row.value) {
            EXPECT_EQ(plain.value(row.key).toString(), QString(row.value));
        }
    }
    const QStringList casters = plain.value("casterUrlList").toStringList();
    ASSERT_EQ(casters.size(), 2);
    for (const QString& url : casters) {
        EXPECT_TRUE(url.startsWith("http://user:"));
        EXPECT_TRUE(url.endsWith(":2101"));
    }
    // The empty stream list is stored as empty text, and read as no stream.
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\nmountPoints=\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("@Invalid()"));
    EXPECT_TRUE(orvSettings().value("mountPoints").toStringList().isEmpty());
}

TEST(orvSettingsTest, DefaultsWrittenOnceAndNeverAdded)
{
    QTemporaryDir tmp;
    const QString name = tmp.filePath("ORV.ini");
    ConfFile conf(name);
    {
        orvSettings settings;
    }
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    {
        orvSettings settings;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), first);
    file.close();

    // A file that holds keys, or anything at all, is never filled in; a key
    // it leaves out reads as its default, one it holds as written.
    const QString other = tmp.filePath("other.ini");
    const QByteArray written =
        "[General]\nlogFile=\nwaitTime=\nmountPoints=\nadviseFail=0\nnotes without a key\n";
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(written);
    }
    ConfFile conf2(other);
    {
        orvSettings settings;
        EXPECT_EQ(settings.value("adviseFail").toInt(), 0);
        EXPECT_EQ(settings.value("waitTime").toString(), "");
        EXPECT_EQ(settings.value("adviseReco").toInt(), 5);
        EXPECT_EQ(settings.value("rnxSkel").toString(), "SKL");
        EXPECT_EQ(settings.value("casterUrlList").toStringList().size(), 2);
        EXPECT_TRUE(settings.value("mountPoints").toStringList().isEmpty());
        EXPECT_FALSE(settings.value("font").isValid());
    }
    QFile back(other);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), written);
}

// Lists: the empty one as empty text, one entry and several as written.
TEST(orvSettingsTest, ListsRoundTrip)
{
    QTemporaryDir tmp;
    ConfFile conf(tmp.filePath("ORV.ini"));
    const QStringList lists[] = {
        {}, {"//a:b@h:2101/M RTCM_3 1 2 no 1"}, {"//h:1/A RTCM_3 1 2 no 1", "//h:1/B RTCM_2 3 4 no 2"}};
    for (const QStringList& list : lists) {
        {
            orvSettings settings;
            settings.setValue("mountPoints", list);
        }
        EXPECT_EQ(orvSettings().value("mountPoints").toStringList(), list);
    }
    // An empty list that an earlier version stored.
    {
        QFile f(tmp.filePath("ORV.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nmountPoints=@Invalid()\n");
    }
    EXPECT_TRUE(orvSettings().value("mountPoints").toStringList().isEmpty());
}

// Misspelt keys and the known key each most resembles.
TEST(orvSettingsTest, ClosestKnownKey)
{
    struct Row {
        const char* key;
        const char* closest;
    };
    const Row rows[] = {{"rnxpath", "rnxPath"},
                        {"rinexV3", "rnxV3"},
                        {"waittime", "waitTime"},
                        {"outPrt", "outPort"},
                        {"fnt", "font"},
                        {"somethingElse", ""},
                        {"xy", ""}};
    for (const Row& r : rows)
        EXPECT_EQ(orvSettings::closestKey(r.key), QString(r.closest)) << r.key;
    EXPECT_TRUE(orvSettings::knownKey("casterListHost"));
    EXPECT_FALSE(orvSettings::knownKey("rnxpath"));
}

TEST(orvSettingsTest, StaysOwnerOnlyAfterWrites)
{
    QTemporaryDir tmp;
    const QString name = tmp.filePath("ORV.ini");
    ConfFile conf(name);
    {
        orvSettings settings;
    }
    {
        orvSettings settings;
        // An entry like this carries a user name and password, which is why the file must stay
        // private after later writes and not only when it is created.
        settings.setValue("mountPoints", QStringList{"//user:secret@host:2101/MP RTCM_3 0 0 no 1"});
        settings.sync();
    }
    EXPECT_EQ(modeOf(name), 0600);

    // A file made readable by others by hand is closed up again by the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0644), 0);
    {
        orvSettings settings;
        // There is no sync here: the destructor at the closing brace writes the value, and the
        // mode is read after that.
        settings.setValue("waitTime", 7);
    }
    EXPECT_EQ(modeOf(name), 0600);
    orvSettings settings;
    EXPECT_EQ(settings.value("waitTime").toInt(), 7);
    // The second store wrote only waitTime, so this also shows that it kept the entry saved by the
    // first.
    EXPECT_EQ(settings.value("mountPoints").toStringList().size(), 1);
}

// Qt::Checked has the value 2, so a stored 1, which is Qt::PartiallyChecked, does not count as
// checked. Empty text and an unknown key count as unchecked as well.
TEST(orvSettingsTest, CheckKeysReadAsTwo)
{
    QTemporaryDir tmp;
    ConfFile conf(tmp.filePath("ORV.ini"));
    orvSettings settings;
    settings.setValue("rnxV3", 2);
    settings.setValue("ephV3", 1);
    settings.setValue("scanRTCM", "");
    EXPECT_EQ(settings.value("rnxV3").toInt(), Qt::Checked);
    EXPECT_NE(settings.value("ephV3").toInt(), Qt::Checked);
    EXPECT_NE(settings.value("autoStart").toInt(), Qt::Checked);
    EXPECT_EQ(settings.value("scanRTCM").toInt(), 0);
    // The one reader of check boxes: only the checked state counts.
    settings.setValue("rnxAppend", "2");
    EXPECT_TRUE(settings.isChecked("rnxV3"));
    EXPECT_TRUE(settings.isChecked("rnxAppend"));
    EXPECT_FALSE(settings.isChecked("ephV3"));
    EXPECT_FALSE(settings.isChecked("scanRTCM"));
    EXPECT_FALSE(settings.isChecked("noSuchKey"));
}

TEST(orvSettingsTest, DirectoryOfAPathSetting)
{
    QTemporaryDir tmp;
    ConfFile conf(tmp.filePath("ORV.ini"));
    qputenv("ORV_TEST_DIR", "/data/");
    qunsetenv("ORV_TEST_UNSET");
    struct Row {
        const char* value;
        const char* directory;
    };
    const Row rows[] = {
        {"", ""},
        {"/data/rinex", "/data/rinex/"},
        {"/data/rinex/", "/data/rinex/"},
        {"${ORV_TEST_DIR}", "/data/"}, // expanded first: no doubled separator
        {"${ORV_TEST_DIR}obs", "/data/obs/"},
        // A variable that is not set: no files, never the root directory.
        {"${ORV_TEST_UNSET}", ""},
        {"${ORV_TEST_UNSET}/x", ""},
        {"${ORV_TEST_DIR}${ORV_TEST_UNSET}", ""},
    };
    QSignalSpy spy(app(), &orvApp::newMessage);
    orvSettings settings;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        settings.setValue("rnxPath", r.value);
        EXPECT_EQ(settings.directory("rnxPath"), QString(r.directory));
    }
    // Said once, naming the setting and the variable (the line is queued).
    EXPECT_EQ(settings.directory("rnxPath"), "");
    const QByteArray line = "Setting \"rnxPath\" is ${ORV_TEST_DIR}${ORV_TEST_UNSET}, but ${ORV_TEST_UNSET} "
                            "is not set: \"rnxPath\" not used";
    for (int i = 0; i < 50 && spy.count() < 3; ++i)
        spy.wait(20);
    int seen = 0;
    for (const auto& args : spy)
        seen += args.at(0).toByteArray() == line ? 1 : 0;
    EXPECT_EQ(seen, 1);
}

// Plain letters, digits, '-', '_' and '.' are kept, and other characters become one underscore
// each. A dot in first place is replaced too: in "../etc" the first dot and the slash change but
// the second dot stays, giving "_._etc".
TEST(orvSettingsTest, SafeFileName)
{
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"WTZR0", "WTZR0"},
        {"a-b_c.d", "a-b_c.d"},
        {"../etc", "_._etc"},
        {".hidden", "_hidden"},
        {"a/b\\c", "a_b_c"},
        {"sp ace", "sp_ace"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(safeFileName(QString::fromLatin1(r.in)), QString(r.out));
    }
    // The umlaut takes two bytes in UTF-8 but is one character in the QString, so it becomes a
    // single underscore.
    EXPECT_EQ(safeFileName(QString::fromUtf8("M\u00fcnchen")), QString("M_nchen"));
}

TEST(orvSettingsTest, WatchedSettingSeesEveryChangeOfTheFile)
{
    // Read for every chunk of every stream: cheap when nothing changed, but a
    // change, even to a value of the same length, is seen at the next use.
    QTemporaryDir tmp;
    ConfFile conf(tmp.filePath("ORV.ini"));
    // This one object lives through the whole test and is told of no change; it has to notice both
    // rewritten files and a new file name by itself.
    orvSettingWatch watch("scanRTCM");
    EXPECT_EQ(watch.intValue(), 0);
    for (int value : {2, 1, 2, 0, 2}) {
        {
            orvSettings settings;
            settings.setValue("scanRTCM", value);
        }
        EXPECT_EQ(watch.intValue(), value);
        // The second read covers the case where nothing has changed since the last one.
        EXPECT_EQ(watch.intValue(), value);
    }
    // Another configuration file is another store.
    QTemporaryDir other;
    ConfFile otherConf(other.filePath("ORV.ini"));
    // The first file still holds 2, so a 0 here proves that the remembered value was not carried
    // over to the new file.
    EXPECT_EQ(watch.intValue(), 0);
    {
        orvSettings settings;
        settings.setValue("scanRTCM", 2);
    }
    EXPECT_EQ(watch.intValue(), 2);
}

namespace
{
// Searches all recorded messages, since the expected one need not be the first to arrive.
bool logged(const QSignalSpy& spy, const QByteArray& text)
{
    for (const auto& args : spy)
        if (args.at(0).toByteArray() == text)
            return true;
    return false;
}
} // namespace

// A name that is a directory cannot be read, and must not be replaced by defaults.
TEST(orvSettingsTest, UnreadableFileIsReportedAndKept)
{
    QTemporaryDir tmp;
    const QString name = tmp.filePath("ORV.ini");
    ASSERT_TRUE(QDir().mkdir(name));
    ConfFile conf(name);
    QSignalSpy spy(app(), &orvApp::newMessage);
    {
        orvSettings settings;
        EXPECT_EQ(settings.value("waitTime").toInt(), 5); // the default: nothing could be read
    }
    EXPECT_TRUE(QFileInfo(name).isDir());
    // The log line is queued: let it arrive.
    for (int i = 0; i < 50 && spy.isEmpty(); ++i)
        spy.wait(20);
    EXPECT_TRUE(logged(spy, "Cannot read configuration file " + QFile::encodeName(name)));
}

// A directory that cannot be created (its parent is a plain file).
TEST(orvSettingsTest, UnwritableFileIsReported)
{
    QTemporaryDir tmp;
    // A plain file in the middle of the path blocks the directory for root too, whom permission
    // bits would not stop.
    const QString blocker = tmp.filePath("plain");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString name = blocker + "/ORV.ini";
    ConfFile conf(name);
    QSignalSpy spy(app(), &orvApp::newMessage);
    {
        orvSettings settings;
        EXPECT_EQ(settings.value("waitTime").toInt(), 5); // still readable from memory
    }
    // Ends with the first recorded message or after 50 rounds of 20 ms, about one second.
    for (int i = 0; i < 50 && spy.isEmpty(); ++i)
        spy.wait(20);
    EXPECT_TRUE(logged(spy, "Cannot write configuration file " + QFile::encodeName(name)));
}

TEST(orvSettingsTest, ExpandEnvVar)
{
    qputenv("ORV_TEST_A", "a");
    qputenv("ORV_TEST_B", "b");
    qunsetenv("ORV_TEST_UNSET");
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    qputenv("ORV_TEST_EMPTY", "");
    struct Row {
        const char* name;
        QString in;
        QString out;
        QStringList unset; // the references a path must not be used with
    };
    const Row rows[] = {
        {"home", "${HOME}/rinex", home + "/rinex", {}},
        {"noBraces", "$HOME/rinex", "$HOME/rinex", {}},
        {"unset", "${ORV_TEST_UNSET}/x", "/x", {"ORV_TEST_UNSET"}},
        {"empty", "${ORV_TEST_EMPTY}/x", "/x", {"ORV_TEST_EMPTY"}},
        {"two", "${ORV_TEST_A}/x/${ORV_TEST_B}", "a/x/b", {}},
        {"oneOfTwoUnset", "${ORV_TEST_A}/${ORV_TEST_UNSET}/${ORV_TEST_UNSET}", "a//", {"ORV_TEST_UNSET"}},
        {"adjacent", "${ORV_TEST_A}${ORV_TEST_B}", "ab", {}},
        {"none", "/plain/path", "/plain/path", {}},
        {"unclosed", "${ORV_TEST_A", "${ORV_TEST_A", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(expandEnvVar(r.in), r.out);
        EXPECT_EQ(unsetVariables(r.in), r.unset);
    }
    // A value that itself looks like a reference is not expanded again.
    qputenv("ORV_TEST_A", "${ORV_TEST_B}");
    EXPECT_EQ(expandEnvVar("${ORV_TEST_A}"), "${ORV_TEST_B}");
}
