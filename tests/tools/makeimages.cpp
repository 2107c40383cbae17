// Draws the program's two embedded pictures: the 64 x 64 logo (a satellite)
// and the 960 x 720 flow chart. The committed PNGs in resources/ are this
// program's output:  orv_make_images <resources directory>
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

#include <cmath>
#include <cstdio>

namespace
{

// The palette is shared by both pictures. Ink serves for outlines and arrows and, because drawText
// uses the current pen, for lettering too.
const QColor ink(30, 40, 60);
const QColor orvFill(220, 232, 248);
const QColor blockFill(255, 246, 214);
const QColor fileFill(240, 240, 240);
const QColor netFill(226, 244, 226);

QImage makeLogo()
{
    // The alpha channel keeps the area around the satellite transparent.
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the centre, so satellite coordinates run from -32 to 32. The negative
    // angle turns it counterclockwise, since y points down. The farthest panel corner (29, 8) is
    // about 30.1 from the centre and stays inside the image at this tilt.
    p.translate(32, 32);
    p.rotate(-30);
    // two solar panels on a boom
    p.setPen(QPen(ink, 1.2));
    // The boom comes first so that the filled panels and body cover it, leaving it visible only in
    // the gaps between them.
    p.drawLine(QPointF(-26, 0), QPointF(26, 0));
    p.setBrush(QColor(40, 90, 190));
    for (int side : {-1, 1}) {
        // The panels span -29 to -9 and 9 to 29, two units clear of the body, which spans -7 to 7.
        const QRectF panel(side < 0 ? -29 : 9, -8, 20, 16);
        p.drawRect(panel);
        // Lines at offsets 5, 10 and 15 split the 20-unit width into four cells.
        for (int i = 1; i < 4; ++i)
            p.drawLine(QPointF(panel.left() + i * 5, panel.top()),
                       QPointF(panel.left() + i * 5, panel.bottom()));
        p.drawLine(QPointF(panel.left(), 0), QPointF(panel.right(), 0));
    }
    // the body with its antenna
    p.setBrush(QColor(215, 175, 60));
    p.drawRoundedRect(QRectF(-7, -9, 14, 18), 2, 2);
    p.setBrush(QColor(235, 235, 235));
    p.drawEllipse(QRectF(-4, 9, 8, 5));
    // The waves are placed in plain pixel coordinates, so the shift and tilt must be undone first.
    p.resetTransform();
    // signal waves towards the ground
    p.setPen(QPen(QColor(200, 40, 40), 2));
    p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree: start at nine o'clock and sweep 90 degrees
    // counterclockwise to six o'clock. Both arcs share the centre (44, 50).
    for (int r : {8, 13})
        p.drawArc(QRectF(44 - r, 50 - r, 2 * r, 2 * r), 180 * 16, 90 * 16);
    return img;
}

// Uses the caller's font and leaves its own pen and fill set on the painter, as the other drawing
// helpers do. Code that draws after a helper must set whatever it needs to differ.
void box(QPainter& p, const QRectF& r, const QString& text, const QColor& fill, bool dashed = false)
{
    p.setPen(QPen(ink, 2, dashed ? Qt::DashLine : Qt::SolidLine));
    p.setBrush(fill);
    p.drawRoundedRect(r, 8, 8);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// A document with a folded corner.
void file(QPainter& p, const QRectF& r, const QString& text)
{
    const qreal f = 14;
    QPolygonF shape;
    // Five corners run clockwise, with the top right one cut off by f in both directions.
    shape << r.topLeft() << QPointF(r.right() - f, r.top()) << QPointF(r.right(), r.top() + f)
          << r.bottomRight() << r.bottomLeft();
    p.setPen(QPen(ink, 1.5));
    p.setBrush(fileFill);
    p.drawPolygon(shape);
    // The open line adds the two inner edges of the flap. A polyline is never filled.
    p.drawPolyline(QPolygonF() << QPointF(r.right() - f, r.top()) << QPointF(r.right() - f, r.top() + f)
                               << QPointF(r.right(), r.top() + f));
    p.drawText(r.adjusted(4, 4, -4, -2), Qt::AlignCenter | Qt::TextWordWrap, text);
}

void arrow(QPainter& p, QPointF from, QPointF to, const QString& label = QString(), bool above = true)
{
    p.setPen(QPen(ink, 2));
    p.drawLine(from, to);
    // atan2 also copes with vertical arrows, where dx is zero.
    const double a = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double s = 11;
    QPolygonF head;
    // The tip lies exactly on the end point; the other corners are 11 pixels away, 0.4 radians
    // either side of the shaft. For a horizontal arrow to the right that is about 10.1 back and
    // 4.3 up or down.
    head << to << QPointF(to.x() - s * std::cos(a - 0.4), to.y() - s * std::sin(a - 0.4))
         << QPointF(to.x() - s * std::cos(a + 0.4), to.y() - s * std::sin(a + 0.4));
    p.setBrush(ink);
    p.drawPolygon(head);
    if (!label.isEmpty()) {
        const QPointF mid = (from + to) / 2;
        // The label box is centred on the midpoint, and its text hugs the edge 4 pixels from it.
        const QRectF r(mid.x() - 90, above ? mid.y() - 40 : mid.y() + 4, 180, 36);
        p.drawText(r, Qt::AlignHCenter | (above ? Qt::AlignBottom : Qt::AlignTop) | Qt::TextWordWrap, label);
    }
}

// Listening server: filled square; connecting client: open circle.
void server(QPainter& p, QPointF c)
{
    p.setPen(QPen(ink, 1.5));
    p.setBrush(QColor(200, 40, 40));
    p.drawRect(QRectF(c.x() - 6, c.y() - 6, 12, 12));
}

// Leaves a blue pen behind, so callers set ink again before writing text.
void client(QPainter& p, QPointF c)
{
    p.setPen(QPen(QColor(40, 90, 190), 2.5));
    p.setBrush(Qt::white);
    p.drawEllipse(c, 6, 6);
}

QImage makeFlowchart()
{
    QImage img(960, 720, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QFont title("DejaVu Sans");
    // Pixel sizes keep the lettering independent of the screen's resolution.
    title.setPixelSize(26);
    title.setBold(true);
    p.setFont(title);
    p.setPen(ink);
    p.drawText(QRectF(0, 12, 960, 40), Qt::AlignCenter, "ORV Flow Chart, Version 2.0");

    QFont text("DejaVu Sans");
    text.setPixelSize(14);
    p.setFont(text);

    // sources and the caster
    const QRectF stations(20, 100, 170, 70), providers(20, 250, 170, 70), caster(250, 170, 150, 80),
        proxy(440, 180, 110, 60);
    box(p, stations, "Reference Stations\n(GNSS receivers)", netFill);
    box(p, providers, "Correction Providers", netFill);
    box(p, caster, "NTRIP Caster", netFill);
    box(p, proxy, "Proxy\n(optional)", Qt::white, true);
    // Arrow ends are written out by hand from the rectangles: 190 is 20 + 170 and 135 is 100 + 70
    // / 2. Moving a box means changing its arrows too.
    arrow(p, QPointF(190, 135), QPointF(250, 195));
    arrow(p, QPointF(190, 285), QPointF(250, 225));
    p.drawText(QRectF(20, 175, 230, 34), Qt::AlignLeft | Qt::TextWordWrap,
               "observations, broadcast ephemeris");
    p.drawText(QRectF(20, 325, 230, 20), Qt::AlignLeft, "broadcast corrections");
    server(p, QPointF(400, 210));
    arrow(p, QPointF(400, 210), QPointF(440, 210));

    // the program with its decoder and PPP blocks
    const QRectF orv(590, 90, 180, 400);
    // The large block must precede its inner boxes, or its fill would hide them.
    p.setPen(QPen(ink, 3));
    p.setBrush(orvFill);
    p.drawRoundedRect(orv, 12, 12);
    QFont big("DejaVu Sans");
    big.setPixelSize(22);
    big.setBold(true);
    p.setFont(big);
    p.drawText(QRectF(590, 100, 180, 30), Qt::AlignCenter, "ORV");
    // Back to the small font, which all later text relies on.
    p.setFont(text);
    box(p, QRectF(615, 150, 130, 110), "Decoder\nRTCM 2, RTCM 3,\nRTIGS, DAXT,\nraw (ZERO)", blockFill);
    box(p, QRectF(615, 300, 130, 90), "PPP\nPrecise Point\nPositioning", blockFill);
    arrow(p, QPointF(680, 260), QPointF(680, 300));
    client(p, QPointF(590, 210));
    // Stops at 584, the left edge of the radius 6 circle centred on 590.
    arrow(p, QPointF(550, 210), QPointF(584, 210));
    p.drawText(QRectF(400, 250, 190, 70), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               "observations, broadcast ephemeris, broadcast corrections (NTRIP)");

    // the skeleton file enters the program
    file(p, QRectF(400, 400, 140, 60), "RINEX Header Skeleton File");
    arrow(p, QPointF(540, 430), QPointF(590, 430));

    // files and ports that leave it
    const qreal fx = 810, fw = 140;
    const char* files[] = {"RINEX Observation Files", "RINEX Navigation Files", "Broadcast Corrections File",
                           "NMEA Coordinates File"};
    // The bound must match the array. Rows start at 90, 170, 250 and 330, and y + 29 is the middle
    // of a 58-pixel page.
    for (int i = 0; i < 4; ++i) {
        const qreal y = 90 + i * 80;
        file(p, QRectF(fx, y, fw, 58), files[i]);
        arrow(p, QPointF(770, y + 29), QPointF(fx, y + 29));
    }
    box(p, QRectF(fx, 420, fw, 70), "IP ports: observations, ephemeris, corrections, NMEA", netFill);
    // Centred 6 pixels outside the block's right edge at 770, so the arrow starts at 782.
    server(p, QPointF(776, 455));
    arrow(p, QPointF(782, 455), QPointF(fx, 455));

    // the GNSS receiver
    const QRectF receiver(600, 600, 160, 60);
    box(p, receiver, "GNSS Receiver", netFill);
    p.setPen(QPen(ink, 2));
    p.drawLine(QPointF(640, 490), QPointF(640, 600));
    p.drawLine(QPointF(720, 490), QPointF(720, 600));
    client(p, QPointF(640, 496));
    p.setPen(ink);
    p.drawText(QRectF(440, 530, 190, 40), Qt::AlignRight | Qt::TextWordWrap, "TCP/IP or UDP");
    p.drawText(QRectF(730, 530, 200, 40), Qt::AlignLeft | Qt::TextWordWrap, "serial line");

    // legend
    const QRectF legend(20, 560, 330, 130);
    p.setPen(QPen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(legend);
    p.drawText(QRectF(30, 566, 300, 22), Qt::AlignLeft, "Legend");
    server(p, QPointF(45, 608));
    p.setPen(ink);
    p.drawText(QRectF(65, 598, 280, 22), Qt::AlignLeft | Qt::AlignVCenter, "listening server");
    client(p, QPointF(45, 640));
    p.setPen(ink);
    p.drawText(QRectF(65, 630, 280, 22), Qt::AlignLeft | Qt::AlignVCenter, "connecting client");
    QPen dashed(ink, 2, Qt::DashLine);
    p.setPen(dashed);
    p.drawLine(QPointF(32, 672), QPointF(58, 672));
    p.setPen(ink);
    p.drawText(QRectF(65, 662, 280, 22), Qt::AlignLeft | Qt::AlignVCenter, "optional component");
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this must come before it. A
    // value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orv_make_images <resources directory>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // The directory must already exist, as save does not create it. If the logo fails, the chart
    // is not drawn; if the chart fails, the logo is already written.
    if (!makeLogo().save(dir.filePath("ntrip-logo.png")) ||
        !makeFlowchart().save(dir.filePath("orvflowchart.png"))) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
