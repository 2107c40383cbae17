/*
 * Reruns the current gtest case in a child process with a shifted wall clock and turns the child's
 * outcome into assertions of the parent. The variable named by childFlag is the only link between
 * the two: a test body must look at it before asking for a rerun, or every child would start
 * another child.
 */
#include "common/fakeclockchild.h"

#include "common/testdata.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

bool orvInFakeClockChild(const char* childFlag) { return qEnvironmentVariableIsSet(childFlag); }

void orvRerunUnderFaketime(const char* childFlag, const QString& fakeStart, int limit_ms)
{
    requireProgram("faketime");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(childFlag, "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("faketime", {"-f", "@" + fakeStart, QCoreApplication::applicationFilePath(), filter});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool ended = child.waitForFinished(limit_ms);
    // A child that overruns is killed before its output is read, so the failure message still
    // shows how far it came.
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough, since a skipped test also ends with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

QProcessEnvironment orvRealClockEnvironment(const char* childFlag)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC", childFlag})
        env.remove(name);
    return env;
}
