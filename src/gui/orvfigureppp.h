#ifndef ORV_ORVFIGUREPPP_H
#define ORV_ORVFIGUREPPP_H

// North, east and up of the PPP solution from a plot origin over the last
// 300 seconds: red, green and blue dots joined by grey lines.

#include "core/orvtime.h"

#include <QMutex>
#include <QPoint>
#include <QVector>
#include <QWidget>

class orvFigurePPP : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigurePPP(QWidget* parent);
    ~orvFigurePPP() override;

    struct pppPos {
        orvTime time;
        double xyz[3]; // m, Earth-fixed
    };

    // Empties the plot and takes the origin rule of "pppOrigin".
    void reset();
    // Pixel of time t (s of GPS week) and offset v (m) on the last paint's scale.
    QPoint pltPoint(double t, double v) const;
    int size() const { return int(positions.size()); }

  public slots:
    void slotNewPosition(orvTime time, double x, double y, double z);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QMutex mutex;
    QVector<pppPos*> positions; // owned, oldest first
    orvTime startTime;
    double neuMax = 0.0; // m, half-range of the value axis
    double tMin = 0.0;   // s of week of the oldest position
    int width = 0, height = 0;
    double origin[3] = {0.0, 0.0, 0.0}; // m, Earth-fixed
};

#endif
