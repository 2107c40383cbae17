// The program's entry point: everything but the window lives in orvMain.
#include "start/orvmain.h"
#include "gui/orvwindow.h"

#include <QtGlobal>

namespace
{
QWidget* makeWindow() { return new orvWindow(); }
} // namespace

int main(int argc, char* argv[])
{
#ifdef ORV_EMBEDDED_RESOURCES
    // The embedded images sit in a static library: register them here.
    Q_INIT_RESOURCE(orv);
#endif
    return orvMain(argc, argv, makeWindow);
}
