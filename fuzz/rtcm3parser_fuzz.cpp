// Any byte sequence through the RTCM 3 parser: no crash, no hang, the buffer
// stays within its bound. The first input byte chooses how: raw bytes, or the
// input cut into runs that are wrapped into frames with a valid CRC and a
// message number the parser decodes (random bytes rarely pass a CRC-24), fed
// byte by byte or in runs up to bytesWanted as the stream decoder feeds them.

#include "RTCM3/rtcm3parser.h"
#include "framedruns.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

const int decodedTypes[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                            1009, 1010, 1011, 1012, 1019, 1020, 1033, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    std::string framed;
    if (mode & 8) {
        framed = framedRuns(data, size, decodedTypes);
        data = reinterpret_cast<const uint8_t*>(framed.data());
        size = framed.size();
    }
    const bool runs = mode & 1;
    std::unique_ptr<Rtcm3ParserState> st(new Rtcm3ParserState());
    st->week = (mode & 2) ? 0 : 1562; // no running time, or one near 2009-12-18
    st->secondOfWeek = (mode & 4) ? 604799 : 515200;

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
                abort(); // one byte can complete only a few frames
            if (r == RTCM3_EPOCH || r == RTCM3_EPOCH_MODULO) {
                const Rtcm3Epoch& ep = st->epoch;
                if (ep.numSats < 0 || ep.numSats > RTCM3_MAXSATS || ep.week <= 0)
                    abort();
            }
        }
        if (st->bufferLength > 1030)
            abort();
    }
    if (std::memchr(st->antDescriptor, 0, 256) == nullptr)
        abort();
    return 0;
}
