#include "decoders/GPSDecoder.h"

GPSDecoder::GPSDecoder() = default;

GPSDecoder::~GPSDecoder()
{
    // Observations handed on (state 1 or 2) belong to the worker or the hub.
    for (p_obs& obs : obsList) {
        if (!obs.isNull() && obs->handoverState == 0)
            delete obs.data();
    }
}
