// The public skeleton of a stream's RINEX file is looked up in the caster's
// table and fetched in a thread of its own: a caster that keeps its table
// answer open costs no observation, neither of that stream nor of another.
#include "net/orvskeleton.h"

#include "common/filetestutil.h"
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/scriptedpeer.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
const QDateTime testgloTime(QDate(2009, 12, 18), QTime(23, 8, 30), Qt::UTC);

class orvSkeletonTest : public noProxyTest
{
  protected:
    void TearDown() override { setReplayDateTime(QDateTime()); }
    QTemporaryDir dir;
};
} // namespace

TEST_F(orvSkeletonTest, AddressFromTheTablesStreamAndNetworkRecords)
{
    const QStringList table{"SOURCETABLE 200 OK",
                            "STR;ABCD0;x;RTCM 3;;;;MYNET;;;;;",
                            "NET;MYNET;op;B;N;http://web.test/info;http://web.test/skl;;",
                            "STR;NONE0;x;RTCM 3;;;;NONET;;;;;",
                            "NET;NONET;op;B;N;http://web.test/info;none;;",
                            "STR;FTP00;x;RTCM 3;;;;FTPNET;;;;;",
                            "NET;FTPNET;op;B;N;http://web.test/info;ftp://web.test/skl;;"};
    QByteArray why;
    EXPECT_EQ(orvSkeleton::skeletonUrl(table, "ABCD0", why), QUrl("http://web.test:80/skl/abcd.skl"));
    EXPECT_FALSE(orvSkeleton::skeletonUrl(table, "NONE0", why).isValid());
    EXPECT_FALSE(orvSkeleton::skeletonUrl(table, "MISSING", why).isValid());
    why.clear();
    EXPECT_FALSE(orvSkeleton::skeletonUrl(table, "FTP00", why).isValid());
    EXPECT_TRUE(why.contains("is not an http or https address")) << why.toStdString();
}

TEST_F(orvSkeletonTest, TableAnswerThatNeverEndsCostsNoObservation)
{
    QFile file(testglo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const orvEpochs ref = orvTestgloReference();
    ASSERT_FALSE(ref.empty());
    setReplayDateTime(testgloTime);

    // Both streams bring the recording in slices; SKA1's caster answers the
    // table request (its second connection) and then says nothing more.
    auto paced = [&bytes](const QByteArray& greeting) {
        scriptedPeer::script s;
        if (greeting.startsWith("ICY"))
            s << scriptedPeer::waitRequest();
        s << scriptedPeer::send(greeting);
        for (int pos = 0; pos < bytes.size(); pos += 1000)
            s << scriptedPeer::send(bytes.mid(pos, 1000)) << scriptedPeer::pause(80);
        s << scriptedPeer::close();
        return s;
    };
    const scriptedPeer::script hangingTable{scriptedPeer::waitRequest(),
                                            scriptedPeer::send("SOURCETABLE 200 OK\r\n"),
                                            scriptedPeer::pause(15000)};
    scriptedPeer casterA({paced("ICY 200 OK\r\n"), hangingTable}, 40000);
    scriptedPeer casterB({paced("RTCM server\r\n"), {}}, 40000);

    const QString outFile = dir.filePath("out.txt");
    QDir(dir.path()).mkdir("rnx");
    setSettings(
        {{"rnxPath", dir.filePath("rnx")},
         // Wide enough for the two streams' own jitter, far short of the
         // table answer's 10 s.
         {"waitTime", 30},
         {"mountPoints", QStringList{localUrl(casterA.port(), "SKA1").toString() + " RTCM_3 0 0 no 1",
                                     localUrl(casterB.port(), "SKB1").toString() + " RTCM_3 0 0 no N"}}});
    QSignalSpy log(orvApp::instance(), &orvApp::newMessage);
    auto logText = [&log] {
        QByteArray all;
        for (const QList<QVariant>& args : log)
            all += args.at(0).toByteArray() + "\n";
        return all.toStdString();
    };
    {
        orvCaster hub(outFile, 0);
        hub.slotReadMountPoints();
        ASSERT_EQ(hub.numStations(), 2);
        // Both casters have sent everything and closed, and both workers saw it.
        EXPECT_TRUE(waitFor(
            [&] {
                const std::string text = logText();
                return text.find("SKA1: Connection closed by the caster") != std::string::npos &&
                       text.find("/SKB1 read timeout") != std::string::npos;
            },
            30000))
            << logText();
        EXPECT_GE(casterA.connectionCount(), 2) << "the table was asked for";
    } // the hub ends its workers and writes the last epochs
    EXPECT_TRUE(orvSameObservations(orvReadOutFile(outFile, "SKA1"), ref));
    EXPECT_TRUE(orvSameObservations(orvReadOutFile(outFile, "SKB1"), ref));
    // The RINEX file of the stream whose skeleton was fetched has every epoch too.
    const QStringList rinex = QDir(dir.filePath("rnx")).entryList({"SKA1*"}, QDir::Files);
    ASSERT_EQ(rinex.size(), 1) << rinex.join(' ').toStdString();
    const QByteArray text = readFile(dir.filePath("rnx/" + rinex.first()));
    EXPECT_EQ(int(text.count("\n 09 12 18 ")), int(ref.size())) << "one epoch line per epoch";
}
