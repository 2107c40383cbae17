/*
 * Builds GGA sentences from position text, converts Earth-fixed coordinates to latitude, longitude
 * and height, rotates vectors between frames and advances a state by one integration step. The
 * functions keep nothing between calls. xyz2neu takes its angles in the order and unit in which
 * xyz2ell delivers them.
 */
#include "core/orvutils.h"

#include "core/orvconst.h"

#include <Eigen/Geometry>

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const int xyz2ellMaxRounds = 100;
// About 0.06 mm on the ground.
const double xyz2ellLatTol_rad = 1e-11;
const double xyz2ellHgtTol_m = 1e-5;

// Whole degrees and minutes as printed (4 decimals); minutes that print as
// 60.0000 carry into the degrees. The test uses the printed text itself, so
// it agrees with the rounding of the output.
void degMin(double value_deg, int& deg, double& min)
{
    // Truncation needs a value that is not negative; ggaString removes the sign first. 11.9999999
    // gives 11 and 59.999994, which prints as 60.0000 and so becomes 12 and 0.
    deg = int(value_deg);
    min = (value_deg - deg) * 60.0;
    char text[32];
    std::snprintf(text, sizeof(text), "%07.4f", min);
    if (std::strncmp(text, "60.", 3) == 0) {
        ++deg;
        min = 0.0;
    }
}

} // namespace

unsigned char nmeaChecksum(const QByteArray& body)
{
    // An empty body gives 0.
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    return sum;
}

QByteArray ggaString(const QByteArray& latitude, const QByteArray& longitude, const QByteArray& height)
{
    return ggaString(latitude, longitude, height, QDateTime::currentDateTimeUtc().time());
}

QByteArray ggaString(const QByteArray& latitude, const QByteArray& longitude, const QByteArray& height,
                     const QTime& utcTime)
{
    double lat_deg = std::strtod(latitude.constData(), nullptr);
    double lon_deg = std::strtod(longitude.constData(), nullptr);
    double hgt_m = std::strtod(height.constData(), nullptr);

    char latHem = 'N';
    char lonHem = 'E';
    // Longitudes may come as 0 to 360 or with a sign; the sentence wants 0 to 180 and a letter.
    // 350 and -10 both become 10 W, and -190 becomes 170 E.
    if (lon_deg > 180.0) {
        lon_deg = 360.0 - lon_deg;
        lonHem = 'W';
    }
    if (lon_deg < 0.0 && lon_deg >= -180.0) {
        lon_deg = -lon_deg;
        lonHem = 'W';
    }
    if (lon_deg < -180.0) {
        lon_deg += 360.0;
        lonHem = 'E';
    }
    if (lat_deg < 0.0) {
        lat_deg = -lat_deg;
        latHem = 'S';
    }

    int latDeg, lonDeg;
    double latMin, lonMin;
    degMin(lat_deg, latDeg, latMin);
    degMin(lon_deg, lonDeg, lonMin);

    char body[160];
    std::snprintf(body, sizeof(body),
                  "GPGGA,%02d%02d%02d,%02d%07.4f,%c,%03d%07.4f,%c,1,05,1.00,%2.1f,M,10.000,M,,",
                  utcTime.hour(), utcTime.minute(), utcTime.second(), latDeg, latMin, latHem, lonDeg, lonMin,
                  lonHem, hgt_m);
    char sum[4];
    // The body holds neither "$" nor "*", so the sum covers just the bytes that the format
    // prescribes.
    std::snprintf(sum, sizeof(sum), "%02x", nmeaChecksum(body));
    return QByteArray("$") + body + "*" + sum;
}

int xyz2ell(const double* xyz, double* ell)
{
    const double a = t_CST::aell;
    // Polar radius; e2 and e2s are the squared first and second eccentricities.
    const double b = a * (1.0 - 1.0 / t_CST::fInv);
    const double e2 = (a * a - b * b) / (a * a);
    const double e2s = (a * a - b * b) / (b * b);

    const double X = xyz[0], Y = xyz[1], Z = xyz[2];
    // A comparison with NaN is false, so the iteration could not converge; ell is zeroed instead.
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) {
        ell[0] = ell[1] = ell[2] = 0.0;
        return -1;
    }
    const double p = std::sqrt(X * X + Y * Y);
    if (p == 0.0) {
        // On the polar axis the iteration would divide by zero: a pole.
        ell[0] = Z >= 0.0 ? t_CST::pi / 2.0 : -t_CST::pi / 2.0;
        ell[1] = 0.0;
        // Height counts from the polar radius b here. The Earth's centre is reported as the north
        // pole with height -b.
        ell[2] = std::fabs(Z) - b;
        return 0;
    }

    // Bowring's start value.
    const double theta = std::atan(Z * a / (p * b));
    double lat =
        std::atan((Z + e2s * b * std::pow(std::sin(theta), 3)) / (p - e2 * a * std::pow(std::cos(theta), 3)));
    const double lon = std::atan2(Y, X);
    double N = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    // Serves as the previous height in the first round's comparison.
    double hgt = p / std::cos(lat) - N;

    ell[1] = lon;
    for (int round = 0; round < xyz2ellMaxRounds; ++round) {
        N = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        const double latPrev = lat;
        const double hgtPrev = hgt;
        hgt = p / std::cos(latPrev) - N;
        // Uses the height just computed, together with N from the previous latitude.
        lat = std::atan((Z / p) / (1.0 - e2 * N / (N + hgt)));
        // Stored before the test, so that ell holds the last iterate when the rounds run out.
        ell[0] = lat;
        ell[2] = hgt;
        if (std::fabs(latPrev - lat) <= xyz2ellLatTol_rad && std::fabs(hgtPrev - hgt) <= xyz2ellHgtTol_m)
            return 0;
    }
    return -1;
}

void xyz2neu(const double* ell, const double* xyz, double* neu)
{
    const double sinPhi = std::sin(ell[0]), cosPhi = std::cos(ell[0]);
    const double sinLam = std::sin(ell[1]), cosLam = std::cos(ell[1]);
    // At latitude 0 and longitude 0 the vector (1, 0, 0) points straight up: north 0, east 0, up
    // 1.
    neu[0] = -sinPhi * cosLam * xyz[0] - sinPhi * sinLam * xyz[1] + cosPhi * xyz[2];
    neu[1] = -sinLam * xyz[0] + cosLam * xyz[1];
    neu[2] = cosPhi * cosLam * xyz[0] + cosPhi * sinLam * xyz[1] + sinPhi * xyz[2];
}

void RSW_to_XYZ(const Eigen::Vector3d& rr, const Eigen::Vector3d& vv, const Eigen::Vector3d& rsw,
                Eigen::Vector3d& xyz)
{
    const Eigen::Vector3d along = vv / vv.norm();
    // Normal to the plane of position and velocity; parallel vectors would give length 0 and a
    // division by zero.
    Eigen::Vector3d cross = rr.cross(vv);
    cross /= cross.norm();
    // Radial completes the right-handed frame; for an eccentric orbit it
    // differs from rr / |rr|.
    const Eigen::Vector3d radial = along.cross(cross);

    Eigen::Matrix3d rot;
    // The columns are the frame's axes in Earth-fixed components, so the product adds up the three
    // parts of rsw along them.
    rot.col(0) = radial;
    rot.col(1) = along;
    rot.col(2) = cross;
    xyz = rot * rsw;
}

Eigen::VectorXd rungeKutta4(double xi, const Eigen::VectorXd& yi, double dx,
                            Eigen::VectorXd (*der)(double x, const Eigen::VectorXd& y))
{
    // Each k is already a change of state, with dx multiplied in; the closing weights 1/6, 1/3,
    // 1/3, 1/6 therefore add up to 1.
    Eigen::VectorXd k1 = der(xi, yi) * dx;
    Eigen::VectorXd k2 = der(xi + dx / 2.0, yi + k1 / 2.0) * dx;
    Eigen::VectorXd k3 = der(xi + dx / 2.0, yi + k2 / 2.0) * dx;
    Eigen::VectorXd k4 = der(xi + dx, yi + k3) * dx;
    return yi + k1 / 6.0 + k2 / 3.0 + k3 / 3.0 + k4 / 6.0;
}
