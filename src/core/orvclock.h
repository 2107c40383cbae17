#ifndef ORV_ORVCLOCK_H
#define ORV_ORVCLOCK_H

// The clocks that tests replace, in one place: the UTC wall clock of the
// stream monitor and the length of a reconnection pause unit. (The GPS clock
// has its own replay time, a feature of the program: see gpstime.h.)

#include <QDateTime>

#include <functional>

namespace orvClock
{
// The system clock in UTC, unless a test clock is set.
QDateTime utcNow();
// One reconnection pause unit: 1000 ms, unless a test sets another.
int pauseUnitMs();
// The shortest time between two restarts of a stream for a receiver's GGA
// sentence: 60000 ms, unless a test sets another.
int ggaRestartIntervalMs();

// Tests only. An empty function restores the system clock, 0 the 1 s unit.
// Set while no worker runs.
void setUtcForTests(std::function<QDateTime()> clock);
void setPauseUnitForTests(int ms);
void setGgaRestartIntervalForTests(int ms);
} // namespace orvClock

#endif
