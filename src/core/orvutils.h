#ifndef ORV_ORVUTILS_H
#define ORV_ORVUTILS_H

// Stateless geodetic, NMEA and numeric helpers, callable from any thread.

#include <Eigen/Core>

// One classic fourth-order Runge-Kutta step: the state at xi + dx.
Eigen::VectorXd rungeKutta4(double xi, const Eigen::VectorXd& yi, double dx,
                            Eigen::VectorXd (*der)(double x, const Eigen::VectorXd& y));

#endif
