/*
 * Collects the corrections of messages 20 and 21 for both frequencies into one record per
 * satellite until a set for one time is complete. The records live in data_i and survive from set
 * to set, while data points to those touched by the current set. A new time, or any usable message
 * after a complete set, starts a new set. Readers should use data only once the set is valid, as
 * until then it may be partly filled.
 */
#include "decoders/RTCM2_2021.h"

#include "decoders/rtcm_utils.h"

namespace rtcm2
{

namespace
{

const int dataBitsPerWord = 24;
const double modZ_s = 0.6;

// First data word, as for messages 18 and 19.
namespace header
{
constexpr int F = 2, reserved = 2, tom = 20;
constexpr double tom_s = 1e-6;
} // namespace header

// 48 bits per satellite; the first 8 are shared by both messages.
namespace block
{
constexpr int M = 1, PC = 1, G = 1, satID = 5;
constexpr int bits = 48;
} // namespace block

// Message 20: carrier-phase corrections.
namespace msg20
{
constexpr int quality = 3, lossIndicator = 5, IOD = 8, phaseCorr = 24;
constexpr double phase_cyc = 1.0 / 256.0;
static_assert(block::M + block::PC + block::G + block::satID + quality + lossIndicator + IOD + phaseCorr ==
                  block::bits,
              "message 20 block");
} // namespace msg20

// Message 21: pseudorange and range-rate corrections.
namespace msg21
{
constexpr int rateScale = 1, notRead1 = 3, rangeScale = 1, notRead2 = 3, IOD = 8, prc = 16, rrc = 8;
constexpr double range_m = 0.02, rangeCoarse_m = 0.32;
constexpr double rate_mps = 0.002, rateCoarse_mps = 0.032;
static_assert(block::M + block::PC + block::G + block::satID + rateScale + notRead1 + rangeScale + notRead2 +
                      IOD + prc + rrc ==
                  block::bits,
              "message 21 block");
} // namespace msg21

} // namespace

// The loss indicators outlive the set because extract detects a slip by comparing the next
// indicator with the last one received.
void RTCM2_2021::HiResCorr::reset()
{
    unsigned int keepPRN = PRN;
    int keepLock1 = lock1;
    int keepLock2 = lock2;
    *this = HiResCorr();
    PRN = keepPRN;
    lock1 = keepLock1;
    lock2 = keepLock2;
}

void RTCM2_2021::clear()
{
    tt = 0.0;
    validMsg = false;
    // Records are reset rather than erased, which keeps the indicators. Only the pointers in data
    // are dropped, so a satellite absent from the next set does not appear in it.
    for (auto& entry : data_i)
        entry.second.reset();
    data.clear();
}

const RTCM2_2021::HiResCorr* RTCM2_2021::find(unsigned int PRN) const
{
    auto it = data.find(PRN);
    return it == data.end() ? nullptr : it->second;
}

RTCM2_2021::HiResCorr* RTCM2_2021::find_i(unsigned int PRN)
{
    auto it = data_i.find(PRN);
    return it == data_i.end() ? nullptr : &it->second;
}

void RTCM2_2021::extract(const RTCM2packet& P)
{
    if (!P.valid() || (P.ID() != 20 && P.ID() != 21))
        return;
    // One satellite (three words) is a complete message too.
    int nWords = P.nDataWords();
    // One header word plus two words per satellite makes the count odd: 5 words hold two
    // satellites, 4 cannot be valid.
    if (nWords < 3 || nWords % 2 == 0)
        return;

    fieldReader head(P);
    unsigned int F = head.u(header::F);
    head.skip(header::reserved);
    // A Z-count of 1000 and a field of 250000 give 600 s + 0.25 s = 600.25 s.
    double t = P.modZCount() * modZ_s + head.u(header::tom) * header::tom_s;
    // The exact comparison works for messages that carry the same two time fields, since the same
    // arithmetic yields the same double.
    if (t != tt || validMsg) {
        clear();
        tt = t;
        validMsg = false;
    }

    const bool isL1 = (F & 2) == 0;
    // Comes after the time check, so such a message can still open a new set but adds no
    // corrections to it.
    if (F & 1) // reserved frequency indicator
        return;

    const int n = (nWords - 1) / 2;
    bool allMultiple = true;
    for (int i = 0; i < n; ++i) {
        // Satellite blocks follow the 24 bits of the header word: block 0 starts at bit 24, block
        // 1 at bit 72.
        fieldReader f(P, unsigned(dataBitsPerWord + block::bits * i));
        bool multiple = f.u(block::M) == 1;
        bool isPcode = f.u(block::PC) == 1;
        bool isGlonass = f.u(block::G) == 1;
        unsigned int sat = f.u(block::satID);
        allMultiple = allMultiple && multiple;
        if (isGlonass)
            sat += 200;
        // Five bits cannot hold 32, so GPS satellite 32 is sent as 0. GLONASS numbers have already
        // been raised by 200 and are not affected.
        if (sat == 0)
            sat = 32;

        HiResCorr* rec = find_i(sat);
        if (!rec)
            rec = &data_i[sat];
        if (!find(sat))
            data[sat] = rec;
        rec->PRN = sat;
        rec->tt = tt;

        if (P.ID() == 20) {
            f.skip(msg20::quality);
            int indicator = int(f.u(msg20::lossIndicator));
            int IOD = int(f.u(msg20::IOD));
            double corr = f.s(msg20::phaseCorr) * msg20::phase_cyc;
            // A received zero is replaced because 0 in a record means that nothing was received.
            if (corr == 0.0)
                corr = ZEROVALUE;
            if (isL1) {
                rec->phase1 = corr;
                // The comparison must precede the assignment below, which overwrites the previous
                // indicator.
                rec->slip1 = rec->lock1 != indicator;
                rec->lock1 = indicator;
                rec->IODp1 = IOD;
            } else {
                rec->phase2 = corr;
                rec->slip2 = rec->lock2 != indicator;
                rec->lock2 = indicator;
                rec->IODp2 = IOD;
            }
        } else {
            double rateUnit = f.u(msg21::rateScale) == 1 ? msg21::rateCoarse_mps : msg21::rate_mps;
            f.skip(msg21::notRead1);
            double rangeUnit = f.u(msg21::rangeScale) == 1 ? msg21::rangeCoarse_m : msg21::range_m;
            f.skip(msg21::notRead2);
            int IOD = int(f.u(msg21::IOD));
            // A raw value of -150 is -3.0 m in the fine unit and -48.0 m in the coarse one.
            double prc = f.s(msg21::prc) * rangeUnit;
            if (prc == 0.0)
                prc = ZEROVALUE;
            double rrc = f.s(msg21::rrc) * rateUnit;
            if (isL1) {
                rec->range1 = prc;
                rec->rangeRate1 = rrc;
                rec->IODr1 = IOD;
                rec->Pind1 = isPcode;
            } else {
                rec->range2 = prc;
                rec->rangeRate2 = rrc;
                rec->IODr2 = IOD;
                rec->Pind2 = isPcode;
            }
        }
    }
    // One block with a clear multiple-message flag is enough to complete the set. At least one
    // block has been read here, as the word count is 3 or more.
    validMsg = !allMultiple;
}

} // namespace rtcm2
