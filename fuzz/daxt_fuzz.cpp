// Feeds arbitrary bytes, in arbitrary chunks, to the DAXT decoder.
#include "decoders/daxtDecoder.h"

#include "feeddecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    daxtDecoder dec;
    feedDecoder(dec, data, size);
    return 0;
}
