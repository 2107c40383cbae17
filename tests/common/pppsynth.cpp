/*
 * Builds an epoch from known truth: each satellite is put on its line of sight, the distance back
 * to the receiver is measured, and clocks, troposphere and ambiguity are added. Placement ignores
 * the Earth's rotation while measurement includes it, so pppRange() differs slightly from the
 * range given to pppSatAt().
 */
#include "common/pppsynth.h"

#include "core/orvconst.h"
#include "core/orvutils.h"
#include "ppp/orvmodel.h"

#include <cmath>

const Eigen::Vector3d ppp0759(-3976219.188, 3382371.606, 3652511.143);

namespace
{
// Combines the local north, east and up unit vectors; azimuth runs from north towards east, so
// elevation 0 and azimuth 90 give east.
Eigen::Vector3d lineOfSight(const Eigen::Vector3d& receiver, double el_deg, double az_deg)
{
    double ell[3];
    xyz2ell(receiver.data(), ell);
    const double sp = std::sin(ell[0]), cp = std::cos(ell[0]), sl = std::sin(ell[1]), cl = std::cos(ell[1]);
    const Eigen::Vector3d north(-sp * cl, -sp * sl, cp);
    const Eigen::Vector3d east(-sl, cl, 0.0);
    const Eigen::Vector3d up(cp * cl, cp * sl, sp);
    const double el = el_deg * M_PI / 180.0, az = az_deg * M_PI / 180.0;
    return std::cos(el) * (std::cos(az) * north + std::sin(az) * east) + std::sin(el) * up;
}
} // namespace

Eigen::Vector3d pppSatAt(const Eigen::Vector3d& receiver, double el_deg, double az_deg, double range_m)
{
    return receiver + range_m * lineOfSight(receiver, el_deg, az_deg);
}

double pppRange(const Eigen::Vector3d& sat, const Eigen::Vector3d& receiver)
{
    // The angle comes from the unturned distance, without iteration: 2.0e7 m take about 0.067 s,
    // in which the Earth turns some 4.9e-6 rad and station 0759 moves about 25 m.
    double phi = t_CST::omega * (sat - receiver).norm() / t_CST::c;
    Eigen::Vector3d turned(receiver(0) * std::cos(phi) - receiver(1) * std::sin(phi),
                           receiver(1) * std::cos(phi) + receiver(0) * std::sin(phi), receiver(2));
    return (sat - turned).norm();
}

t_epoData* pppSynthEpoch(const orvTime& time, const Eigen::Vector3d& receiver, double rcvClk_m,
                         const std::vector<pppSynthSat>& sats, bool tropo, double tropoZenith_m)
{
    double ell[3];
    xyz2ell(receiver.data(), ell);
    auto* epo = new t_epoData;
    epo->time = time;
    for (const pppSynthSat& s : sats) {
        auto* sd = new t_satData;
        sd->prn = s.prn;
        sd->satPos = pppSatAt(receiver, s.el_deg, s.az_deg);
        sd->satClk = s.satClk_m;
        const double el = s.el_deg * M_PI / 180.0;
        // A zenith offset of 0.1 m becomes 0.2 m at 30 degrees elevation. With tropo off the
        // offset is dropped too.
        const double delay = tropo ? orvModel::saastamoinen(ell[2], el) + tropoZenith_m / std::sin(el) : 0.0;
        sd->P3 = pppRange(sd->satPos, receiver) + rcvClk_m - s.satClk_m + delay;
        sd->L3 = sd->P3 + s.amb_m;
        sd->P1 = sd->P2 = sd->P3;
        sd->L1 = sd->L2 = sd->L3;
        (s.prn.startsWith('R') ? epo->satDataGlo : epo->satDataGPS).insert(s.prn, sd);
    }
    return epo;
}
