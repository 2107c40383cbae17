#ifndef ORV_FUZZ_FEEDDECODER_H
#define ORV_FUZZ_FEEDDECODER_H

// Feeds fuzz input to a stream decoder in chunks whose lengths the input
// itself chooses, and drops what the decoder made.
#include "decoders/GPSDecoder.h"

#include <cstddef>
#include <cstdint>

inline void feedDecoder(GPSDecoder& dec, const uint8_t* data, size_t size)
{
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
}

#endif
