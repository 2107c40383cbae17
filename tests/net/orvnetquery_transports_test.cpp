/*
 * Runs each transport against scripted peers on the loopback interface, and the serial one against
 * a pseudo-terminal. A test starts a peer whose lambda plays the server, gives its port to the
 * transport through a URL, then calls startRequest and waitForReadyRead and compares the bytes,
 * the status and the messages emitted. Status reads 0 before a start, 1 while the stream runs, 2
 * after stop and 3 after a failure. Peer lambdas run beside the test body, so what they record may
 * be read only after a reply or a join has put the write before the read.
 */
#include "common/nettestutil.h"
#include "net/orvnetqueryrtp.h"
#include "net/orvnetquerys.h"
#include "net/orvnetqueryudp.h"
#include "net/orvnetqueryudp0.h"
#include "net/orvnetqueryv0.h"

#include "common/orvrun.h"
#include "common/rawpeer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace rawpeer;

namespace
{

// As text, to compare with QStringList literals.
QStringList messageStrings(const QSignalSpy& spy)
{
    // Each entry of the spy is the argument list of one emission, and the message text is its
    // first argument.
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toByteArray();
    return out;
}

// Puts a 12-byte RTP header with zero timestamp and source fields before the payload. The length
// is given because the header holds zero bytes: built from the bare literal, the string would end
// after its first two bytes. An empty payload gives a bare header, which the tests below use as a
// case of its own.
std::string rtp(const std::string& payload)
{
    return std::string("\x80\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12) + payload;
}

} // namespace

TEST(orvNetQueryV0Test, FirstLineIsDroppedAndBytesFollowUnchanged)
{
    // The explicit 7 keeps the bytes after the zero in second place. The 0x0A near the end shows
    // that a line feed after the greeting is plain data.
    std::string binary("\xD3\x00\x13\x3E\xD0\x0A\x01", 7);
    tcpServer peer([&](int fd) {
        sendAll(fd, "greeting line\nAB");
        // The pause makes it likely that the two sends reach the client as separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendAll(fd, binary);
        // The client never sends this text, so the call only holds the connection open while the
        // client reads.
        readUntil(fd, "never", 300);
    });
    orvNetQueryV0 query;
    EXPECT_EQ(query.status(), 0);
    query.startRequest(localUrl(peer.port(), "TCP1"), "ignored");
    ASSERT_EQ(query.status(), 1);
    QByteArray got;
    // TCP keeps no message boundaries, so the 9 expected bytes (2 of text and 7 binary) may come
    // in several chunks. The limit of 10 reads ends the loop if some never arrive.
    for (int i = 0; i < 10 && got.size() < int(2 + binary.size()); ++i) {
        QByteArray chunk;
        query.waitForReadyRead(chunk);
        got += chunk;
    }
    EXPECT_EQ(got, QByteArray("AB") + QByteArray(binary.data(), int(binary.size())));
}

// The first bytes of a connection are dropped only when they are a printable
// text line; a server that sends binary at once loses nothing, and the start
// awaits no line.
TEST(orvNetQueryV0Test, OnlyAPrintableFirstLineIsDropped)
{
    const std::string rtcm("\xD3\x00\x13\x3E\xD0\x0A\x01\x02", 8); // an LF inside a frame
    const std::string longText(300, 'x');
    struct Row {
        const char* name;
        std::vector<std::string> sends; // with a short pause between them
        std::string expected;
    };
    // A line counts with its line feed: 255 characters plus LF make 256 and are dropped, while 300
    // plus LF are passed on whole. The literal "AB\x01" is split from "CD" because a hex escape
    // takes all hex digits that follow it, and C and D are hex digits.
    const Row rows[] = {
        {"binaryAtOnce", {rtcm, "rest"}, rtcm + "rest"},
        {"greetingWithCrLf", {"ORV test server\r\n" + rtcm}, rtcm},
        {"greetingInChunks", {"ORV te", "st\r", "\n" + rtcm}, rtcm},
        {"controlByteBeforeLf",
         {"AB\x01"
          "CD\nEF"},
         "AB\x01"
         "CD\nEF"},
        {"lineTooLong", {longText + "\n" + rtcm}, longText + "\n" + rtcm},
        {"lineOfExactly256", {std::string(255, 'y') + "\n" + rtcm}, rtcm},
        {"textThatNeverEndsItsLine", {"no line end"}, "no line end"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tcpServer peer([&](int fd) {
            for (const std::string& slice : r.sends) {
                sendAll(fd, slice);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            // Holds the connection open after the last slice, so that the row without a line end
            // has to be delivered without the help of a close.
            readUntil(fd, "never", 600);
        });
        orvNetQueryV0 query;
        query.setTimeout(300);
        QSignalSpy spy(&query, &orvNetQuery::newMessage);
        query.startRequest(localUrl(peer.port(), "TCP1"), QByteArray());
        ASSERT_EQ(query.status(), 1);
        QByteArray got;
        // Stops as soon as the expected size is reached, because one more read would find silence
        // and could end in a message, which the spy check below forbids. Surplus bytes in the last
        // chunk still fail the comparison.
        for (int i = 0; i < 10 && got.size() < int(r.expected.size()) && query.status() == 1; ++i) {
            QByteArray chunk;
            query.waitForReadyRead(chunk);
            got += chunk;
        }
        EXPECT_EQ(got, QByteArray(r.expected.data(), int(r.expected.size())));
        EXPECT_EQ(spy.count(), 0) << messageStrings(spy).join('|').toStdString();
    }
}

TEST(orvNetQueryV0Test, FailuresSetStateAndLog)
{
    // Declared outside the block because the port number must outlive its listener: the peer is
    // destroyed at the closing brace, and the later connect is then refused.
    int closedPort;
    { // a port nobody listens on
        tcpServer gone([](int) {});
        closedPort = gone.port();
        QTcpSocket s;
        s.connectToHost("127.0.0.1", quint16(closedPort));
        s.waitForConnected(1000);
    }
    orvNetQueryV0 query;
    QSignalSpy spy(&query, &orvNetQuery::newMessage);
    query.startRequest(localUrl(closedPort, "TCP2"), QByteArray());
    EXPECT_EQ(query.status(), 3);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(messageStrings(spy).first(), "TCP2: Connection refused, reconnecting");

    // A server that closes at once: the start awaits nothing, the first read fails.
    tcpServer early([](int) {});
    orvNetQueryV0 q2;
    QSignalSpy spy2(&q2, &orvNetQuery::newMessage);
    q2.startRequest(localUrl(early.port(), "TCP3"), QByteArray());
    EXPECT_EQ(q2.status(), 1);
    QByteArray none;
    q2.waitForReadyRead(none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(q2.status(), 3);
    // The text is compared in full, leading slash included, while the refusal message above names
    // its entry without one.
    EXPECT_EQ(messageStrings(spy2), QStringList{"/TCP3 read timeout"});
}

TEST(orvNetQueryUdp0Test, DatagramsArriveWholeAndSilenceIsBounded)
{
    orvNetQueryUdp0 query;
    query.readWait_ms = 200;
    QUdpSocket probe; // find a free port for the transport to listen on
    probe.bind(QHostAddress::LocalHost, 0);
    int port = probe.localPort();
    // The probe must release the port before startRequest, which listens on the same one.
    probe.close();
    query.startRequest(localUrl(port, "UDP0"), QByteArray());
    ASSERT_EQ(query.status(), 1);
    // Created only after the start has succeeded, since a datagram sent to a port without a
    // listener is lost.
    udpPeer sender([port](int fd) { sendDatagram(fd, port, "12345"); });
    QByteArray chunk;
    query.waitForReadyRead(chunk);
    EXPECT_EQ(chunk, QByteArray("12345"));

    QByteArray none;
    // The limit of 5 s is far above the 200 ms read wait, so a slow machine does not fail the
    // test, yet an unbounded wait would.
    auto t0 = std::chrono::steady_clock::now();
    query.waitForReadyRead(none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(query.status(), 1) << "a silent sender does not end the stream";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A wait ends soon after its thread is asked to end.
TEST(orvNetQueryUdp0Test, WaitEndsWhenTheThreadIsAskedToEnd)
{
    std::atomic<bool> returned{false};
    QThread* thread = QThread::create([&] {
        // Created inside the lambda so that the transport belongs to the thread that waits on it
        // and gets the interruption request.
        orvNetQueryUdp0 query;
        // Twelve times the 5 s allowed for the join below, so running out of read wait cannot make
        // the test pass.
        query.readWait_ms = 60000;
        query.startRequest(localUrl(0, "UDP1"), QByteArray());
        QByteArray chunk;
        query.waitForReadyRead(chunk);
        returned = true;
    });
    // Set before start, because Qt takes the name of the system thread from the object name at
    // that moment, and the sleep check looks the thread up by this name.
    thread->setObjectName("udp0wait");
    thread->start();
    // The request must come after the thread has gone to sleep; made earlier, it would only test a
    // check on entry and not the waking of a wait in progress.
    EXPECT_TRUE(orvThreadsAsleep(QCoreApplication::applicationPid(), "udp0wait", 5000)) << "in its wait";
    thread->requestInterruption();
    EXPECT_TRUE(thread->wait(5000));
    EXPECT_TRUE(returned);
    delete thread;
}

TEST(orvNetQuerySTest, HostTextGivesPortAndLineSettings)
{
    struct row {
        const char* host;
        const char* port;
        int baud, dataBits, parity, stopBits, flow;
    };
    // The last five dash-separated fields are data bits, parity, stop bits, flow control and baud
    // rate; what precedes them names the port, with its dashes turned into slashes for a device
    // path. In the third row 14400 gives baud rate 0, yet the settings still count as valid.
    const row rows[] = {
        {"com1-8-none-1-off-9600", "COM1", 9600, 8, QSerialPort::NoParity, QSerialPort::OneStop,
         QSerialPort::NoFlowControl},
        {"dev-ttys0-7-even-2-xonxoff-115200", "/dev/ttyS0", 115200, 7, QSerialPort::EvenParity,
         QSerialPort::TwoStop, QSerialPort::SoftwareControl},
        {"dev-ttyusb0-8-odd-1-hardware-14400", "/dev/ttyusb0", 0, 8, QSerialPort::OddParity,
         QSerialPort::OneStop, QSerialPort::HardwareControl},
    };
    for (const row& r : rows) {
        orvNetQueryS::portSettings s = orvNetQueryS::parseHost(r.host);
        ASSERT_TRUE(s.valid) << r.host;
        EXPECT_EQ(s.portName, r.port);
        EXPECT_EQ(s.baudRate, r.baud) << r.host;
        EXPECT_EQ(s.dataBits, r.dataBits);
        EXPECT_EQ(s.parity, r.parity);
        EXPECT_EQ(s.stopBits, r.stopBits);
        EXPECT_EQ(s.flowControl, r.flow);
    }
    // Only four fields: flow control and baud rate are absent, so the text is rejected.
    EXPECT_FALSE(orvNetQueryS::parseHost("ttys0-8-none-1").valid);
}

TEST(orvNetQuerySTest, PseudoTerminalWithTheEntrysSettings)
{
    // The test keeps the master side and plays the device, while the transport opens the slave
    // side through its path.
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The URL folds case: the device is found again by a case-insensitive lookup.
    QString link = QString("/tmp/ttyORV%1").arg(::getpid());
    // QFile::link fails if the name exists, so a link left by a process with the same id has to go
    // first.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(name, link));

    orvNetQueryS query;
    query.readWait_ms = 2000;
    QUrl url;
    url.setScheme("http");
    // For process id 4321 the host starts with tmp-ttyorv4321 and must lead to /tmp/ttyORV4321.
    url.setHost(QString("tmp-ttyorv%1-7-even-2-off-19200").arg(::getpid()));
    url.setPath("/SER1");
    query.startRequest(url, QByteArray());
    ASSERT_EQ(query.status(), 1);

    // stty reads the settings back from the terminal itself, while the transport still holds it
    // open, so the check does not rest on what the transport reports.
    QProcess stty;
    stty.start("stty", {"-F", name, "-a"});
    ASSERT_TRUE(stty.waitForFinished(5000));
    QString settings = QString::fromLatin1(stty.readAllStandardOutput());
    // The blank before cstopb in the second check matters: stty prints -cstopb when the setting is
    // off, and a search without the blank would match that too.
    EXPECT_TRUE(settings.contains("speed 19200 baud")) << settings.toStdString();
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked;
    // those two come from the table above.
    EXPECT_TRUE(settings.contains(" cstopb")) << settings.toStdString();

    ASSERT_EQ(::write(master, "\xD3\x00\x01", 3), 3);
    QByteArray chunk;
    query.waitForReadyRead(chunk);
    EXPECT_EQ(chunk, QByteArray("\xD3\x00\x01", 3));

    orvNetQueryS missing;
    QSignalSpy spy(&missing, &orvNetQuery::newMessage);
    // Only the host changes. The path is still /SER1, which is why the expected message names
    // SER1.
    url.setHost("dev-ttynothere9-8-none-1-off-9600");
    missing.startRequest(url, QByteArray());
    EXPECT_EQ(missing.status(), 3);
    EXPECT_EQ(messageStrings(spy), QStringList{"SER1: Cannot open serial port /dev/ttynothere9"});

    QFile::remove(link);
    ::close(master);
    ::close(slave);
}

// A scripted RTSP caster: control connection, start packet, RTP payloads.
TEST(orvNetQueryRtpTest, SessionSetUpPlayKeepAliveAndTeardown)
{
    udpPeer casterUdp([](int) {});
    // The control peer fills these from its own thread. setup and play are complete once
    // startRequest has succeeded, since each is stored before its reply is sent; keepAlive and
    // teardown may be read only after control.reset() has joined the peer.
    std::string setup, play, keepAlive, teardown, startPacket;
    std::atomic<int> clientPort{0};
    udpPeer stranger([](int) {});
    udpPeer rtpSender([&](int fd) {
        // Waits up to 2 s (100 times 20 ms) for the control peer to learn the client's port from
        // the SETUP request, as there is no address to send to before that.
        for (int i = 0; i < 100 && clientPort == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendDatagram(fd, clientPort, rtp("")); // 12 bytes: nothing
        sendDatagram(fd, clientPort, rtp("R"));
    });
    // Held by pointer so that the test can destroy the peer, and thereby join it, before it looks
    // at the last requests.
    auto control = std::make_unique<tcpServer>([&](int fd) {
        setup = readUntil(fd, "\r\n\r\n", 3000);
        // The searched text is 12 characters long, so at + 12 is the first digit of the port; stoi
        // stops at the first character that is not a digit.
        size_t at = setup.find("client_port=");
        if (at != std::string::npos)
            clientPort = std::stoi(setup.substr(at + 12));
        sendAll(
            fd,
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 12345678\r\nTransport: RTP/GNSS;unicast;server_port=" +
                std::to_string(casterUdp.port()) + "\r\n\r\n");
        play = readUntil(fd, "\r\n\r\n", 3000);
        sendAll(fd, "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 12345678\r\n\r\n");
        keepAlive = readUntil(fd, "\r\n\r\n", 3000);
        // Reads up to the word first and then to the blank line, so that any further keep-alive
        // before the TEARDOWN is passed over.
        teardown = readUntil(fd, "TEARDOWN", 5000);
        teardown += readUntil(fd, "\r\n\r\n", 1000);
    });

    orvNetQueryRtp query;
    QSignalSpy spy(&query, &orvNetQuery::newMessage);
    query.startRequest(localUrl(control->port(), "RTP1", "user:pa%20ss"), "$GPGGA,1*00");
    ASSERT_EQ(query.status(), 1);
    EXPECT_EQ(messageStrings(spy), QStringList{"RTP1: UDP connection established"});

    EXPECT_NE(setup.find("SETUP rtsp://127.0.0.1:" + std::to_string(control->port()) +
                         "/RTP1 RTSP/1.0\r\nCSeq: 1\r\n"),
              std::string::npos)
        << setup;
    // The search is case-sensitive, so a User-Agent header does not match, and the Base64 form of
    // the credentials does not contain the word either.
    EXPECT_EQ(setup.find("user"), std::string::npos) << "no user info outside the authorization line";
    // The URL carries pa%20ss, but the credentials must be percent-decoded to "pa ss" before they
    // are encoded as Base64.
    EXPECT_NE(setup.find("Authorization: Basic " + QByteArray("user:pa ss").toBase64().toStdString()),
              std::string::npos);
    EXPECT_NE(setup.find("Ntrip-GGA: $GPGGA,1*00\r\n"), std::string::npos);
    EXPECT_NE(play.find("CSeq: 2\r\nSession: 12345678\r\n"), std::string::npos) << play;

    QByteArray chunk;
    // A single call has to skip the bare header and go on waiting until the one-byte payload
    // arrives.
    query.waitForReadyRead(chunk);
    EXPECT_EQ(chunk, QByteArray("R")) << "the 12-byte datagram yields nothing";

    query.stop();
    EXPECT_EQ(query.status(), 2);
    control.reset(); // joins the peer once it has read the TEARDOWN
    EXPECT_NE(keepAlive.find("GET_PARAMETER "), std::string::npos);
    EXPECT_NE(keepAlive.find("CSeq: 3\r\n"), std::string::npos) << keepAlive;
    EXPECT_NE(teardown.find("TEARDOWN "), std::string::npos);
    // Requests are numbered in one sequence: SETUP 1, PLAY 2, GET_PARAMETER 3, TEARDOWN 4.
    EXPECT_NE(teardown.find("CSeq: 4\r\nSession: 12345678\r\n"), std::string::npos) << teardown;
}

TEST(orvNetQueryRtpTest, ErrorRepliesAndSilenceFailCleanly)
{
    struct row {
        const char* name;
        std::string reply;
    };
    // A 200 reply without a Session header counts as a failure just like a 401 or no reply at all,
    // and all three must give exactly one message with the same beginning.
    const row rows[] = {
        {"unauthorized", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n"},
        {"no session", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"},
        {"silent", ""},
    };
    for (const row& r : rows) {
        tcpServer control([&](int fd) {
            readUntil(fd, "\r\n\r\n", 2000);
            if (!r.reply.empty())
                sendAll(fd, r.reply);
            readUntil(fd, "never", 800);
        });
        orvNetQueryRtp query;
        // Half of the 800 ms for which the peer keeps the connection open, so in the silent row
        // the transport's own limit ends the start, not a close by the peer.
        query.connectWait_ms = 400;
        QSignalSpy spy(&query, &orvNetQuery::newMessage);
        query.startRequest(localUrl(control.port(), "RTP2"), QByteArray());
        EXPECT_EQ(query.status(), 3) << r.name;
        ASSERT_EQ(spy.count(), 1) << r.name;
        EXPECT_TRUE(messageStrings(spy).first().startsWith("RTP2: NetQuery, waiting for connect")) << r.name;
    }
    // An RTSP URL without a port makes the start fail; no standard port is assumed.
    orvNetQueryRtp noPort;
    QUrl u("rtsp://127.0.0.1/RTP3");
    noPort.startRequest(u, QByteArray());
    EXPECT_EQ(noPort.status(), 3);
}

TEST(orvNetQueryUdpTest, RequestSessionKeepAliveAndStream)
{
    std::string request, keepAlive;
    std::atomic<bool> done{false};
    udpPeer caster([&](int fd) {
        int clientPort = 0;
        request = recvDatagram(fd, 3000, &clientPort);
        // The reply header travels as an RTP payload, like the stream. The session number is above
        // 2147483647, the largest signed 32-bit value, so it must be parsed as unsigned.
        sendDatagram(fd, clientPort, rtp("HTTP/1.1 200 OK\r\nSession: 3000000000\r\n\r\n"));
        sendDatagram(fd, clientPort, rtp("stream"));
        keepAlive = recvDatagram(fd, 3000);
        // Here a bare header is the end of the stream, whereas the RTSP transport above skips it.
        // It is sent only after a keep-alive has been received or 3 s have passed.
        sendDatagram(fd, clientPort, rtp("")); // a bare header ends the stream
        done = true;
    });
    udpPeer stranger([](int) {});

    orvNetQueryUdp query;
    query.keepAlive_ms = 100;
    query.startRequest(localUrl(caster.port(), "MOUNT"), QByteArray());
    ASSERT_EQ(query.status(), 1);
    EXPECT_EQ(query.sessionNumber(), 3000000000u);

    ASSERT_GE(request.size(), 12u);
    // The request goes out before a session exists, so the last four header bytes are zero. Its
    // second byte, 0x61, differs from the 0x60 of the keep-alive checked below.
    EXPECT_EQ(request.substr(0, 12), std::string("\x80\x61\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(request.substr(12), "GET /MOUNT HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n"
                                  "User-Agent: NTRIP ORV/2.0\r\nConnection: close\r\n\r\n");
    QByteArray chunk;
    query.waitForReadyRead(chunk);
    EXPECT_EQ(chunk, QByteArray("stream"));
    QByteArray end;
    query.waitForReadyRead(end);
    EXPECT_TRUE(end.isEmpty());
    EXPECT_EQ(query.status(), 3);
    // The last four bytes carry the session number in network byte order: 3000000000 is
    // 0xB2D05E00. The peer stored this string before it sent the datagram that led to status 3, so
    // it is complete here.
    EXPECT_EQ(keepAlive, std::string("\x80\x60\0\0\0\0\0\0\xB2\xD0\x5E\x00", 12));
}

TEST(orvNetQueryUdpTest, ErrorReplyAndForeignDatagrams)
{
    udpPeer caster([&](int fd) {
        int clientPort = 0;
        recvDatagram(fd, 3000, &clientPort);
        sendDatagram(fd, clientPort, rtp("HTTP/1.1 401 Unauthorized\r\n\r\n"));
    });
    orvNetQueryUdp query;
    QSignalSpy spy(&query, &orvNetQuery::newMessage);
    query.startRequest(localUrl(caster.port(), "M2"), QByteArray());
    EXPECT_EQ(query.status(), 3);
    EXPECT_EQ(messageStrings(spy), QStringList{"M2: Caster refused the request: HTTP/1.1 401 Unauthorized"});

    // Datagrams from another sender are never stream bytes.
    std::atomic<int> clientPort{0};
    udpPeer caster2([&](int fd) {
        int p = 0;
        recvDatagram(fd, 3000, &p);
        // Published before the reply, so the other sender can start at once, while the 200 ms
        // pause below holds back the genuine payload. The foreign datagram is thus likely to
        // arrive first, and a transport that took it would return it as the first chunk.
        clientPort = p;
        sendDatagram(fd, p, rtp("HTTP/1.1 200 OK\r\nSession: 7\r\n\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sendDatagram(fd, p, rtp("good"));
    });
    udpPeer intruder([&](int fd) {
        for (int i = 0; i < 100 && clientPort == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sendDatagram(fd, clientPort, rtp("evil"));
    });
    orvNetQueryUdp q2;
    q2.startRequest(localUrl(caster2.port(), "M3"), QByteArray());
    ASSERT_EQ(q2.status(), 1);
    QByteArray chunk;
    q2.waitForReadyRead(chunk);
    EXPECT_EQ(chunk, QByteArray("good"));
}

// A caster that stops sending after the start keeps its session no longer
// than the read wait: the empty chunk comes with state 3, so the worker
// sets up a new session instead of waiting on a dead one.
TEST(orvNetQuerySessionTest, SilenceAfterTheStartEndsTheSession)
{
    tcpServer control([](int fd) {
        readUntil(fd, "\r\n\r\n", 3000);
        sendAll(fd, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 9\r\n\r\n");
        readUntil(fd, "\r\n\r\n", 3000);
        sendAll(fd, "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
        // The 1500 ms are longer than the 300 ms read wait, so it is the silence and not a closed
        // connection that ends the session.
        readUntil(fd, "never", 1500); // open and silent
    });
    orvNetQueryRtp rtsp;
    rtsp.readWait_ms = 300;
    rtsp.startRequest(localUrl(control.port(), "R1"), QByteArray());
    ASSERT_EQ(rtsp.status(), 1);
    QByteArray chunk;
    rtsp.waitForReadyRead(chunk);
    EXPECT_TRUE(chunk.isEmpty());
    EXPECT_EQ(rtsp.status(), 3);

    // The peer answers once and sends nothing more. UDP has no close to notice, so only the read
    // wait can end this session, unlike the plain UDP transport above, which stays in state 1 when
    // its sender is silent.
    udpPeer caster([](int fd) {
        int clientPort = 0;
        recvDatagram(fd, 3000, &clientPort);
        sendDatagram(fd, clientPort, rtp("HTTP/1.1 200 OK\r\nSession: 5\r\n\r\n"));
    });
    orvNetQueryUdp udp;
    udp.readWait_ms = 300;
    udp.startRequest(localUrl(caster.port(), "U1"), QByteArray());
    ASSERT_EQ(udp.status(), 1);
    udp.waitForReadyRead(chunk);
    EXPECT_TRUE(chunk.isEmpty());
    EXPECT_EQ(udp.status(), 3);
}

// A worker that ends asks its thread to end before it stops the transport:
// the TEARDOWN must leave all the same.
TEST(orvNetQueryRtpTest, TeardownLeavesWhenTheThreadIsAskedToEnd)
{
    std::string teardown;
    auto control = std::make_unique<tcpServer>([&](int fd) {
        readUntil(fd, "\r\n\r\n", 3000);
        sendAll(fd, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 77\r\n\r\n");
        readUntil(fd, "\r\n\r\n", 3000);
        sendAll(fd, "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
        // The keep-alive is not read separately: this call passes over it on the way to TEARDOWN,
        // whose number 4 shows that a request numbered 3 went before it.
        teardown = readUntil(fd, "TEARDOWN", 3000);
        teardown += readUntil(fd, "\r\n\r\n", 1000);
    });
    // Copied because the peer no longer exists when the expected URL is put together below.
    const int port = control->port();
    std::atomic<int> started{0};
    QThread* worker = QThread::create([&] {
        orvNetQueryRtp query;
        query.startRequest(localUrl(port, "R2"), QByteArray());
        // Taken before stop changes the status, and checked in the test body after the join.
        started = query.status();
        // From here on a wait that heeds the interruption request would return early, so stop must
        // get its request out without depending on such a wait.
        QThread::currentThread()->requestInterruption();
        query.stop();
    });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    // Joins the peer, after which teardown is no longer being written and can be read.
    control.reset();
    EXPECT_EQ(started, 1);
    EXPECT_NE(teardown.find("TEARDOWN rtsp://127.0.0.1:" + std::to_string(port) +
                            "/R2 RTSP/1.0\r\nCSeq: 4\r\nSession: 77\r\n"),
              std::string::npos)
        << teardown;
}
