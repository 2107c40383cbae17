#ifndef ORV_ORVFIGURELATE_H
#define ORV_ORVFIGURELATE_H

// The latency bar chart: one bar per configured stream, its latest latency
// in milliseconds. Repaints once a second.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QWidget>

class orvFigureLate : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigureLate(QWidget* parent);
    ~orvFigureLate() override;

    // Starts afresh from "mountPoints": every stream at 0.
    void updateMountPoints();
    double latency(const QByteArray& staID) const { return latencies.value(staID, 0.0); } // ms

  public slots:
    void slotNewLatency(QByteArray staID, double latency); // s, may be negative
    void slotNextAnimationFrame();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QMap<QByteArray, double> latencies; // ms, never negative
    QMutex mutex;
    int brightness[1001];
};

#endif
