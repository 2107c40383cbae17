#include "gui/orvfigurelate.h"

orvFigureLate::orvFigureLate(QWidget* parent) : QWidget(parent) {}

orvFigureLate::~orvFigureLate() = default;
