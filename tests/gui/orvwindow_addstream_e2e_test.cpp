// End to end through the window: an entry made by each port dialog, added,
// saved and started, delivers every observation of a recording to the
// output file. The recording is of 2009 and its GPS week comes from the
// clock, so each test runs again in a process of its own whose clock
// starts just after the recording (faketime).
#include "gui/orvwindow.h"

#include "common/fakeclockchild.h"
#include "common/guitestutil.h"
#include "common/modalsequence.h"
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/testdata.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTableWidget>
#include <QThread>
#include <QUdpSocket>

#include <map>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace
{

const char childFlag[] = "ORV_ADDSTREAM_E2E_CHILD";
const QString fakeStart = "2009-12-18 23:10:00"; // UTC, after the recording's last epoch
const int childLimit_ms = 120000;
const int runLimit_ms = 30000;
const int waitTime_s = 2; // the hub's release delay

bool inChild() { return orvInFakeClockChild(childFlag); }

// Runs the current test again under faketime; its result is this test's.
void runInChild() { orvRerunUnderFaketime(childFlag, fakeStart, childLimit_ms); }

// The environment of a program the child starts, without the fake clock.
QProcessEnvironment realClock() { return orvRealClockEnvironment(childFlag); }

// Steps that choose a port in the "Add Stream" box and fill its dialog.
std::vector<orvModalSequence::step> addThrough(const QString& button, const std::map<QString, QString>& input)
{
    return {clickText(button), [input](QWidget* w) {
                for (const auto& [name, text] : input) {
                    if (auto* f = w->findChild<QLineEdit*>(name)) {
                        f->setText(text);
                    } else {
                        auto* box = w->findChild<QComboBox*>(name);
                        ASSERT_NE(box, nullptr) << name.toStdString();
                        box->setCurrentIndex(box->findText(text));
                    }
                }
                clickText("OK")(w);
            }};
}

// The line settings of a pseudo-terminal, read through the test's own
// open slave.
struct lineSettings {
    speed_t speed = 0;
    bool twoStopBits = false;
};
lineSettings settingsOf(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return lineSettings();
    return {::cfgetospeed(&t), (t.c_cflag & CSTOPB) != 0};
}

class orvWindowAddStreamEndToEndTest : public orvGuiTest
{
  protected:
    void SetUp() override
    {
        orvGuiTest::SetUp();
        if (!inChild())
            return;
        ref = orvTestgloReference();
        ASSERT_FALSE(ref.empty());
        bytes = readTestData("rtklib/testglo.rtcm3");
        outFile = home.filePath("out.txt"); // an existing directory: Start makes none
        writeConfig({{"outFile", outFile}, {"waitTime", waitTime_s}, {"mountPoints", QStringList{}}});
        window = std::make_unique<orvWindow>();
    }
    void TearDown() override
    {
        window.reset();
        orvGuiTest::TearDown();
    }

    // The dialog's entry is added, saved and started.
    void addAndStart(const QString& button, const std::map<QString, QString>& input, const QString& entry)
    {
        {
            orvModalSequence answers(addThrough(button, input));
            window->slotAddMountPoints();
            ASSERT_EQ(answers.stepsRun(), 2);
        }
        window->slotSaveOptions();
        ASSERT_EQ(storedValue("mountPoints").toStringList(), QStringList{entry});
        action(*window, "Sta&rt")->trigger();
        ASSERT_TRUE(action(*window, "Sto&p")->isEnabled());
    }

    // Until the file shows the last epoch (released one "waitTime" after
    // it came), and the rest of that epoch is read.
    bool waitForLastEpochs()
    {
        const int last = ref.rbegin()->first;
        const bool arrived = orvWaitFor(
            [&] {
                const orvEpochs got = orvReadOutFile(outFile).epochs;
                return !got.empty() && got.rbegin()->first >= last - waitTime_s;
            },
            runLimit_ms);
        orvInputRead(QCoreApplication::applicationPid(), 10000);
        return arrived;
    }

    // Stop, then every observation of the recording in the file, once.
    void expectEveryObservation(const QString& station)
    {
        {
            orvModalAnswer yes(clickButton(QMessageBox::Yes));
            window->slotStop();
            EXPECT_TRUE(yes.answered());
        }
        // Under the fake clock the hub's bounded wait for its workers
        // returns at once; they end on their own, told to, and the hub
        // writes the rest.
        orvWaitFor([&] { return bool(orvSameObservations(orvReadOutFile(outFile), ref)); }, 10000);
        const orvOutFile got = orvReadOutFile(outFile);
        EXPECT_EQ(got.stations, QStringList{station});
        EXPECT_TRUE(orvSameObservations(got, ref));
    }

    std::unique_ptr<orvWindow> window;
    orvEpochs ref;
    QByteArray bytes;
    QString outFile;
};

TEST_F(orvWindowAddStreamEndToEndTest, TcpIpEntryAgainstStr2strServer)
{
    if (!inChild())
        return runInChild();
    requireProgram("str2str");
    requireProgram("python3");
    // A paced copy whose first byte leaves 3 s after str2str starts, once
    // the stream is connected.
    const QString copy = home.filePath("served.rtcm3");
    ASSERT_TRUE(QFile::copy(testData("rtklib/testglo.rtcm3"), copy));
    const int speed = 40;
    ASSERT_TRUE(orvTagForStr2str(copy, "2009-12-18 23:07:00", speed, 3000));
    const quint16 port = orvFreeTcpPort();
    QProcess server;
    server.setProcessEnvironment(realClock());
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start("timeout",
                 {"-k", "1", "60", "str2str", "-in", QString("file://%1::T::x%2").arg(copy).arg(speed),
                  "-out", QString("tcpsvr://:%1").arg(port)});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(orvWaitFor([&] { return orvTcpListening(port); }, 3000)) << "str2str listens";

    addAndStart("TCP/IP port",
                {{"hostLineEdit", "127.0.0.1"},
                 {"portLineEdit", QString::number(port)},
                 {"mountPointLineEdit", "TCP1"},
                 {"formatLineEdit", "RTCM_3"},
                 {"latLineEdit", "0.00"},
                 {"lonLineEdit", "0.00"}},
                QString("//127.0.0.1:%1/TCP1 RTCM_3 0.00 0.00 no N").arg(port));
    ASSERT_TRUE(orvWaitFor([&] { return orvTcpPeerConnected(port); }, 2500));
    ASSERT_TRUE(waitForLastEpochs());
    expectEveryObservation("TCP1");
    server.terminate();
    server.waitForFinished(5000);
}

TEST_F(orvWindowAddStreamEndToEndTest, UdpEntryFromLoopbackSender)
{
    if (!inChild())
        return runInChild();
    const quint16 port = orvFreeUdpPort();
    addAndStart("UDP port",
                {{"portLineEdit", QString::number(port)},
                 {"mountPointLineEdit", "UDP1"},
                 {"formatLineEdit", "RTCM_3"},
                 {"latLineEdit", "0.00"},
                 {"lonLineEdit", "0.00"}},
                QString("//127.0.0.1:%1/UDP1 RTCM_3 0.00 0.00 no UN").arg(port));
    ASSERT_TRUE(orvWaitFor([&] { return orvUdpPortBound(port); }, 5000));

    QUdpSocket sender;
    const int datagramBytes = 1000;
    for (int at = 0; at < bytes.size(); at += datagramBytes) {
        ASSERT_EQ(sender.writeDatagram(bytes.mid(at, datagramBytes), QHostAddress::LocalHost, port),
                  qMin(datagramBytes, int(bytes.size()) - at));
        QThread::msleep(5); // paced: loopback drops what a full receive buffer cannot hold
    }
    ASSERT_TRUE(waitForLastEpochs());
    expectEveryObservation("UDP1");
}

// The port as the user types it: a link of two path components in lower
// case, which is what the entry's host part carries back unchanged.
TEST_F(orvWindowAddStreamEndToEndTest, SerialEntryThroughPseudoTerminal)
{
    if (!inChild())
        return runInChild();
    int master = -1, slave = -1;
    char slaveName[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    const QString link = QString("/tmp/ttyorvadd%1").arg(::getpid());
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(slaveName, link));
    struct cleanup {
        QString link;
        int master, slave;
        ~cleanup()
        {
            QFile::remove(link);
            ::close(master);
            ::close(slave);
        }
    } atEnd{link, master, slave};
    ASSERT_NE(settingsOf(slave).speed, speed_t(B115200));
    ASSERT_FALSE(settingsOf(slave).twoStopBits);

    addAndStart("Serial port",
                {{"portNameLineEdit", link},
                 {"mountPointLineEdit", "SER1"},
                 {"formatLineEdit", "RTCM_3"},
                 {"latLineEdit", "0.00"},
                 {"lonLineEdit", "0.00"},
                 {"baudRateComboBox", "115200"},
                 {"stopBitsComboBox", "2"}},
                QString("//tmp-ttyorvadd%1-8-NONE-2-OFF-115200/SER1 RTCM_3 0.00 0.00 no S").arg(::getpid()));
    // The dialog's settings are on the line once the port is open.
    ASSERT_TRUE(orvWaitFor([&] { return settingsOf(slave).speed == B115200; }, 5000));
    EXPECT_TRUE(settingsOf(slave).twoStopBits);

    const int sliceBytes = 512;
    for (int at = 0; at < bytes.size(); at += sliceBytes) {
        const QByteArray slice = bytes.mid(at, sliceBytes);
        ASSERT_EQ(::write(master, slice.constData(), size_t(slice.size())), slice.size());
        QThread::msleep(2);
    }
    ASSERT_TRUE(waitForLastEpochs());
    expectEveryObservation("SER1");
}

} // namespace
