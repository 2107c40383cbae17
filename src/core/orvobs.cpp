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
