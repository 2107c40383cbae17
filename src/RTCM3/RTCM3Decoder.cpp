#include "RTCM3/RTCM3Decoder.h"

#include "RTCM3/RTCM3coDecoder.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The messages the parser reads; every other one only passes through.
bool parserReads(int type)
{
    return (type >= 1001 && type <= 1012) || type == 1019 || type == 1020 || type == 1033;
}
} // namespace

RTCM3Decoder::RTCM3Decoder(const QString& staID) : staID(staID), coDecoder(nullptr), mode(0)
{
    {
        orvSettings settings;
        checkMountPoint = settings.value("miscMount").toString();
    }
    std::memset(static_cast<void*>(&parser), 0, sizeof(parser));
    int week;
    double sow;
    currentGPSWeeks(week, sow);
    parser.week = week;
    parser.secondOfWeek = int(sow);

    if (orvApp* app = orvApp::instance()) {
        connect(this, &RTCM3Decoder::newGPSEph, app, &orvApp::slotNewGPSEph);
        connect(this, &RTCM3Decoder::newGlonassEph, app, &orvApp::slotNewGlonassEph);
    }
    coDecoder = new RTCM3coDecoder(staID);
    coDecoder->setParent(this);
}

RTCM3Decoder::~RTCM3Decoder() = default; // coDecoder goes with its parent

int RTCM3Decoder::corrGPSEpochTime() const { return mode == 2 ? coDecoder->corrGPSEpochTime() : -1; }

int RTCM3Decoder::Decode(char* buffer, int size, std::vector<std::string>& errmsg)
{
    errmsg.clear();
    bool decoded = false;
    if (size <= 0 || buffer == nullptr)
        return -1;

    if (mode == 0 || mode == 2) {
        if (coDecoder->Decode(buffer, size, errmsg) == 0) {
            decoded = true;
            if (mode == 0)
                mode = 2;
        }
        if (mode == 2)
            for (int type : std::as_const(coDecoder->typeList))
                if (isObservationSide(type))
                    otherKindSeen(type);
        coDecoder->typeList.clear();
    }
    // A correction stream named by "miscMount" is parsed too, so that its
    // message numbers reach the RTCM scan.
    const bool parsing = mode == 0 || mode == 1 || checkMountPoint == staID || checkMountPoint == "ALL";
    if (parsing) {
        if (parse(buffer, size))
            decoded = true;
    }
    if (mode == 0 && decoded)
        mode = 1;

    // The parser reads no SSR message: in a correction stream the correction
    // decoder did, and it alone saw the frames when the parser did not run.
    if (mode == 2) {
        if (parsing)
            undecodedTypes.removeIf([](int type) { return type >= 1057 && type <= 1068; });
        else
            undecodedTypes += coDecoder->undecodedTypes;
    }
    coDecoder->undecodedTypes.clear();
    return decoded ? 0 : -1;
}

// Feeds the parser as if byte by byte: each run of bytes ends exactly where
// the parser wants to look again, so a frame is decoded as soon as its last
// byte has arrived.
bool RTCM3Decoder::parse(const char* buffer, int size)
{
    bool decoded = false;
    const char* p = buffer;
    const char* const end = buffer + size;
    while (p < end) {
        int room = RTCM3_BUFFERSIZE - parser.bufferLength;
        if (room <= 0) { // the calling protocol never gets here; keep the bound anyway
            emit newMessage(
                (staID + ": RTCM 3 buffer full, " + QString::number(parser.bufferLength) + " bytes dropped")
                    .toLatin1(),
                false);
            parser.bufferLength = parser.bytesWanted = parser.takenLength = 0;
            room = RTCM3_BUFFERSIZE;
        }
        const int want = std::max(1, parser.bytesWanted - parser.bufferLength);
        const int n = int(std::min<std::ptrdiff_t>({std::ptrdiff_t(want), end - p, std::ptrdiff_t(room)}));
        std::memcpy(parser.buffer + parser.bufferLength, p, size_t(n));
        parser.bufferLength += n;
        p += n;
        if (parser.bufferLength < parser.bytesWanted)
            continue;
        for (int r; (r = RTCM3Parser(&parser)) != RTCM3_NOTHING;)
            if (handleResult(r))
                decoded = true;
    }
    return decoded;
}

// Messages that only the observation side decodes.
bool RTCM3Decoder::isObservationSide(int type)
{
    return (type >= 1001 && type <= 1012) || type == 1019 || type == 1020;
}

// A stream is decoded as one kind only; the frames of the other kind are
// not decoded, which a user must be told once, or wonder where they went.
void RTCM3Decoder::otherKindSeen(int type)
{
    if (otherKindLogged)
        return;
    otherKindLogged = true;
    const QString text =
        mode == 2 ? ": stream decoded as corrections also brings observation or ephemeris message " +
                        QString::number(type) + ", which is not decoded"
                  : ": stream decoded as observations also brings correction message " +
                        QString::number(type) + ", which is not decoded";
    emit newMessage((staID + text).toLatin1(), true);
}

// One non-zero parser result; true when it counts as decoded data.
bool RTCM3Decoder::handleResult(int result)
{
    typeList.push_back(parser.messageType);
    if (mode == 1 && parser.messageType >= 1057 && parser.messageType <= 1068)
        otherKindSeen(parser.messageType);
    switch (result) {
    case RTCM3_MESSAGE_TOO_SHORT:
        emit newMessage((staID + ": RTCM 3 message " + QString::number(parser.messageType) +
                         " shorter than its fields, dropped")
                            .toLatin1(),
                        false);
        return false;
    case RTCM3_MESSAGE_INVALID:
        emit newMessage((staID + ": RTCM 3 message " + QString::number(parser.messageType) +
                         " with an epoch time out of range, dropped")
                            .toLatin1(),
                        false);
        return false;
    case 1007:
    case 1008:
    case 1033:
        antTypeList.push_back(QString::fromLatin1(parser.antDescriptor));
        return false;
    case 1005:
    case 1006: {
        antList.push_back(t_antInfo());
        t_antInfo& ant = antList.back();
        ant.xx = parser.arpX * 1e-4; // 0.1 mm to m
        ant.yy = parser.arpY * 1e-4;
        ant.zz = parser.arpZ * 1e-4;
        ant.type = 0;
        ant.msgType = result;
        if (result == 1006) {
            ant.height = parser.antHeight * 1e-4;
            ant.heightSet = true;
        }
        return false;
    }
    case RTCM3_EPOCH:
    case RTCM3_EPOCH_MODULO:
        epochCompleted(result);
        return true;
    case 1019:
        emit newGPSEph(new gpsephemeris(parser.lastGpsEph));
        return true;
    case 1020: {
        // Slots beyond 24 are real (satellites in test): dropped, and said
        // once per slot, not with every message of the run.
        const int slot = parser.lastGloEph.slotNumber;
        if (slot < 1 || slot > 24) {
            if (!reportedSlots.contains(slot)) {
                reportedSlots.insert(slot);
                emit newMessage((staID + ": GLONASS ephemeris of slot " + QString::number(slot) +
                                 " dropped: slot number out of range (said once per slot)")
                                    .toLatin1(),
                                false);
            }
            return true;
        }
        emit newGlonassEph(new glonassephemeris(parser.lastGloEph));
        return true;
    }
    default:
        // A message of an epoch that is not complete yet is read all the same.
        if (!parserReads(parser.messageType))
            undecodedTypes.push_back(parser.messageType);
        return false;
    }
}

void RTCM3Decoder::epochCompleted(int result)
{
    if (!parser.tablesBuilt) {
        HandleHeader(&parser);
        parser.tablesBuilt = 1;
    }
    // At most one line a minute: a caster that mixes two stations changes at every epoch.
    if (parser.stationChanges != stationChangesLogged && stationChangeLog.due("change")) {
        const int changes = parser.stationChanges - stationChangesLogged;
        stationChangesLogged = parser.stationChanges;
        QString text = staID + QString(": Reference station ID changed from %1 to %2, loss of lock "
                                       "flagged on every satellite")
                                   .arg(parser.oldStation)
                                   .arg(parser.newStation);
        if (changes > 1)
            text += QString(" (%1 changes since the last report)").arg(changes);
        emit newMessage(text.toLatin1(), true);
    }
    if (result == RTCM3_EPOCH_MODULO)
        emit newMessage((staID + ": No valid RINEX! All values are modulo 299792.458!").toLatin1(), true);
    if (parser.epoch.satsDropped > 0)
        emit newMessage((staID + ": epoch with more than " + QString::number(RTCM3_MAXSATS) +
                         " satellites, " + QString::number(parser.epoch.satsDropped) + " dropped")
                            .toLatin1(),
                        false);
    epochToObservations();
}

void RTCM3Decoder::handOnPending()
{
    // A stream cut inside a frame has lost a message of the epoch (as a
    // truncated file does): the epoch is incomplete and left out.
    if (parser.bufferLength > 0 && parser.buffer[0] == 0xD3) {
        if (parser.pendingEpoch.week != 0 && parser.pendingEpoch.numSats > 0)
            emit newMessage(
                (staID + ": stream ended inside a frame, its incomplete epoch left out").toLatin1(), false);
        return;
    }
    const int result = RTCM3FlushPending(&parser);
    if (result != RTCM3_NOTHING)
        epochCompleted(result);
}

void RTCM3Decoder::epochToObservations()
{
    const Rtcm3Epoch& ep = parser.epoch;
    for (int i = 0; i < ep.numSats; ++i) {
        t_obs* obs = new t_obs();
        obsList.push_back(p_obs(obs));
        t_obsInternal& o = obs->record;

        const int n = ep.satNumbers[i];
        if (n <= 32) {
            o.satSys = 'G';
            o.satNum = n;
        } else if (n <= 61) {
            o.satSys = 'R';
            o.satNum = n - 37;
            o.slot = ep.channel[i];
        } else {
            o.satSys = 'S';
            o.satNum = n - 100; // SBAS 120..143 become 20..43
        }
        o.GPSWeek = ep.week;
        o.GPSWeeks = ep.timeOfWeekMs / 1000.0;

        for (int c = 0; c < parser.columnCount; ++c) {
            int flag = 0;
            double value = 0.0;
            if ((ep.dataFlags[i] & parser.columnFlag[c]) && std::isfinite(ep.meas[i][parser.columnSlot[c]])) {
                flag = parser.columnFlag[c];
                value = ep.meas[i][parser.columnSlot[c]];
            } else if ((ep.dataFlags[i] & parser.columnFlag2[c]) &&
                       std::isfinite(ep.meas[i][parser.columnSlot2[c]])) {
                flag = parser.columnFlag2[c];
                value = ep.meas[i][parser.columnSlot2[c]];
            }
            switch (flag) {
            case 1 << RTCM3_SLOT_C1:
                o.C1 = value;
                break;
            case 1 << RTCM3_SLOT_C2:
                o.C2 = value;
                break;
            case 1 << RTCM3_SLOT_P1:
                o.P1 = value;
                break;
            case 1 << RTCM3_SLOT_P2:
                o.P2 = value;
                break;
            case 1 << RTCM3_SLOT_L1C:
            case 1 << RTCM3_SLOT_L1P:
                o.L1 = value;
                o.SNR1 = ep.snrL1[i];
                // The indicator of the satellite's own message, not of another system's.
                o.lock_timei_L1 = ep.lockL1[i];
                break;
            case 1 << RTCM3_SLOT_L2C:
            case 1 << RTCM3_SLOT_L2P:
                o.L2 = value;
                o.SNR2 = ep.snrL2[i];
                o.lock_timei_L2 = ep.lockL2[i];
                break;
            case 1 << RTCM3_SLOT_S1C:
            case 1 << RTCM3_SLOT_S1P:
                o.S1 = value;
                break;
            case 1 << RTCM3_SLOT_S2C:
            case 1 << RTCM3_SLOT_S2P:
                o.S2 = value;
                break;
            default: // Doppler slots or nothing
                break;
            }
        }
    }
}
