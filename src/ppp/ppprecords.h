#ifndef ORV_PPPRECORDS_H
#define ORV_PPPRECORDS_H

// Records shared by the PPP client and its estimator. Every map is keyed by
// the satellite id: "G" or "R" and the number with at least two digits.

#include "core/orvtime.h"

#include <Eigen/Core>

#include <QMap>
#include <QString>

// One satellite of one epoch; owned by the t_epoData that holds it.
class t_satData
{
  public:
    QString prn;
    double P1 = 0.0;                                  // m, P1, or C1 + biasC1
    double P2 = 0.0;                                  // m, P2 + biasP2, or C2
    double P3 = 0.0;                                  // m, ionosphere-free code
    double L1 = 0.0;                                  // m
    double L2 = 0.0;                                  // m
    double L3 = 0.0;                                  // m, ionosphere-free phase
    Eigen::Vector3d satPos = Eigen::Vector3d::Zero(); // m, Earth-fixed, at transmission time
    Eigen::Vector3d satVel = Eigen::Vector3d::Zero(); // m/s
    double satClk = 0.0;                              // m, satellite clock times c
    double elevation = 0.0;                           // rad
    double azimuth = 0.0;                             // rad
    double rho = 0.0;                                 // m, geometric distance
};

// One epoch of observations; owns every record in both maps.
class t_epoData
{
  public:
    t_epoData() = default;
    t_epoData(const t_epoData&) = delete;
    t_epoData& operator=(const t_epoData&) = delete;
    ~t_epoData()
    {
        qDeleteAll(satDataGPS);
        qDeleteAll(satDataGlo);
    }
    int sizeGPS() const { return int(satDataGPS.size()); }
    int sizeGlo() const { return int(satDataGlo.size()); }
    int sizeAll() const { return sizeGPS() + sizeGlo(); }

    orvTime time;
    QMap<QString, t_satData*> satDataGPS;
    QMap<QString, t_satData*> satDataGlo;
};

// Orbit and clock correction of one satellite.
class t_corr
{
  public:
    bool ready() const { return orbitSet && clockSet; }

    orvTime time;
    int iod = 0;
    double clockCorr = 0.0;                              // s
    Eigen::Vector3d orbitCorr = Eigen::Vector3d::Zero(); // m, radial, along-track, cross-track
    Eigen::Vector3d orbitRate = Eigen::Vector3d::Zero(); // m/s, same order
    bool orbitSet = false;
    bool clockSet = false;
};

// Code biases of one satellite.
class t_bias
{
  public:
    double biasC1 = 0.0; // m, added to a C1 that stands in for P1
    double biasP2 = 0.0; // m, added to P2
};

#endif
