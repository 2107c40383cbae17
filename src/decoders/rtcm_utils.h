#ifndef ORV_RTCM_UTILS_H
#define ORV_RTCM_UTILS_H

// Helpers of the RTCM 2 decoder: constants, epoch resolution and the
// geometric range of a satellite seen from a station.

#include "core/orvconst.h"

class t_eph;

const double c_light = t_CST::c;        // m/s
const double LAMBDA_1 = t_CST::lambda1; // m, GPS L1
const double LAMBDA_2 = t_CST::lambda2; // m, GPS L2

// Stands for a value received as exactly 0, so that 0 can mean "none received".
const double ZEROVALUE = 1e-100;

// Seconds within the hour (s), resolved to the hour nearest to the reference
// week and seconds of week; the result is kept within 0..604800 s.
void resolveEpoch(double secsHour, int refWeek, double refSecs, int& epochWeek, double& epochSecs);

// Range (m) from the station at X, Y, Z (m, Earth-fixed, at reception time
// GPSWeek, GPSWeeks) to the satellite at transmission time, with the light
// time and the Earth's rotation during it. Gives the transmission time, the
// satellite position (m, Earth-fixed at transmission) and its clock (m).
// Returns 0, or -1 when the ephemeris gives no state or the light-time
// iteration does not converge within 20 rounds.
int cmpRho(const t_eph* eph, double stax, double stay, double staz, int GPSWeek, double GPSWeeks, double& rho,
           int& GPSWeek_tot, double& GPSWeeks_tot, double& xSat, double& ySat, double& zSat, double& clkSat);

#endif
