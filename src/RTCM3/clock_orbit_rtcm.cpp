/*
 * Checks the RTCM 3 frame at the start of a buffer and merges the SSR message inside it into one
 * of the caller's records. GetClockOrbitBias verifies length and CRC, picks the record by message
 * kind and calls mergeMessage, which reads the header, finds or adds each satellite's entry and
 * lets readBlock fill in the fields of that kind. Nothing is kept between calls: a set grows in
 * the records, which the caller has to empty after LastMessage or a merge that failed partway.
 */
#include "RTCM3/clock_orbit_rtcm.h"

#include "decoders/orvbitreader.h"

#include "RTCM3/rtcm3parser.h"

#include <cstdint>

namespace
{

// RTCM 3 transport layer: preamble, 6 reserved bits, 10-bit length, payload, CRC-24Q.
const unsigned char framePreamble = 0xD3;
const unsigned headerBytes = 3;
const unsigned crcBytes = 3;
const unsigned minBufferBytes = 7;

const int firstMessage = 1057;
const int firstGlonassMessage = 1063;
const int lastMessage = 1068;

// Message kinds in the order of their numbers within each system (1057.., 1063..).
enum ssrKind { orbitKind = 0, clockKind, biasKind, combinedKind, uraKind, hrClockKind, kindCount };

// How the two systems differ in the message and in the record. The epoch widths cover their
// ranges: 20 bits reach 1048575 for a week of 604800 s, 17 bits reach 131071 for a day of 86400 s.
struct ssrSystem {
    int epochBits; // GPS: s of week; GLONASS: s of day
    int satIdBits;
    int firstEntry; // index of the system's first record entry
    int maxEntries;
};
const ssrSystem gpsSystem = {20, 6, 0, SSR_MAXGPS};
const ssrSystem glonassSystem = {17, 5, SSR_GLONASS_OFFSET, SSR_MAXGLONASS};

// Header fields after the epoch.
const int messageNumberBits = 12;
const int updateIntervalBits = 4;
const int multipleMessageBits = 1;
const int reservedBits = 5;
const int satCountBits = 6;

// The raw integer times scale gives the physical value: a radial field of -12345 is -1.2345 m, and
// its 22 bits reach about 209.7 m either way.
struct ssrField {
    int bits;     // two's complement
    double scale; // value of one unit
};
const int iodBits = 8;
const ssrField radialField = {22, 0.0001};          // m
const ssrField alongField = {20, 0.0004};           // m
const ssrField crossField = {20, 0.0004};           // m
const ssrField radialRateField = {21, 0.000001};    // m/s
const ssrField alongRateField = {19, 0.000004};     // m/s
const ssrField crossRateField = {19, 0.000004};     // m/s
const ssrField radialAccelField = {27, 0.00000002}; // m/s^2
const ssrField alongAccelField = {25, 0.00000008};  // m/s^2
const ssrField crossAccelField = {25, 0.00000008};  // m/s^2
const int orbitIndicatorBits = 2;                   // two flags, not used
const ssrField clockC0Field = {22, 0.0001};         // m
const ssrField clockC1Field = {21, 0.000001};       // m/s
const ssrField clockC2Field = {27, 0.00000002};     // m/s^2
const int uraBits = 4;
const ssrField hrClockField = {22, 0.0001}; // m
const int biasCountBits = 5;
const int signalTypeBits = 5;
const ssrField codeBiasField = {14, 0.01}; // m

// A scaled signed field.
double scaled(orvBitReader& bits, const ssrField& field) { return double(bits.s(field.bits)) * field.scale; }

// Reads 208 bits in message order. Order and widths must stay as they are, since the next
// satellite starts where this one ends; the unused indicator bits are skipped for the same reason.
void readOrbit(orvBitReader& bits, SsrSatCorrection& sat)
{
    sat.iod = int(bits.u(iodBits));
    sat.radial = scaled(bits, radialField);
    sat.along = scaled(bits, alongField);
    sat.cross = scaled(bits, crossField);
    sat.radialRate = scaled(bits, radialRateField);
    sat.alongRate = scaled(bits, alongRateField);
    sat.crossRate = scaled(bits, crossRateField);
    sat.radialAccel = scaled(bits, radialAccelField);
    sat.alongAccel = scaled(bits, alongAccelField);
    sat.crossAccel = scaled(bits, crossAccelField);
    bits.skip(orbitIndicatorBits);
}

void readClock(orvBitReader& bits, SsrSatCorrection& sat)
{
    sat.clockC0 = scaled(bits, clockC0Field);
    sat.clockC1 = scaled(bits, clockC1Field);
    sat.clockC2 = scaled(bits, clockC2Field);
}

// Writes only the fields of its kind and leaves the rest, so an orbit and a clock message of one
// epoch add up in one entry. The overload for bias entries lets mergeMessage serve both record
// types.
void readBlock(orvBitReader& bits, ssrKind kind, SsrSatCorrection& sat)
{
    switch (kind) {
    case orbitKind:
        readOrbit(bits, sat);
        break;
    case clockKind:
        readClock(bits, sat);
        break;
    case combinedKind:
        readOrbit(bits, sat);
        readClock(bits, sat);
        break;
    case uraKind:
        sat.ura = int(bits.u(uraBits));
        break;
    case hrClockKind:
        sat.hrClock = scaled(bits, hrClockField);
        break;
    default:
        break;
    }
}

void readBlock(orvBitReader& bits, ssrKind, SsrSatBiases& sat)
{
    int count = int(bits.u(biasCountBits));
    // Pairs beyond the slots are read past, so the next satellite starts at
    // its own bits, and dropped.
    for (int i = 0; i < count && bits.ok(); ++i) {
        int signalType = int(bits.u(signalTypeBits));
        double value = scaled(bits, codeBiasField);
        if (i < SSR_MAXBIASES) {
            sat.biases[i].signalType = signalType;
            sat.biases[i].value = float(value);
        }
    }
    // Five bits can announce up to 31 pairs; the stored count is capped so that it never exceeds
    // the slots filled above.
    sat.biasCount = count < SSR_MAXBIASES ? count : SSR_MAXBIASES;
}

// Merges header and satellite blocks of one message into the record.
template <class Record> SsrResult mergeMessage(Record& rec, int type, orvBitReader& bits)
{
    const bool glonass = type >= firstGlonassMessage;
    const ssrSystem& sys = glonass ? glonassSystem : gpsSystem;
    // Both systems number their kinds in the same order: 1059 gives 2, and 1065 gives 8 % 6 = 2,
    // so both are biasKind.
    const ssrKind kind = ssrKind((type - firstMessage) % kindCount);
    int& count = glonass ? rec.glonassCount : rec.gpsCount;
    int& epoch = glonass ? rec.glonassEpoch : rec.gpsEpoch;

    rec.messageType = type;
    int newEpoch = int(bits.u(sys.epochBits));
    if (!bits.ok())
        return MessageTooShort;
    // The first satellites of a system fix its epoch, and later messages must match it. GPS and
    // GLONASS are compared separately, because one counts seconds of the week and the other
    // seconds of the day.
    if (count != 0 && epoch != newEpoch)
        return EpochMismatch;
    epoch = newEpoch;

    // A URA message is read without an update interval, so the record keeps the one it had.
    if (kind != uraKind) {
        int updateInterval = int(bits.u(updateIntervalBits));
        if (!bits.ok())
            return MessageTooShort;
        rec.updateInterval = updateInterval;
    }
    bool more = bits.u(multipleMessageBits) != 0;
    bits.skip(reservedBits);
    int satCount = int(bits.u(satCountBits));
    if (!bits.ok())
        return MessageTooShort;

    for (int i = 0; i < satCount; ++i) {
        int satId = int(bits.u(sys.satIdBits));
        if (!bits.ok())
            return MessageTooShort;
        int entry = -1;
        // A satellite already in the record, from an earlier message or from this one, is updated
        // in place. A new one goes behind the last, up to the system's limit.
        for (int k = 0; k < count; ++k) {
            if (rec.sats[sys.firstEntry + k].satId == satId) {
                entry = sys.firstEntry + k;
                break;
            }
        }
        if (entry < 0) {
            if (count >= sys.maxEntries)
                return TooManySatellites;
            entry = sys.firstEntry + count;
            ++count;
        }
        rec.sats[entry].satId = satId;
        readBlock(bits, kind, rec.sats[entry]);
        if (!bits.ok())
            return MessageTooShort;
    }
    return more ? MoreFollow : LastMessage;
}

} // namespace

SsrResult GetClockOrbitBias(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* buffer,
                            unsigned size, int* bytesUsed)
{
    if (!buffer || size < minBufferBytes)
        return BufferTooShort;
    if (buffer[0] != framePreamble || (buffer[1] & 0xFC) != 0)
        return NotAFrame;
    // The length bytes 0x01 0x2C give 300 payload bytes and a frame of 306.
    const unsigned payloadBytes = (unsigned(buffer[1] & 0x03) << 8) | buffer[2];
    const unsigned frameBytes = headerBytes + payloadBytes + crcBytes;
    if (size < frameBytes)
        return FrameIncomplete;
    const unsigned char* crc = buffer + headerBytes + payloadBytes;
    const unsigned sentCrc = (unsigned(crc[0]) << 16) | (unsigned(crc[1]) << 8) | crc[2];
    if (unsigned(CRC24(long(headerBytes + payloadBytes), buffer)) != sentCrc)
        return CrcMismatch;

    // The reader is given the payload alone, so a message shorter than its fields shows up through
    // ok() and the CRC bytes are not taken for data.
    orvBitReader bits(buffer + headerBytes, payloadBytes);
    int type = int(bits.u(messageNumberBits));
    if (!bits.ok())
        return MessageTooShort;
    if (type < firstMessage || type > lastMessage) {
        if (bytesUsed)
            *bytesUsed = int(frameBytes);
        return UnknownType;
    }

    SsrResult result;
    if ((type - firstMessage) % kindCount == biasKind) {
        if (!codeBias)
            return NoBiasRecord;
        result = mergeMessage(*codeBias, type, bits);
    } else {
        if (!clockOrbit)
            return NoClockOrbitRecord;
        result = mergeMessage(*clockOrbit, type, bits);
    }
    // bytesUsed is set only for a merged message or a whole frame of another type. Otherwise it
    // stays untouched, so callers have to start it at 0.
    if ((result == LastMessage || result == MoreFollow) && bytesUsed)
        *bytesUsed = int(frameBytes);
    return result;
}
