/*
 * Cuts a recording into checked frames and builds a longer recording out of time-shifted copies.
 * The bit helpers take positions counted from the first payload bit and skip the frame header
 * themselves. A changed frame must pass through reframed, because its old CRC no longer fits.
 * rtcm3Stretch measures the span once on the original frames and shifts each copy from those
 * originals, so no shift builds on an earlier one.
 */
#include "common/rtcm3stretch.h"

#include "common/bitwriter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr int headerBytes = 3, crcBytes = 3;
constexpr int gpsEpochAt = 24, gpsEpochBits = 30; // DF004, after message number and station
constexpr int gloEpochAt = 24, gloEpochBits = 27; // DF034
constexpr int64_t msPerWeek = 604800000, msPerDay = 86400000;

// Most significant bit first: pos 12 lands in payload byte 1, at shift 7 - 4 = 3.
uint64_t getBits(const QByteArray& frame, int pos, int n)
{
    uint64_t v = 0;
    for (int k = pos; k < pos + n; ++k)
        v = (v << 1) | ((uint8_t(frame[headerBytes + (k >> 3)]) >> (7 - (k & 7))) & 1u);
    return v;
}

void setBits(QByteArray& frame, int pos, int n, uint64_t v)
{
    for (int k = 0; k < n; ++k) {
        const int bit = int((v >> (n - 1 - k)) & 1u);
        const int byte = headerBytes + ((pos + k) >> 3), off = 7 - ((pos + k) & 7);
        frame[byte] = char((uint8_t(frame[byte]) & ~(1u << off)) | (unsigned(bit) << off));
    }
}

// The frame again with a fresh CRC.
QByteArray reframed(const QByteArray& frame)
{
    const QByteArray payload = frame.mid(headerBytes, frame.size() - headerBytes - crcBytes);
    const std::string f = frameRtcm3(std::vector<uint8_t>(payload.begin(), payload.end()));
    return QByteArray(f.data(), int(f.size()));
}
} // namespace

QList<QByteArray> rtcm3Frames(const QByteArray& recording)
{
    QList<QByteArray> frames;
    int i = 0;
    while (i + headerBytes + crcBytes <= recording.size()) {
        if (uint8_t(recording[i]) != 0xD3) {
            ++i;
            continue;
        }
        // The payload length is 10 bits: the low two bits of the second byte, then the third byte.
        const int n = ((uint8_t(recording[i + 1]) & 3) << 8) | uint8_t(recording[i + 2]);
        if (i + headerBytes + n + crcBytes > recording.size())
            break;
        const QByteArray frame = recording.mid(i, headerBytes + n + crcBytes);
        if (reframed(frame) == frame) {
            frames.append(frame);
            i += frame.size();
        } else {
            // A 0xD3 can also be ordinary data, so after a failed check the search resumes one
            // byte on rather than past the supposed frame.
            ++i;
        }
    }
    return frames;
}

int rtcm3MessageNumber(const QByteArray& frame) { return int(getBits(frame, 0, 12)); }

// The double modulo keeps the epoch in range for shifts of either sign: 604799000 + 1000 wraps to
// 0, and 0 - 1000 gives 604799000.
QByteArray rtcm3Shifted(const QByteArray& frame, qint64 shift_ms)
{
    QByteArray g = frame;
    const int type = rtcm3MessageNumber(g);
    if (type >= 1001 && type <= 1004)
        setBits(
            g, gpsEpochAt, gpsEpochBits,
            uint64_t(((int64_t(getBits(g, gpsEpochAt, gpsEpochBits)) + shift_ms) % msPerWeek + msPerWeek) %
                     msPerWeek));
    else if (type >= 1009 && type <= 1012)
        setBits(g, gloEpochAt, gloEpochBits,
                uint64_t(((int64_t(getBits(g, gloEpochAt, gloEpochBits)) + shift_ms) % msPerDay + msPerDay) %
                         msPerDay));
    else
        return g;
    return reframed(g);
}

QByteArray rtcm3Stretch(const QByteArray& recording, double hours)
{
    const QList<QByteArray> frames = rtcm3Frames(recording);
    int64_t first = -1, last = -1;
    for (const QByteArray& f : frames) {
        const int type = rtcm3MessageNumber(f);
        if (type >= 1001 && type <= 1004) {
            const int64_t t = int64_t(getBits(f, gpsEpochAt, gpsEpochBits));
            first = first < 0 ? t : std::min(first, t);
            last = std::max(last, t);
        }
    }
    // The extra second keeps the first epoch of a copy from falling on the last of the copy
    // before.
    const int64_t span_ms = last - first + 1000;
    // Truncated, then one more, so the length is not below hours: epochs 0 to 599000 span 600000
    // ms, and one hour gives 6 + 1 = 7 copies.
    const int copies = int(hours * 3600000.0 / double(span_ms)) + 1;
    QByteArray out;
    for (int c = 0; c < copies; ++c) {
        const int64_t shift = c * span_ms;
        for (const QByteArray& g : frames)
            out += c == 0 ? g : rtcm3Shifted(g, shift);
    }
    return out;
}
