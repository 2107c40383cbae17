#ifndef ORV_TEST_TAKEOBSERVATIONS_H
#define ORV_TEST_TAKEOBSERVATIONS_H

#include "core/orvobs.h"

#include <vector>

// The records of the observations a decoder has queued, in order; the queue
// is emptied and its observations freed, as the stream worker does.
template <class Decoder> std::vector<t_obsInternal> takeObservations(Decoder& dec)
{
    std::vector<t_obsInternal> out;
    for (p_obs& o : dec.obsList) {
        out.push_back(o->record);
        delete o.data();
    }
    dec.obsList.clear();
    return out;
}

#endif
