// The window under a real X server (Xvfb): what offscreen alone does not
// show, the title a window manager sees and its close request.
#include "common/guitestutil.h"
#include "common/rawpeer.h"
#include "common/xvfb.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>

namespace
{

class orvWindowXServerTest : public orvGuiTest
{
  protected:
    void TearDown() override
    {
        if (orv.state() != QProcess::NotRunning) {
            orv.kill();
            orv.waitForFinished(5000);
        }
        orvGuiTest::TearDown();
    }
    QProcess orv;

  public:
    // Starts orv on the configuration file under Xvfb, asks its window to
    // close as a window manager does and answers the question with the key.
    void runAndClose(const QString& conf, const QString& answer)
    {
        xvfbDisplay x;
        ASSERT_TRUE(x.ok()) << "Xvfb did not come up";
        orv.setProcessEnvironment(x.clientEnvironment(home.path()));
        orv.setProcessChannelMode(QProcess::ForwardedChannels);
        orv.start(ORV_BINARY, {"-conf", conf});
        ASSERT_TRUE(orv.waitForStarted(5000));

        const QString window = x.findWindow("^ORV", 15000);
        ASSERT_FALSE(window.isEmpty()) << "no ORV window appeared";
        const QString title = x.run("xdotool", {"getwindowname", window});
        EXPECT_TRUE(title.contains("ORV")) << title.toStdString();
        EXPECT_TRUE(title.contains("2.0")) << title.toStdString();
        EXPECT_TRUE(QFile::exists(conf)); // the defaults were written

        ASSERT_TRUE(x.requestClose(window)) << "the close request could not be sent";
        // The question "Save Options?" in its box titled "Close".
        const QString question = x.findWindow("^Close$", 10000);
        ASSERT_FALSE(question.isEmpty()) << "no close question";
        EXPECT_EQ(orv.state(), QProcess::Running);
        x.type(question, {answer});

        ASSERT_TRUE(orv.waitForFinished(10000)) << "orv kept running after the window closed";
        EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(orv.exitCode(), 0);
    }
};

TEST_F(orvWindowXServerTest, OpensTitledAndEndsWithExitZeroOnCloseRequest)
{
    runAndClose(home.filePath("x.ini"), "n");
}

// Closing while a stream runs: Yes saves, retrieval ends, exit code 0.
TEST_F(orvWindowXServerTest, ClosingWhileRetrievingSavesAndEndsWithExitZero)
{
    std::atomic<bool> closing{false}, asked{false};
    rawpeer::tcpServer caster([&closing, &asked](int fd) {
        asked = rawpeer::readUntil(fd, "\r\n\r\n", 5000).find("GET /RUN") != std::string::npos;
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        for (int i = 0; i < 300 && !closing; ++i) {
            if (!rawpeer::sendAll(fd, std::string(100, '\x55')))
                break;
            QThread::msleep(50);
        }
    });
    writeConfig(
        {{"autoStart", "2"},
         {"mountPoints", QStringList{QString("//127.0.0.1:%1/RUN RTCM_3 1 2 no 1").arg(caster.port())}}});
    runAndClose(confFile(), "y");
    closing = true;
    EXPECT_TRUE(asked); // the stream was running
    EXPECT_EQ(storedValue("mountPoints").toStringList().size(), 1);
}

} // namespace
