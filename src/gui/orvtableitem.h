#ifndef ORV_ORVTABLEITEM_H
#define ORV_ORVTABLEITEM_H

// The byte-count cell of the stream table: the bytes one stream thread has
// received since the cell was made, in byte(s), kB or MB (decimal units).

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
    // The cell's text for a total of bytes.
    static QString bytesText(double bytes);

  public slots:
    void slotNewBytes(QByteArray staID, double nBytes);

  private:
    double bytesRead = 0.0;
    QMutex mutex;
    orvGetThread* getThread = nullptr; // not owned
};

#endif
