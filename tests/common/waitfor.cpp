/*
 * Polls a test's condition between slices of event processing, until a time limit.
 */
#include "common/waitfor.h"

#include <QElapsedTimer>
#include <QTest>

bool waitFor(const std::function<bool()>& done, int ms, int poll_ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(poll_ms);
    return done();
}
