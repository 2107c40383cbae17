// Feeds arbitrary bytes, in arbitrary chunks, to the RTIGS decoder.
#include "decoders/RTIGSDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RTIGSDecoder dec;
    std::vector<std::string> err;
    size_t pos = 0;
    while (pos < size) {
        size_t chunk = 1 + data[pos] % 97;
        if (chunk > size - pos)
            chunk = size - pos;
        dec.Decode(reinterpret_cast<char*>(const_cast<uint8_t*>(data + pos)), int(chunk), err);
        for (p_obs& o : dec.obsList)
            delete o.data();
        dec.obsList.clear();
        pos += chunk;
    }
    return 0;
}
