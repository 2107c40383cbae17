/*
 * Starts a private X server and drives its windows through short-lived helper processes. The
 * constructor finds the helper programs, starts the server and reads the display number from its
 * output; the number stays -1 when that fails, so ok() must hold before the other methods are of
 * use. Searches, keys, close requests and screenshots go through run(), while rerunCurrentTest()
 * starts the test program itself in clientEnvironment().
 */
#include "common/xvfb.h"

#include "common/testdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

xvfbDisplay::xvfbDisplay()
{
    const QString server = requireProgram("Xvfb");
    xdotool = requireProgram("xdotool");
    python = requireProgram("python3");
    // -displayfd: Xvfb takes a free display and writes its number, so test
    // programs running side by side never share one.
    xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb.start(server, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-fbdir",
                        frameBuffer.path()});
    if (!xvfb.waitForStarted(5000))
        return;
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // The number may arrive in pieces, so reading goes on to the newline: "1" and then "2\n" give
    // display 12, not 1.
    while (!number.contains('\n') && clock.elapsed() < 10000)
        if (xvfb.waitForReadyRead(200))
            number += xvfb.readAllStandardOutput();
    bool ok = false;
    const int n = number.trimmed().toInt(&ok);
    if (ok)
        display = n;
}

xvfbDisplay::~xvfbDisplay()
{
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
}

QProcessEnvironment xvfbDisplay::clientEnvironment(const QString& home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString(":%1").arg(display));
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home);
    // Replaces an inherited platform such as offscreen, under which a Qt client would open no X
    // window for xdotool to find.
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

QString xvfbDisplay::run(const QString& program, const QStringList& args, int* rc) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString(":%1").arg(display));
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Also false when the program could not start, so -1 covers that case as well as a hang.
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

QString xvfbDisplay::findWindow(const QString& pattern, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QString ids = run(xdotool, {"search", "--onlyvisible", "--name", pattern});
        if (!ids.isEmpty())
            return ids.split('\n').first().trimmed();
        QThread::msleep(100);
    }
    return QString();
}

bool xvfbDisplay::waitGone(const QString& pattern, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    do {
        // Empty output alone proves nothing: run() also returns it when xdotool hangs or does not
        // start, but then rc is -1 and the polling goes on.
        int rc = -1;
        // xdotool search ends with 1 when nothing matches.
        if (run(xdotool, {"search", "--onlyvisible", "--name", pattern}, &rc).isEmpty() && rc == 1)
            return true;
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

void xvfbDisplay::type(const QString& window, const QStringList& keys) const
{
    // Waits for the focus to arrive, since the key command names no window and types into
    // whichever has it.
    run(xdotool, {"windowfocus", "--sync", window});
    run(xdotool, QStringList{"key", "--clearmodifiers"} + keys);
}

bool xvfbDisplay::requestClose(const QString& window) const
{
    int rc = -1;
    run(python, {ORV_SOURCE_DIR "/tests/tools/xwmdelete.py", window}, &rc);
    return rc == 0;
}

QString xvfbDisplay::screenshot(const QString& name) const
{
    QDir().mkpath(ORV_SCREENSHOT_DIR);
    const QString path = QString(ORV_SCREENSHOT_DIR) + "/" + name + ".png";
    int rc = -1;
    run(python, {ORV_SOURCE_DIR "/tests/tools/xwd2png.py", frameBuffer.filePath("Xvfb_screen0"), path}, &rc);
    return rc == 0 ? path : QString();
}

void xvfbDisplay::rerunCurrentTest(const char* childFlag, int limitMs) const
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    QTemporaryDir childHome;
    QProcessEnvironment env = clientEnvironment(childHome.path());
    // The test body has to look for this flag and take its child branch, otherwise each child
    // would start another.
    env.insert(childFlag, "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {filter});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool ended = child.waitForFinished(limitMs);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough, since a run in which the filter matched nothing or the test was
    // skipped can also end with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
