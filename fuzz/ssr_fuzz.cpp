// Correction streams from the outside: random bytes, and frames with a valid
// CRC around random SSR payloads, must never crash, hang or read out of bounds.
#include "RTCM3/RTCM3coDecoder.h"
#include "RTCM3/clock_orbit_rtcm.h"
#include "RTCM3/rtcm3parser.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Frames each slice of the input as an RTCM 3 frame with a valid CRC, so the
// message layer is reached; the first byte of a slice picks its SSR number.
std::string frameSlices(const uint8_t* data, size_t size)
{
    std::string out;
    size_t pos = 0;
    while (pos < size) {
        size_t len = size_t(data[pos++]) * 4 + 1;
        if (len > size - pos)
            len = size - pos;
        std::vector<unsigned char> frame;
        frame.push_back(0xD3);
        std::vector<unsigned char> payload(data + pos, data + pos + len);
        pos += len;
        if (!payload.empty()) {
            int type = 1057 + payload[0] % 12;
            payload[0] = (unsigned char)(type >> 4);
            if (payload.size() > 1)
                payload[1] = (unsigned char)(((type & 0x0F) << 4) | (payload[1] & 0x0F));
        }
        if (payload.size() > 1023)
            payload.resize(1023);
        frame.push_back((unsigned char)(payload.size() >> 8));
        frame.push_back((unsigned char)(payload.size() & 0xFF));
        frame.insert(frame.end(), payload.begin(), payload.end());
        int crc = CRC24(long(frame.size()), frame.data());
        frame.push_back((unsigned char)(crc >> 16));
        frame.push_back((unsigned char)(crc >> 8));
        frame.push_back((unsigned char)crc);
        out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t chunk = size_t(data[1]) + 1;
    data += 2;
    size -= 2;
    const std::string stream =
        mode & 1 ? frameSlices(data, size) : std::string(reinterpret_cast<const char*>(data), size);

    // The message layer alone, with and without records.
    auto co = std::make_unique<SsrClockOrbit>();
    auto cb = std::make_unique<SsrCodeBias>();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    for (size_t pos = 0; pos < stream.size();) {
        int used = 0;
        SsrResult r = GetClockOrbitBias(mode & 2 ? nullptr : co.get(), mode & 4 ? nullptr : cb.get(),
                                        bytes + pos, unsigned(stream.size() - pos), &used);
        if (r == BufferTooShort || r == FrameIncomplete)
            break;
        if (r != MoreFollow) {
            *co = SsrClockOrbit{};
            *cb = SsrCodeBias{};
        }
        pos += used > 0 ? size_t(used) : 1;
    }

    // The stream decoder, fed in chunks of the chosen size. It is built once:
    // between inputs it keeps at most one unfinished frame.
    static RTCM3coDecoder decoder("FUZZ");
    std::vector<std::string> errmsg;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
        std::string part = stream.substr(pos, chunk);
        decoder.Decode(&part[0], int(part.size()), errmsg);
        decoder.corrGPSEpochTime();
    }
    return 0;
}
