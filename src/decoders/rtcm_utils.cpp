/*
 * Puts a full GPS time on a seconds-of-hour value and computes the distance a signal travelled
 * from a satellite to a station. resolveEpoch picks the hour by rounding against a reference time.
 * cmpRho iterates, because the transmission time depends on the range and the range on the
 * satellite position at that time. Both work on their arguments alone and keep no state between
 * calls.
 */
#include "decoders/rtcm_utils.h"

#include "RTCM3/ephemeris.h"

#include <cmath>

namespace
{
const double secPerHour = 3600.0;
} // namespace

void resolveEpoch(double secsHour, int refWeek, double refSecs, int& epochWeek, double& epochSecs)
{
    epochWeek = refWeek;
    // Rounds the difference to whole hours. With secsHour 3590 and refSecs 7205 one hour is added,
    // giving 7190; with refSecs 5 the result is -10, which becomes 604790 of the week before.
    epochSecs = secsHour + std::floor((refSecs - secsHour) / secPerHour + 0.5) * secPerHour;
    if (epochSecs < 0.0) {
        --epochWeek;
        epochSecs += t_CST::secPerWeek;
    }
    if (epochSecs >= t_CST::secPerWeek) {
        ++epochWeek;
        epochSecs -= t_CST::secPerWeek;
    }
}

int cmpRho(const t_eph* eph, double stax, double stay, double staz, int GPSWeek, double GPSWeeks, double& rho,
           int& GPSWeek_tot, double& GPSWeeks_tot, double& xSat, double& ySat, double& zSat, double& clkSat)
{
    const double omegaEarth = t_CST::omega; // rad/s
    const int maxRounds = 20;               // the light time settles to micrometres in three
    const double tolerance_m = 1e-4;

    rho = 0.0;
    GPSWeek_tot = GPSWeek;
    GPSWeeks_tot = GPSWeeks;
    if (eph->position(GPSWeek, GPSWeeks, xSat, ySat, zSat, clkSat) != 0)
        return -1;

    for (int round = 0; round < maxRounds; ++round) {
        // The first round has range 0, so it applies no rotation and starts from the satellite
        // position at reception time.
        double rhoLast = rho;
        // The station turns with the Earth while the signal travels.
        double dPhi = omegaEarth * rhoLast / c_light;
        double xRec = stax * std::cos(dPhi) - stay * std::sin(dPhi);
        double yRec = stay * std::cos(dPhi) + stax * std::sin(dPhi);
        double zRec = staz;

        GPSWeek_tot = GPSWeek;
        GPSWeeks_tot = GPSWeeks - std::hypot(xRec - xSat, yRec - ySat, zRec - zSat) / c_light;
        // Light time is well below a week: one step back or forward suffices.
        if (GPSWeeks_tot < 0.0) {
            GPSWeeks_tot += t_CST::secPerWeek;
            --GPSWeek_tot;
        } else if (GPSWeeks_tot > t_CST::secPerWeek) {
            GPSWeeks_tot -= t_CST::secPerWeek;
            ++GPSWeek_tot;
        }
        if (eph->position(GPSWeek_tot, GPSWeeks_tot, xSat, ySat, zSat, clkSat) != 0)
            return -1;
        rho = std::hypot(xRec - xSat, yRec - ySat, zRec - zSat);
        if (!std::isfinite(rho))
            return -1;
        // The clock is converted from seconds to metres only here, so on a -1 return clkSat must
        // not be read as metres.
        if (std::fabs(rho - rhoLast) <= tolerance_m) {
            clkSat *= c_light;
            return 0;
        }
    }
    return -1;
}
