/*
 * Serves the current UTC time and the pause unit from process-wide replaceable values, falling
 * back to the system clock and 1000 ms.
 */
#include "core/orvclock.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace
{
constexpr int defaultPauseUnitMs = 1000;

std::atomic<bool> utcSet{false};
QMutex utcMutex;
std::function<QDateTime()> utcClock;
std::atomic<int> pauseUnit{defaultPauseUnitMs};
} // namespace

QDateTime orvClock::utcNow()
{
    // Without a replacement clock, callers never touch the mutex.
    if (!utcSet.load(std::memory_order_acquire))
        return QDateTime::currentDateTimeUtc();
    std::function<QDateTime()> clock;
    {
        QMutexLocker locker(&utcMutex);
        clock = utcClock;
    }
    // Called on a copy after unlocking, so a slow clock blocks nobody; empty if cleared since the
    // flag was read.
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

int orvClock::pauseUnitMs() { return pauseUnit.load(std::memory_order_relaxed); }

void orvClock::setUtcForTests(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&utcMutex);
    utcClock = std::move(clock);
    utcSet.store(bool(utcClock), std::memory_order_release);
}

void orvClock::setPauseUnitForTests(int ms)
{
    // Negative values also restore the default.
    pauseUnit.store(ms > 0 ? ms : defaultPauseUnitMs, std::memory_order_relaxed);
}
