#ifndef ORV_TEST_STR2STRFEED_H
#define ORV_TEST_STR2STRFEED_H

// RTKLIB's str2str as an independent server whose input the test writes:
// str2str listens for its input on one loopback port and serves it on
// another, as an NTRIP 1 caster (mount point "MNT1", user "user", password
// "pass") or as a plain TCP server. A client connected before feed() gets
// every byte fed; str2str drops what comes while nobody is connected. The
// process ends by itself after its lifetime and is killed with the object.

#include <QByteArray>
#include <QProcess>

class QTcpSocket;

class str2strFeed
{
  public:
    enum Output { ntripCaster, tcpServer };

    // Throws, naming it, when str2str or timeout is missing.
    explicit str2strFeed(Output output, int lifetime_s = 60);
    ~str2strFeed();

    bool ok() const { return listening; } // both ports accept connections
    quint16 port() const { return outPort; }
    // Writes the bytes to str2str's input and keeps that connection open
    // (closing it would not end the served stream anyway); bounded.
    bool feed(const QByteArray& bytes);

  private:
    QProcess process;
    quint16 inPort = 0;
    quint16 outPort = 0;
    bool listening = false;
    QTcpSocket* input = nullptr;
};

#endif
