#ifndef ORV_TEST_TEXTRECORDER_H
#define ORV_TEST_TEXTRECORDER_H

// A paint device that keeps the texts a widget draws (with their positions)
// and nothing else, so a test can read a plot's labels.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

class QWidget;

struct recordedText {
    QString text;
    QPointF at; // base line start, device pixels
};

class textRecorder : public QPaintDevice
{
  public:
    explicit textRecorder(QSize size);
    ~textRecorder() override;
    QPaintEngine* paintEngine() const override;
    QVector<recordedText> texts;
    bool contains(const QString& text) const;

  protected:
    int metric(PaintDeviceMetric metric) const override;

  private:
    QSize size;
    std::unique_ptr<QPaintEngine> engine;
};

// The texts widget->render() draws at its current size.
QVector<recordedText> recordTexts(QWidget* widget);

#endif
