#include "net/orvnetqueryv0.h"

#include "net/orvwait.h"

#include <QNetworkProxy>
#include <QTcpSocket>

// The base class starts with 0; setTimeout may lower this afterwards.
orvNetQueryV0::orvNetQueryV0() { timeout = 20000; }

orvNetQueryV0::~orvNetQueryV0() { delete socket; }

void orvNetQueryV0::dropSocket()
{
    delete socket;
    socket = nullptr;
    state = error;
}

void orvNetQueryV0::stop()
{
    if (socket)
        socket->abort();
    state = finished;
}

void orvNetQueryV0::waitForRequestResult(const QUrl&, QByteArray&) {}

void orvNetQueryV0::startRequest(const QUrl& inUrl, const QByteArray&)
{
    state = running;
    delete socket;
    socket = new QTcpSocket();
    // A source faster than the decoder is slowed down by TCP itself; one
    // read hands out a bounded chunk.
    socket->setReadBufferSize(256 * 1024);
    socket->setProxy(QNetworkProxy::NoProxy);

    url = inUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");
    if (url.port() <= 0) {
        dropSocket();
        emit newMessage(mountPoint() + ": No port given, cannot connect", true);
        return;
    }

    socket->connectToHost(url.host(), quint16(url.port()));
    if (!orvWaitForConnected(*socket, timeout)) {
        const QByteArray why = orvSocketFailure(*socket);
        dropSocket();
        if (!orvEndRequested())
            emit newMessage(mountPoint() + ": " + why + ", reconnecting", true);
        return;
    }

    // Whether the first bytes are a greeting is decided by the first read,
    // from what has arrived: a server that sends binary at once sends no line.
    greetingOpen = true;
}

int orvNetQueryV0::greetingLength(const QByteArray& head)
{
    for (int i = 0; i < head.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (c == '\n')
            return i + 1;
        if (i + 1 >= maxGreetingBytes || c >= 0x7F || (c < 0x20 && c != '\r'))
            return 0;
    }
    return -1;
}

void orvNetQueryV0::waitForReadyRead(QByteArray& outData)
{
    if (!socket)
        return;
    for (;;) {
        if (socket->bytesAvailable() > 0) {
            if (greetingOpen) {
                const int greeting = greetingLength(socket->peek(maxGreetingBytes));
                if (greeting > 0) {
                    socket->skip(greeting);
                    greetingOpen = false;
                    continue;
                }
                // Printable so far and no line end yet: wait for more below.
                if (greeting == 0)
                    greetingOpen = false;
            }
            if (!greetingOpen) {
                outData = socket->read(64 * 1024);
                return;
            }
        }
        if (socket->state() != QAbstractSocket::ConnectedState || !orvWaitForReadyRead(*socket, timeout) ||
            (socket->bytesAvailable() == 0 && socket->state() != QAbstractSocket::ConnectedState)) {
            if (orvEndRequested())
                return;
            if (greetingOpen && socket->bytesAvailable() > 0) {
                // Text that never became a line is stream data all the same.
                greetingOpen = false;
                outData = socket->read(64 * 1024);
                return;
            }
            dropSocket();
            emit newMessage(url.path().toLatin1() + " read timeout", true);
            return;
        }
    }
}
