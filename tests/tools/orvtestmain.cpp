// The orv program for tests that run it as a process and need short
// reconnection pauses: ORV_PAUSE_UNIT_MS sets the pause unit (ms), and
// ORV_GGA_RESTART_MS the shortest time between two restarts of a stream for
// a receiver's GGA sentence. The program itself reads no such variable.
#include "core/orvclock.h"
#include "gui/orvwindow.h"
#include "start/orvmain.h"

#include <QtGlobal>

namespace
{
QWidget* makeWindow() { return new orvWindow(); }
} // namespace

int main(int argc, char* argv[])
{
#ifdef ORV_EMBEDDED_RESOURCES
    Q_INIT_RESOURCE(orv);
#endif
    bool ok = false;
    const int unit = qEnvironmentVariableIntValue("ORV_PAUSE_UNIT_MS", &ok);
    if (ok && unit > 0)
        orvClock::setPauseUnitForTests(unit);
    const int ggaRestart = qEnvironmentVariableIntValue("ORV_GGA_RESTART_MS", &ok);
    if (ok && ggaRestart > 0)
        orvClock::setGgaRestartIntervalForTests(ggaRestart);
    return orvMain(argc, argv, makeWindow);
}
