#ifndef ORV_TEST_PPPTESTUTIL_H
#define ORV_TEST_PPPTESTUTIL_H

// Test helpers for the PPP client: settings, observation records,
// correction lines in the correction decoder's formats.

#include "core/ephrecords.h"
#include "core/orvobs.h"

#include <QString>

struct pppOptions {
    int staticMode = 0, usePhase = 0, estTropo = 0, glonass = 0, append = 0;
    QString nmeaFile;
};
// Writes the PPP keys of the configuration.
void pppConfigure(const pppOptions& o);

// An observation record; zero fields are "not observed".
t_obsInternal pppObs(char sys, int num, int week, double sow, double C1, double P1, double C2, double P2,
                     double L1, double L2, int slot = 0);

// Correction lines as the correction decoder prints them, with the station
// id that the application object appends.
QString pppLine1060(int week, double sow, const QString& prn, int iod, double c0_m, const double rac_m[3],
                    double c1, const double rates_mps[3]);
QString pppLine1057(int week, double sow, const QString& prn, int iod, const double rac_m[3],
                    const double rates_mps[3]);
QString pppLine1058(int week, double sow, const QString& prn, int iod, double c0_m);

#endif
