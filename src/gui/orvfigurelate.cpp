#include "gui/orvfigurelate.h"

#include "gui/orvfigure.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <cmath>

orvFigureLate::orvFigureLate(QWidget* parent) : QWidget(parent)
{
    updateMountPoints();
    slotNextAnimationFrame();
    QRandomGenerator generator(2);
    for (int i = 0; i <= 1000; ++i)
        brightness[i] = int(generator.generate() % 100);
}

orvFigureLate::~orvFigureLate() = default;

void orvFigureLate::updateMountPoints()
{
    QMutexLocker locker(&mutex);
    latencies.clear();
    for (const QByteArray& key : orvStreamKeys())
        latencies[key] = 0;
}

void orvFigureLate::slotNewLatency(QByteArray staID, double latency)
{
    QMutexLocker locker(&mutex);
    auto it = latencies.find(staID);
    if (it != latencies.end())
        it.value() = std::fabs(latency) * 1000;
}

void orvFigureLate::slotNextAnimationFrame()
{
    QMutexLocker locker(&mutex);
    update();
    QTimer::singleShot(1000, this, &orvFigureLate::slotNextAnimationFrame);
}

void orvFigureLate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QList<QPair<QByteArray, double>> values;
    double m = 0;
    for (auto it = latencies.begin(); it != latencies.end(); ++it) {
        values << qMakePair(it.key(), it.value());
        m = std::max(m, it.value());
    }
    QList<QColor> colours;
    for (int i = 0; i <= 1000; ++i)
        colours << QColor::fromHsv(180, 200, 120 + brightness[i], 255);
    static const char* const units[3] = {"ms", "sec", "min"};
    orvDrawBarChart(painter, values, m, units, 1000, 60000, colours);
}
