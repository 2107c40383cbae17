#ifndef ORV_ORVFIGUREPPP_H
#define ORV_ORVFIGUREPPP_H

// North, east and up of the PPP solution from a plot origin over the last
// 300 seconds.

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
    void reset();

  public slots:
    void slotNewPosition(orvTime time, double x, double y, double z);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct pppPos {
        orvTime time;
        double xyz[3];
    };
    QPoint pltPoint(double t, double v) const;

    QMutex mutex;
    QVector<pppPos*> positions; // oldest first
    orvTime startTime;
    double neuMax = 0;
    double tMin = 0;
    int width = 0;
    int height = 0;
    double origin[3] = {0, 0, 0};
};

#endif
