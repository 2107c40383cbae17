#include "core/orvobs.h"

#include <cstring>

const char begEpoch[] = "BEGEPOCH";
const char endEpoch[] = "ENDEPOCH";

t_obsInternal::t_obsInternal()
{
    // Zero the whole image, the alignment gap included: no stray byte of
    // process memory may reach a port.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    satSys = ' ';
    slip_cnt_L1 = -1;
    slip_cnt_L2 = -1;
    lock_timei_L1 = -1;
    lock_timei_L2 = -1;
}

t_obs::t_obs() : handoverState(0) { record.satSys = 'G'; }

t_obs::~t_obs() = default;

bool writableRecord(const t_obsInternal& rec)
{
    return (rec.satSys == 'G' || rec.satSys == 'R' || rec.satSys == 'S') && rec.satNum >= 1 &&
           rec.satNum <= 99 && rec.GPSWeek >= 0 && rec.GPSWeek <= 9999 && std::isfinite(rec.GPSWeeks) &&
           rec.GPSWeeks >= 0.0 && rec.GPSWeeks < t_CST::secPerWeek;
}

void blankUnwritableValues(t_obsInternal& rec)
{
    // Called for every observation: one comparison each (false for NaN too).
    auto blank = [](double& value) {
        if (!(std::fabs(value) < 1e10))
            value = 0.0;
    };
    blank(rec.C1);
    blank(rec.C2);
    blank(rec.P1);
    blank(rec.P2);
    blank(rec.L1);
    blank(rec.L2);
    blank(rec.S1);
    blank(rec.S2);
}
