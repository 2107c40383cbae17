#include "gui/orvfigure.h"

#include "core/orvsettings.h"

#include <QApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

QList<QByteArray> orvStreamKeys()
{
    QList<QByteArray> keys;
    orvSettings settings;
    const QStringList entries = settings.value("mountPoints").toStringList();
    for (const QString& entry : entries) {
        const QString url = entry.split(' ').first();
        const QByteArray key = QUrl(url).path().mid(1).toLatin1();
        if (!keys.contains(key))
            keys << key;
    }
    return keys;
}

void orvBarScale(double m, const char* const units[3], double unit2, double unit3, double* T, QString* top,
                 QString* zero)
{
    if (m < 1000) {
        *T = double(qint64(m / 200)) * 200 + 300;
        *top = QString("%1 %2  ").arg(qint64(*T / 200) * 200).arg(units[0]);
        *zero = QObject::tr("0 %1  ").arg(units[0]);
    } else if (m < unit3) {
        *T = double(qint64(m / unit2)) * unit2 + 1.5 * unit2;
        *top = QString("%1 %2  ").arg(qint64(*T / unit2)).arg(units[1]);
        *zero = QObject::tr("0 %1  ").arg(units[1]);
    } else {
        *T = double(qint64(m / unit3)) * unit3 + 1.5 * unit3;
        *top = QString("%1 %2  ").arg(qint64(*T / unit3)).arg(units[2]);
        *zero = QObject::tr("0 %1  ").arg(units[2]);
    }
}

void orvDrawBarChart(QPainter& painter, const QList<QPair<QByteArray, double>>& values, double m,
                     const char* const units[3], double unit2, double unit3, const QList<QColor>& colours)
{
    QFont font = QApplication::font();
    if (font.pointSize() > 0)
        font.setPointSize(int(0.8 * font.pointSize()));
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(0.8 * font.pixelSize())));
    painter.setFont(font);

    const int xMin = 0, xMax = 640, yMin = 0, yMax = 140;
    const float factor = 0.6f;
    const int yB = int((yMax - yMin) * factor);
    const int H = yB - yMin - 10;

    painter.drawLine(xMin + 60, yB, xMin + 60, yMin + 10);

    double T;
    QString top, zero;
    orvBarScale(m, units, unit2, unit3, &T, &top, &zero);
    painter.drawText(QRect(0, yB - 5, xMin + 60, 15), Qt::AlignRight | Qt::AlignTop, zero);
    if (m > 0)
        painter.drawText(QRect(0, yMin + 15, xMin + 60, 15), Qt::AlignRight | Qt::AlignTop, top);
    painter.drawLine(xMin + 60, yB, 3 * xMax, yB);

    for (int i = 0; i < values.size(); ++i) {
        const int x = xMin + 80 + 12 * i;
        const double value = values[i].second;
        if (m > 0) {
            const int h = int(value / T * H);
            painter.fillRect(QRect(x - 13, yB - h, 9, h), QBrush(colours.value(i % colours.size())));
            painter.setPen(value <= 0 ? Qt::red : Qt::black);
        }
        painter.save();
        painter.translate(x - 13, yB + 65);
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, 65, 50), Qt::AlignRight,
                         QString::fromLatin1(values[i].first.left(5)) + "   ");
        painter.restore();
    }
}

orvFigure::orvFigure(QWidget* parent) : QWidget(parent)
{
    updateMountPoints();
    slotNextAnimationFrame();
    // A fixed seed: the colours repeat from run to run.
    QRandomGenerator generator(1);
    for (int i = 0; i <= 1000; ++i) {
        ranRed[i] = int(generator.generate() % 255);
        ranGreen[i] = int(generator.generate() % 255);
        ranBlue[i] = int(generator.generate() % 255);
    }
}

orvFigure::~orvFigure() { qDeleteAll(rates); }

void orvFigure::updateMountPoints()
{
    QMutexLocker locker(&mutex);
    counter = 0;
    maxRate = 0;
    qDeleteAll(rates);
    rates.clear();
    for (const QByteArray& key : orvStreamKeys())
        rates[key] = new sumAndMean;
}

void orvFigure::slotNewData(QByteArray staID, double nBytes)
{
    QMutexLocker locker(&mutex);
    auto it = rates.find(staID);
    if (it != rates.end())
        it.value()->sum += 8 * nBytes;
}

void orvFigure::slotNextAnimationFrame()
{
    QMutexLocker locker(&mutex);
    ++counter;
    if (counter == 10) {
        maxRate = 0;
        for (sumAndMean* r : rates) {
            r->mean = r->sum / counter;
            r->sum = 0;
            if (r->mean > maxRate)
                maxRate = r->mean;
        }
        counter = 0;
    }
    update();
    QTimer::singleShot(1000, this, &orvFigure::slotNextAnimationFrame);
}

void orvFigure::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QList<QPair<QByteArray, double>> values;
    for (auto it = rates.begin(); it != rates.end(); ++it)
        values << qMakePair(it.key(), it.value()->mean);
    QList<QColor> colours;
    for (int i = 0; i <= 1000; ++i)
        colours << QColor(ranRed[i], ranGreen[i], ranBlue[i], 150);
    static const char* const units[3] = {"bps", "kbps", "Mbps"};
    orvDrawBarChart(painter, values, maxRate, units, 1000, 1000000, colours);
}
