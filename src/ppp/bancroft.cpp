/*
 * Turns the range equations into one quadratic through the Lorentz product and solves position and
 * clock together. bancroft runs two passes: the first corrects for Earth rotation with an assumed
 * travel time, the second with distances from the first result. Each pass inverts the satellite
 * matrix, solves the quadratic and keeps the root that fits the first satellite's range.
 */
#include "ppp/bancroft.h"

#include "core/orvconst.h"

#include <Eigen/Dense>

#include <cmath>

namespace
{
const double firstTravelTime_s = 0.072; // a typical GPS signal travel time
}

double lorentz(const Eigen::Vector4d& first, const Eigen::Vector4d& second)
{
    return first(0) * second(0) + first(1) * second(1) + first(2) * second(2) - first(3) * second(3);
}

int bancroft(const Eigen::MatrixXd& satRows, Eigen::VectorXd& pos)
{
    const Eigen::Index m = satRows.rows();
    if (m < 4 || satRows.cols() != 4 || !satRows.allFinite())
        return -1;

    Eigen::Vector4d result = Eigen::Vector4d::Zero();
    for (int pass = 1; pass <= 2; ++pass) {
        Eigen::MatrixXd B = satRows;

        // The satellite positions hold at transmission time; turn them into
        // the Earth-fixed frame of the reception time.
        for (Eigen::Index i = 0; i < m; ++i) {
            double travelTime_s = firstTravelTime_s;
            // In 0.072 s the Earth turns by about 5.3e-6 rad, up to some 140 m at a GPS orbit's
            // radius.
            if (pass == 2)
                travelTime_s = (satRows.row(i).head<3>().transpose() - result.head<3>()).norm() / t_CST::c;
            double theta = t_CST::omega * travelTime_s; // rad
            double x = B(i, 0), y = B(i, 1);
            B(i, 0) = std::cos(theta) * x + std::sin(theta) * y;
            B(i, 1) = -std::sin(theta) * x + std::cos(theta) * y;
        }

        // Generalised inverse; a singular geometry has no solution.
        Eigen::MatrixXd M;
        // Four rows make a square matrix; more rows need the least-squares inverse (B^T B)^-1 B^T.
        if (m == 4) {
            Eigen::FullPivLU<Eigen::MatrixXd> lu(B);
            if (!lu.isInvertible())
                return -1;
            M = lu.inverse();
        } else {
            Eigen::MatrixXd BB = B.transpose() * B;
            Eigen::FullPivLU<Eigen::MatrixXd> lu(BB);
            if (!lu.isInvertible())
                return -1;
            M = lu.inverse() * B.transpose();
        }

        Eigen::VectorXd e = Eigen::VectorXd::Ones(m);
        Eigen::VectorXd alpha(m);
        for (Eigen::Index i = 0; i < m; ++i) {
            Eigen::Vector4d row = B.row(i).transpose();
            alpha(i) = lorentz(row, row) / 2.0;
        }
        Eigen::Vector4d u = M * e;
        Eigen::Vector4d v = M * alpha;

        double qa = lorentz(u, u);
        double qb = lorentz(u, v) - 1.0;
        double qc = lorentz(v, v);
        double discriminant = qb * qb - qa * qc;
        // The negated test also rejects a NaN, and qa is the divisor below.
        if (!(discriminant >= 0.0) || qa == 0.0)
            return -1;
        double root = std::sqrt(discriminant);

        Eigen::Vector4d s1 = ((-qb - root) / qa) * u + v;
        Eigen::Vector4d s2 = ((-qb + root) / qa) * u + v;
        s1(3) = -s1(3);
        s2(3) = -s2(3);

        Eigen::Vector3d first = B.row(0).head<3>().transpose();
        // Squaring the range equations admits a second root. Put back into the unsquared equation
        // of the first satellite, the true root leaves a residual near zero.
        double res1 = B(0, 3) - (first - s1.head<3>()).norm() - s1(3);
        double res2 = B(0, 3) - (first - s2.head<3>()).norm() - s2(3);
        result = (std::fabs(res1) > std::fabs(res2)) ? s2 : s1;
    }

    if (!result.allFinite())
        return -1;
    pos = result;
    return 0;
}
