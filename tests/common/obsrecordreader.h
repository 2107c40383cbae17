#ifndef ORV_TEST_OBSRECORDREADER_H
#define ORV_TEST_OBSRECORDREADER_H

// Test-side reader of the 136-byte observation record and of the two binary
// observation ports, written from the published byte layout (little-endian,
// fixed offsets), independent of the program's own struct.

#include <QByteArray>
#include <QList>
#include <string>

struct obsRecordImage {
    int flags = 0;
    std::string staID;
    char satSys = 0;
    int satNum = 0;
    int slot = 0;
    int week = 0;
    double sow = 0.0; // s of week
    double C1 = 0, C2 = 0, P1 = 0, P2 = 0, L1 = 0, L2 = 0;
    int slipL1 = 0, slipL2 = 0, lockL1 = 0, lockL2 = 0;
    double S1 = 0, S2 = 0;
    int SNR1 = 0, SNR2 = 0;
};

constexpr int obsRecordBytes = 136;

// Decodes one record image of exactly obsRecordBytes bytes.
obsRecordImage readObsRecord(const char* image);

// Synchronized port: epochs of "BEGEPOCH", records, "ENDEPOCH". Complete
// epochs are taken from the front of buffer; ok is false on a framing error.
QList<QList<obsRecordImage>> takeSyncEpochs(QByteArray& buffer, bool& ok);

// Unsynchronized port: "BEGOBS" + record, repeated; complete ones are taken.
QList<obsRecordImage> takeUsyncRecords(QByteArray& buffer, bool& ok);

#endif
