#ifndef ORV_ORVFIGURELATE_H
#define ORV_ORVFIGURELATE_H

// The latency bar chart of the running streams. The drawing comes with the
// stream handling; for now the page is an empty widget.

#include <QWidget>

class orvFigureLate : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigureLate(QWidget* parent);
    ~orvFigureLate() override;
};

#endif
