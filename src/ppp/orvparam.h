#ifndef ORV_ORVPARAM_H
#define ORV_ORVPARAM_H

// One estimated quantity of the PPP filter and its partial derivatives.

#include <QString>

class t_satData;

class orvParam
{
  public:
    enum parType { PAR_X, PAR_Y, PAR_Z, PAR_RCV_CLK, PAR_TROP, PAR_AMB_IF };

    // index: 1-based position in the parameter list, also the row and column
    // of the covariance and the column of the design matrix.
    orvParam(parType type, int index, const QString& prn);

    // Derivative of the computed code (phase false) or phase observation of
    // satData with respect to this parameter; uses satPos, rho and elevation.
    double partial(const t_satData* satData, bool phase) const;
    // Kept because the design names it; the estimator tells coordinates by type.
    bool isCrd() const { return type == PAR_X || type == PAR_Y || type == PAR_Z; }

    parType type;
    double value = 0.0;    // m
    int index;             // 1-based
    int previousIndex = 0; // index before the latest renumbering; 0 = new
    QString prn;           // satellite id of an ambiguity, else empty
};

#endif
