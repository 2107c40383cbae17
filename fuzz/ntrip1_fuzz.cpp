// What an NTRIP 1 caster can send, over loopback: the answer header, the
// stream after it, or a whole reply (a source table), in slices the input
// chooses; then the caster closes. No crash, no spin (each read either gets
// bytes or ends the request), no secret in a log line.
#include "loopbackpeer.h"
#include "net/orvnetqueryv1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzpeer::fuzzHttpQuery<orvNetQueryV1>(data, size);
}
