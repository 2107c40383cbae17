// The window under a real X server (Xvfb): what offscreen alone does not
// show, the title a window manager sees and its close request.
#include "common/guitestutil.h"
#include "common/rawpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <unistd.h>

namespace
{

QString need(const QString& program)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        ADD_FAILURE() << program.toStdString() << " is not installed (tools/install-deps.sh installs it)";
    return path;
}

// Runs a short X client; its standard output, empty on failure.
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
            int* rc = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        if (rc)
            *rc = -1;
        return QString();
    }
    if (rc)
        *rc = p.exitCode();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The first visible window whose name matches, polled within the time.
QString findWindow(const QString& xdotool, const QString& pattern, const QProcessEnvironment& env,
                   int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QString ids = run(xdotool, {"search", "--onlyvisible", "--name", pattern}, env);
        if (!ids.isEmpty())
            return ids.split('\n').first().trimmed();
        QThread::msleep(100);
    }
    return QString();
}

class orvWindowXServerTest : public orvGuiTest
{
  protected:
    void TearDown() override
    {
        for (QProcess* p : {&orv, &xvfb})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        orvGuiTest::TearDown();
    }
    QProcess xvfb;
    QProcess orv;

  public:
    // Starts orv on the configuration file under Xvfb, asks its window to
    // close as a window manager does and answers the question with the key.
    void runAndClose(const QString& conf, const QString& answer)
    {
        const QString xvfbPath = need("Xvfb");
        const QString xdotool = need("xdotool");
        const QString python = need("python3");
        ASSERT_FALSE(xvfbPath.isEmpty() || xdotool.isEmpty() || python.isEmpty());

        // Xvfb picks a free display itself and writes its number to
        // stdout: test programs running side by side never meet.
        xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb.start(xvfbPath, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.contains('\n') && clock.elapsed() < 10000)
            if (xvfb.waitForReadyRead(200))
                number += xvfb.readAllStandardOutput();
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        ASSERT_TRUE(ok) << "Xvfb did not come up";

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString(":%1").arg(display));
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "xcb");

        orv.setProcessEnvironment(env);
        orv.setProcessChannelMode(QProcess::ForwardedChannels);
        orv.start(ORV_BINARY, {"-conf", conf});
        ASSERT_TRUE(orv.waitForStarted(5000));

        const QString window = findWindow(xdotool, "^ORV", env, 15000);
        ASSERT_FALSE(window.isEmpty()) << "no ORV window appeared";
        const QString title = run(xdotool, {"getwindowname", window}, env);
        EXPECT_TRUE(title.contains("ORV")) << title.toStdString();
        EXPECT_TRUE(title.contains("2.0")) << title.toStdString();
        EXPECT_TRUE(QFile::exists(conf)); // the defaults were written

        // The window manager's close request.
        int rc = -1;
        run(python, {ORV_SOURCE_DIR "/tests/tools/xwmdelete.py", window}, env, &rc);
        ASSERT_EQ(rc, 0) << "the close request could not be sent";

        // The question "Save Options?" in its box titled "Close": answered No.
        const QString question = findWindow(xdotool, "^Close$", env, 10000);
        ASSERT_FALSE(question.isEmpty()) << "no close question";
        EXPECT_EQ(orv.state(), QProcess::Running);
        run(xdotool, {"windowfocus", "--sync", question}, env);
        run(xdotool, {"key", "--clearmodifiers", answer}, env);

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
