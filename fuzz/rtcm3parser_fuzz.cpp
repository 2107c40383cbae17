// Any byte sequence through the RTCM 3 parser: no crash, no hang, the buffer
// stays within its bound. The first input byte chooses the feeding style
// (byte by byte, or in runs up to bytesWanted as the stream decoder does).

#include "RTCM3/rtcm3parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool runs = data[0] & 1;
    // A running time near 2009-12-18, or none (week 0) when bit 1 is set.
    std::unique_ptr<Rtcm3ParserState> st(new Rtcm3ParserState());
    st->week = (data[0] & 2) ? 0 : 1562;
    st->secondOfWeek = (data[0] & 4) ? 604799 : 515200;
    ++data;
    --size;

    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    while (p < end) {
        int n = 1;
        if (runs)
            n = int(std::min<ptrdiff_t>(std::max(1, st->bytesWanted - st->bufferLength), end - p));
        if (st->bufferLength + n > RTCM3_BUFFERSIZE)
            abort(); // the calling protocol must never fill the buffer
        std::memcpy(st->buffer + st->bufferLength, p, size_t(n));
        st->bufferLength += n;
        p += n;
        if (st->bufferLength < st->bytesWanted)
            continue;
        int calls = 0;
        for (int r; (r = RTCM3Parser(st.get())) != RTCM3_NOTHING;) {
            if (++calls > 64)
                abort(); // one byte can complete at most a couple of frames
            if (r == RTCM3_EPOCH || r == RTCM3_EPOCH_MODULO) {
                const Rtcm3Epoch& ep = st->epoch;
                if (ep.numSats < 0 || ep.numSats > RTCM3_MAXSATS)
                    abort();
            }
        }
        if (st->bufferLength > 1030)
            abort();
    }
    if (st->antDescriptor[sizeof(st->antDescriptor) - 1] != 0 || std::strlen(st->antDescriptor) > 255)
        abort();
    return 0;
}
