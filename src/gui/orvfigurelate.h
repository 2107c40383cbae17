#ifndef ORV_ORVFIGURELATE_H
#define ORV_ORVFIGURELATE_H

// The latency bar chart: one bar per configured stream, its latest latency.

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
    void updateMountPoints();

  public slots:
    void slotNewLatency(QByteArray staID, double latency);
    void slotNextAnimationFrame();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QMap<QByteArray, double> latencies; // ms, never negative
    QMutex mutex;
    int brightness[1001];
};

#endif
