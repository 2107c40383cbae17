/*
 * Chooses a transport by exact, case-sensitive comparison of the code and hands the caller a
 * freshly allocated query object.
 */
#include "net/orvtransport.h"

#include "core/orvtransportcode.h"

#include "net/orvnetquery.h"
#include "net/orvnetqueryrtp.h"
#include "net/orvnetquerys.h"
#include "net/orvnetqueryudp.h"
#include "net/orvnetqueryudp0.h"
#include "net/orvnetqueryv0.h"
#include "net/orvnetqueryv1.h"
#include "net/orvnetqueryv2.h"

orvNetQuery* newTransport(const QByteArray& ntripVersion)
{
    if (ntripVersion == orvTransportCode::udp)
        return new orvNetQueryUdp();
    if (ntripVersion == orvTransportCode::rtp)
        return new orvNetQueryRtp();
    if (ntripVersion == orvTransportCode::serial)
        return new orvNetQueryS();
    if (ntripVersion == orvTransportCode::tcp)
        return new orvNetQueryV0();
    if (ntripVersion == orvTransportCode::plainUdp)
        return new orvNetQueryUdp0();
    if (ntripVersion == orvTransportCode::ntrip2)
        return new orvNetQueryV2();
    // Reached by NTRIP 1 and by an empty or unknown code too, so the result is never null; a
    // further transport needs its comparison above this line.
    return new orvNetQueryV1();
}
