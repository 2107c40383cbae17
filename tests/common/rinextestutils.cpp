/*
 * Converts date-times to GPS week and seconds in whole milliseconds, so 604801500 ms after the
 * origin is week 1, 1.5 s.
 */
#include "common/rinextestutils.h"

void gpsWeekSec(const QDateTime& gpsTime, int& week, double& secOfWeek)
{
    qint64 ms = QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC).msecsTo(gpsTime);
    week = int(ms / 604800000);
    secOfWeek = double(ms % 604800000) / 1000.0;
}

t_obsInternal makeObs(char sys, int num, const QDateTime& gpsTime)
{
    t_obsInternal r;
    r.satSys = sys;
    r.satNum = num;
    gpsWeekSec(gpsTime, r.GPSWeek, r.GPSWeeks);
    return r;
}
