#ifndef ORV_EPHEMERIS_H
#define ORV_EPHEMERIS_H

// Broadcast ephemerides of one satellite: position, velocity and clock at any
// GPS time. GPS after IS-GPS-200 (Kepler orbit and clock polynomial), GLONASS
// after the GLONASS ICD (state vector integrated in PZ-90).

#include "core/ephrecords.h"

#include <Eigen/Core>
#include <QString>

class t_eph
{
  public:
    t_eph() = default;
    t_eph(const t_eph&) = default;
    t_eph& operator=(const t_eph&) = default;
    virtual ~t_eph();

    // Satellite state at GPS week and seconds of week: xc[0..2] position (m,
    // Earth-fixed), xc[3] clock offset (s), vv[0..2] velocity (m/s). Both
    // arrays are zeroed first. Returns 0, or -1 when the record gives no
    // usable state (corrupt orbit, no convergence, time too far away); the
    // arrays are then all zero.
    virtual int position(int GPSweek, double GPSweeks, double* xc, double* vv) const = 0;

    // Issue of data: GPS the IODC, GLONASS the 15-minute slot of tb (0..95).
    virtual int IOD() const = 0;

    // The same state without velocity: X, Y, Z (m) and clock (s).
    int position(int GPSweek, double GPSweeks, double& xx, double& yy, double& zz, double& cc) const;

    // "G05", "R07": system letter and two-digit number.
    QString prn() const { return _prn; }
    int GPSweek() const { return _GPSweek; }
    double GPSweeks() const { return _GPSweeks; } // s of week of the reference epoch

    // Strictly later reference epoch than eph.
    bool isNewerThan(const t_eph* eph) const;

  protected:
    QString _prn;
    int _GPSweek = 0;
    double _GPSweeks = 0.0; // s
};

class t_ephGPS : public t_eph
{
  public:
    t_ephGPS() = default;
    t_ephGPS(const t_ephGPS&) = default;
    t_ephGPS& operator=(const t_ephGPS&) = default;
    ~t_ephGPS() override;

    void set(const gpsephemeris* ee);

    using t_eph::position;
    int position(int GPSweek, double GPSweeks, double* xc, double* vv) const override;
    int IOD() const override { return int(IODC); } // the full 10-bit IODC
    double TOC() const { return _TOC; }            // s of week

  private:
    double TOW = 0.0;  // s of week
    double _TOC = 0.0; // s of week
    double TOE = 0.0;  // s of week
    double IODE = 0.0;
    double IODC = 0.0;

    double af0 = 0.0; // s
    double af1 = 0.0; // s/s
    double af2 = 0.0; // s/s^2

    double Crs = 0.0;    // m
    double DeltaN = 0.0; // rad/s
    double M0 = 0.0;     // rad

    double Cuc = 0.0;   // rad
    double e = 0.0;     // eccentricity
    double Cus = 0.0;   // rad
    double sqrtA = 0.0; // m^1/2

    double Cic = 0.0;    // rad
    double OMEGA0 = 0.0; // rad
    double Cis = 0.0;    // rad

    double i0 = 0.0;       // rad
    double Crc = 0.0;      // m
    double omega = 0.0;    // rad
    double OMEGADOT = 0.0; // rad/s

    double IDOT = 0.0; // rad/s
    double TGD = 0.0;  // s, kept but never applied to the clock
};

class t_ephGlo : public t_eph
{
  public:
    t_ephGlo();
    ~t_ephGlo() override;

    // Fills the ephemeris and resets the integration state to the broadcast one.
    void set(const glonassephemeris* ee);

    // Integrates from the cached state (not from the broadcast one) and keeps
    // the result there. Fails for more than a day of integration or a zero
    // broadcast position.
    using t_eph::position;
    int position(int GPSweek, double GPSweeks, double* xc, double* vv) const override;
    int IOD() const override;

    // Equations of motion in PZ-90 (central field, J2, Earth rotation), for
    // rungeKutta4. State and result: X, Y, Z (m), VX, VY, VZ (m/s).
    static Eigen::VectorXd glo_deriv(double xx, const Eigen::VectorXd& yy);

  private:
    mutable double stateTime = 0.0;      // s of week GPSweek(); may leave 0..604800
    mutable Eigen::VectorXd stateVector; // m, m/s

    double E = 0.0;     // days, age of the data
    double tau = 0.0;   // s
    double gamma = 0.0; // relative frequency offset
    double x = 0.0;     // km
    double vx = 0.0;    // km/s
    double ax = 0.0;    // km/s^2, stored, never used
    double y = 0.0;
    double vy = 0.0;
    double ay = 0.0;
    double z = 0.0;
    double vz = 0.0;
    double az = 0.0;
    double health = 0.0;
    double frequencyNumber = 0.0; // channel k
    double tki = 0.0;             // s of the UTC day: the frame time tk
    bool corrupt = false;         // times out of range: no state
};

#endif
