#include "gui/orvtableitem.h"

#include "net/orvgetthread.h"

orvTableItem::orvTableItem() : QObject(), QTableWidgetItem() { setText(bytesText(0)); }

orvTableItem::~orvTableItem() = default;

void orvTableItem::setGetThread(orvGetThread* getThread)
{
    this->getThread = getThread;
    connect(getThread, &orvGetThread::newBytes, this, &orvTableItem::slotNewBytes);
}

QString orvTableItem::bytesText(double bytes)
{
    if (bytes < 1000)
        return QString("%1 byte(s)").arg(qint64(bytes));
    if (bytes < 1000000)
        return QString::asprintf("%5g kB", bytes / 1000);
    return QString::asprintf("%5g MB", bytes / 1000000);
}

void orvTableItem::slotNewBytes(QByteArray, double nBytes)
{
    QMutexLocker locker(&mutex);
    bytesRead += nBytes;
    setText(bytesText(bytesRead));
}
