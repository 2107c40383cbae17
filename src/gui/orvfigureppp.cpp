/*
 * Plots the offsets of a moving position from an origin against time. slotNewPosition appends
 * positions and drops old ones, and paintEvent turns what is left into north, east and up offsets,
 * picks a scale and draws curves, time marks and labels. pltPoint does the mapping to pixels from
 * the members width, height, tMin and neuMax, so paintEvent must set these before it draws. reset
 * empties the list and decides where the origin comes from.
 */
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
const double window_s = 300.0;
// Keeps the value label above zero: at R = 0.151 the label is floor(0.101 * 20) / 20 = 0.10 m.
const double minHalfRange_m = 0.151;
} // namespace

orvFigurePPP::orvFigurePPP(QWidget* parent) : QWidget(parent) { reset(); }

orvFigurePPP::~orvFigurePPP() { qDeleteAll(positions); }

void orvFigurePPP::reset()
{
    QMutexLocker locker(&mutex);
    orvSettings settings;
    const QString rule = settings.value("pppOrigin").toString();
    if (rule == "X Y Z") {
        origin[0] = settings.value("pppRefCrdX").toString().toDouble();
        origin[1] = settings.value("pppRefCrdY").toString().toDouble();
        origin[2] = settings.value("pppRefCrdZ").toString().toDouble();
    } else if (rule == "Start position") {
        // An origin of all zeros means "not set yet"; paintEvent then takes the oldest position.
        // With any other rule text the previous origin stays.
        origin[0] = origin[1] = origin[2] = 0.0;
    }
    qDeleteAll(positions);
    positions.clear();
    update();
}

void orvFigurePPP::slotNewPosition(orvTime time, double x, double y, double z)
{
    QMutexLocker locker(&mutex);
    positions.append(new pppPos{time, {x, y, z}});
    // True only for the first position after a reset, because the newest one is never dropped and
    // the list does not become empty again. The start time therefore stays even when its position
    // has left the window.
    if (positions.size() == 1)
        startTime = time;
    for (auto it = positions.begin(); it != positions.end();) {
        // Age is measured against the position just received, not the clock, so the plot keeps its
        // contents while no positions arrive.
        if (time - (*it)->time > window_s) {
            delete *it;
            it = positions.erase(it);
        } else {
            ++it;
        }
    }
    update();
}

QPoint orvFigurePPP::pltPoint(double t, double v) const
{
    // Leaves margins for the labels: tMin falls at about 7 % of the width and tMin + 300 s at
    // about 97 %, while +R and -R fall at 4.5 % and 94.5 % of the height. Needs neuMax above 0.
    const double R = neuMax;
    return QPoint(int((t - tMin + window_s / 13.0) * 0.9 * width / window_s),
                  int((R - v + R / 10.0) * 0.9 * height / (2.0 * R)));
}

void orvFigurePPP::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    width = painter.viewport().width();
    height = painter.viewport().height();
    QFont font = this->font();
    font.setPointSize(int(0.9 * this->font().pointSize()));
    painter.setFont(font);

    const int N = int(positions.size());
    // One position gives no line, and nothing before this point has fixed the origin yet.
    if (N < 2)
        return;
    tMin = positions[0]->time.gpssec();
    // The origin taken here is kept until the next reset, so the curves do not shift when the
    // oldest position drops out.
    if (origin[0] == 0.0 && origin[1] == 0.0 && origin[2] == 0.0)
        for (int k = 0; k < 3; ++k)
            origin[k] = positions[0]->xyz[k];
    double ell[3];
    xyz2ell(origin, ell);

    // Offsets live only while the picture is drawn.
    std::vector<std::array<double, 3>> neu(static_cast<size_t>(N));
    double R = 0.0;
    for (int i = 0; i < N; ++i) {
        double d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = positions[i]->xyz[k] - origin[k];
        xyz2neu(ell, d, neu[size_t(i)].data());
        for (double c : neu[size_t(i)])
            R = std::max(R, std::fabs(c));
    }
    // All offsets are 0, so there is nothing to scale.
    if (!(R > 0.0))
        return;
    if (R < minHalfRange_m)
        R = minHalfRange_m;
    neuMax = R;

    const int cw = QFontMetrics(this->font()).horizontalAdvance(QLatin1Char('w'));
    const Qt::GlobalColor colours[3] = {Qt::red, Qt::green, Qt::blue};
    const QPoint axisStart = pltPoint(tMin, 0.0);
    for (int i = 1; i < N; ++i) {
        // Time is counted from the oldest position instead of read as seconds of week, which would
        // jump back at the week's end. With tMin 604790, a position 20 s later is plotted at
        // 604810, not at 10.
        const double tPrev = (positions[i - 1]->time - positions[0]->time) + tMin;
        const double tCur = (positions[i]->time - positions[0]->time) + tMin;
        for (int k = 0; k < 3; ++k) {
            painter.setPen(Qt::gray);
            painter.drawLine(pltPoint(tPrev, neu[size_t(i - 1)][k]), pltPoint(tCur, neu[size_t(i)][k]));
            painter.setPen(colours[k]);
            painter.setBrush(QBrush(colours[k], Qt::SolidPattern));
            // Dots go on the earlier end of each segment, so the newest position has only a line
            // leading to it.
            painter.drawEllipse(pltPoint(tPrev, neu[size_t(i - 1)][k]), cw / 6, cw / 6);
        }
        const orvTime& t = positions[i - 1]->time;
        // A tick and an hh:mm label are drawn at positions on a full minute, unless the label
        // would start left of the value axis.
        if (std::fmod(t.daysec(), 60.0) == 0.0) {
            const QPoint p = pltPoint(tPrev, 0.0);
            unsigned int hour, minute;
            double sec;
            t.civil_time(hour, minute, sec);
            const double xl = p.x() - 1.2 * cw;
            if (xl > axisStart.x()) {
                painter.setPen(Qt::black);
                painter.drawText(
                    int(xl), int(p.y() + 1.7 * cw),
                    QString("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')));
                painter.drawLine(p.x(), p.y(), p.x(), p.y() + cw / 2);
            }
        }
    }

    painter.setPen(Qt::black);
    painter.drawLine(pltPoint(tMin, 0.0), pltPoint(tMin + window_s, 0.0));
    painter.drawLine(pltPoint(tMin, -R), pltPoint(tMin, R));

    // Rounds down to a multiple of 0.05 m at least 0.05 m inside the range: R = 0.48 gives 0.40.
    const double v = std::floor((R - 0.05) * 20.0) / 20.0;
    const QPoint pPlus = pltPoint(tMin, v), pMinus = pltPoint(tMin, -v), pZero = pltPoint(tMin, 0.0);

    const char* const names[3] = {"N", "E", "U"};
    for (int k = 0; k < 3; ++k) {
        painter.setPen(colours[k]);
        // Each box is one 'w' wider than the last, so the right-aligned letters stand side by
        // side.
        painter.drawText(QRect(0, cw, pPlus.x() + (3 + k) * cw, pPlus.x()), Qt::AlignRight, names[k]);
    }

    painter.setPen(Qt::black);
    const QPair<QPoint, double> labels[3] = {{pPlus, v}, {pMinus, -v}, {pZero, 0.0}};
    for (const auto& [p, value] : labels)
        painter.drawText(QRect(0, p.y() - cw / 2, p.x() - cw / 4, p.x()), Qt::AlignRight,
                         QString("%1 m").arg(value, 0, 'f', 2));
    painter.drawLine(pPlus.x(), pPlus.y(), pPlus.x() + cw, pPlus.y());
    painter.drawLine(pMinus.x(), pMinus.y(), pMinus.x() + cw, pMinus.y());

    unsigned int hour, minute;
    double sec;
    startTime.civil_time(hour, minute, sec);
    painter.drawText(QRect(0, cw, pPlus.x() + 16 * cw, pPlus.x()), Qt::AlignRight,
                     QString("Start %1:%2:%3")
                         .arg(hour, 2, 10, QLatin1Char('0'))
                         .arg(minute, 2, 10, QLatin1Char('0'))
                         .arg(int(sec), 2, 10, QLatin1Char('0')));
}
