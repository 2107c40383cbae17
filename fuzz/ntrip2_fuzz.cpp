// What an NTRIP 2 caster can send, over loopback: the reply header, a body
// counted, chunked or until the close, or a whole reply (a source table), in
// slices the input chooses; then the caster closes. No crash, no spin (each
// read either gets bytes or ends the request), no secret in a log line.
#include "loopbackpeer.h"
#include "net/orvnetqueryv2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzpeer::fuzzHttpQuery<orvNetQueryV2>(data, size);
}
