#ifndef ORV_ORVTRANSPORT_H
#define ORV_ORVTRANSPORT_H

// The transport of a stream entry from its transport code: "U" UDP, "R" RTP,
// "S" serial, "N" plain TCP, "UN" plain UDP, "2" NTRIP 2; any other code
// (the "1" of NTRIP 1 among them) is NTRIP 1.

#include <QByteArray>

class orvNetQuery;

// A new transport; the caller owns it.
orvNetQuery* newTransport(const QByteArray& ntripVersion);

#endif
