// Feeds arbitrary bytes, in arbitrary chunks, to the RTIGS decoder.
#include "decoders/RTIGSDecoder.h"

#include "feeddecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RTIGSDecoder dec;
    feedDecoder(dec, data, size);
    return 0;
}
