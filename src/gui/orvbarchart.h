#ifndef ORV_ORVBARCHART_H
#define ORV_ORVBARCHART_H

// The bar chart that the throughput and latency plots share: one bar per
// stream on a fixed 640 x 140 frame, a value axis with a zero and a top
// label, the stream names rotated under the bars.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QPainter;

namespace orvBarChart
{
// The scale of a chart's unit table: the axis top for the largest value m
// and the two labels.
struct scale {
    double top;
    QString topLabel;
    QString zeroLabel;
};

// Streams in key order with their values; colour(i) is the colour of bar
// position i.
void paint(QPainter& painter, const QList<QPair<QByteArray, double>>& values, double m, const scale& s,
           const std::function<QColor(int)>& colour);

// Unit tables: bit/s (bps, kbps, Mbps) and milliseconds (ms, sec, min).
scale rateScale(double m);
scale latencyScale(double m);

// The key of a stream entry: its URL's path without the leading "/".
QByteArray streamKey(const QString& entry);
} // namespace orvBarChart

#endif
