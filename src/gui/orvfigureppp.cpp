#include "gui/orvfigureppp.h"

#include "core/orvsettings.h"
#include "core/orvutils.h"

#include <QFontMetrics>
#include <QPainter>

#include <array>
#include <cmath>
#include <vector>

namespace
{
const double windowSpan = 300; // s
} // namespace

orvFigurePPP::orvFigurePPP(QWidget* parent) : QWidget(parent) { reset(); }

orvFigurePPP::~orvFigurePPP() { qDeleteAll(positions); }

void orvFigurePPP::reset()
{
    QMutexLocker locker(&mutex);
    orvSettings settings;
    const QString choice = settings.value("pppOrigin").toString();
    if (choice == "X Y Z") {
        origin[0] = settings.value("pppRefCrdX").toString().toDouble();
        origin[1] = settings.value("pppRefCrdY").toString().toDouble();
        origin[2] = settings.value("pppRefCrdZ").toString().toDouble();
    } else if (choice == "Start position") {
        origin[0] = origin[1] = origin[2] = 0;
    }
    qDeleteAll(positions);
    positions.clear();
    update();
}

void orvFigurePPP::slotNewPosition(orvTime time, double x, double y, double z)
{
    QMutexLocker locker(&mutex);
    positions.append(new pppPos{time, {x, y, z}});
    if (positions.size() == 1)
        startTime = time;
    for (int i = positions.size() - 1; i >= 0; --i)
        if (time - positions[i]->time > windowSpan) {
            delete positions[i];
            positions.remove(i);
        }
    update();
}

QPoint orvFigurePPP::pltPoint(double t, double v) const
{
    const double R = neuMax;
    const int x = int((t - tMin + windowSpan / 13) * 0.9 * width / windowSpan);
    const int y = int((R - v + R / 10) * 0.9 * height / (2 * R));
    return QPoint(x, y);
}

void orvFigurePPP::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    width = painter.viewport().width();
    height = painter.viewport().height();
    QFont small = font();
    if (small.pointSize() > 0)
        small.setPointSize(int(0.9 * font().pointSize()));
    painter.setFont(small);

    const int n = positions.size();
    if (n < 2)
        return;
    tMin = positions[0]->time.gpssec();
    if (origin[0] == 0 && origin[1] == 0 && origin[2] == 0)
        for (int k = 0; k < 3; ++k)
            origin[k] = positions[0]->xyz[k];
    double ell[3];
    xyz2ell(origin, ell);

    std::vector<std::array<double, 3>> neu(n);
    double R = 0;
    for (int i = 0; i < n; ++i) {
        const double d[3] = {positions[i]->xyz[0] - origin[0], positions[i]->xyz[1] - origin[1],
                             positions[i]->xyz[2] - origin[2]};
        xyz2neu(ell, d, neu[i].data());
        for (double c : neu[i])
            R = std::max(R, std::fabs(c));
    }
    if (R <= 0)
        return;
    if (R < 0.151)
        R = 0.151;
    neuMax = R;

    const int cw = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
    const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
    const QPoint axisStart = pltPoint(tMin, 0);
    for (int i = 1; i < n; ++i) {
        const double tPrev = (positions[i - 1]->time - positions[0]->time) + tMin;
        const double tCur = (positions[i]->time - positions[0]->time) + tMin;
        for (int k = 0; k < 3; ++k) {
            painter.setPen(Qt::gray);
            painter.drawLine(pltPoint(tPrev, neu[i - 1][k]), pltPoint(tCur, neu[i][k]));
            painter.setPen(colours[k]);
            painter.setBrush(QBrush(colours[k]));
            painter.drawEllipse(pltPoint(tPrev, neu[i - 1][k]), cw / 6, cw / 6);
        }
        const orvTime& t = positions[i - 1]->time;
        if (std::fmod(t.daysec(), 60.0) == 0) {
            const QPoint p = pltPoint(tPrev, 0);
            unsigned hour, min;
            double sec;
            t.civil_time(hour, min, sec);
            const QString label =
                QString("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(min, 2, 10, QLatin1Char('0'));
            const double xl = p.x() - 1.2 * cw;
            if (xl > axisStart.x()) {
                painter.setPen(Qt::black);
                painter.drawText(int(xl), int(p.y() + 1.7 * cw), label);
                painter.drawLine(p.x(), p.y(), p.x(), p.y() + cw / 2);
            }
        }
    }

    painter.setPen(Qt::black);
    painter.drawLine(pltPoint(tMin, 0), pltPoint(tMin + windowSpan, 0));
    painter.drawLine(pltPoint(tMin, -R), pltPoint(tMin, R));

    const double v = std::floor((R - 0.05) * 20) / 20;
    const QPoint pPlus = pltPoint(tMin, v), pMinus = pltPoint(tMin, -v), pZero = pltPoint(tMin, 0);
    painter.setPen(Qt::red);
    painter.drawText(QRect(0, cw, pPlus.x() + 3 * cw, pPlus.x()), Qt::AlignRight, "N");
    painter.setPen(Qt::green);
    painter.drawText(QRect(0, cw, pPlus.x() + 4 * cw, pPlus.x()), Qt::AlignRight, "E");
    painter.setPen(Qt::blue);
    painter.drawText(QRect(0, cw, pPlus.x() + 5 * cw, pPlus.x()), Qt::AlignRight, "U");

    painter.setPen(Qt::black);
    const std::pair<QPoint, double> labels[3] = {{pPlus, v}, {pMinus, -v}, {pZero, 0.0}};
    for (const auto& [p, value] : labels)
        painter.drawText(QRect(0, p.y() - cw / 2, p.x() - cw / 4, p.x()), Qt::AlignRight,
                         QString("%1 m").arg(value, 0, 'f', 2));
    painter.drawLine(pPlus.x(), pPlus.y(), pPlus.x() + cw, pPlus.y());
    painter.drawLine(pMinus.x(), pMinus.y(), pMinus.x() + cw, pMinus.y());

    unsigned hour, min;
    double sec;
    startTime.civil_time(hour, min, sec);
    const QString start = QString("Start %1:%2:%3")
                              .arg(hour, 2, 10, QLatin1Char('0'))
                              .arg(min, 2, 10, QLatin1Char('0'))
                              .arg(int(sec), 2, 10, QLatin1Char('0'));
    painter.drawText(QRect(0, cw, pPlus.x() + 16 * cw, pPlus.x()), Qt::AlignRight, start);
}
