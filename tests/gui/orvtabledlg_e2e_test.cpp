// End to end through the window: the stream line that the source-table dialog
// makes from RTKLIB str2str's NTRIP 1 caster (its source table, user and
// password), added, saved and started, delivers every observation of the
// recording to the output file. The recording is of 2009 and its GPS week
// comes from the clock, so the test runs again in a process of its own
// whose clock starts just after the recording (faketime).
#include "gui/orvtabledlg.h"

#include "common/fakeclockchild.h"
#include "common/guitestutil.h"
#include "common/modalsequence.h"
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/testdata.h"
#include "gui/orvwindow.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTableWidget>

namespace
{

const char childFlag[] = "ORV_TABLEDLG_E2E_CHILD";
const QString fakeStart = "2009-12-18 23:10:00"; // UTC, after the recording's last epoch
const int childLimit_ms = 120000;
const int runLimit_ms = 30000;
const int waitTime_s = 2; // the hub's release delay

bool inChild() { return orvInFakeClockChild(childFlag); }

// Runs the current test again under faketime; its result is this test's.
void runInChild() { orvRerunUnderFaketime(childFlag, fakeStart, childLimit_ms); }

// The environment of a program the child starts, without the fake clock.
QProcessEnvironment realClock() { return orvRealClockEnvironment(childFlag); }

class orvTableDlgEndToEndTest : public orvGuiTest
{
};

TEST_F(orvTableDlgEndToEndTest, StreamFromStr2strCasterTable)
{
    if (!inChild())
        return runInChild();
    requireProgram("str2str");
    requireProgram("python3");
    const orvEpochs ref = orvTestgloReference();
    ASSERT_FALSE(ref.empty());
    const QString outFile = home.filePath("out.txt");
    writeConfig(
        {{"outFile", outFile}, {"waitTime", waitTime_s}, {"mountPoints", QStringList{}}, {"proxyHost", ""}});

    // A paced copy whose first byte leaves 4 s after str2str starts: the
    // caster passes on only what comes after the stream is connected.
    const QString copy = home.filePath("served.rtcm3");
    ASSERT_TRUE(QFile::copy(testData("rtklib/testglo.rtcm3"), copy));
    const int speed = 40;
    ASSERT_TRUE(orvTagForStr2str(copy, "2009-12-18 23:07:00", speed, 4000));
    const quint16 port = orvFreeTcpPort();
    QProcess caster;
    caster.setProcessEnvironment(realClock());
    caster.setProcessChannelMode(QProcess::MergedChannels);
    caster.setStandardOutputFile(QProcess::nullDevice());
    caster.start("timeout", {"-k", "1", "60", "str2str", "-in",
                             QString("file://%1::T::x%2").arg(copy).arg(speed), "-out",
                             QString("ntripc://user:pass@:%1/MNT1:Test;RTCM 3.0;1004(1);2;GPS;NET;JPN;35.16;"
                                     "139.61;0;0;RTKLIB;none;B;N;2400;")
                                 .arg(port)});
    ASSERT_TRUE(caster.waitForStarted(5000));
    ASSERT_TRUE(orvWaitFor([&] { return orvTcpListening(port); }, 3000)) << "str2str listens";

    orvWindow window;
    int shownRows = -1;
    {
        orvModalSequence answers({clickText("Caster"), [&](QWidget* w) {
                                      ASSERT_NE(qobject_cast<orvTableDlg*>(w), nullptr);
                                      w->findChild<QComboBox*>("hostBox")->setEditText("127.0.0.1");
                                      w->findChild<QLineEdit*>("portEdit")->setText(QString::number(port));
                                      w->findChild<QLineEdit*>("userEdit")->setText("user");
                                      w->findChild<QLineEdit*>("pwdEdit")->setText("pass");
                                      clickText("Get table")(w);
                                      auto* table = w->findChild<QTableWidget*>("sourceTable");
                                      shownRows = table->rowCount();
                                      table->selectRow(0);
                                      clickText("OK")(w);
                                  }});
        window.slotAddMountPoints();
        ASSERT_EQ(answers.stepsRun(), 2);
    }
    ASSERT_EQ(shownRows, 1);
    window.slotSaveOptions();
    ASSERT_EQ(
        storedValue("mountPoints").toStringList(),
        QStringList{QString("http://user:pass@127.0.0.1:%1/MNT1 RTCM_3.0 35.16 139.61 no 1").arg(port)});
    action(window, "Sta&rt")->trigger();
    ASSERT_TRUE(action(window, "Sto&p")->isEnabled());

    // Until the file shows the last epoch (released one "waitTime" after it
    // came), and the rest of that epoch is read.
    const int last = ref.rbegin()->first;
    ASSERT_TRUE(orvWaitFor(
        [&] {
            const orvEpochs got = orvReadOutFile(outFile).epochs;
            return !got.empty() && got.rbegin()->first >= last - waitTime_s;
        },
        runLimit_ms));
    orvInputRead(QCoreApplication::applicationPid(), 10000);
    {
        orvModalAnswer yes(clickButton(QMessageBox::Yes));
        window.slotStop();
        EXPECT_TRUE(yes.answered());
    }
    // Under the fake clock the hub's bounded wait for its workers returns at
    // once; they end on their own, told to, and the hub writes the rest.
    orvWaitFor([&] { return bool(orvSameObservations(orvReadOutFile(outFile), ref)); }, 10000);
    const orvOutFile got = orvReadOutFile(outFile);
    EXPECT_EQ(got.stations, QStringList{"MNT1"});
    EXPECT_TRUE(orvSameObservations(got, ref));
    caster.terminate();
    caster.waitForFinished(5000);
}

} // namespace
