#ifndef ORV_TEST_PPPSYNTH_H
#define ORV_TEST_PPPSYNTH_H

// Test-side builders of PPP epochs with known truth: satellites placed by
// elevation and azimuth around a receiver, noiseless ionosphere-free
// observations made from the textbook geometry (Earth rotation during the
// travel time, Saastamoinen troposphere, receiver and satellite clocks).

#include "ppp/ppprecords.h"

#include <Eigen/Core>

#include <QString>

#include <vector>

struct pppSynthSat {
    QString prn;
    double el_deg;
    double az_deg;
    double satClk_m = 0.0; // satellite clock times c
    double amb_m = 0.0;    // ionosphere-free phase ambiguity
};

// Point range_m away from the receiver along elevation and azimuth.
Eigen::Vector3d pppSatAt(const Eigen::Vector3d& receiver, double el_deg, double az_deg,
                         double range_m = 2.0e7);

// Distance between a satellite (transmission-time frame) and a receiver at
// reception time: the receiver is turned by the Earth's rotation meanwhile.
double pppRange(const Eigen::Vector3d& sat, const Eigen::Vector3d& receiver);

// A noiseless epoch: P3 = L3 - amb = range + rcvClk - satClk + tropo, the
// troposphere from the Saastamoinen model at the receiver's true height and
// the satellite's elevation (zenith offset tropoZenith_m mapped with 1/sin).
t_epoData* pppSynthEpoch(const orvTime& time, const Eigen::Vector3d& receiver, double rcvClk_m,
                         const std::vector<pppSynthSat>& sats, bool tropo = true, double tropoZenith_m = 0.0);

// Station 0759, m (RTK fixed solution).
extern const Eigen::Vector3d ppp0759;

#endif
