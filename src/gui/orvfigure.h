#ifndef ORV_ORVFIGURE_H
#define ORV_ORVFIGURE_H

// The throughput bar chart: one bar per configured stream, its mean rate in
// bits per second over the last ten frames of one second.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QWidget>

class QPainter;

// The bar-chart layout that the throughput and latency plots share. The
// scale has three units: the first up to 1000 (steps of 200), the second of
// size unit2, the third of size unit3; colours by bar position.
// The scale top and the two labels for the largest value m.
void orvBarScale(double m, const char* const units[3], double unit2, double unit3, double* T, QString* top,
                 QString* zero);
void orvDrawBarChart(QPainter& painter, const QList<QPair<QByteArray, double>>& values, double m,
                     const char* const units[3], double unit2, double unit3, const QList<QColor>& colours);

// The stream keys of the configured streams: each entry's URL path without
// its leading "/".
QList<QByteArray> orvStreamKeys();

class orvFigure : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigure(QWidget* parent);
    ~orvFigure() override;
    void updateMountPoints();

  public slots:
    void slotNewData(QByteArray staID, double nBytes);
    void slotNextAnimationFrame();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct sumAndMean {
        double mean = 0;
        double sum = 0;
    };
    QMap<QByteArray, sumAndMean*> rates;
    QMutex mutex;
    int counter = 0;
    double maxRate = 0;
    int ranRed[1001];
    int ranGreen[1001];
    int ranBlue[1001];
};

#endif
