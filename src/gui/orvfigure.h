#ifndef ORV_ORVFIGURE_H
#define ORV_ORVFIGURE_H

// The throughput bar chart: one bar per configured stream, its mean rate in
// bit/s over the last ten frames (seconds). Repaints once a second.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QWidget>

class orvFigure : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigure(QWidget* parent);
    ~orvFigure() override;

    struct sumAndMean {
        double mean = 0.0; // bit/s, from the last averaging
        double sum = 0.0;  // bits since the last averaging
    };

    // Starts afresh from "mountPoints": every stream at 0.
    void updateMountPoints();
    // Read access for the tests.
    double mean(const QByteArray& staID) const;
    double maximum() const { return maxRate; }

  public slots:
    void slotNewData(QByteArray staID, double nBytes);
    void slotNextAnimationFrame();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QMap<QByteArray, sumAndMean*> rates; // owned
    QMutex mutex;
    int counter = 0;      // frames since the last averaging
    double maxRate = 0.0; // bit/s
    int ranRed[1001], ranGreen[1001], ranBlue[1001];
};

#endif
