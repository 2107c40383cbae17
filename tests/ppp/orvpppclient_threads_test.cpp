// The PPP client driven as in a running program: observations on a worker
// thread, ephemerides and corrections from the application object on the
// main thread, at the same time. Meant to run under ThreadSanitizer too.
#include "ppp/orvpppclient.h"

#include "common/ppptestutil.h"
#include "common/rinex2reader.h"
#include "common/testdata.h"
#include "core/orvapp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(orvPPPclientThreadsTest, StoresUsedFromTwoThreads)
{
    const std::vector<rinex2Epoch> epochs = readRinex2Obs(testData("rtklib/07590920.05o"));
    const std::vector<gpsephemeris> nav = readRinex2Nav(testData("rtklib/07590920.05n"));
    ASSERT_FALSE(epochs.empty() || nav.empty());
    orvApp* app = qobject_cast<orvApp*>(qApp);
    ASSERT_NE(app, nullptr);

    pppConfigure({2, 2, 2, 0, 0, {}});
    orvPPPclient client("0759");
    std::atomic<int> positions{0};
    QObject::connect(
        &client, &orvPPPclient::newPosition, &client, [&](orvTime, double, double, double) { ++positions; },
        Qt::DirectConnection);

    std::atomic<size_t> current{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (size_t k = 0; k < epochs.size(); ++k) {
            current = k;
            for (const t_obsInternal& rec : epochs[k].obs) {
                t_obs obs;
                obs.record = rec;
                client.putNewObs(p_obs(&obs));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });

    // Main thread: ephemerides and corrections as they come, until the
    // worker is through (bounded).
    QElapsedTimer timer;
    timer.start();
    std::map<int, gpsephemeris> newest;
    for (const gpsephemeris& e : nav) {
        if (e.TOC > 521000 || e.GPSweek != 1316)
            continue;
        auto it = newest.find(e.PRN);
        if (it == newest.end() || it->second.TOC < e.TOC)
            newest[e.PRN] = e;
        emit app->newEphGPS(e);
    }
    const double zero[3] = {0, 0, 0};
    while (!done && timer.elapsed() < 30000) {
        const rinex2Epoch& e = epochs[current];
        QList<QString> lines;
        for (const auto& [prn, r] : newest)
            lines << pppLine1060(e.week, e.sow, QString::asprintf("G%02d", prn), r.IODE, 0, zero, 0, zero);
        emit app->newCorrections(lines);
        for (const auto& [prn, r] : newest)
            emit app->newEphGPS(r); // not newer: read and ignored under the lock
        QCoreApplication::processEvents();
    }
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(done);
    EXPECT_GT(positions.load(), 0);
}
