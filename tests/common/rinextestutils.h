#ifndef ORV_TESTS_RINEXTESTUTILS_H
#define ORV_TESTS_RINEXTESTUTILS_H

// Builders for observation records and small file helpers of the RINEX tests.

#include "core/orvobs.h"

#include <QDateTime>
#include <QStringList>

// GPS week and seconds of week of a GPS date-time (labelled UTC).
void gpsWeekSec(const QDateTime& gpsTime, int& week, double& secOfWeek);

// An observation of satellite sys/num at a GPS date-time, other values zero
// and the indicators undefined.
t_obsInternal makeObs(char sys, int num, const QDateTime& gpsTime);

QStringList fileLines(const QString& path);

#endif
