// RINEX header skeletons: local files, downloads named by a caster's source
// table (scripted loopback caster and web server), and bad skeletons.
#include "net/orvrinex.h"

#include "common/rinextestutils.h"
#include "common/scriptedpeer.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using sp = scriptedPeer;

QString L(const QString& content, const QString& label) { return content.leftJustified(60) + label; }

QDateTime gps(int h, int mi, int s) { return QDateTime(QDate(2009, 10, 5), QTime(h, mi, s), Qt::UTC); }

const QStringList skeletonBody = {
    "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
    L("ABCD", "MARKER NAME"),
    L("12345M001", "MARKER NUMBER"),
    L("Observer            Agency", "OBSERVER / AGENCY"),
    L("1234                LEICA GRX1200GGPRO  8.20", "REC # / TYPE / VERS"),
    L("5678                LEIAT504GG      LEIS", "ANT # / TYPE"),
    L("  4027881.6280   306998.6540  4919499.0560", "APPROX POSITION XYZ"),
    L("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N"),
    L("", "END OF HEADER"),
};

QByteArray httpReply(const QByteArray& status, const QByteArray& body, const QByteArray& extra = {})
{
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           extra + "Connection: close\r\n\r\n" + body;
}

QByteArray crlfJoin(const QStringList& lines) { return lines.join("\r\n").toLatin1() + "\r\n"; }

// A caster whose table puts ABCD0 into network NET1, whose skeletons lie
// under skeletonDir.
sp::script caster(const QString& skeletonDir)
{
    QByteArray table = "SOURCETABLE 200 OK\r\nServer: test caster\r\nContent-Type: text/plain\r\n\r\n"
                       "STR;XYZ0;X;RTCM 3;1004;2;GPS;OTHER;DEU;50.09;8.66;0;0;R;none;B;N;9600;\r\n"
                       "STR;ABCD0;Abcd;RTCM 3;1004(1);2;GPS;NET1;DEU;50.09;8.66;0;0;R;none;B;N;9600;\r\n"
                       "NET;OTHER;op;B;N;http://x;none;http://x;\r\n"
                       "NET;NET1;op;B;N;http://net.example; " +
                       skeletonDir.toLatin1() + " ;http://reg.example;\r\nENDSOURCETABLE\r\n";
    return {sp::waitRequest(), sp::send(table), sp::close()};
}

class orvRinexSkeletonTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("USER", "tester");
        setReplayDateTime(gps(13, 0, 0));
        orvSettings s;
        s.clear();
        s.setValue("rnxPath", dir.path());
        s.setValue("rnxIntr", "1 day");
        s.setValue("rnxSkel", "SKL");
        s.setValue("rnxAppend", 0);
        s.setValue("rnxV3", 0);
        s.setValue("mountPoints", QStringList{"//127.0.0.1:2101/ABCD0 RTCM_3.0 50.09 8.66 no 2"});
    }
    void TearDown() override { setReplayDateTime(QDateTime()); }

    void set(const QString& key, const QVariant& value)
    {
        orvSettings s;
        s.setValue(key, value);
    }

    // Writes epochs at the given times through a writer for ABCD0 on the
    // caster at casterPort; returns the lines of the first file.
    QStringList writeEpochs(quint16 casterPort, const QByteArray& ntripVersion = "2",
                            const std::vector<QDateTime>& times = {gps(12, 0, 0)})
    {
        QUrl mount("http://127.0.0.1/ABCD0");
        mount.setPort(casterPort);
        return writeEpochsFrom(mount, ntripVersion, times);
    }
    QStringList writeEpochsFrom(const QUrl& mount, const QByteArray& ntripVersion,
                                const std::vector<QDateTime>& times = {gps(12, 0, 0)})
    {
        {
            orvRinex w("ABCD0", mount, "RTCM_3.0", "50.09", "8.66", "no", ntripVersion);
            for (const QDateTime& t : times) {
                t_obs obs;
                obs.record = makeObs('G', 5, t);
                w.deepCopy(p_obs(&obs));
                w.dumpEpoch(epochKey(obs.record.GPSWeek, obs.record.GPSWeeks));
            }
            // A later epoch arrives: the epochs are written while the stream
            // runs, once the skeleton download (in a thread of its own) has ended.
            int week;
            double sow;
            gpsWeekSec(times.back(), week, sow);
            waitFor(
                [&] {
                    w.dumpEpoch(epochKey(week, sow) + 1);
                    return !w.skeletonPending();
                },
                60000);
            // The download's own lines, queued from its thread.
            QCoreApplication::processEvents();
        }
        QStringList names = QDir(dir.path()).entryList(QStringList{"*.09O"}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QStringList() : fileLines(dir.filePath(names[0]));
    }

    static QStringList header(const QStringList& lines)
    {
        int end = lines.indexOf(L("", "END OF HEADER"));
        return end < 0 ? lines : lines.mid(0, end + 1);
    }

    QTemporaryDir dir;
};

TEST_F(orvRinexSkeletonTest, LocalSkeleton)
{
    struct Row {
        const char* name;
        int rnxV3;
        QStringList file; // the local skeleton
        QStringList expected;
    };
    const QString pgm2 = L("ORV 2.0             tester              05-Oct-2009", "PGM / RUN BY / DATE");
    const QString pgm3 =
        L("ORV 2.0             tester              20091005 130000 UTC", "PGM / RUN BY / DATE");
    const QString types2 = "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV";
    const QString first = "  2009    10    05    12    00   00.0000000     GPS         TIME OF FIRST OBS";
    const QString comment = L("RTCM_3 127.0.0.1/ABCD0", "COMMENT");
    const QStringList local = {
        "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
        L("", "PGM / RUN BY / DATE"),
        L("ABCD", "MARKER NAME"),
        L("local comment", "COMMENT"),
        L("", "# / TYPES OF OBSERV"),
        L("", "TIME OF FIRST OBS"),
        L("", "END OF HEADER"),
    };
    const Row rows[] = {
        {"version2",
         0,
         local + QStringList{"trailing text is not header"},
         {local[0], pgm2, local[2], local[3], types2, first, comment, local[6]}},
        {"version3MarkerType",
         2,
         local,
         {local[0], pgm3, local[2], "GEODETIC                                                    MARKER TYPE",
          local[3], "G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
          "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
          "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES", first, comment,
          local[6]}},
        {"withoutEndOfHeaderTakenWhole", 0, local.mid(0, 4), {local[0], pgm2, local[2], local[3]}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        set("rnxV3", r.rnxV3);
        QFile f(dir.filePath("ABCD.SKL"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(r.file.join("\n").toLatin1() + "\n");
        f.close();
        // Version "N": no download is tried, the local file is all there is.
        QStringList lines = writeEpochs(1, "N");
        ASSERT_GT(lines.size(), r.expected.size());
        EXPECT_EQ(lines.mid(0, r.expected.size()), r.expected);
    }
}

TEST_F(orvRinexSkeletonTest, LocalSkeletonOnlyUnderItsOwnName)
{
    QFile f(dir.filePath("ABCD.SKL")); // the stream's name is ABCD_0 with a second ABCD entry
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(crlfJoin(skeletonBody));
    f.close();
    set("mountPoints",
        QStringList{"//127.0.0.1:2101/ABCD0 RTCM_3 50 8 no N", "//127.0.0.1:2101/ABCD1 RTCM_3 50 8 no N"});
    QStringList lines = writeEpochs(1, "N");
    EXPECT_EQ(lines.value(2), L("ABCD0", "MARKER NAME"));

    f.setFileName(dir.filePath("ABCD_0.SKL"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(crlfJoin(skeletonBody));
    f.close();
    QDir(dir.path()).remove("ABCD2780_0.09O");
    lines = writeEpochs(1, "N");
    EXPECT_EQ(lines.value(1), L("ABCD", "MARKER NAME")); // a local skeleton's lines stay as they are

    set("rnxSkel", ""); // no local skeletons at all
    QDir(dir.path()).remove("ABCD2780_0.09O");
    lines = writeEpochs(1, "N");
    EXPECT_EQ(lines.value(2), L("ABCD0", "MARKER NAME"));
}

TEST_F(orvRinexSkeletonTest, DownloadedOncePerDay)
{
    set("rnxV3", 2);
    set("rnxIntr", "1 min");
    sp web({sp::waitRequest(), sp::send(httpReply("200 OK", crlfJoin(skeletonBody))), sp::close()});
    // User information in the table's address never reaches the web server.
    QString skelDir = QString("http://user:secret@127.0.0.1:%1/skl").arg(web.port());
    sp cast(caster(skelDir));
    QStringList lines = writeEpochs(cast.port(), "2", {gps(12, 0, 0), gps(12, 1, 0), gps(12, 1, 1)});

    const QStringList expected = {
        "     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
        L("ORV 2.0             tester              20091005 130000 UTC", "PGM / RUN BY / DATE"),
        L("ABCD", "MARKER NAME"),
        "GEODETIC                                                    MARKER TYPE",
        skeletonBody[2],
        skeletonBody[3],
        skeletonBody[4],
        skeletonBody[5],
        skeletonBody[6],
        skeletonBody[7],
        "G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
        "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
        "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES",
        "  2009    10    05    12    00   00.0000000     GPS         TIME OF FIRST OBS",
        L("RTCM_3 127.0.0.1/ABCD0", "COMMENT"),
        L("", "END OF HEADER"),
    };
    EXPECT_EQ(header(lines), expected);
    // The second file of the day uses the same skeleton without a new download.
    QStringList second = fileLines(dir.filePath("ABCD278M01.09O"));
    EXPECT_EQ(second.value(4), skeletonBody[2]);
    EXPECT_EQ(web.connectionCount(), 1);
    EXPECT_EQ(cast.connectionCount(), 1);
    QByteArray request = web.received(0);
    EXPECT_TRUE(request.startsWith("GET /skl/abcd.skl HTTP/1.1\r\n")) << request.constData();
    EXPECT_FALSE(request.contains("Authorization"));
    EXPECT_FALSE(request.contains("secret"));
}

// A replay (no URL), plain TCP and UDP and a serial port have no caster: no
// download is tried and nothing is logged about one; a local skeleton is used.
TEST_F(orvRinexSkeletonTest, StreamsWithoutCasterNeverDownload)
{
    for (const char* version : {"N", "UN", "S", "replay"}) {
        for (bool local : {false, true}) {
            SCOPED_TRACE(std::string(version) + (local ? " with local skeleton" : ""));
            QDir(dir.path()).removeRecursively();
            QDir().mkpath(dir.path());
            if (local) {
                QFile f(dir.filePath("ABCD.SKL"));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(skeletonBody.join("\n").toLatin1() + "\n");
            }
            QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
            sp cast(caster("http://127.0.0.1:1/skl"));
            const bool replay = QByteArray(version) == "replay";
            QStringList lines = replay ? writeEpochsFrom(QUrl(), "") : writeEpochs(cast.port(), version);
            EXPECT_TRUE(lines.contains(local ? L("ABCD", "MARKER NAME") : L("ABCD0", "MARKER NAME")));
            EXPECT_EQ(lines.contains(skeletonBody[3]), local) << "the skeleton's observer and agency";
            EXPECT_EQ(cast.connectionCount(), 0);
            QStringList logged;
            for (const QList<QVariant>& args : spy)
                logged << QString::fromLatin1(args.at(0).toByteArray());
            EXPECT_TRUE(logged.filter(QRegularExpression("skeleton|Host not found|:80")).isEmpty())
                << logged.join("\n").toStdString();
        }
    }
}

TEST_F(orvRinexSkeletonTest, NoDownloadAtProgramEnd)
{
    sp cast(caster("http://127.0.0.1:1/skl"));
    QUrl mount(QString("http://127.0.0.1:%1/ABCD0").arg(cast.port()));
    {
        orvRinex w("ABCD0", mount, "RTCM_3.0", "50.09", "8.66", "no", "2");
        t_obs obs;
        obs.record = makeObs('G', 5, gps(12, 0, 0));
        w.deepCopy(p_obs(&obs)); // the only epoch is written when the writer ends
    }
    QStringList lines = fileLines(dir.filePath("ABCD2780.09O"));
    EXPECT_EQ(lines.value(2), L("ABCD0", "MARKER NAME"));
    EXPECT_EQ(lines.filter(QRegularExpression("^ 09 10 05 12 00")).size(), 1);
    EXPECT_EQ(cast.connectionCount(), 0);
}

TEST_F(orvRinexSkeletonTest, BadSkeletonsGiveTheDefaultHeader)
{
    struct Row {
        const char* name;
        QByteArray reply;   // the web server's answer
        const char* logged; // part of the log line
    };
    QByteArray binary = crlfJoin(skeletonBody);
    binary.insert(100, QByteArray("\x00\x01\x02\xff", 4));
    const Row rows[] = {
        {"huge", httpReply("200 OK", crlfJoin(skeletonBody.mid(0, 3)) + QByteArray(2 * 1024 * 1024, 'x')),
         "longer than"},
        {"binary", httpReply("200 OK", binary), "not a text file"},
        {"truncated", httpReply("200 OK", crlfJoin(skeletonBody.mid(0, 4))), "no END OF HEADER"},
        {"notFound", httpReply("404 Not Found", "no such file"), "server replied: 404 Not Found"},
        {"redirect", httpReply("301 Moved Permanently", "", "Location: http://127.0.0.1:1/x.skl\r\n"),
         "server replied: 301 Moved Permanently"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
        sp web({sp::waitRequest(), sp::send(r.reply), sp::close()});
        sp cast(caster(QString("http://127.0.0.1:%1/skl").arg(web.port())));
        QStringList lines = writeEpochs(cast.port());
        EXPECT_EQ(lines.value(2), L("ABCD0", "MARKER NAME"));
        EXPECT_EQ(lines.value(3), L("unknown             unknown", "OBSERVER / AGENCY"));
        EXPECT_GE(web.connectionCount(), 1);
        QStringList logged;
        for (const QList<QVariant>& args : spy)
            logged << QString::fromLatin1(args.at(0).toByteArray());
        EXPECT_FALSE(logged.filter(r.logged).isEmpty()) << logged.join("\n").toStdString();
        EXPECT_FALSE(
            logged.filter(QRegularExpression("^ABCD0: skeleton http://127.0.0.1:\\d+/skl/abcd.skl not used"))
                .isEmpty())
            << logged.join("\n").toStdString();
    }
}

TEST_F(orvRinexSkeletonTest, OnlyHttpAddressesAreFetched)
{
    QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    sp cast(caster("file:///etc"));
    QStringList lines = writeEpochs(cast.port());
    EXPECT_EQ(lines.value(2), L("ABCD0", "MARKER NAME"));
    QStringList logged;
    for (const QList<QVariant>& args : spy)
        logged << QString::fromLatin1(args.at(0).toByteArray());
    EXPECT_FALSE(
        logged
            .filter(
                "ABCD0: skeleton address file:///etc/abcd.skl is not an http or https address, not fetched")
            .isEmpty())
        << logged.join("\n").toStdString();
}

TEST_F(orvRinexSkeletonTest, NeverFinishingDownloadEnds)
{
    QSignalSpy spy(qobject_cast<orvApp*>(QCoreApplication::instance()), &orvApp::newMessage);
    // Announces more than it sends, then stays silent; the peers' lifetime
    // also bounds the retry with a fresh source table.
    QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + crlfJoin(skeletonBody.mid(0, 2));
    sp web({sp::waitRequest(), sp::send(start)}, 25000);
    sp cast(caster(QString("http://127.0.0.1:%1/skl").arg(web.port())), 25000);
    QStringList lines = writeEpochs(cast.port());
    EXPECT_EQ(lines.value(2), L("ABCD0", "MARKER NAME"));
    QStringList logged;
    for (const QList<QVariant>& args : spy)
        logged << QString::fromLatin1(args.at(0).toByteArray());
    EXPECT_FALSE(logged.filter("skl/abcd.skl: Request timeout").isEmpty()) << logged.join("\n").toStdString();
    EXPECT_FALSE(logged.filter("abcd.skl not used").isEmpty()) << logged.join("\n").toStdString();
}

} // namespace
