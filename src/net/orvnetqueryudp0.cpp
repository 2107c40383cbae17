/*
 * Receives plain datagrams on a local UDP port and passes each on whole, with no request and no
 * header to strip. startRequest binds the port, and waitForReadyRead sleeps in eventLoop until
 * readyRead or stop() quits it.
 */
#include "net/orvnetqueryudp0.h"

#include "net/orvwait.h"

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QUdpSocket>

orvNetQueryUdp0::orvNetQueryUdp0() : eventLoop(new QEventLoop(this)) {}

orvNetQueryUdp0::~orvNetQueryUdp0()
{
    delete eventLoop;
    delete udpSocket;
}

void orvNetQueryUdp0::stop()
{
    eventLoop->quit();
    state = finished;
}

void orvNetQueryUdp0::waitForRequestResult(const QUrl&, QByteArray&) {}

void orvNetQueryUdp0::startRequest(const QUrl& inUrl, const QByteArray&)
{
    state = running;
    url = inUrl;
    delete udpSocket;
    udpSocket = new QUdpSocket();
    // The URL's port is the local one to listen on; without it the system picks a port.
    if (!udpSocket->bind(QHostAddress::Any, quint16(url.port() > 0 ? url.port() : 0))) {
        delete udpSocket;
        udpSocket = nullptr;
        state = error;
        emit newMessage(mountPoint() + ": Cannot bind UDP port " + QByteArray::number(url.port()), true);
        return;
    }
    connect(udpSocket, &QUdpSocket::readyRead, eventLoop, &QEventLoop::quit);
}

void orvNetQueryUdp0::waitForReadyRead(QByteArray& outData)
{
    if (!udpSocket)
        return;
    if (!udpSocket->hasPendingDatagrams())
        orvRunBounded(*eventLoop, readWait_ms);
    // Still nothing after a timeout or stop(): the chunk stays empty, and silence does not change
    // the state.
    if (!udpSocket->hasPendingDatagrams())
        return;
    QNetworkDatagram datagram = udpSocket->receiveDatagram(udpSocket->pendingDatagramSize());
    outData.append(datagram.data());
}
