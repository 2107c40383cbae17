// The built program end to end over the transports that need no caster:
// plain TCP from RTKLIB's str2str and from a server that sends binary at once,
// plain UDP from a loopback sender, a serial port on a pseudo-terminal; and an
// NTRIP 1 stream whose receiver on a pseudo-terminal sends GGA sentences.
// Every observation of the recording must reach the output file, once. And
// Ctrl-C ends every transport's wait.
#include "common/ntrip2peers.h"
#include "common/orvrun.h"
#include "common/rawpeer.h"
#include "common/rinexreader.h"
#include "common/scriptedpeer.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
const QString fakeStart =
    "2009-12-18 23:10:00"; // UTC, after the file's last epoch: no stream runs ahead of the clock
const int runLimit_ms = 30000;
const int waitTime_s = 2; // the hub's release delay

// The line settings of a pseudo-terminal through the test's own open slave:
// what "stty -F" shows, but a new open of the device is refused (to all but
// root) while the program holds the port exclusively.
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

// A pseudo-terminal with a link to its slave; both go at the end of the test.
struct linkedPty {
    int master = -1, slave = -1;
    char slaveName[128] = {};
    QString link;
    explicit linkedPty(const QString& linkName) : link(linkName)
    {
        if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
            return;
        QFile::remove(link);
        if (!QFile::link(slaveName, link))
            link.clear();
    }
    ~linkedPty()
    {
        if (!link.isEmpty())
            QFile::remove(link);
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    bool ok() const { return slave >= 0 && !link.isEmpty(); }
};

class orvTransportEndToEndTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        requireProgram("faketime");
        ref = orvTestgloReference();
        ASSERT_FALSE(ref.empty());
        bytes = orvReadFile(testglo);
        outFile = dir.filePath("out.txt");
    }

    void writeConf(const QString& entry)
    {
        orv.writeConf({{"outFile", outFile}, {"waitTime", waitTime_s}, {"mountPoints", QStringList{entry}}});
    }

    // Waits until the output file shows that the last epoch has arrived (the
    // hub writes a second once one "waitTime" later comes), and a little for
    // the rest of that epoch's messages.
    bool waitForLastEpochs()
    {
        const int last = ref.rbegin()->first;
        const bool arrived = orvWaitFor(
            [&] {
                const orvEpochs got = orvReadOutFile(outFile).epochs;
                return !got.empty() && got.rbegin()->first >= last - waitTime_s;
            },
            runLimit_ms);
        orvWaitFor([] { return false; }, 500);
        return arrived;
    }

    // Ctrl-C, then every observation of the recording in the file, once.
    void expectEveryObservation(const QString& station)
    {
        ASSERT_TRUE(orv.ctrlC(10000));
        EXPECT_EQ(orv.exitCode(), 0);
        const orvOutFile got = orvReadOutFile(outFile);
        EXPECT_EQ(got.stations, QStringList{station});
        EXPECT_TRUE(orvSameObservations(got, ref));
        EXPECT_FALSE(orv.logs().contains("Wrong observation epoch"));
    }

    QTemporaryDir dir;
    orvRun orv{dir.path()};
    orvEpochs ref;
    QByteArray bytes;
    QString outFile;
};
} // namespace

// str2str serves the recording as it is (its first line is text, the
// receiver's "[USB1]", dropped as a greeting) and from its first frame on
// (binary at once: nothing may be dropped).
TEST_F(orvTransportEndToEndTest, PlainTcpFromStr2strServer)
{
    requireProgram("str2str");
    requireProgram("python3");
    for (bool fromFirstFrame : {false, true}) {
        SCOPED_TRACE(fromFirstFrame ? "from the first frame" : "whole file");
        QFile::remove(outFile);
        // A paced copy whose first byte leaves 3 s after str2str starts, once orv is connected.
        const QString copy = dir.filePath(fromFirstFrame ? "binary.rtcm3" : "served.rtcm3");
        {
            QFile f(copy);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(fromFirstFrame ? bytes.mid(bytes.indexOf('\xD3')) : bytes);
        }
        const int speed = 40;
        ASSERT_TRUE(orvTagForStr2str(copy, "2009-12-18 23:07:00", speed, 3000));
        const quint16 port = orvFreeTcpPort();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.start("timeout",
                     {"-k", "1", "40", "str2str", "-in", QString("file://%1::T::x%2").arg(copy).arg(speed),
                      "-out", QString("tcpsvr://:%1").arg(port)});
        ASSERT_TRUE(server.waitForStarted(5000));
        ASSERT_TRUE(orvWaitFor([&] { return orvTcpListening(port); }, 3000)) << "str2str listens";

        writeConf(QString("http://127.0.0.1:%1/TCP1 RTCM_3 0.00 0.00 no N").arg(port));
        ASSERT_TRUE(orv.start({}, fakeStart));
        ASSERT_TRUE(orvWaitFor([&] { return orvTcpPeerConnected(port); }, 2500)) << orv.logs().toStdString();
        ASSERT_TRUE(waitForLastEpochs()) << orv.logs().toStdString();
        expectEveryObservation("TCP1");
        server.terminate();
        server.waitForFinished(5000);
    }
}

// A server that sends binary at once, with or without a greeting line first,
// and closes halfway: nothing is lost, at either connection.
TEST_F(orvTransportEndToEndTest, PlainTcpServerSendingBinaryAtOnce)
{
    // The recording from its first frame on, cut at a frame boundary near its middle.
    const int first = int(bytes.indexOf('\xD3'));
    ASSERT_GE(first, 0);
    int cut = first;
    while (cut < bytes.size() / 2)
        cut += 6 + (((static_cast<unsigned char>(bytes[cut + 1]) & 0x03) << 8) |
                    static_cast<unsigned char>(bytes[cut + 2]));
    const std::string halves[2] = {bytes.mid(first, cut - first).toStdString(), bytes.mid(cut).toStdString()};
    for (const char* greeting : {"", "ORV test server 1.0\r\n"}) {
        SCOPED_TRACE(*greeting ? "greeting" : "no greeting");
        QFile::remove(outFile);
        std::atomic<int> served{0};
        rawpeer::tcpCaster server(
            [&](int fd, const std::atomic<bool>& stop) {
                const int i = served++;
                if (i > 1)
                    return;
                rawpeer::sendWhile(fd, greeting + halves[i], stop);
                if (i == 0)
                    ::shutdown(fd, SHUT_RDWR);
            },
            runLimit_ms + 10000);
        writeConf(QString("http://127.0.0.1:%1/TCP2 RTCM_3 0.00 0.00 no N").arg(server.port()));
        ASSERT_TRUE(orv.start({}, fakeStart));
        ASSERT_TRUE(waitForLastEpochs()) << orv.logs().toStdString();
        EXPECT_GE(server.accepted(), 2);
        expectEveryObservation("TCP2");
        EXPECT_FALSE(orv.logs().contains("Read timeout")) << orv.logs().toStdString();
    }
}

TEST_F(orvTransportEndToEndTest, PlainUdpFromLoopbackSender)
{
    const quint16 port = orvFreeUdpPort();
    writeConf(QString("http://127.0.0.1:%1/UDP1 RTCM_3 0.00 0.00 no UN").arg(port));
    ASSERT_TRUE(orv.start({}, fakeStart));
    ASSERT_TRUE(orvWaitFor([&] { return orvUdpPortBound(port); }, 5000)) << orv.logs().toStdString();

    QUdpSocket sender;
    const int datagramBytes = 1000;
    for (int at = 0; at < bytes.size(); at += datagramBytes) {
        ASSERT_EQ(sender.writeDatagram(bytes.mid(at, datagramBytes), QHostAddress::LocalHost, port),
                  qMin(datagramBytes, int(bytes.size()) - at));
        QThread::msleep(5); // paced: loopback drops what a full receive buffer cannot hold
    }
    ASSERT_TRUE(waitForLastEpochs()) << orv.logs().toStdString();
    expectEveryObservation("UDP1");
}

TEST_F(orvTransportEndToEndTest, SerialPortOnPseudoTerminal)
{
    // One directory deep, as the URL convention needs; the URL folds the case.
    linkedPty pty(QString("/tmp/ttyORV%1").arg(::getpid()));
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    ASSERT_NE(settingsOf(slave).speed, speed_t(B9600));
    ASSERT_FALSE(settingsOf(slave).twoStopBits);

    writeConf(QString("http://tmp-ttyorv%1-8-none-2-off-9600/SER1 RTCM_3 0.00 0.00 no S").arg(::getpid()));
    ASSERT_TRUE(orv.start({}, fakeStart));
    // Open once the entry's settings are on the line. A pty keeps 8 data
    // bits and no parity whatever is asked, so baud and stop bits show it.
    ASSERT_TRUE(orvWaitFor([&] { return settingsOf(slave).speed == B9600; }, 5000))
        << orv.logs().toStdString();
    EXPECT_TRUE(settingsOf(slave).twoStopBits);

    const int sliceBytes = 512;
    for (int at = 0; at < bytes.size(); at += sliceBytes) {
        const QByteArray slice = bytes.mid(at, sliceBytes);
        ASSERT_EQ(::write(master, slice.constData(), size_t(slice.size())), slice.size());
        QThread::msleep(2);
    }
    ASSERT_TRUE(waitForLastEpochs()) << orv.logs().toStdString();
    expectEveryObservation("SER1");
}

namespace
{
// An NTRIP 1 GGA sentence with its checksum.
QByteArray ggaSentence(int i)
{
    const QByteArray body = "$GPGGA,2309" + QByteArray::number(i).rightJustified(2, '0') +
                            ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    unsigned char sum = 0;
    for (int k = 1; k < body.size(); ++k)
        sum ^= static_cast<unsigned char>(body[k]);
    return body + "*" + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}
} // namespace

// A receiver that sends GGA often, on an NTRIP 1 stream: one connection, every
// sentence reaches the caster on it, every observation reaches the RINEX file
// and the output file.
TEST_F(orvTransportEndToEndTest, ReceiverGgaGoesUpTheOneNtrip1Connection)
{
    linkedPty pty(QString("/tmp/ttyORVGGA%1").arg(::getpid()));
    ASSERT_TRUE(pty.ok());
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);

    const std::string stream = bytes.toStdString();
    const size_t slice = 400; // every 20 ms: the recording in about 3 s
    std::atomic<size_t> served{0};
    std::atomic<int> streamRequests{0};
    std::mutex heardMutex;
    std::string heard; // everything the caster read, all connections
    rawpeer::tcpCaster caster(
        [&](int fd, const std::atomic<bool>& stop) {
            const std::string request = rawpeer::readUntil(fd, "\r\n\r\n", 5000);
            if (request.rfind("GET /GGA1 ", 0) != 0) {
                // The source table the RINEX writer asks for names no skeleton.
                rawpeer::sendWhile(fd, "SOURCETABLE 200 OK\r\n\r\nENDSOURCETABLE\r\n", stop);
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            ++streamRequests;
            {
                std::lock_guard<std::mutex> lock(heardMutex);
                heard += request;
            }
            if (!rawpeer::sendWhile(fd, "ICY 200 OK\r\n", stop))
                return;
            auto listen = [&] {
                char buf[1024];
                ssize_t n;
                while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    std::lock_guard<std::mutex> lock(heardMutex);
                    heard.append(buf, size_t(n));
                }
                return n != 0;
            };
            for (size_t at = served; at < stream.size() && !stop; at = served) {
                if (!rawpeer::sendWhile(fd, stream.substr(at, slice), stop))
                    return;
                served = std::min(stream.size(), at + slice);
                listen();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            while (!stop && listen())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        runLimit_ms + 10000);

    const QString rinexDir = dir.filePath("rinex");
    ASSERT_TRUE(QDir().mkpath(rinexDir));
    orv.writeConf({{"outFile", outFile},
                   {"waitTime", waitTime_s},
                   {"rnxPath", rinexDir},
                   {"rnxIntr", "1 day"},
                   {"rnxV3", 0},
                   {"serialMountPoint", "GGA1"},
                   {"serialPortName", QString::fromLocal8Bit(pty.slaveName)},
                   {"serialBaudRate", "9600"},
                   {"serialAutoNMEA", "Auto"},
                   {"mountPoints",
                    QStringList{QString("//127.0.0.1:%1/GGA1 RTCM_3 0.00 0.00 no 1").arg(caster.port())}}});
    ASSERT_TRUE(orv.start({}, fakeStart));

    // The receiver: a sentence every 100 ms or so while the stream runs, none
    // in its last tenth (its chunks carry the last sentences to the caster).
    QList<QByteArray> sent;
    char drain[4096];
    ASSERT_TRUE(orvWaitFor([&] { return served > 0; }, 10000)) << orv.logs().toStdString();
    for (int i = 0; served < stream.size() * 9 / 10 && i < 100; ++i) {
        sent << ggaSentence(i);
        const QByteArray line = sent.last() + "\r\n";
        ASSERT_EQ(::write(pty.master, line.constData(), size_t(line.size())), line.size());
        // The next one once this one has reached the caster: the worker takes
        // only the first sentence of what it reads from the receiver at once.
        ASSERT_TRUE(orvWaitFor(
            [&] {
                while (::read(pty.master, drain, sizeof drain) > 0) { // the stream as the receiver gets it
                }
                std::lock_guard<std::mutex> lock(heardMutex);
                return heard.find(line.toStdString()) != std::string::npos;
            },
            10000))
            << orv.logs().toStdString();
        orvWaitFor([] { return false; }, 100);
    }
    ASSERT_GE(sent.size(), 10);
    ASSERT_TRUE(waitForLastEpochs()) << orv.logs().toStdString();

    EXPECT_EQ(streamRequests, 1) << orv.logs().toStdString();
    {
        std::lock_guard<std::mutex> lock(heardMutex);
        const QByteArray all = QByteArray::fromStdString(heard);
        const int end = int(all.indexOf("\r\n\r\n"));
        ASSERT_GE(end, 0);
        QByteArray expected;
        for (const QByteArray& s : sent)
            expected += s + "\r\n";
        EXPECT_EQ(all.mid(end + 4).toStdString(), expected.toStdString());
    }
    expectEveryObservation("GGA1");

    // The RINEX file holds every observation too, but the last epoch: that
    // one is written when the worker ends, which the program cannot wait for
    // under faketime.
    const QStringList files = QDir(rinexDir).entryList({"*.09O"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    QStringList types;
    orvOutFile rinex;
    for (const t_rnxTableEpoch& e : readRinexObsTable(QDir(rinexDir).filePath(files[0]), types))
        for (const auto& sat : e.sats) {
            rinex.epochs[int(std::floor(e.sow + 0.5))][sat.first.toStdString()] =
                sat.second.at(types.indexOf("C1"));
            ++rinex.lines;
        }
    ASSERT_TRUE(types.contains("C1"));
    orvEpochs beforeLast = ref;
    beforeLast.erase(std::prev(beforeLast.end()));
    rinex.lines -= int(rinex.epochs[ref.rbegin()->first].size());
    rinex.epochs.erase(ref.rbegin()->first);
    EXPECT_TRUE(orvSameObservations(rinex, beforeLast));
}

// Every transport waiting at once for a silent source; each of their waits
// would last 20 s. Ctrl-C ends them all, and the program, within seconds.
TEST(orvTransportEndToEndCtrlCTest, EndsEveryWaitingTransport)
{
    const int lifetime_ms = 20000;
    rawpeer::tcpServer tcp([](int fd) { rawpeer::readUntil(fd, "never", lifetime_ms); });
    const quint16 udpPort = orvFreeUdpPort();
    linkedPty pty(QString("/tmp/ttyORV%1c").arg(::getpid()));
    ASSERT_TRUE(pty.ok());
    rtspCaster rtsp({{}}, 5, lifetime_ms);
    udpCaster udp({{}}, 5, lifetime_ms);
    scriptedPeer ntrip1({scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")}, lifetime_ms);
    scriptedPeer ntrip2(
        {scriptedPeer::waitRequest(), scriptedPeer::send("HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n"
                                                         "Transfer-Encoding: chunked\r\n\r\n")},
        lifetime_ms);

    QTemporaryDir dir;
    orvRun orv(dir.path());
    orv.writeConf(
        {{"mountPoints",
          QStringList{
              QString("http://127.0.0.1:%1/TCP0 RTCM_3 0.00 0.00 no N").arg(tcp.port()),
              QString("http://127.0.0.1:%1/UDP0 RTCM_3 0.00 0.00 no UN").arg(udpPort),
              QString("http://tmp-ttyorv%1c-8-none-1-off-9600/SER0 RTCM_3 0.00 0.00 no S").arg(::getpid()),
              QString("http://127.0.0.1:%1/RTP0 RTCM_3 0.00 0.00 no R").arg(rtsp.port()),
              QString("http://127.0.0.1:%1/NUDP0 RTCM_3 0.00 0.00 no U").arg(udp.port()),
              QString("http://127.0.0.1:%1/NT1 RTCM_3 0.00 0.00 no 1").arg(ntrip1.port()),
              QString("http://127.0.0.1:%1/NT2 RTCM_3 0.00 0.00 no 2").arg(ntrip2.port())}}});
    ASSERT_TRUE(orv.start());
    const std::pair<const char*, std::function<bool()>> waiting[] = {
        {"plain TCP", [&] { return orvTcpPeerConnected(quint16(tcp.port())); }},
        {"plain UDP", [&] { return orvUdpPortBound(udpPort); }},
        {"serial", [&] { return settingsOf(pty.slave).speed == B9600; }},
        {"RTSP", [&] { return orv.logs().contains("RTP0: UDP connection established"); }},
        {"NTRIP UDP", [&] { return udp.sessions() == 1; }},
        {"NTRIP 1", [&] { return ntrip1.received().contains("\r\n\r\n"); }},
        {"NTRIP 2", [&] { return ntrip2.received().contains("\r\n\r\n"); }},
    };
    for (const auto& w : waiting)
        ASSERT_TRUE(orvWaitFor(w.second, 5000)) << w.first << "\n" << orv.logs().toStdString();
    orvWaitFor([] { return false; }, 500); // the replies are read; everybody waits

    ASSERT_TRUE(orv.ctrlC(8000)) << orv.logs().toStdString();
    EXPECT_EQ(orv.exitCode(), 0);
    EXPECT_TRUE(orv.standardOutput().contains("Program Interrupted by Ctrl-C"));
    EXPECT_FALSE(orv.logs().contains("did not end in time")) << orv.logs().toStdString();
    EXPECT_FALSE(orv.logs().contains("timeout")) << orv.logs().toStdString();
    // The RTSP session ends with its TEARDOWN.
    EXPECT_TRUE(orvWaitFor([&] { return rtsp.controlText().find("TEARDOWN ") != std::string::npos; }, 2000));
    const std::string control = rtsp.controlText();
    EXPECT_NE(control.find("Session: " + rtspCaster::sessionName(0), control.find("TEARDOWN ")),
              std::string::npos)
        << control;
}
