#ifndef ORV_ORVFIGUREPPP_H
#define ORV_ORVFIGUREPPP_H

// The north, east and up of the PPP solution over the last minutes. The drawing comes with the
// stream handling; for now the page is an empty widget.

#include <QWidget>

class orvFigurePPP : public QWidget
{
    Q_OBJECT
  public:
    explicit orvFigurePPP(QWidget* parent);
    ~orvFigurePPP() override;
};

#endif
