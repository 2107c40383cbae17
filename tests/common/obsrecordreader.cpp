/*
 * Decodes observation records from fixed byte offsets and cuts them out of a growing stream
 * buffer. The two take functions remove what they have decoded and leave an incomplete rest, so a
 * caller can append new bytes and call again. On a framing error they return what came before it,
 * with the offending bytes still at the front.
 */
#include "obsrecordreader.h"

#include <cstdint>
#include <cstring>

namespace
{
uint64_t littleEndian(const char* p, int bytes)
{
    uint64_t v = 0;
    // Starts at the highest byte: 01 02 gives 2 * 256 + 1 = 513. The uint8_t cast keeps bytes
    // above 127 from being sign-extended.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}
// Going through 32 bits restores the sign: FF FF FF FF reads as -1.
int i32(const char* image, int offset) { return int(int32_t(uint32_t(littleEndian(image + offset, 4)))); }
double f64(const char* image, int offset)
{
    const uint64_t bits = littleEndian(image + offset, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
} // namespace

obsRecordImage readObsRecord(const char* image)
{
    obsRecordImage r;
    r.flags = i32(image, 0);
    // The name may fill all 21 bytes without a terminating zero, hence the bound.
    r.staID = std::string(image + 4, strnlen(image + 4, 21));
    r.satSys = image[25];
    // Bytes 26 and 27 are skipped; the integer starts on a multiple of 4.
    r.satNum = i32(image, 28);
    r.slot = i32(image, 32);
    r.week = i32(image, 36);
    r.sow = f64(image, 40);
    r.C1 = f64(image, 48);
    r.C2 = f64(image, 56);
    r.P1 = f64(image, 64);
    r.P2 = f64(image, 72);
    r.L1 = f64(image, 80);
    r.L2 = f64(image, 88);
    r.slipL1 = i32(image, 96);
    r.slipL2 = i32(image, 100);
    r.lockL1 = i32(image, 104);
    r.lockL2 = i32(image, 108);
    r.S1 = f64(image, 112);
    r.S2 = f64(image, 120);
    r.SNR1 = i32(image, 128);
    r.SNR2 = i32(image, 132);
    return r;
}

QList<QList<obsRecordImage>> takeSyncEpochs(QByteArray& buffer, bool& ok)
{
    ok = true;
    QList<QList<obsRecordImage>> epochs;
    while (buffer.size() >= 8) {
        if (!buffer.startsWith("BEGEPOCH")) {
            ok = false;
            return epochs;
        }
        QList<obsRecordImage> epoch;
        int pos = 8;
        bool complete = false;
        while (buffer.size() - pos >= 8) {
            if (buffer.mid(pos, 8) == "ENDEPOCH") {
                complete = true;
                pos += 8;
                break;
            }
            if (buffer.size() - pos < obsRecordBytes)
                break;
            epoch.append(readObsRecord(buffer.constData() + pos));
            pos += obsRecordBytes;
        }
        // Nothing has been removed yet, so the next call parses this epoch again from its
        // BEGEPOCH.
        if (!complete)
            return epochs;
        epochs.append(epoch);
        buffer.remove(0, pos);
    }
    return epochs;
}

QList<obsRecordImage> takeUsyncRecords(QByteArray& buffer, bool& ok)
{
    ok = true;
    QList<obsRecordImage> records;
    // A wrong mark is noticed only once a full 142 bytes are there.
    while (buffer.size() >= 6 + obsRecordBytes) {
        if (!buffer.startsWith("BEGOBS")) {
            ok = false;
            return records;
        }
        records.append(readObsRecord(buffer.constData() + 6));
        buffer.remove(0, 6 + obsRecordBytes);
    }
    return records;
}
