/*
 * Computes a satellite's position, velocity and clock offset at a requested GPS time from its GPS
 * or GLONASS broadcast record. A record has to be loaded with set before position can give a
 * state. The GPS side evaluates closed orbit formulas and leaves the object unchanged. The GLONASS
 * side integrates the equations of motion from a cached state and stores the result back, so
 * successive calls with nearby times need few steps.
 */
#include "RTCM3/ephemeris.h"

#include "core/gpstime.h"
#include "core/orvconst.h"
#include "core/orvtime.h"
#include "core/orvutils.h"

#include <cmath>

namespace
{

bool allFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

void zeroState(double* xc, double* vv)
{
    for (int i = 0; i < 4; ++i)
        xc[i] = 0.0;
    for (int i = 0; i < 3; ++i)
        vv[i] = 0.0;
}

} // namespace

// ---------------------------------------------------------------------------
// t_eph

t_eph::~t_eph() = default;

int t_eph::position(int GPSweek, double GPSweeks, double& xx, double& yy, double& zz, double& cc) const
{
    double xc[4];
    double vv[3];
    int rc = position(GPSweek, GPSweeks, xc, vv);
    xx = xc[0];
    yy = xc[1];
    zz = xc[2];
    cc = xc[3];
    return rc;
}

// Compares weeks first, then seconds. Equal epochs give false, and eph must not be null.
bool t_eph::isNewerThan(const t_eph* eph) const
{
    return _GPSweek > eph->_GPSweek || (_GPSweek == eph->_GPSweek && _GPSweeks > eph->_GPSweeks);
}

// ---------------------------------------------------------------------------
// t_ephGPS

t_ephGPS::~t_ephGPS() = default;

void t_ephGPS::set(const gpsephemeris* ee)
{
    _prn = QString("G%1").arg(ee->PRN, 2, 10, QChar('0'));
    _GPSweek = ee->GPSweek;
    // TOE is the reference epoch, so GPSweek must be the week of TOE: position measures time from
    // this pair.
    _GPSweeks = ee->TOE;

    TOW = ee->TOW;
    _TOC = ee->TOC;
    TOE = ee->TOE;
    IODE = ee->IODE;
    IODC = ee->IODC;

    af0 = ee->af0;
    af1 = ee->af1;
    af2 = ee->af2;
    Crs = ee->Crs;
    DeltaN = ee->DeltaN;
    M0 = ee->M0;
    Cuc = ee->Cuc;
    e = ee->e;
    Cus = ee->Cus;
    sqrtA = ee->sqrtA;
    Cic = ee->Cic;
    OMEGA0 = ee->OMEGA0;
    Cis = ee->Cis;
    i0 = ee->i0;
    Crc = ee->Crc;
    omega = ee->omega;
    OMEGADOT = ee->OMEGADOT;
    IDOT = ee->IDOT;
    TGD = ee->TGD;
}

// IS-GPS-200 20.3.3.4.3, user algorithm for ephemeris determination, with
// the time derivatives of each step for the velocity.
int t_ephGPS::position(int GPSweek, double GPSweeks, double* xc, double* vv) const
{
    const double gmWGS = 3.986005e14;            // m^3/s^2, WGS-84 value of IS-GPS-200
    const double omegaEarth = t_CST::omega;      // rad/s
    const double relativityF = -4.442807633e-10; // s/m^1/2, IS-GPS-200 F, exact on purpose
    const int maxKeplerRounds = 20;              // the fixed point gains a factor e per round
    const double keplerTolerance_m = 0.001;      // A |E' - E|

    zeroState(xc, vv);

    const double a0 = sqrtA * sqrtA; // m
    // A record never filled has sqrtA 0 and stops here, ahead of the division by a0 cubed.
    if (a0 == 0.0 || !std::isfinite(a0))
        return -1;
    // The orbit formulas need 0 <= e < 1; a corrupt record gets no state.
    if (!(e >= 0.0 && e < 1.0))
        return -1;

    // Carries the time differences across a week change: for TOE 597600 in week 2200 and a request
    // at 0 s of week 2201, tk is 0 - 597600 + 604800 = 7200 s.
    double weekOffset_s =
        (GPSweek != _GPSweek) ? (double(GPSweek) - double(_GPSweek)) * t_CST::secPerWeek : 0.0;

    const double n0 = std::sqrt(gmWGS / (a0 * a0 * a0)); // rad/s
    const double tk = GPSweeks - TOE + weekOffset_s;     // s
    const double n = n0 + DeltaN;
    const double M = M0 + n * tk;

    // Solves Kepler's equation E = M + e sin E by iteration from E = M. With e = 0.01 the error
    // shrinks about a hundredfold per round. A NaN in M never meets the tolerance, so it ends as
    // not converged.
    double E = M;
    bool converged = false;
    for (int round = 0; round < maxKeplerRounds; ++round) {
        double E1 = M + e * std::sin(E);
        bool done = a0 * std::fabs(E1 - E) <= keplerTolerance_m;
        E = E1;
        if (done) {
            converged = true;
            break;
        }
    }
    if (!converged)
        return -1;

    const double v = 2.0 * std::atan(std::sqrt((1.0 + e) / (1.0 - e)) * std::tan(E / 2.0));
    const double u0 = v + omega;
    const double sin2u0 = std::sin(2.0 * u0);
    const double cos2u0 = std::cos(2.0 * u0);
    const double r = a0 * (1.0 - e * std::cos(E)) + Crc * cos2u0 + Crs * sin2u0;
    const double i = i0 + IDOT * tk + Cic * cos2u0 + Cis * sin2u0;
    const double u = u0 + Cuc * cos2u0 + Cus * sin2u0;
    const double xp = r * std::cos(u);
    const double yp = r * std::sin(u);
    // OMEGA0 refers to the start of the week, so Earth rotation is taken off for TOE as well as
    // for tk.
    const double OM = OMEGA0 + (OMEGADOT - omegaEarth) * tk - omegaEarth * TOE;

    const double sinom = std::sin(OM);
    const double cosom = std::cos(OM);
    const double sini = std::sin(i);
    const double cosi = std::cos(i);
    xc[0] = xp * cosom - yp * cosi * sinom;
    xc[1] = xp * sinom + yp * cosi * cosom;
    xc[2] = yp * sini;

    const double tc = GPSweeks - _TOC + weekOffset_s; // s
    // The last term is the relativistic effect of the eccentric orbit: with e = 0.01, sqrtA =
    // 5153.6 and sin E = 1 it is about -2.3e-8 s.
    xc[3] = af0 + af1 * tc + af2 * tc * tc + relativityF * e * sqrtA * std::sin(E);

    const double tanv2 = std::tan(v / 2.0);
    const double dEdM = 1.0 / (1.0 - e * std::cos(E));
    const double dotv = std::sqrt((1.0 + e) / (1.0 - e)) / std::cos(E / 2.0) / std::cos(E / 2.0) /
                        (1.0 + tanv2 * tanv2) * dEdM * n;
    const double dotu = dotv + (-Cuc * sin2u0 + Cus * cos2u0) * 2.0 * dotv;
    const double dotom = OMEGADOT - omegaEarth;
    const double doti = IDOT + (-Cic * sin2u0 + Cis * cos2u0) * 2.0 * dotv;
    const double dotr = a0 * e * std::sin(E) * dEdM * n + (-Crc * sin2u0 + Crs * cos2u0) * 2.0 * dotv;
    const double dotx = dotr * std::cos(u) - r * std::sin(u) * dotu;
    const double doty = dotr * std::sin(u) + r * std::cos(u) * dotu;

    // Product rule on the three xc formulas: the node turns at dotom, the orbit plane tilts at
    // doti, and dotx and doty are the rates within the plane. A change to the position formulas
    // needs the matching change here.
    vv[0] = cosom * dotx - cosi * sinom * doty - xp * sinom * dotom - yp * cosi * cosom * dotom +
            yp * sini * sinom * doti;
    vv[1] = sinom * dotx + cosi * cosom * doty + xp * cosom * dotom - yp * cosi * sinom * dotom -
            yp * sini * cosom * doti;
    vv[2] = sini * doty + yp * cosi * doti;

    // Terms not tested earlier, such as af0 or Crc, can still make the result NaN or infinite; the
    // caller then gets zeros, not a partly good state.
    if (!allFinite(xc, 4) || !allFinite(vv, 3)) {
        zeroState(xc, vv);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// t_ephGlo

t_ephGlo::t_ephGlo() : stateVector(Eigen::VectorXd::Zero(6)) {}

t_ephGlo::~t_ephGlo() = default;

void t_ephGlo::set(const glonassephemeris* ee)
{
    _prn = QString("R%1").arg(ee->slotNumber, 2, 10, QChar('0'));

    // tb is Moscow time of day: resolve it against the time the record was made.
    // A record with times out of their ranges is kept but gives no state.
    const int maxWeek = 100000;
    // tb arrives as a 7-bit count of 900 s, so counts 96 to 127 reach 86400 s or more and are
    // refused here; 95 gives 85500 and passes.
    corrupt = ee->tb < 0 || ee->tb >= t_CST::secPerDay || ee->TOW < 0 || ee->TOW >= t_CST::secPerWeek ||
              ee->GPSweek < 0 || ee->GPSweek > maxWeek;
    int ww = ee->GPSweek;
    int tow = ee->TOW;
    if (!corrupt)
        glonassEphemerisEpoch(ee->GPSweek, ee->TOW, ee->tb, 0, ww, tow);
    _GPSweek = ww;
    _GPSweeks = tow;

    E = ee->E;
    tau = ee->tau;
    gamma = ee->gamma;
    x = ee->x;
    vx = ee->vx;
    ax = ee->ax;
    y = ee->y;
    vy = ee->vy;
    ay = ee->ay;
    z = ee->z;
    vz = ee->vz;
    az = ee->az;
    health = 0;
    frequencyNumber = ee->frequencyNumber;
    tki = double(ee->tk) - t_CST::glonassMinusUtc_s; // Moscow to UTC
    if (tki < 0.0)
        tki += t_CST::secPerDay;

    // The cache restarts at the reference epoch; keeping the time of an earlier record would
    // integrate the new state from the wrong moment.
    stateTime = _GPSweeks;
    stateVector.resize(6);
    stateVector << x, y, z, vx, vy, vz;
    stateVector *= 1000.0; // km to m
}

// GLONASS ICD A.3.1.2: central field with the C20 term, in the rotating
// PZ-90 frame. The broadcast luni-solar accelerations are not added.
Eigen::VectorXd t_ephGlo::glo_deriv(double /* xx */, const Eigen::VectorXd& yy)
{
    const double GM = 398.60044e12;    // m^3/s^2, PZ-90
    const double AE = 6378136.0;       // m
    const double OMEGA = 7292115.e-11; // rad/s, PZ-90 Earth rotation
    const double C20 = -1082.63e-6;

    const double rr0 = yy(0), rr1 = yy(1), rr2 = yy(2);
    const double rho = std::sqrt(rr0 * rr0 + rr1 * rr1 + rr2 * rr2);
    const double t1 = -GM / (rho * rho * rho);
    const double t2 = 3.0 / 2.0 * C20 * (GM * AE * AE) / std::pow(rho, 5);
    const double t3 = OMEGA * OMEGA;
    const double t4 = 2.0 * OMEGA;
    const double z2 = rr2 * rr2;

    Eigen::VectorXd va(6);
    va(0) = yy(3);
    va(1) = yy(4);
    va(2) = yy(5);
    // t3 and t4 give the centrifugal and Coriolis terms of the rotating frame. They act in the
    // equatorial plane, which is why the z line has neither.
    va(3) = (t1 + t2 * (1.0 - 5.0 * z2 / (rho * rho)) + t3) * rr0 + t4 * yy(4);
    va(4) = (t1 + t2 * (1.0 - 5.0 * z2 / (rho * rho)) + t3) * rr1 - t4 * yy(3);
    va(5) = (t1 + t2 * (3.0 - 5.0 * z2 / (rho * rho))) * rr2;
    return va;
}

int t_ephGlo::position(int GPSweek, double GPSweeks, double* xc, double* vv) const
{
    const double nominalStep = 10.0;                  // s
    const double maxIntegration_s = t_CST::secPerDay; // bounds the number of steps a record can ask for

    zeroState(xc, vv);

    double weekOffset_s =
        (GPSweek != _GPSweek) ? (double(GPSweek) - double(_GPSweek)) * t_CST::secPerWeek : 0.0;
    // stateTime counts in the record's week even after it has run past the week end, so one week
    // offset fits both it and _GPSweeks.
    double dtPos = GPSweeks - stateTime + weekOffset_s;
    // Written as a negated <= so that NaN is refused too, before the conversion to int.
    if (!(std::fabs(dtPos) <= maxIntegration_s))
        return -1;
    if (corrupt || stateVector.size() != 6 || stateVector.head(3).norm() == 0.0)
        return -1;

    // Steps stay below 10 s and divide the span evenly: 95 s gives 10 steps of 9.5 s, -25 s gives
    // 3 of about -8.33 s, and 0 s one step of length 0.
    int nSteps = int(std::fabs(dtPos) / nominalStep) + 1;
    double step = dtPos / nSteps;

    // Integrate a copy: a failed run must not spoil the cached state.
    Eigen::VectorXd state = stateVector;
    double time = stateTime;
    for (int ii = 1; ii <= nSteps; ++ii) {
        state = rungeKutta4(time, state, step, glo_deriv);
        time += step;
    }
    if (!state.allFinite())
        return -1;
    stateVector = state;
    stateTime = time;

    for (int ii = 0; ii < 3; ++ii) {
        xc[ii] = stateVector(ii);
        vv[ii] = stateVector(ii + 3);
    }

    // The clock line runs from the broadcast epoch, not from the cached time, which has moved on
    // with the integration.
    double dtClk = GPSweeks - _GPSweeks + weekOffset_s;
    xc[3] = -tau + gamma * dtClk;

    if (!allFinite(xc, 4)) {
        zeroState(xc, vv);
        return -1;
    }
    return 0;
}

// The 15-minute slot of tb: the reference epoch in Moscow time (UTC + 3 h).
int t_ephGlo::IOD() const
{
    if (corrupt)
        return -1;
    QDate date = dateAndTimeFromGPSweek(_GPSweek, _GPSweeks).date();
    // GPS time minus leap seconds is UTC, plus 3 h Moscow time. With 18 leap seconds, 85518 s of
    // day becomes 96300, wraps to 9900 and gives slot 11.
    int leap_s = gnumleap(date.year(), date.month(), date.day());
    double moscow_s = orvTime(_GPSweek, _GPSweeks).daysec() - leap_s + t_CST::glonassMinusUtc_s;
    moscow_s = std::fmod(moscow_s, t_CST::secPerDay);
    if (moscow_s < 0.0)
        moscow_s += t_CST::secPerDay;
    return int(moscow_s / 900.0);
}
