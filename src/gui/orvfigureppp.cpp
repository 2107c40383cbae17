#include "gui/orvfigureppp.h"

orvFigurePPP::orvFigurePPP(QWidget* parent) : QWidget(parent) {}

orvFigurePPP::~orvFigurePPP() = default;
