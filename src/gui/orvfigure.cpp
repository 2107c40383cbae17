#include "gui/orvfigure.h"

orvFigure::orvFigure(QWidget* parent) : QWidget(parent) {}

orvFigure::~orvFigure() = default;
