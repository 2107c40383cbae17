// The built program end to end over NTRIP 2 by RTSP/RTP and by UDP, against
// scripted loopback casters. Both casters go silent halfway through the
// recording: the worker times the stream out, reconnects, and the second
// session brings the rest. The transports' read waits last 20 s, so this run
// takes about half a minute; both streams run at the same time.
#include "common/ntrip2peers.h"
#include "common/orvrun.h"
#include "common/testdata.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
const QString fakeStart =
    "2009-12-18 23:10:00"; // UTC, after the file's last epoch: no stream runs ahead of the clock
const int casterLifetime_ms = 55000;
const int packetGap_ms = 5;
const int payloadBytes = 1000;
} // namespace

TEST(orvNtrip2EndToEndTest, RtspAndUdpStreamsSurviveASilentCaster)
{
    requireProgram("faketime");
    const orvEpochs ref = orvTestgloReference();
    const std::string bytes = orvReadFile(testglo).toStdString();
    ASSERT_FALSE(ref.empty() || bytes.empty());
    // The second half starts inside a frame: the decoder keeps its partial frame.
    const size_t half = bytes.size() / 2;
    const casterSessions sessions{splitPayloads(bytes.substr(0, half), payloadBytes),
                                  splitPayloads(bytes.substr(half), payloadBytes),
                                  {}};
    rtspCaster rtsp(sessions, packetGap_ms, casterLifetime_ms);
    udpCaster udp(sessions, packetGap_ms, casterLifetime_ms);

    // One program per stream: a hub drops what one stream brings later than
    // another stream has moved its release on.
    QTemporaryDir dirR, dirU;
    orvRun orvR(dirR.path()), orvU(dirU.path());
    const QString outR = dirR.filePath("out.txt"), outU = dirU.filePath("out.txt");
    orvR.writeConf(
        {{"outFile", outR},
         {"waitTime", 2},
         {"mountPoints",
          QStringList{
              QString("http://user:s3cret@127.0.0.1:%1/RTP1 RTCM_3 0.00 0.00 no R").arg(rtsp.port())}}});
    orvU.writeConf(
        {{"outFile", outU},
         {"waitTime", 2},
         {"mountPoints",
          QStringList{QString("http://127.0.0.1:%1/UDP1 RTCM_3 0.00 0.00 no U").arg(udp.port())}}});
    ASSERT_TRUE(orvR.start({}, fakeStart));
    ASSERT_TRUE(orvU.start({}, fakeStart));

    auto complete = [&](const QString& outFile) {
        const orvEpochs got = orvReadOutFile(outFile).epochs;
        return !got.empty() && got.rbegin()->first >= ref.rbegin()->first - 2; // "waitTime"
    };
    // 20 s of silence, then the second session.
    ASSERT_TRUE(orvWaitFor([&] { return complete(outR) && complete(outU); }, 45000))
        << orvR.logs().toStdString() << orvU.logs().toStdString();
    // the rest of the last epoch's messages
    orvR.waitForInputRead(10000);
    orvU.waitForInputRead(10000);
    ASSERT_TRUE(orvR.ctrlC(10000));
    ASSERT_TRUE(orvU.ctrlC(10000));
    EXPECT_EQ(orvR.exitCode(), 0);
    EXPECT_EQ(orvU.exitCode(), 0);

    const std::pair<orvRun*, QString> runs[] = {{&orvR, outR}, {&orvU, outU}};
    for (const auto& run : runs) {
        const QByteArray logs = run.first->logs();
        const QByteArray station = run.first == &orvR ? "RTP1" : "UDP1";
        SCOPED_TRACE(station.toStdString());
        EXPECT_TRUE(logs.contains(station + ": Data timeout, reconnecting")) << logs.toStdString();
        EXPECT_TRUE(orvSameObservations(orvReadOutFile(run.second), ref));
        EXPECT_FALSE(logs.contains("s3cret"));
    }
    EXPECT_EQ(orvR.logs().count("RTP1: UDP connection established"), 2);
    EXPECT_EQ(rtsp.sessions(), 2);
    EXPECT_EQ(udp.sessions(), 2);
    // Keep-alives (every 15 s) go out while the worker waits in the transport.
    EXPECT_GE(udp.keepAlives(), 1);

    // No request line carries the password.
    EXPECT_EQ(rtsp.controlText().find("s3cret"), std::string::npos);
}
