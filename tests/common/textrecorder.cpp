/*
 * Lets a test read the labels a widget paints. recordTexts() renders the widget into a
 * textRecorder of the same size, whose engine appends each text item to the recorder's list and
 * ignores shapes and pixmaps.
 */
#include "common/textrecorder.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextItem>
#include <QWidget>

namespace
{
class recordingEngine : public QPaintEngine
{
  public:
    // Claiming all features keeps QPainter from replacing operations with its own emulation.
    explicit recordingEngine(textRecorder* owner) : QPaintEngine(QPaintEngine::AllFeatures), owner(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // Shapes are not recorded.
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawLines(const QLineF*, int) override {}
    void drawRects(const QRectF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        // The painter's transform turns the logical point into device pixels: after translate(10,
        // 20), a text at (5, 5) is kept at (15, 25).
        owner->texts.append({item.text(), painter()->transform().map(p)});
    }
    Type type() const override { return QPaintEngine::User; }

  private:
    textRecorder* owner;
};
} // namespace

textRecorder::textRecorder(QSize size) : size(size), engine(std::make_unique<recordingEngine>(this)) {}

textRecorder::~textRecorder() = default;

QPaintEngine* textRecorder::paintEngine() const { return engine.get(); }

bool textRecorder::contains(const QString& text) const
{
    // Matches a whole text item, so part of a label is not found.
    for (const recordedText& t : texts)
        if (t.text == text)
            return true;
    return false;
}

int textRecorder::metric(PaintDeviceMetric m) const
{
    // Fixed resolution and a pixel ratio of 1 keep the layout independent of the host's screen.
    switch (m) {
    case PdmWidth:
        return size.width();
    case PdmHeight:
        return size.height();
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDepth:
        return 32;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
    default:
        return 0;
    }
}

QVector<recordedText> recordTexts(QWidget* widget)
{
    textRecorder r(widget->size());
    widget->render(&r);
    return r.texts;
}
