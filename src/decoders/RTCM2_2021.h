#ifndef ORV_RTCM2_2021_H
#define ORV_RTCM2_2021_H

// RTCM 2.3 messages 20 and 21: high-resolution carrier-phase and
// pseudorange corrections, collected into one correction set.

#include "decoders/RTCM2.h"

#include <map>

namespace rtcm2
{

class RTCM2_2021
{
  public:
    // One satellite's corrections. Satellites: GPS 1..32, GLONASS slot + 200.
    struct HiResCorr {
        // Zeroes all but PRN, lock1 and lock2, which the next set compares with.
        void reset();

        unsigned int PRN = 0;
        double tt = 0.0;     // s within the hour
        double phase1 = 0.0; // cycles, L1 phase correction; 0 = none
        double phase2 = 0.0; // cycles, L2
        int lock1 = 0;       // cumulative loss-of-continuity indicator, L1 phase
        int lock2 = 0;
        bool slip1 = false; // lock1 changed since the previous set
        bool slip2 = false;
        int IODp1 = 0; // issue of data of the phase corrections
        int IODp2 = 0;
        double range1 = 0.0;     // m, L1 pseudorange correction; 0 = none
        double range2 = 0.0;     // m, L2
        double rangeRate1 = 0.0; // m/s
        double rangeRate2 = 0.0; // m/s
        bool Pind1 = false;      // the correction is for P code, not C/A code
        bool Pind2 = false;
        int IODr1 = 0; // issue of data of the range corrections
        int IODr2 = 0;
    };

    typedef std::map<unsigned int, const HiResCorr*> data_map;

    RTCM2_2021() { clear(); }

    void extract(const RTCM2packet& P);
    void clear();
    bool valid() const { return validMsg; }
    double hoursec() const { return tt; } // s within the hour

    // The satellite's record in the current set, or nullptr.
    const HiResCorr* find(unsigned int PRN) const;
    // The stored record, kept across sets, or nullptr.
    HiResCorr* find_i(unsigned int PRN);

    data_map data; // the current set, ascending satellite number; points into data_i

  private:
    std::map<unsigned int, HiResCorr> data_i;
    double tt;     // s within the hour
    bool validMsg; // the set is complete
};

} // namespace rtcm2

#endif
