/*
 * Keeps the latest latency of each configured stream and draws them as bars. slotNewLatency
 * overwrites the stored value, and a timer chain started in the constructor requests a repaint
 * every second. Unlike a rate, nothing is averaged, so a value stays on the chart until the next
 * one arrives or updateMountPoints clears it.
 */
#include "gui/orvfigurelate.h"

#include "core/orvsettings.h"
#include "gui/orvbarchart.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <cmath>

namespace
{
const int frame_ms = 1000;
} // namespace

orvFigureLate::orvFigureLate(QWidget* parent) : QWidget(parent)
{
    updateMountPoints();
    slotNextAnimationFrame();
    // A fixed seed: the same shades every run, so pictures repeat.
    QRandomGenerator shades(1);
    for (int& b : brightness)
        b = int(shades.generate() % 100);
}

orvFigureLate::~orvFigureLate() = default;

void orvFigureLate::updateMountPoints()
{
    QMutexLocker locker(&mutex);
    latencies.clear();
    orvSettings settings;
    // Entries with the same key share one bar.
    for (const QString& entry : settings.value("mountPoints").toStringList())
        latencies.insert(orvBarChart::streamKey(entry), 0.0);
}

void orvFigureLate::slotNewLatency(QByteArray staID, double latency)
{
    QMutexLocker locker(&mutex);
    auto it = latencies.find(staID);
    // The sign is dropped and seconds become milliseconds, so -0.25 is stored as 250. Unknown
    // streams are ignored.
    if (it != latencies.end())
        *it = std::fabs(latency) * 1000.0;
}

void orvFigureLate::slotNextAnimationFrame()
{
    QMutexLocker locker(&mutex);
    update();
    QTimer::singleShot(frame_ms, this, &orvFigureLate::slotNextAnimationFrame);
}

void orvFigureLate::paintEvent(QPaintEvent*)
{
    // The largest value is found anew at each paint, so the axis shrinks again when a high latency
    // passes.
    double m = 0.0;
    QList<QPair<QByteArray, double>> values;
    for (auto it = latencies.cbegin(); it != latencies.cend(); ++it) {
        values.append({it.key(), it.value()});
        if (it.value() > m)
            m = it.value();
    }
    QPainter painter(this);
    // Brightness is 0 to 99, which keeps the colour value between 120 and 219.
    orvBarChart::paint(painter, values, m, orvBarChart::latencyScale(m),
                       [this](int i) { return QColor::fromHsv(180, 200, 120 + brightness[i % 1001], 255); });
}
