/*
 * Compares the transport code with whole, case-sensitive strings, so "UN" never matches the test
 * for "U" and "u" matches none, and lets an empty or unknown code fall through to NTRIP 1 at the
 * end.
 */
#include "net/orvtransport.h"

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
    if (ntripVersion == "U")
        return new orvNetQueryUdp();
    if (ntripVersion == "R")
        return new orvNetQueryRtp();
    if (ntripVersion == "S")
        return new orvNetQueryS();
    if (ntripVersion == "N")
        return new orvNetQueryV0();
    if (ntripVersion == "UN")
        return new orvNetQueryUdp0();
    if (ntripVersion == "2")
        return new orvNetQueryV2();
    return new orvNetQueryV1();
}
