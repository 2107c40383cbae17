/*
 * Maps a time to the code of the file period that contains it: hour letter plus start minute, hour
 * letter alone, or "0" for a whole day. The start of the following period goes out through
 * nextEpoch, which may be null.
 */
#include "core/fileperiod.h"

QString filePeriodCode(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch)
{
    QString epoStr;
    QTime nextTime;
    QDate nextDate;

    int indHlp = intStr.indexOf("min");
    // Cuts the blank before "min" as well, so "15 min" yields 15.
    int numMin = indHlp > 0 ? intStr.left(indHlp - 1).toInt() : 0;

    // A minute count below 1, or one that does not divide the hour, finds no
    // regular period: such a hand-edited value is treated as one day.
    if (indHlp != -1 && numMin >= 1 && 60 % numMin == 0) {
        int hh = datTim.time().hour();
        int mm = datTim.time().minute();
        epoStr = QChar('A' + hh);
        if (mm < 60 - numMin) {
            int kk = numMin;
            // Stops at the first boundary after mm: with 15 and mm = 37, kk ends at 45, giving
            // code "30".
            while (kk <= 60 - numMin && mm >= kk)
                kk += numMin;
            epoStr += QString("%1").arg(kk - numMin, 2, 10, QChar('0'));
            nextTime.setHMS(hh, kk, 0);
            nextDate = datTim.date();
        } else {
            // Handled apart because the next boundary would be minute 60, which QTime rejects.
            epoStr += QString("%1").arg(60 - numMin, 2, 10, QChar('0'));
            if (hh < 23) {
                nextTime.setHMS(hh + 1, 0, 0);
                nextDate = datTim.date();
            } else {
                nextTime.setHMS(0, 0, 0);
                nextDate = datTim.date().addDays(1);
            }
        }
    } else if (intStr == "1 hour") {
        int hh = datTim.time().hour();
        epoStr = QChar('A' + hh);
        if (hh < 23) {
            nextTime.setHMS(hh + 1, 0, 0);
            nextDate = datTim.date();
        } else {
            nextTime.setHMS(0, 0, 0);
            nextDate = datTim.date().addDays(1);
        }
    } else {
        epoStr = "0";
        nextTime.setHMS(0, 0, 0);
        nextDate = datTim.date().addDays(1);
    }

    // Labels the fields as UTC without converting, so datTim must already be UTC.
    if (nextEpoch)
        *nextEpoch = QDateTime(nextDate, nextTime, Qt::UTC);
    return epoStr;
}
