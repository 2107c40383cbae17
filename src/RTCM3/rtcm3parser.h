#ifndef ORV_RTCM3PARSER_H
#define ORV_RTCM3PARSER_H

// RTCM 3 transport layer and message parser (C-style, one state record per stream).
//
// Calling protocol: clear a Rtcm3ParserState, seed week and secondOfWeek with the
// current GPS time, then for every received byte store it at buffer[bufferLength],
// increment bufferLength and, when bufferLength >= bytesWanted, call RTCM3Parser
// again and again until it returns RTCM3_NOTHING. The buffer then never holds more
// than one frame (at most 1029 bytes) and one byte.

#include "core/ephrecords.h"

#include <cstdint>

#define RTCM3_MAXSATS 64  // satellites per epoch; more are counted in satsDropped
#define RTCM3_NUMSLOTS 16 // data slots per satellite in Rtcm3Epoch::meas
#define RTCM3_BUFFERSIZE 2048
#define RTCM3_NUMCOLUMNS 10

// Data slots of Rtcm3Epoch::meas; the flag of slot k in dataFlags is 1 << k.
enum {
    RTCM3_SLOT_C1 = 0,  // m, L1 C/A code pseudorange
    RTCM3_SLOT_C2 = 1,  // m, L2 C/A (civil) code pseudorange
    RTCM3_SLOT_P1 = 2,  // m, L1 P code pseudorange
    RTCM3_SLOT_P2 = 3,  // m, L2 P code pseudorange
    RTCM3_SLOT_L1C = 4, // cycles, L1 phase, C/A code tracking
    RTCM3_SLOT_L1P = 5, // cycles, L1 phase, P code tracking
    RTCM3_SLOT_L2C = 6, // cycles, L2 phase, C/A (civil) code tracking
    RTCM3_SLOT_L2P = 7, // cycles, L2 phase, P code tracking
    RTCM3_SLOT_D1C = 8, // Doppler slots 8..11: no message fills them
    RTCM3_SLOT_D1P = 9,
    RTCM3_SLOT_D2C = 10,
    RTCM3_SLOT_D2P = 11,
    RTCM3_SLOT_S1C = 12, // dB-Hz, L1 carrier-to-noise ratio, C/A code tracking
    RTCM3_SLOT_S1P = 13, // dB-Hz, L1 carrier-to-noise ratio, P code tracking
    RTCM3_SLOT_S2C = 14, // dB-Hz, L2 carrier-to-noise ratio, C/A code tracking
    RTCM3_SLOT_S2P = 15  // dB-Hz, L2 carrier-to-noise ratio, P code tracking
};

// Results of RTCM3Parser besides a message number (0..4095). The epoch codes lie
// outside the 12-bit range so that no message number can be taken for them.
enum {
    RTCM3_NOTHING = 0,                 // no frame, a frame numbered 0, or GPS data while week is 0
    RTCM3_EPOCH = 0x10001,             // epoch completed; this message carried integer ambiguities
    RTCM3_EPOCH_MODULO = 0x10002,      // epoch completed; ranges only known modulo one light-ms
    RTCM3_MESSAGE_TOO_SHORT = 0x10003, // frame shorter than its message needs; dropped, see messageType
    RTCM3_MESSAGE_INVALID = 0x10004    // epoch time out of its range; dropped, see messageType
};

// One observation epoch. Entries at and after numSats are undefined.
struct Rtcm3Epoch {
    int32_t week;                               // GPS week of the epoch; 0 means the record is empty
    int32_t numSats;                            // satellites stored, 0..RTCM3_MAXSATS
    double timeOfWeekMs;                        // ms, GPS time of week of the epoch
    double meas[RTCM3_MAXSATS][RTCM3_NUMSLOTS]; // units per slot, see RTCM3_SLOT_*
    int32_t dataFlags[RTCM3_MAXSATS];           // bit k: slot k holds a value of this epoch
    int32_t satNumbers[RTCM3_MAXSATS];          // GPS 1..32, SBAS 120..143, GLONASS slot + 37 (38..61)
    int32_t channel[RTCM3_MAXSATS];             // GLONASS frequency channel k; 0 for other systems
    int32_t snrL1[RTCM3_MAXSATS];               // signal-strength indicator 1..9; 0 none sent
    int32_t snrL2[RTCM3_MAXSATS];
    int32_t lockL1[RTCM3_MAXSATS]; // lock-time indicator from the satellite's own message
    int32_t lockL2[RTCM3_MAXSATS];
    int32_t satsDropped; // satellites of this epoch beyond RTCM3_MAXSATS, not kept
};

struct Rtcm3ParserState {
    uint8_t buffer[RTCM3_BUFFERSIZE]; // bytes not yet consumed; a frame found starts at buffer[0]
    int32_t bufferLength;
    int32_t bytesWanted;  // call the parser only when bufferLength >= bytesWanted
    int32_t takenLength;  // bytes of the frame handed out last, consumed by the next search
    int32_t week;         // running GPS week; 0 unknown
    int32_t secondOfWeek; // s, running GPS second of week
    Rtcm3Epoch epoch;     // last completed epoch, valid after RTCM3_EPOCH / RTCM3_EPOCH_MODULO
    gpsephemeris lastGpsEph;
    glonassephemeris lastGloEph;
    Rtcm3Epoch pendingEpoch; // epoch being assembled
    int32_t payloadLength;   // bytes, 10-bit length field of the frame found last
    int32_t lockL1[2][64];   // lock-time indicator per satellite ID: [0] GPS/SBAS, [1] GLONASS message
    int32_t lockL2[2][64];
    double arpX, arpY, arpZ; // 0.1 mm units: the raw 38-bit integers of 1005/1006, not yet scaled
    double antHeight;        // 0.1 mm units: raw 16-bit antenna height of 1006
    char antDescriptor[260]; // NUL-terminated, at most 255 characters (1007, 1008, 1033)
    int32_t messageType;     // message number of the last frame decoded
    int32_t columnSlot[RTCM3_NUMCOLUMNS], columnFlag[RTCM3_NUMCOLUMNS];
    int32_t columnSlot2[RTCM3_NUMCOLUMNS], columnFlag2[RTCM3_NUMCOLUMNS]; // 0 where none
    int32_t columnCount;
    int32_t tablesBuilt; // set by the caller after its HandleHeader call
    int32_t timeSet;     // an observation message has moved week and secondOfWeek
    // GLONASS day learnt from the last full time resolution (see the parser).
    int32_t gloDaySet;
    int64_t gloDayStart;        // s since the GPS origin: GPS time of the Moscow midnight
    int64_t gloUtcDay;          // UTC day (since the GPS origin) the learnt day is valid in
    int32_t gloLeap;            // s, GPS - UTC on that UTC day
    int32_t pendingAmbiguities; // satellites of pendingEpoch with an ambiguity
    // Reference station of the observation messages, [0] GPS/SBAS, [1] GLONASS.
    // Another receiver's phases do not continue the old ones: after a change
    // the first observation of each satellite carries lock-time indicator 0.
    int32_t refStation[2]; // station ID of the last message, valid once refStationSet
    int32_t refStationSet[2];
    uint64_t lockLossPending[2];    // bit per satellite ID: its next observation is flagged
    int32_t stationChanges;         // changes seen, for the caller's log
    int32_t oldStation, newStation; // of the last change
};

// CRC-24Q of size bytes: polynomial 0x1864CFB, initial 0, MSB first, no reflection.
int CRC24(long size, const unsigned char* buf);

// One frame search: 1 when a frame with a correct CRC starts at buffer[0]
// (payloadLength bytes of payload from buffer[3]), else 0 with bytesWanted set.
int GetMessage(Rtcm3ParserState* state);

// Finds and decodes the next frame: RTCM3_NOTHING, RTCM3_EPOCH, RTCM3_EPOCH_MODULO,
// RTCM3_MESSAGE_TOO_SHORT, RTCM3_MESSAGE_INVALID or the message number of the frame.
int RTCM3Parser(Rtcm3ParserState* state);

// The stream has ended: an epoch still waiting for a message that said more
// would follow is completed (RTCM3_EPOCH or RTCM3_EPOCH_MODULO, as for the
// epoch's own messages); RTCM3_NOTHING when none is pending.
int RTCM3FlushPending(Rtcm3ParserState* state);

// Fills the observation column tables (C1 C2 P1 P2 L1 L2 D1 D2 S1 S2).
void HandleHeader(Rtcm3ParserState* state);

#endif
