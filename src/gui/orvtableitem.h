#ifndef ORV_ORVTABLEITEM_H
#define ORV_ORVTABLEITEM_H

// The byte-counter cell of the stream table: the bytes that one stream
// thread has received since the cell was made.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QTableWidgetItem>

class orvGetThread;

class orvTableItem : public QObject, public QTableWidgetItem
{
    Q_OBJECT
  public:
    orvTableItem();
    ~orvTableItem() override;
    void setGetThread(orvGetThread* getThread);

    // The cell's text for a total: bytes below 1000, kB below 1e6, MB above.
    static QString bytesText(double bytes);

  public slots:
    void slotNewBytes(QByteArray staID, double nBytes);

  private:
    double bytesRead = 0;
    QMutex mutex;
    orvGetThread* getThread = nullptr;
};

#endif
