#ifndef ORV_FILEPERIOD_H
#define ORV_FILEPERIOD_H

// The period code of every file written by periods (RINEX observation and
// navigation files, correction files).

#include <QDateTime>
#include <QString>

// The period code of a file name ("0", an hour letter, or hour letter plus
// start minute) for a time and a file interval text; nextEpoch, when given,
// receives the start of the next period.
QString filePeriodCode(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch = nullptr);

#endif
