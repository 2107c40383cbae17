/*
 * Collects received bytes per stream and turns them into mean bit rates for a bar chart.
 * slotNewData adds to a running sum, slotNextAnimationFrame converts the sums to means on every
 * tenth frame, and paintEvent draws the latest means. The stream map is rebuilt from the settings
 * by updateMountPoints, and data for streams not in it is ignored.
 */
#include "gui/orvfigure.h"

#include "core/orvsettings.h"
#include "gui/orvbarchart.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

namespace
{
const int framesPerMean = 10;
const int frame_ms = 1000;
} // namespace

orvFigure::orvFigure(QWidget* parent) : QWidget(parent)
{
    updateMountPoints();
    slotNextAnimationFrame();
    // A fixed seed: the same colours every run, so pictures repeat.
    QRandomGenerator colours(1);
    for (int i = 0; i <= 1000; ++i) {
        ranRed[i] = int(colours.generate() % 255);
        ranGreen[i] = int(colours.generate() % 255);
        ranBlue[i] = int(colours.generate() % 255);
    }
}

orvFigure::~orvFigure() { qDeleteAll(rates); }

void orvFigure::updateMountPoints()
{
    QMutexLocker locker(&mutex);
    // Restarting the frame count with the sums makes the next mean cover ten full frames.
    counter = 0;
    maxRate = 0.0;
    qDeleteAll(rates);
    rates.clear();
    orvSettings settings;
    for (const QString& entry : settings.value("mountPoints").toStringList()) {
        const QByteArray key = orvBarChart::streamKey(entry);
        // Two entries can give the same key. The earlier object is freed first, since insert()
        // would replace the pointer and leak it.
        delete rates.value(key, nullptr);
        rates.insert(key, new sumAndMean);
    }
}

double orvFigure::mean(const QByteArray& staID) const
{
    const sumAndMean* r = rates.value(staID, nullptr);
    return r ? r->mean : 0.0;
}

void orvFigure::slotNewData(QByteArray staID, double nBytes)
{
    QMutexLocker locker(&mutex);
    if (sumAndMean* r = rates.value(staID, nullptr))
        r->sum += 8.0 * nBytes;
}

void orvFigure::slotNextAnimationFrame()
{
    QMutexLocker locker(&mutex);
    if (++counter == framesPerMean) {
        maxRate = 0.0;
        for (sumAndMean* r : std::as_const(rates)) {
            // Dividing by the frame count gives bit/s only because a frame lasts one second: 12500
            // bytes in ten frames are 100000 bits, a mean of 10000 bit/s.
            r->mean = r->sum / counter;
            r->sum = 0.0;
            if (r->mean > maxRate)
                maxRate = r->mean;
        }
        counter = 0;
    }
    update();
    // Each call arms the next one, so a further call from elsewhere would start a second chain and
    // halve the averaging time.
    QTimer::singleShot(frame_ms, this, &orvFigure::slotNextAnimationFrame);
}

void orvFigure::paintEvent(QPaintEvent*)
{
    QList<QPair<QByteArray, double>> values;
    for (auto it = rates.cbegin(); it != rates.cend(); ++it)
        values.append({it.key(), it.value()->mean});
    QPainter painter(this);
    orvBarChart::paint(painter, values, maxRate, orvBarChart::rateScale(maxRate), [this](int i) {
        // Colours repeat from the first after 1001 bars.
        i %= 1001;
        return QColor(ranRed[i], ranGreen[i], ranBlue[i], 150);
    });
}
