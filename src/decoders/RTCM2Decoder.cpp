/*
 * Turns a byte stream that arrives in arbitrary chunks into observation records. Bytes become data
 * bits in a buffer that outlives the call, packets are cut from its front, and each goes to the
 * object that handles its message type. Messages 18 and 19 yield observations directly; 20 and 21
 * are converted back into observations by adding geometry, which needs a station position from
 * message 3 and ephemerides given to storeEph beforehand. Both paths record the epoch they
 * resolved, which a replay then uses as its time reference. Results are appended to lists, while
 * the return value of Decode reports only completed epochs and correction sets.
 */
#include "decoders/RTCM2Decoder.h"

#include "core/gpstime.h"
#include "decoders/rtcm_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Hundredths in one second, used to round to a 0.01 s grid: 12.344 s times 100 is 1234.4, rounds
// to 1234 and divides back to 12.34 s.
const double secPerHundredth = 100.0;
} // namespace

RTCM2Decoder::RTCM2Decoder(const std::string& ID) : staID(ID) {}

RTCM2Decoder::~RTCM2Decoder() = default;

int RTCM2Decoder::getStaCrd(double& xx, double& yy, double& zz)
{
    // The outputs stay untouched on this path, so a caller must check the result unless it already
    // knows that message 3 is valid.
    if (!msg03.validMsg)
        return -1;
    xx = msg03.x;
    yy = msg03.y;
    zz = msg03.z;
    // The offset counts from the moment message 22 arrives: antenna entries made from an earlier
    // message 3 keep the position without it.
    if (msg22.validMsg) {
        xx += msg22.dL1[0];
        yy += msg22.dL1[1];
        zz += msg22.dL1[2];
    }
    return 0;
}

void RTCM2Decoder::referenceTime(int& week, double& secs) const
{
    // The first epoch of a replay has no predecessor and falls through to the clock, as live input
    // does for every epoch.
    if (haveResolvedEpoch && replayDateTime().isValid()) {
        week = lastWeek;
        secs = lastSecs;
        return;
    }
    currentGPSWeeks(week, secs);
}

void RTCM2Decoder::noteResolvedEpoch(int week, double secs)
{
    // Recorded for live input too, though referenceTime reads it only in a replay.
    haveResolvedEpoch = true;
    lastWeek = week;
    lastSecs = secs;
}

int RTCM2Decoder::Decode(char* buf, int bufLen, std::vector<std::string>& errmsg)
{
    // Slices keep the bit buffer short, so that cutting packets from its
    // front stays cheap for any chunk size.
    const size_t sliceBytes = 256;

    errmsg.clear();
    bool decoded = false;
    // A null buffer or a length of zero or less counts as no input: the loop is skipped and the
    // result is -1.
    size_t size = (buf && bufLen > 0) ? size_t(bufLen) : 0;
    for (size_t pos = 0; pos < size; pos += sliceBytes) {
        // Bits of a packet cut off at the end of a slice or call stay in buffer and are completed
        // by the next append, so chunk borders need not match packet borders.
        rtcm2::RTCM2packet::appendBytes(buffer, buf + pos, std::min(sliceBytes, size - pos));
        if (decodePackets(errmsg))
            decoded = true;
    }
    return decoded ? 0 : -1;
}

bool RTCM2Decoder::decodePackets(std::vector<std::string>& errmsg)
{
    bool decoded = false;
    for (;;) {
        // The size before the cut tells the two kinds of failure apart: fewer bits afterwards mean
        // that the search moved on, an equal size means that more input is needed. Each retry has
        // removed at least one bit, so the retries come to an end.
        size_t before = buffer.size();
        packet.getPacket(buffer);
        if (!packet.valid()) {
            // A rejected bit or skipped junk: search on while the buffer shrinks.
            if (buffer.size() < before)
                continue;
            break;
        }

        // Noted before the contents are read, so a message dropped below for a malformed body is
        // listed as well.
        typeList.push_back(packet.ID());
        try {
            switch (packet.ID()) {
            case 18:
            case 19:
                // A complete epoch whose last message announced more is
                // closed by the next epoch, not dropped.
                if (obsBlock.complete() && !obsBlock.valid() && obsBlock.newEpochIn(packet)) {
                    // The old epoch must go out and be cleared before this packet is extracted,
                    // because the packet already belongs to the next epoch.
                    emitObsEpoch();
                    decoded = true;
                    obsBlock.clear();
                }
                obsBlock.extract(packet);
                if (obsBlock.valid()) {
                    emitObsEpoch();
                    decoded = true;
                    obsBlock.clear();
                }
                break;
            case 20:
            case 21:
                corrBlock.extract(packet);
                // The set is not cleared here: corrBlock starts afresh by itself with the first
                // usable message after a complete set. A complete set counts as decoded even when
                // no observation can be formed from it.
                if (corrBlock.valid()) {
                    decoded = true;
                    translateCorr2Obs(errmsg);
                }
                break;
            case 3:
                msg03.extract(packet);
                if (msg03.validMsg) {
                    antList.push_back(t_antInfo());
                    t_antInfo& ant = antList.back();
                    // The result can be ignored because message 3 was just found valid. The
                    // position includes the message-22 offset if one is already known.
                    getStaCrd(ant.xx, ant.yy, ant.zz);
                    ant.type = 1; // phase centre
                    ant.msgType = 3;
                }
                break;
            case 22:
                msg22.extract(packet);
                break;
            case 23:
                msg23.extract(packet);
                if (msg23.validMsg)
                    antTypeList.push_back(QString::fromLatin1(msg23.antType.c_str()));
                break;
            case 24:
                msg24.extract(packet);
                if (msg24.validMsg) {
                    antList.push_back(t_antInfo());
                    t_antInfo& ant = antList.back();
                    ant.xx = msg24.x;
                    ant.yy = msg24.y;
                    ant.zz = msg24.z;
                    ant.type = 0; // reference point; its height is not passed on
                    ant.msgType = 24;
                }
                break;
            default:
                undecodedTypes.push_back(packet.ID());
                break;
            }
        } catch (const char* text) { // malformed packet: drop it, the stream goes on
            // Only the text exceptions of the packet readers end up here. An epoch emitted earlier
            // in the same pass remains in the list and still counts as decoded.
            errmsg.push_back(staID + ": message " + std::to_string(packet.ID()) + " dropped: " + text);
        }
    }
    return decoded;
}

// An epoch that is not yet complete is left in obsBlock, where later packets can still add to it.
void RTCM2Decoder::handOnPending()
{
    // A complete epoch whose last message announced more.
    if (obsBlock.complete() && !obsBlock.valid()) {
        emitObsEpoch();
        obsBlock.clear();
    }
}

void RTCM2Decoder::emitObsEpoch()
{
    int refWeek;
    double refSecs;
    // The reference is fetched before the new epoch is noted, so in a replay it is the previous
    // epoch and the hour count moves forward from there.
    referenceTime(refWeek, refSecs);
    int epochWeek;
    double epochSecs;
    obsBlock.resolveEpoch(refWeek, refSecs, epochWeek, epochSecs);
    noteResolvedEpoch(epochWeek, epochSecs);

    for (int i = 0; i < obsBlock.nSat; ++i) {
        size_t k = size_t(i);
        t_obs* obs = new t_obs();
        t_obsInternal& r = obs->record;
        int sat = obsBlock.satNumbers[k];
        if (sat <= 100) {
            r.satSys = 'G';
            r.satNum = sat;
        } else {
            // GLONASS satellites are stored as slot + 200, so 205 becomes R05.
            r.satSys = 'R';
            r.satNum = sat % 100;
        }
        r.GPSWeek = epochWeek;
        r.GPSWeeks = epochSecs;
        r.C1 = obsBlock.rng_C1[k];
        r.P1 = obsBlock.rng_P1[k];
        r.P2 = obsBlock.rng_P2[k];
        // The raw phase is known only modulo 2^23 cycles. The whole cycles come from the L1 range,
        // and without that range the phase is passed on as 0.
        r.L1 = obsBlock.resolvedPhase_L1(i);
        r.L2 = obsBlock.resolvedPhase_L2(i);
        r.slip_cnt_L1 = obsBlock.slip_L1[k];
        r.slip_cnt_L2 = obsBlock.slip_L2[k];
        r.lock_timei_L1 = -1;
        r.lock_timei_L2 = -1;
        obsList.push_back(p_obs(obs));
    }
}

// A correction is the computed range less the measured one, so each measurement is rebuilt as
// computed range minus correction. Without a station position there is no computed range and the
// set yields nothing.
void RTCM2Decoder::translateCorr2Obs(std::vector<std::string>& errmsg)
{
    if (!msg03.validMsg || !corrBlock.valid())
        return;

    double stax, stay, staz;
    getStaCrd(stax, stay, staz);

    int refWeek;
    double refSecs;
    referenceTime(refWeek, refSecs);

    // Observations are referred to the next hundredth of a second; the
    // shift enters every value as a receiver clock term.
    double t = corrBlock.hoursec();
    // For t = 10.004 s, t0 is 10.00 s and dT is 0.004 s times the speed of light, about 1199 km.
    double t0 = std::nearbyint(t * secPerHundredth) / secPerHundredth;
    double dT = (t - t0) * c_light; // m

    int trueWeek, obsWeek;
    double trueSecs, obsSecs;
    // Both times are resolved separately because rounding can carry t0 across the hour, as from
    // 3599.998 to 3600.00 s. The geometry uses the true time, the records carry the rounded one.
    resolveEpoch(t, refWeek, refSecs, trueWeek, trueSecs);
    resolveEpoch(t0, refWeek, refSecs, obsWeek, obsSecs);
    noteResolvedEpoch(trueWeek, trueSecs);

    enum observable { obsL1, obsL2, obsP1, obsP2 };
    const char* names[] = {"L1", "L2", "P1", "P2"};

    for (const auto& entry : corrBlock.data) {
        const rtcm2::RTCM2_2021::HiResCorr* corr = entry.second;
        if (corr->PRN >= 200)
            continue; // GLONASS: no ephemerides kept here

        char prnText[8];
        // The text must equal the key under which storeEph files the satellite, hence two digits:
        // PRN 5 gives G05.
        std::snprintf(prnText, sizeof(prnText), "G%02u", corr->PRN);
        std::string prn(prnText);
        auto listIt = ephList.find(prn);
        const t_ephList* list = listIt == ephList.end() ? nullptr : listIt->second.get();

        std::string notes;
        t_obs* obs = nullptr;
        // Each observable carries its own IOD and looks up its own ephemeris, so one satellite may
        // deliver some observables and lack others.
        for (int kind = obsL1; kind <= obsP2; ++kind) {
            int IOD;
            double corr_m;
            switch (kind) {
            case obsL1:
                IOD = corr->IODp1;
                corr_m = corr->phase1 * LAMBDA_1;
                break;
            case obsL2:
                IOD = corr->IODp2;
                corr_m = corr->phase2 * LAMBDA_2;
                break;
            case obsP1:
                IOD = corr->IODr1;
                corr_m = corr->range1;
                break;
            default:
                IOD = corr->IODr2;
                corr_m = corr->range2;
                break;
            }
            // Not received in this set (a received 0 is ZEROVALUE): no value
            // is made up for it.
            if (corr_m == 0.0)
                continue;

            const t_eph* eph = list ? list->getEph(IOD) : nullptr;
            double rho = 0.0, clkSat = 0.0;
            if (eph) {
                int weekTx;
                double secsTx, xSat, ySat, zSat;
                if (cmpRho(eph, stax, stay, staz, trueWeek, trueSecs, rho, weekTx, secsTx, xSat, ySat, zSat,
                           clkSat) != 0)
                    eph = nullptr; // no usable state: as if it were missing
            }
            if (!eph) {
                // The note lists observable and IOD, such as "P1: 45". An IOD of 0 is passed over
                // without a note.
                if (IOD != 0) {
                    char note[16];
                    std::snprintf(note, sizeof(note), "%s:%3d", names[kind], IOD);
                    notes += note;
                    notes += "   ";
                }
                continue;
            }

            // All terms are in metres. With rho 21000000, correction -12.5, dT 0 and clkSat 300
            // the value is 20999712.5.
            double value = rho - corr_m + dT - clkSat;
            if (value == 0.0)
                value = ZEROVALUE;
            // The record is created with the first usable observable, so a satellite without one
            // adds nothing to obsList.
            if (!obs) {
                obs = new t_obs();
                obs->record.satSys = 'G';
                obs->record.satNum = int(corr->PRN);
                obs->record.StatID[0] = '\0';
                obs->record.GPSWeek = obsWeek;
                obs->record.GPSWeeks = obsSecs;
            }
            t_obsInternal& r = obs->record;
            switch (kind) {
            case obsL1:
                // Back from metres to cycles, the unit in which the correction arrived.
                r.L1 = value / LAMBDA_1;
                r.slip_cnt_L1 = corr->lock1;
                r.lock_timei_L1 = -1;
                break;
            case obsL2:
                r.L2 = value / LAMBDA_2;
                r.slip_cnt_L2 = corr->lock2;
                r.lock_timei_L2 = -1;
                break;
            case obsP1:
                (corr->Pind1 ? r.P1 : r.C1) = value;
                break;
            default:
                (corr->Pind2 ? r.P2 : r.C2) = value;
                break;
            }
        }
        if (!notes.empty())
            errmsg.push_back("missing eph for " + prn + " , IODs " + notes);
        if (obs)
            obsList.push_back(p_obs(obs));
    }
}

bool RTCM2Decoder::storeEph(const gpsephemeris& gpseph, std::string& storedPRN, std::vector<int>& IODs)
{
    t_ephGPS eph;
    eph.set(&gpseph);
    return storeEph(eph, storedPRN, IODs);
}

bool RTCM2Decoder::storeEph(const t_ephGPS& gpseph, std::string& storedPRN, std::vector<int>& IODs)
{
    // The list takes over heap objects and deletes them itself, so it gets a copy of its own and
    // never the caller's object.
    t_ephGPS* copy = new t_ephGPS(gpseph);
    std::string prn = copy->prn().toStdString();
    std::unique_ptr<t_ephList>& list = ephList[prn];
    if (!list)
        list.reset(new t_ephList());
    // A new list accepts its first entry, so a rejection leaves no empty list behind. On rejection
    // ownership stays here and the copy must be deleted.
    if (!list->store(copy)) {
        delete copy;
        return false;
    }
    storedPRN = prn;
    list->getIODs(IODs);
    return true;
}

// ---------------------------------------------------------------------------
// t_ephList

RTCM2Decoder::t_ephList::~t_ephList()
{
    for (t_eph* eph : _eph)
        delete eph;
}

bool RTCM2Decoder::t_ephList::store(t_eph* eph)
{
    if (_eph.empty()) {
        _eph.push_back(eph);
        return true;
    }
    size_t pos = 0;
    for (; pos < _eph.size(); ++pos) {
        if (eph->IOD() == _eph[pos]->IOD())
            return false;
        // Stops at the first entry that the new one is not newer than, which keeps the order
        // oldest first.
        if (!eph->isNewerThan(_eph[pos]))
            break;
    }
    // Older than all five kept: not worth keeping.
    if (pos == 0 && _eph.size() >= maxEntries)
        return false;
    // A full list holds six entries for a moment, then loses its oldest. The new entry cannot be
    // the one deleted, since position 0 was refused above for a full list.
    _eph.insert(_eph.begin() + long(pos), eph);
    while (_eph.size() > maxEntries) {
        delete _eph.front();
        _eph.pop_front();
    }
    return true;
}

void RTCM2Decoder::t_ephList::getIODs(std::vector<int>& IODs) const
{
    IODs.clear();
    for (const t_eph* eph : _eph)
        IODs.push_back(eph->IOD());
}

const t_eph* RTCM2Decoder::t_ephList::getEph(int IOD) const
{
    // Only the low 8 bits are compared because a correction carries no more: a stored 301 (0x12D)
    // matches a received 45 (0x2D).
    for (const t_eph* eph : _eph)
        if ((eph->IOD() & 0xFF) == (IOD & 0xFF))
            return eph;
    return nullptr;
}
