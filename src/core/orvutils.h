#ifndef ORV_ORVUTILS_H
#define ORV_ORVUTILS_H

// Stateless geodetic, NMEA and numeric helpers, callable from any thread.

#include <Eigen/Core>

#include <QByteArray>
#include <QTime>

// The GGA sentence sent to casters for a rover position: latitude and
// longitude in decimal degrees, height in metres, all as text (a text that
// is no number counts as 0); time of day from the system clock in UTC.
// From "$" to the two lower-case checksum digits, no line ending.
QByteArray ggaString(const QByteArray& latitude, const QByteArray& longitude, const QByteArray& height);
// The same at a given UTC time of day.
QByteArray ggaString(const QByteArray& latitude, const QByteArray& longitude, const QByteArray& height,
                     const QTime& utcTime);

// NMEA checksum: exclusive or of every byte between "$" and "*".
unsigned char nmeaChecksum(const QByteArray& body);

// Earth-fixed X, Y, Z (m) to WGS-84 latitude, longitude (rad) and
// ellipsoidal height (m). Returns 0 on convergence, -1 when 100 rounds do
// not converge or the input is not finite (ell then holds the last iterate).
int xyz2ell(const double* xyz, double* ell);

// A difference vector xyz (m) rotated into north, east, up (m) at the
// latitude and longitude (rad) of ell; a height in ell[2] is not used.
void xyz2neu(const double* ell, const double* xyz, double* neu);

// A vector given in the satellite's radial, along-track, cross-track frame
// (rr, vv: position and velocity, not parallel, vv not zero) in Earth-fixed
// components.
void RSW_to_XYZ(const Eigen::Vector3d& rr, const Eigen::Vector3d& vv, const Eigen::Vector3d& rsw,
                Eigen::Vector3d& xyz);

// One classic fourth-order Runge-Kutta step: the state at xi + dx.
Eigen::VectorXd rungeKutta4(double xi, const Eigen::VectorXd& yi, double dx,
                            Eigen::VectorXd (*der)(double x, const Eigen::VectorXd& y));

#endif
