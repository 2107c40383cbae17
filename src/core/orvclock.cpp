/*
 * Readers take no lock until a replacement clock is set: an atomic flag sends them straight to the
 * system clock. The two intervals are lone atomics that guard no other data, so relaxed order is
 * enough.
 */
#include "core/orvclock.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace
{
constexpr int defaultPauseUnitMs = 1000;
constexpr int defaultGgaRestartMs = 60000;

std::atomic<bool> utcSet{false};
QMutex utcMutex;
std::function<QDateTime()> utcClock;
std::atomic<int> pauseUnit{defaultPauseUnitMs};
std::atomic<int> ggaRestart{defaultGgaRestartMs};
} // namespace

QDateTime orvClock::utcNow()
{
    if (!utcSet.load(std::memory_order_acquire))
        return QDateTime::currentDateTimeUtc();
    std::function<QDateTime()> clock;
    {
        QMutexLocker locker(&utcMutex);
        // Copied so that the clock runs outside the lock: one that calls back into these functions
        // would otherwise deadlock.
        clock = utcClock;
    }
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

int orvClock::pauseUnitMs() { return pauseUnit.load(std::memory_order_relaxed); }

int orvClock::ggaRestartIntervalMs() { return ggaRestart.load(std::memory_order_relaxed); }

void orvClock::setUtcForTests(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&utcMutex);
    utcClock = std::move(clock);
    // Stored last, with release order: a reader that sees true also sees the function.
    utcSet.store(bool(utcClock), std::memory_order_release);
}

void orvClock::setPauseUnitForTests(int ms)
{
    pauseUnit.store(ms > 0 ? ms : defaultPauseUnitMs, std::memory_order_relaxed);
}

void orvClock::setGgaRestartIntervalForTests(int ms)
{
    ggaRestart.store(ms > 0 ? ms : defaultGgaRestartMs, std::memory_order_relaxed);
}
