/*
 * Turns a message in physical units into its bit-packed payload, and on request into a framed
 * message. The type number alone selects the satellite system, the header widths and the body
 * written for each satellite. Satellite blocks follow each other without byte alignment, so one
 * wrong width shifts everything after it.
 */
#include "ssrencoder.h"

#include "bitwriter.h"

#include <cmath>

namespace
{

// Width and resolution of one signed field of the layout.
struct field {
    int bits;
    double lsb;
};

// Rounds to the nearest step: 0.01234 m at 1e-4 is sent as 123. The width limits the value, about
// ±209.7 m for 22 bits at 1e-4.
void putScaled(BitWriter& w, double value, field f) { w.putSigned(std::llround(value / f.lsb), f.bits); }

// Writes 208 bits; a combined message puts the 70 clock bits straight after them.
void putOrbit(BitWriter& w, const SsrTestSat& s)
{
    w.putBits(uint64_t(s.iod), 8);
    putScaled(w, s.radial, {22, 1e-4});
    putScaled(w, s.along, {20, 4e-4});
    putScaled(w, s.cross, {20, 4e-4});
    putScaled(w, s.radialRate, {21, 1e-6});
    putScaled(w, s.alongRate, {19, 4e-6});
    putScaled(w, s.crossRate, {19, 4e-6});
    putScaled(w, s.radialAccel, {27, 2e-8});
    putScaled(w, s.alongAccel, {25, 8e-8});
    putScaled(w, s.crossAccel, {25, 8e-8});
    w.putBits(0, 2); // two indicator bits
}

void putClock(BitWriter& w, const SsrTestSat& s)
{
    putScaled(w, s.clockC0, {22, 1e-4});
    putScaled(w, s.clockC1, {21, 1e-6});
    putScaled(w, s.clockC2, {27, 2e-8});
}

} // namespace

std::vector<uint8_t> ssrPayload(const SsrTestMessage& msg)
{
    const bool glonass = msg.type >= 1063;
    // GPS and GLONASS types run in the same order, six apart: 1060 and 1066 both give 3, the
    // combined message.
    const int kind = (msg.type - 1057) % 6; // orbit, clock, bias, combined, URA, high-rate clock
    BitWriter w;
    w.putBits(uint64_t(msg.type), 12);
    w.putBits(uint64_t(msg.epoch), glonass ? 17 : 20);
    if (kind != 4)
        w.putBits(uint64_t(msg.updateInterval), 4);
    w.putBits(msg.moreFollow ? 1 : 0, 1);
    w.putBits(uint64_t(msg.reserved), 5);
    // The 6-bit count allows at most 63 satellites, and the 5-bit one below at most 31 biases.
    w.putBits(msg.sats.size(), 6);
    for (const SsrTestSat& s : msg.sats) {
        w.putBits(uint64_t(s.satId), glonass ? 5 : 6);
        switch (kind) {
        case 0:
            putOrbit(w, s);
            break;
        case 1:
            putClock(w, s);
            break;
        case 2:
            w.putBits(s.biases.size(), 5);
            for (const auto& b : s.biases) {
                w.putBits(uint64_t(b.first), 5);
                putScaled(w, b.second, {14, 0.01});
            }
            break;
        case 3:
            putOrbit(w, s);
            putClock(w, s);
            break;
        case 4:
            w.putBits(uint64_t(s.ura), 4);
            break;
        case 5:
            putScaled(w, s.hrClock, {22, 1e-4});
            break;
        }
    }
    return w.bytes;
}

std::string ssrFrame(const SsrTestMessage& msg) { return frameRtcm3(ssrPayload(msg)); }
