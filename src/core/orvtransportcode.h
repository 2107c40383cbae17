#ifndef ORV_ORVTRANSPORTCODE_H
#define ORV_ORVTRANSPORTCODE_H

// The transport codes of a stream entry's last field. Every site that writes
// or tests a code takes it from here.

#include <QByteArray>
#include <QString>

namespace orvTransportCode
{
constexpr char ntrip1[] = "1";    // NTRIP 1; also any code not named here
constexpr char ntrip2[] = "2";    // NTRIP 2 over HTTP/1.1
constexpr char rtp[] = "R";       // NTRIP 2 over RTSP/RTP
constexpr char udp[] = "U";       // NTRIP 2 over UDP
constexpr char tcp[] = "N";       // plain TCP, no NTRIP
constexpr char plainUdp[] = "UN"; // plain UDP received on a local port, no NTRIP
constexpr char serial[] = "S";    // a serial port

// The codes the source-table dialog offers, in its order.
constexpr char casterChoices[] = "1,2,R,U";

// Plain TCP, plain UDP and serial: no caster at the other end, so no
// source table, no skeleton and no GGA sentence to send.
bool withoutCaster(const QByteArray& code);
bool withoutCaster(const QString& code);

bool isSerial(const QByteArray& code);
bool isSerial(const QString& code);
} // namespace orvTransportCode

#endif
