#ifndef ORV_TEST_REPLAYCLOCK_H
#define ORV_TEST_REPLAYCLOCK_H

// Replay clock for one scope of a test; switched back to the system clock at
// the end, also when an assertion leaves the test early.

#include "core/gpstime.h"

#include <QDateTime>

class replayClock
{
  public:
    explicit replayClock(const QDateTime& gps) { setReplayDateTime(gps); }
    ~replayClock() { setReplayDateTime(QDateTime()); }
    replayClock(const replayClock&) = delete;
    replayClock& operator=(const replayClock&) = delete;
};

#endif
