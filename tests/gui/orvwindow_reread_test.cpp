// The running window reads the stream list at Start and Save & Reread only:
// with "onTheFlyInterval" "1 min" and the clock passing several minute
// boundaries, what the user changed and has not saved stays as it is.
#include "gui/orvwindow.h"

#include "common/guitestutil.h"
#include "common/nettestutil.h"
#include "common/testdata.h"
#include "net/orvcaster.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

static int initOrvResources()
{
    Q_INIT_RESOURCE(orv);
    return 0;
}
static const int orvResourcesReady = initOrvResources();

namespace
{
// Set in the copy of this program that runs on the fast clock.
const char* const onFastClock = "ORV_TEST_ON_FAST_CLOCK";
// Twenty times the real pace, starting 40 s before a full minute (UTC).
const char* const fastClock = "@2026-12-28 10:59:20 x20";

QString currentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString("%1.%2").arg(info->test_suite_name(), info->name());
}

class orvWindowRereadTest : public orvGuiTest
{
};

// Qt's timers and waits run on the monotonic clock, which faketime speeds up
// too: the minutes pass in seconds. This test runs itself again on that
// clock and passes when that run passes.
TEST_F(orvWindowRereadTest, UnsavedRowsAndWaitTimeOutlastMinuteBoundaries)
{
    if (qEnvironmentVariableIsEmpty(onFastClock)) {
        const QString faketime = requireProgram("faketime");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(onFastClock, "1");
        env.remove("FAKETIME_DONT_FAKE_MONOTONIC"); // the timers must run fast too
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(faketime, {"-f", fastClock, QCoreApplication::applicationFilePath(),
                             "--gtest_filter=" + currentTestName()});
        ASSERT_TRUE(run.waitForStarted(10000));
        const bool ended = run.waitForFinished(120000);
        if (!ended)
            run.kill(), run.waitForFinished(5000);
        const QByteArray out = run.readAll();
        EXPECT_TRUE(ended);
        EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test"));
        return;
    }

    // A stream nobody serves: the worker tries again and again, which is all
    // the hub needs.
    const orvRefusingPort refusing;
    const QString entry = QString("//127.0.0.1:%1/NONE RTCM_3 1.0 2.0 no 1").arg(refusing.port());
    writeConfig({{"mountPoints", QStringList{entry}}, {"onTheFlyInterval", "1 min"}, {"waitTime", 5}});
    orvWindow window;
    window.show();
    action(window, "Sta&rt")->trigger();
    auto* t = window.findChild<QTableWidget*>("streamTable");
    auto* waitTime = window.findChild<QSpinBox*>("waitTime");
    ASSERT_TRUE(t && waitTime);
    ASSERT_EQ(t->rowCount(), 1);

    // The user's changes, not saved.
    window.slotNewMountPoints(new QStringList{"//127.0.0.1:1/ADDED RTCM_3 3.0 4.0 no 1"});
    waitTime->setValue(17);

    // A hub without a window on the same configuration: it rereads at every
    // full minute, so its readings show that the minutes did pass.
    orvCaster noWindowHub(QString(), 0);
    QSignalSpy readings(&noWindowHub, &orvCaster::mountPointsRead);
    noWindowHub.slotReadMountPoints();
    const QDateTime from = QDateTime::currentDateTimeUtc();
    QElapsedTimer passed;
    passed.start();
    while (readings.size() < 5 && passed.elapsed() < 400000)
        QTest::qWait(100);
    const QDateTime to = QDateTime::currentDateTimeUtc();
    EXPECT_GE(readings.size(), 5) << from.toString(Qt::ISODate).toStdString() << " to "
                                  << to.toString(Qt::ISODate).toStdString();
    EXPECT_GE(to.time().minute() - from.time().minute() + 60 * (to.time().hour() - from.time().hour()), 3);

    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(0, 1)->text(), "127.0.0.1:1/ADDED");
    EXPECT_EQ(waitTime->value(), 17);
    // Nor was anything saved behind the user's back.
    QSettings stored(confFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("mountPoints").toStringList(), QStringList{entry});
    EXPECT_EQ(stored.value("waitTime").toInt(), 5);

    orvModalAnswer yes(clickButton(QMessageBox::Yes));
    window.slotStop();
}

} // namespace
