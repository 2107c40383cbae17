#ifndef ORV_TESTS_RINEXTESTUTILS_H
#define ORV_TESTS_RINEXTESTUTILS_H

// Builders for observation records of the RINEX tests.

#include "common/filetestutil.h" // fileLines
#include "core/orvobs.h"

#include <QDateTime>
#include <QStringList>

// GPS week and seconds of week of a GPS date-time (labelled UTC).
void gpsWeekSec(const QDateTime& gpsTime, int& week, double& secOfWeek);

// An observation of satellite sys/num at a GPS date-time, other values zero
// and the indicators undefined.
t_obsInternal makeObs(char sys, int num, const QDateTime& gpsTime);

#endif
