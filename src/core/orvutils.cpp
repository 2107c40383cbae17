#include "core/orvutils.h"

Eigen::VectorXd rungeKutta4(double xi, const Eigen::VectorXd& yi, double dx,
                            Eigen::VectorXd (*der)(double x, const Eigen::VectorXd& y))
{
    Eigen::VectorXd k1 = der(xi, yi) * dx;
    Eigen::VectorXd k2 = der(xi + dx / 2.0, yi + k1 / 2.0) * dx;
    Eigen::VectorXd k3 = der(xi + dx / 2.0, yi + k2 / 2.0) * dx;
    Eigen::VectorXd k4 = der(xi + dx, yi + k3) * dx;
    return yi + k1 / 6.0 + k2 / 3.0 + k3 / 3.0 + k4 / 6.0;
}
