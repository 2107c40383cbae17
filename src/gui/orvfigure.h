#ifndef ORV_ORVFIGURE_H
#define ORV_ORVFIGURE_H

// The throughput bar chart of the running streams. The drawing comes with the
// stream handling; for now the page is an empty widget.

#include <QWidget>

class orvFigure : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigure(QWidget* parent);
    ~orvFigure() override;
};

#endif
