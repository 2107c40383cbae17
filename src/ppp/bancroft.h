#ifndef ORV_BANCROFT_H
#define ORV_BANCROFT_H

// Closed-form receiver position and clock from four or more satellites
// (Bancroft's algebraic method), needing no starting value.

#include <Eigen/Core>

// Lorentz inner product of two four-vectors: x1 y1 + x2 y2 + x3 y3 - x4 y4.
double lorentz(const Eigen::Vector4d& first, const Eigen::Vector4d& second);

// satRows: one row per satellite: X, Y, Z (m, Earth-fixed, at transmission
// time) and the pseudorange corrected for the satellite clock (m); at least
// four rows. pos receives X, Y, Z (m) and the receiver clock term (m), with
// pseudorange = distance + clock term. Returns 0, or -1 when the geometry
// gives no solution (singular system, negative discriminant, non-finite
// result); pos is then left as it was on entry.
int bancroft(const Eigen::MatrixXd& satRows, Eigen::VectorXd& pos);

#endif
