#include "core/orvloglimit.h"

bool orvLogLimit::due(const QByteArray& key, int* heldBack)
{
    entry& e = entries[key];
    if (e.since.isValid() && !e.since.hasExpired(interval_ms)) {
        ++e.held;
        return false;
    }
    if (heldBack)
        *heldBack = e.held;
    e.held = 0;
    e.since.start();
    return true;
}
