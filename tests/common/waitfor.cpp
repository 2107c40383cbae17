#include "common/waitfor.h"

#include <QElapsedTimer>
#include <QTest>

bool waitFor(const std::function<bool()>& done, int ms, int poll_ms)
{
    // done() may act (connect, open, read): it is called until it holds, never after.
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (done())
            return true;
        if (t.elapsed() >= ms)
            return false;
        QTest::qWait(poll_ms);
    }
}
