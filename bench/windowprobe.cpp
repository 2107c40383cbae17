// orv with its window, plus a probe of the main thread for bench/scale_bench.py
// --window: the program is the shipped one (same entry point, same window);
// the probe only watches it. Never installed, never run by the tests.
//
// ORV_PROBE_FILE  where the probe appends one line per tick of a 100 ms
//                 single-shot timer in the main thread: the wall clock
//                 (Unix s) and how late the tick came (ms).
// ORV_PROBE_PPP=1 a thread of its own feeds the PPP plot one position a
//                 second (the window's own feed needs a PPP stream with
//                 corrections); the plot starts with 300 s of positions.
// ORV_PROBE_GRAB=1 once a second the plots that are not on the visible
//                 page are painted into an image of that page's size, so
//                 all three plots paint as if each were on screen.
#include "core/orvtime.h"
#include "gui/orvfigure.h"
#include "gui/orvfigurelate.h"
#include "gui/orvfigureppp.h"
#include "gui/orvwindow.h"
#include "start/orvmain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <cmath>
#include <cstdio>

namespace
{
const int tick_ms = 100;

class orvLatenessProbe : public QObject
{
  public:
    orvLatenessProbe(QObject* parent, FILE* out) : QObject(parent), out(out)
    {
        clock.start();
        arm();
    }

  private:
    void arm()
    {
        due_ns = clock.nsecsElapsed() + qint64(tick_ms) * 1000000;
        QTimer::singleShot(tick_ms, Qt::PreciseTimer, this, [this]() { tick(); });
    }
    void tick()
    {
        const double late_ms = double(clock.nsecsElapsed() - due_ns) / 1e6;
        std::fprintf(out, "%.3f %.3f\n", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, late_ms);
        std::fflush(out);
        arm();
    }

    FILE* out;
    QElapsedTimer clock;
    qint64 due_ns = 0;
};

// Positions a few centimetres around a fixed point, one per second of the
// GPS clock, from a thread of its own as a PPP client's would come.
class orvPositionFeed : public QObject
{
    Q_OBJECT
  public:
    void start()
    {
        const double now = gpsNow();
        for (int age = 300; age > 0; --age)
            emitAt(now - age);
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this]() { emitAt(gpsNow()); });
        timer->start(1000);
    }

  signals:
    void newPosition(orvTime time, double x, double y, double z);

  private:
    static double gpsNow()
    {
        const double gpsEpoch_s = 315964800.0, leap_s = 18.0;
        return std::floor(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - gpsEpoch_s + leap_s);
    }
    void emitAt(double gps_s)
    {
        const int week = int(gps_s / 604800.0);
        const double k = gps_s / 37.0;
        emit newPosition(orvTime(week, gps_s - week * 604800.0), 4027894.0 + 0.05 * std::sin(k),
                         307045.6 + 0.04 * std::cos(1.3 * k), 4919474.9 + 0.08 * std::sin(0.7 * k));
    }

    QTimer* timer = nullptr;
};

void grabHiddenPlots(orvWindow* window)
{
    auto* tabs = window->findChild<QTabWidget*>("statusTabs");
    if (!tabs || !tabs->currentWidget())
        return;
    const QSize size = tabs->currentWidget()->size();
    const QList<QWidget*> plots = {window->findChild<orvFigure*>(), window->findChild<orvFigureLate*>(),
                                   window->findChild<orvFigurePPP*>()};
    for (QWidget* plot : plots) {
        if (!plot || plot == tabs->currentWidget())
            continue;
        plot->resize(size);
        const QPixmap image = plot->grab();
        Q_UNUSED(image);
    }
}

QWidget* makeWindow()
{
    // Before the window: an automatic start runs inside its constructor.
    if (!qEnvironmentVariableIsEmpty("ORV_PROBE_FILE")) {
        if (FILE* out = std::fopen(qgetenv("ORV_PROBE_FILE").constData(), "a"))
            new orvLatenessProbe(qApp, out);
    }
    auto* window = new orvWindow();
    if (qEnvironmentVariableIntValue("ORV_PROBE_PPP") == 1) {
        auto* thread = new QThread(qApp);
        auto* feed = new orvPositionFeed;
        feed->moveToThread(thread);
        QObject::connect(feed, &orvPositionFeed::newPosition, window->findChild<orvFigurePPP*>(),
                         &orvFigurePPP::slotNewPosition);
        QObject::connect(thread, &QThread::started, feed, &orvPositionFeed::start);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread]() {
            thread->quit();
            thread->wait(5000);
        });
        thread->start();
    }
    if (qEnvironmentVariableIntValue("ORV_PROBE_GRAB") == 1) {
        auto* grab = new QTimer(window);
        QObject::connect(grab, &QTimer::timeout, window, [window]() { grabHiddenPlots(window); });
        grab->start(1000);
    }
    return window;
}
} // namespace

int main(int argc, char* argv[])
{
#ifdef ORV_EMBEDDED_RESOURCES
    Q_INIT_RESOURCE(orv);
#endif
    return orvMain(argc, argv, makeWindow);
}

#include "windowprobe.moc"
