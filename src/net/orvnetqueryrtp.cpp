/*
 * Receives a stream as RTP datagrams over UDP while a TCP connection carries the RTSP dialogue
 * that controls it. startRequest runs SETUP, an optional first datagram to the server's port, and
 * PLAY in that order, because the later steps need the session identifier from the SETUP reply.
 * After that waitForReadyRead hands out one payload per call, a timer keeps the session alive, and
 * stop sends TEARDOWN. The URL, the session and the caster address are shared by these steps, and
 * a failure in the dialogue goes through fail, which drops the control socket and sets the error
 * state.
 */
#include "net/orvnetqueryrtp.h"

#include "core/orvsettings.h"
#include "net/orvwait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace
{
const int rtpHeaderBytes = 12;
const int maxReplyBytes = 16384; // an RTSP reply header beyond this is no reply
const int teardownWait_ms = 1000;
const int maxSessionBytes = 128;

// Accepts 1 to 128 printable ASCII characters without spaces. Bytes above 0x7f fail whether char
// is signed or not: they are either negative, and so below the space, or greater than '~'.
bool sessionIdUsable(const QByteArray& id)
{
    if (id.isEmpty() || id.size() > maxSessionBytes)
        return false;
    for (char c : id)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}
} // namespace

orvNetQueryRtp::orvNetQueryRtp() : eventLoop(new QEventLoop(this)), keepAliveTimer(new QTimer(this))
{
    keepAliveTimer->setSingleShot(true);
    connect(keepAliveTimer, &QTimer::timeout, this, &orvNetQueryRtp::slotKeepAlive);
}

orvNetQueryRtp::~orvNetQueryRtp()
{
    // The loop is also a child of this object, and deleting it here takes it off the child list.
    // The sockets have no parent, so this is where their ownership ends.
    delete eventLoop;
    delete rtspSocket;
    delete udpSocket;
}

// The user info is stripped from the request line; the credentials travel only in the
// Authorization line that startRequest adds.
QByteArray orvNetQueryRtp::requestUrl() const
{
    QUrl u = url;
    u.setUserInfo(QString());
    return u.toEncoded();
}

// The entries of lines carry no line end; it is added here, along with the empty line that closes
// the request. The sequence number starts at 1 and keeps counting across restarts on the same
// object.
QByteArray orvNetQueryRtp::request(const QByteArray& method, const QList<QByteArray>& lines)
{
    QByteArray req = method + " " + requestUrl() + " RTSP/1.0\r\n";
    req += "CSeq: " + QByteArray::number(++cSeq) + "\r\n";
    for (const QByteArray& l : lines)
        req += l + "\r\n";
    return req + "\r\n";
}

// Reads one reply header (up to its empty line) from the control connection.
// The whole header, a line not yet ended included, is bounded; a connection
// that closes inside it gives no reply.
bool orvNetQueryRtp::readReply(QList<QByteArray>& lines, QByteArray& why)
{
    lines.clear();
    qint64 taken = 0;
    for (;;) {
        while (rtspSocket->canReadLine()) {
            QByteArray line = rtspSocket->readLine(maxReplyBytes + 1);
            taken += line.size();
            // Leaves the inner loop only. The size check that follows is then true because of
            // taken alone, and it gives the reason.
            if (taken > maxReplyBytes)
                break;
            line = line.trimmed();
            if (line.isEmpty()) {
                if (lines.isEmpty())
                    why = "empty reply";
                return !lines.isEmpty();
            }
            lines.append(line);
        }
        // Counts unread bytes too, so a line without an end is caught: with nothing taken yet, a
        // full read buffer holds 16385 bytes, one more than allowed.
        if (taken + rtspSocket->bytesAvailable() > maxReplyBytes) {
            why = "reply longer than " + QByteArray::number(maxReplyBytes) + " bytes";
            return false;
        }
        if (rtspSocket->state() != QAbstractSocket::ConnectedState) {
            why = rtspSocket->bytesAvailable() > 0 || !lines.isEmpty() ? QByteArray("reply cut off")
                                                                       : orvSocketFailure(*rtspSocket);
            return false;
        }
        // A failed wait has three causes. When the end was requested, why stays empty; when the
        // connection is still open, it is a timeout; when it has closed, another round reads the
        // lines left in the buffer before the closed state is reported.
        if (!orvWaitForReadyRead(*rtspSocket, connectWait_ms)) {
            if (!orvEndRequested() && rtspSocket->state() == QAbstractSocket::ConnectedState)
                why = "reply timeout";
            else if (!orvEndRequested())
                continue; // closed: said above with what it left
            return false;
        }
    }
}

// Deleting and clearing the socket makes slotKeepAlive and stop skip their writes. Callers must
// have finished reading the socket's error by now; they pass it in as text. An empty why leaves
// out the parentheses.
void orvNetQueryRtp::fail(const QByteArray& why)
{
    delete rtspSocket;
    rtspSocket = nullptr;
    state = error;
    QByteArray msg = url.path(QUrl::FullyEncoded).mid(1).toLatin1() + ": NetQuery, waiting for connect";
    if (!why.isEmpty())
        msg += " (" + orvPrintable(orvHideCredentials(why, url), 200) + ")";
    emit newMessage(msg, true);
}

void orvNetQueryRtp::startRequest(const QUrl& inUrl, const QByteArray& gga)
{
    state = running;
    delete rtspSocket;
    rtspSocket = new QTcpSocket();
    // Qt's own proxy handling is switched off; when a proxyHost is configured, the code below
    // connects to it directly.
    rtspSocket->setProxy(QNetworkProxy::NoProxy);
    // A reply line that never ends stops here (readReply's bound).
    rtspSocket->setReadBufferSize(maxReplyBytes + 1);
    url = inUrl;
    url.setScheme("rtsp");
    if (url.port() <= 0) {
        fail("no port in the stream's URL");
        return;
    }

    QString proxyHost;
    int proxyPort = 0;
    {
        orvSettings settings;
        proxyHost = settings.value("proxyHost").toString();
        proxyPort = settings.value("proxyPort").toInt();
    }
    if (proxyHost.isEmpty())
        rtspSocket->connectToHost(url.host(), quint16(url.port()));
    else
        rtspSocket->connectToHost(proxyHost, quint16(proxyPort));
    if (!orvWaitForConnected(*rtspSocket, connectWait_ms)) {
        fail(orvEndRequested() ? QByteArray() : orvSocketFailure(*rtspSocket));
        return;
    }
    // This is the peer of the TCP connection, hence the proxy if one is set. Datagrams go to this
    // address, and waitForReadyRead accepts them from it alone.
    casterAddress = rtspSocket->peerAddress();

    QByteArray authorization;
    QByteArray user = url.userName().toLatin1(), password = url.password().toLatin1();
    if (!user.isEmpty() || !password.isEmpty())
        authorization = "Authorization: Basic " + (user + ":" + password).toBase64();

    delete udpSocket;
    udpSocket = new QUdpSocket();
    // Port 0 lets the system choose a free port. The bind must come before the SETUP lines are
    // built, since they announce localPort.
    udpSocket->bind(QHostAddress::Any, 0);
    connect(udpSocket, &QUdpSocket::readyRead, eventLoop, &QEventLoop::quit);

    QList<QByteArray> lines = {
        "Ntrip-Version: Ntrip/2.0", "Ntrip-Component: Ntripclient", "User-Agent: NTRIP ORV/2.0",
        "Transport: RTP/GNSS;unicast;client_port=" + QByteArray::number(udpSocket->localPort())};
    if (!authorization.isEmpty())
        lines.append(authorization);
    if (!gga.isEmpty())
        lines.append("Ntrip-GGA: " + gga);
    rtspSocket->write(request("SETUP", lines));
    QList<QByteArray> reply;
    QByteArray why;
    if (!orvWaitForBytesWritten(*rtspSocket, connectWait_ms) || !readReply(reply, why)) {
        fail(why);
        return;
    }
    if (!reply.first().contains(" 200 ")) {
        fail(reply.first().left(80));
        return;
    }
    QByteArray serverPort;
    session.clear();
    for (const QByteArray& line : reply) {
        // For "Session: 1234;timeout=60", the text after the eight characters of the name is cut
        // at the semicolon and trimmed to "1234".
        if (line.startsWith("Session:")) {
            // The caster's text goes into every later request: only the
            // identifier itself (before ";timeout="), printable and short.
            const QByteArray value = line.mid(8).split(';').first().trimmed();
            if (!sessionIdUsable(value)) {
                fail("Session value not usable: " + value.left(40));
                return;
            }
            session = value;
        }
        int at = line.indexOf("server_port=");
        if (at >= 0)
            serverPort = line.mid(at + 12);
    }
    if (session.isEmpty()) {
        fail("no Session in the reply");
        return;
    }

    if (!serverPort.isEmpty()) {
        bool ok = false;
        // The identifier may be any printable text; one that is no 32-bit number is sent as 0. The
        // number goes into bytes 8 to 11, highest byte first, so session 258 becomes 0, 0, 1, 2.
        quint32 sessionNumber = session.toUInt(&ok);
        if (!ok)
            sessionNumber = 0;
        QByteArray start(rtpHeaderBytes, '\0');
        start[0] = char(0x80);
        start[1] = char(0x60);
        for (int i = 0; i < 4; ++i)
            start[8 + i] = char((sessionNumber >> (24 - 8 * i)) & 0xff);
        // "server_port=5000-5001" or "5000;...": the first number, a port or nothing.
        int digits = 0;
        // Up to six digits are taken, though a port has at most five: "655350" is read whole and
        // refused, not shortened to 65535. Without a leading digit, toInt fails on the empty text
        // and the request ends.
        while (digits < serverPort.size() && digits < 6 && serverPort[digits] >= '0' &&
               serverPort[digits] <= '9')
            ++digits;
        const int port = serverPort.left(digits).toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            fail("server_port " + serverPort.left(20) + " is not a port number in 1..65535");
            return;
        }
        udpSocket->writeDatagram(start, casterAddress, quint16(port));
    }

    rtspSocket->write(request("PLAY", {"Session: " + session}));
    if (!orvWaitForBytesWritten(*rtspSocket, connectWait_ms) || !readReply(reply, why)) {
        fail(why);
        return;
    }
    if (!reply.first().contains("200 OK")) {
        fail(reply.first().left(80));
        return;
    }
    emit newMessage(url.path(QUrl::FullyEncoded).mid(1).toLatin1() + ": UDP connection established", true);
    // Called directly, so the first keep-alive goes out at once and also arms the timer.
    slotKeepAlive();
}

void orvNetQueryRtp::slotKeepAlive()
{
    if (rtspSocket) {
        rtspSocket->write(request("GET_PARAMETER", {"Session: " + session}));
        rtspSocket->flush();
        // Reading also frees the buffer, which is limited in size; once full, it would keep the
        // socket from taking in more.
        rtspSocket->readAll(); // replies after PLAY are not evaluated
    }
    keepAliveTimer->start(keepAlive_ms); // one schedule, re-armed
}

void orvNetQueryRtp::stop()
{
    eventLoop->quit();
    // Set before control returns to a waiting loop, so that waitForReadyRead finds a state other
    // than running and leaves it as it is.
    state = finished;
    if (rtspSocket) {
        rtspSocket->write(request("TEARDOWN", {"Session: " + session}));
        // Out before the socket goes, also when the thread is ending (the
        // sliced waits give up at once then); bounded.
        rtspSocket->flush();
        if (rtspSocket->bytesToWrite() > 0)
            rtspSocket->waitForBytesWritten(teardownWait_ms);
    }
}

void orvNetQueryRtp::waitForRequestResult(const QUrl&, QByteArray&) {}

void orvNetQueryRtp::waitForReadyRead(QByteArray& outData)
{
    if (!udpSocket)
        return;
    // One deadline covers the whole call. A foreign packet after 5000 ms leaves 15000 of the
    // default 20000 ms, so unrelated traffic cannot prolong the wait.
    QDeadlineTimer deadline(readWait_ms);
    for (;;) {
        while (udpSocket->hasPendingDatagrams()) {
            QNetworkDatagram datagram = udpSocket->receiveDatagram(udpSocket->pendingDatagramSize());
            // Packets from anybody but the caster are not the stream.
            if (datagram.senderAddress().isEqual(casterAddress, QHostAddress::TolerantConversion) &&
                datagram.data().size() > rtpHeaderBytes) {
                outData.append(datagram.data().mid(rtpHeaderBytes));
                return;
            }
        }
        int left = int(deadline.remainingTime());
        if (left <= 0 || !orvRunBounded(*eventLoop, left)) {
            // A caster silent for the whole wait has lost the session: the
            // worker sets up a new one.
            if (state == running && !endRequested())
                state = error;
            return;
        }
        if (state != running)
            return;
    }
}
