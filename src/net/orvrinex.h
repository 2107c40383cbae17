#ifndef ORV_ORVRINEX_H
#define ORV_ORVRINEX_H

#include <QDateTime>
#include <QString>

// The RINEX observation writer of one stream.
class orvRinex {
  public:
    // The period code of a file name ("0", an hour letter, or hour letter
    // plus start minute) for a time and a file interval text; closeTime, when
    // given, receives the start of the next period.
    static QString nextEpochStr(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch = nullptr);
};

#endif
