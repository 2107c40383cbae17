#include "gui/orvbarchart.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QUrl>

namespace orvBarChart
{
namespace
{
// The chart's fixed frame, whatever the widget's size.
const int xMin = 0, xMax = 640, yMin = 0, yMax = 140;
const float heightShare = 0.6f;

} // namespace

scale rateScale(double m)
{
    scale s;
    if (m < 1000) {
        s.top = double(qint64(m / 200)) * 200 + 300;
        s.topLabel = QString("%1 bps  ").arg(qint64(s.top / 200) * 200);
        s.zeroLabel = QCoreApplication::translate("orvFigure", "0 bps  ");
    } else if (m < 1e6) {
        s.top = double(qint64(m / 1000)) * 1000 + 1500;
        s.topLabel = QString("%1 kbps  ").arg(qint64(s.top / 1000));
        s.zeroLabel = QCoreApplication::translate("orvFigure", "0 kbps  ");
    } else {
        s.top = double(qint64(m / 1e6)) * 1e6 + 1.5e6;
        s.topLabel = QString("%1 Mbps  ").arg(qint64(s.top / 1e6));
        s.zeroLabel = QCoreApplication::translate("orvFigure", "0 Mbps  ");
    }
    return s;
}

scale latencyScale(double m)
{
    scale s;
    if (m < 1000) {
        s.top = double(qint64(m / 200)) * 200 + 300;
        s.topLabel = QString("%1 ms  ").arg(qint64(s.top / 200) * 200);
        s.zeroLabel = QCoreApplication::translate("orvFigureLate", "0 ms  ");
    } else if (m < 60000) {
        s.top = double(qint64(m / 1000)) * 1000 + 1500;
        s.topLabel = QString("%1 sec  ").arg(qint64(s.top / 1000));
        s.zeroLabel = QCoreApplication::translate("orvFigureLate", "0 sec  ");
    } else {
        s.top = double(qint64(m / 60000)) * 60000 + 90000;
        s.topLabel = QString("%1 min  ").arg(qint64(s.top / 60000));
        s.zeroLabel = QCoreApplication::translate("orvFigureLate", "0 min  ");
    }
    return s;
}

QByteArray streamKey(const QString& entry)
{
    return QUrl(entry.split(' ').value(0)).path().mid(1).toLatin1();
}

void paint(QPainter& painter, const QList<QPair<QByteArray, double>>& values, double m, const scale& s,
           const std::function<QColor(int)>& colour)
{
    QFont font = painter.font();
    font.setPointSize(int(0.8 * font.pointSize()));
    painter.setFont(font);

    const int yB = int((yMax - yMin) * heightShare); // base line
    const int H = yB - yMin - 10;                    // bar range
    painter.drawLine(xMin + 60, yB, xMin + 60, yMin + 10);
    painter.drawText(QRect(0, yB - 5, xMin + 60, 15), Qt::AlignRight | Qt::AlignTop, s.zeroLabel);
    if (m > 0)
        painter.drawText(QRect(0, yMin + 15, xMin + 60, 15), Qt::AlignRight | Qt::AlignTop, s.topLabel);
    painter.drawLine(xMin + 60, yB, 3 * xMax, yB);

    int i = 0;
    for (const auto& [key, value] : values) {
        const int x = xMin + 80 + 12 * i;
        if (m > 0) {
            const int h = int(value / s.top * H);
            painter.fillRect(QRect(x - 13, yB - h, 9, h), QBrush(colour(i)));
            painter.setPen(value > 0 ? Qt::black : Qt::red);
        }
        painter.save();
        painter.translate(x - 13, yB + 65);
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, 65, 50), Qt::AlignRight, QString::fromLatin1(key.left(5)) + "   ");
        painter.restore();
        ++i;
    }
}
} // namespace orvBarChart
