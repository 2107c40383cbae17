#ifndef ORV_TEST_WAITFOR_H
#define ORV_TEST_WAITFOR_H

#include <functional>

// Runs the event loop, deferred deletions included, until done() holds, at
// most ms milliseconds, looking every poll_ms; returns done() at the end.
bool waitFor(const std::function<bool()>& done, int ms = 5000, int poll_ms = 5);

#endif
