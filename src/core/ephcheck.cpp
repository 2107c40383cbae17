#include "core/ephcheck.h"

#include "core/orvconst.h"

#include <cmath>
#include <initializer_list>

namespace
{
// Larger magnitudes would widen a "%18.11e" field and shift the RINEX columns.
constexpr double maxNavValue = 1e99;

bool usableValues(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(v) >= maxNavValue)
            return false;
    return true;
}
} // namespace

// A GPS transmission time counts seconds of the record's week, which is
// that of toe: a message sent in the week before lies below 0 (RINEX).
QString gpsDropReason(const gpsephemeris& e)
{
    if (e.PRN < 1 || e.PRN > 32)
        return "satellite number out of range";
    if (e.GPSweek < 1 || e.GPSweek > 9999 || e.TOC < 0 || e.TOC >= t_CST::secPerWeek || e.TOE < 0 ||
        e.TOE >= t_CST::secPerWeek || e.TOW < -t_CST::secPerWeek / 2 ||
        e.TOW >= t_CST::secPerWeek + t_CST::secPerWeek / 2)
        return "invalid time";
    if (e.IODE < 0 || e.IODE > 255 || e.IODC < 0 || e.IODC > 1023 || e.URAindex < 0 || e.URAindex > 15 ||
        e.SVhealth < 0 || e.SVhealth > 63 || !(e.sqrtA > 0.0) || !(e.e >= 0.0 && e.e < 1.0) ||
        !usableValues({e.af0, e.af1, e.af2, e.Crs, e.DeltaN, e.M0, e.Cuc, e.e, e.Cus, e.sqrtA, e.Cic,
                       e.OMEGA0, e.Cis, e.i0, e.Crc, e.omega, e.OMEGADOT, e.IDOT, e.TGD}))
        return "invalid values";
    return QString();
}

QString glonassDropReason(const glonassephemeris& e)
{
    if (e.slotNumber < 1 || e.slotNumber > 24)
        return "slot number out of range";
    if (e.GPSweek < 1 || e.GPSweek > 9999 || e.TOW < 0 || e.TOW >= t_CST::secPerWeek || e.tb < 0 ||
        e.tb >= t_CST::secPerDay || e.tk < 0 || e.tk >= t_CST::secPerDay)
        return "invalid time";
    if (e.frequencyNumber < -7 || e.frequencyNumber > 13 || e.E < 0 || e.E > 31 ||
        !usableValues({e.tau, e.gamma, e.x, e.vx, e.ax, e.y, e.vy, e.ay, e.z, e.vz, e.az}))
        return "invalid values";
    return QString();
}
