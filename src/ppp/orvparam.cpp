/*
 * Turns a parameter's type and the satellite geometry already stored in the record into one
 * design-matrix element.
 */
#include "ppp/orvparam.h"

#include "ppp/ppprecords.h"

#include <cmath>

orvParam::orvParam(parType type, int index, const QString& prn) : type(type), index(index), prn(prn) {}

double orvParam::partial(const t_satData* satData, bool phase) const
{
    switch (type) {
    case PAR_X:
        return (value - satData->satPos(0)) / satData->rho;
    case PAR_Y:
        return (value - satData->satPos(1)) / satData->rho;
    case PAR_Z:
        return (value - satData->satPos(2)) / satData->rho;
    case PAR_RCV_CLK:
        return 1.0;
    case PAR_TROP:
        // Maps zenith delay to slant: 1 at the zenith, 2 at 30 degrees elevation.
        return 1.0 / std::sin(satData->elevation);
    case PAR_AMB_IF:
        // The ambiguity is in metres, so its factor is 1, not a wavelength.
        return (phase && satData->prn == prn) ? 1.0 : 0.0;
    }
    return 0.0;
}
