/*
 * Draws a small bar chart with one bar and one upright name per stream, and picks a readable axis
 * for it. rateScale() and latencyScale() turn a maximum into an axis top and labels through a
 * shared table lookup; paint() then needs that same maximum and scale.
 */
#include "gui/orvbarchart.h"

#include "core/orvstreamentry.h"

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

namespace
{
// One row of a unit table: below limit, the axis top is trunc(m / step) steps
// plus headroom, labelled trunc(top / step) * labelFactor in unit.
struct unitRow {
    double limit, step, headroom, labelFactor;
    const char* unit;
};

scale fromTable(double m, const unitRow (&rows)[3], const char* context)
{
    // Limits are exclusive, so a rate of exactly 1000 is already shown in kbps; the last row
    // serves when no limit lies above m.
    const unitRow* r = &rows[2];
    for (const unitRow& row : rows)
        if (m < row.limit) {
            r = &row;
            break;
        }
    scale s;
    // Headroom is 1.5 steps, which keeps the top above m. A rate of 450 gives 2 * 200 + 300 = 700,
    // labelled 3 * 200 = 600 bps.
    s.top = double(qint64(m / r->step)) * r->step + r->headroom;
    s.topLabel = QString("%1 %2  ").arg(qint64(s.top / r->step) * qint64(r->labelFactor)).arg(r->unit);
    s.zeroLabel = QCoreApplication::translate(context, (QByteArray("0 ") + r->unit + "  ").constData());
    return s;
}
} // namespace

scale rateScale(double m)
{
    static const unitRow rows[3] = {
        {1000, 200, 300, 200, "bps"}, {1e6, 1000, 1500, 1, "kbps"}, {1e300, 1e6, 1.5e6, 1, "Mbps"}};
    return fromTable(m, rows, "orvFigure");
}

scale latencyScale(double m)
{
    static const unitRow rows[3] = {
        {1000, 200, 300, 200, "ms"}, {60000, 1000, 1500, 1, "sec"}, {1e300, 60000, 90000, 1, "min"}};
    return fromTable(m, rows, "orvFigureLate");
}

QByteArray streamKey(const QString& entry) { return orvStreamEntry(entry).chartKey(); }

void paint(QPainter& painter, const QList<QPair<QByteArray, double>>& values, double m, const scale& s,
           const std::function<QColor(int)>& colour)
{
    // The painter keeps this smaller font, and the last pen colour, after the return.
    QFont font = painter.font();
    font.setPointSize(int(0.8 * font.pointSize()));
    painter.setFont(font);

    const int yB = int((yMax - yMin) * heightShare); // base line
    // The base line lies at y = 84, which leaves 74 for the bars.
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
            // A value of 350 on a top of 700 gives a height of 37. A value of 0 has no bar, only a
            // red name.
            const int h = int(value / s.top * H);
            painter.fillRect(QRect(x - 13, yB - h, 9, h), QBrush(colour(i)));
            painter.setPen(value > 0 ? Qt::black : Qt::red);
        }
        // The shift and turn would add up from name to name without save and restore. Turned by
        // -90 degrees, the text runs upwards and ends at the base line.
        painter.save();
        painter.translate(x - 13, yB + 65);
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, 65, 50), Qt::AlignRight, QString::fromLatin1(key.left(5)) + "   ");
        painter.restore();
        ++i;
    }
}
} // namespace orvBarChart
