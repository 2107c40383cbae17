/*
 * Adds up the bytes one thread reports and rewrites the cell's text at each report: bytes below
 * 1000, kB below a million, MB from there on.
 */
#include "gui/orvtableitem.h"

#include "net/orvgetthread.h"

orvTableItem::orvTableItem() : QObject(), QTableWidgetItem() { setText(bytesText(0.0)); }

orvTableItem::~orvTableItem() = default;

void orvTableItem::setGetThread(orvGetThread* thread)
{
    getThread = thread;
    connect(getThread, &orvGetThread::newBytes, this, &orvTableItem::slotNewBytes);
}

QString orvTableItem::bytesText(double bytes)
{
    // 999.9 shows as 999 byte(s), as the cast cuts the fraction.
    if (bytes < 1000)
        return QObject::tr("%1 byte(s)").arg(qint64(bytes));
    if (bytes < 1e6)
        return QObject::tr("%1 kB").arg(QString::asprintf("%5g", bytes / 1000));
    return QObject::tr("%1 MB").arg(QString::asprintf("%5g", bytes / 1e6));
}

void orvTableItem::slotNewBytes(QByteArray, double nBytes)
{
    QMutexLocker locker(&mutex);
    bytesRead += nBytes;
    setText(bytesText(bytesRead));
}
