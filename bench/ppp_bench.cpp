// CPU time of one PPP epoch: 12 GPS and 8 GLONASS satellites, carrier
// phases and a troposphere parameter (23 parameters, 32 observations).
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "core/orvsettings.h"
#include "core/orvutils.h"
#include "ppp/orvmodel.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
const Eigen::Vector3d receiver(-3976219.188, 3382371.606, 3652511.143); // m

// A noiseless epoch that the model explains exactly: no pass is rejected.
t_epoData* makeEpoch(int k)
{
    double ell[3];
    xyz2ell(receiver.data(), ell);
    const double sp = std::sin(ell[0]), cp = std::cos(ell[0]), sl = std::sin(ell[1]), cl = std::cos(ell[1]);
    // Local unit vectors at the receiver in Earth-fixed axes; an elevation and an azimuth counted
    // from north towards east become a direction through them.
    const Eigen::Vector3d north(-sp * cl, -sp * sl, cp), east(-sl, cl, 0.0), up(cp * cl, cp * sl, sp);
    auto* epo = new t_epoData;
    epo->time = orvTime(1316, 518400.0 + 30.0 * k);
    // The sky turns, and starts again before any satellite sets: every
    // epoch is one the filter solves.
    const int turn = k % 400;
    for (int i = 0; i < 20; ++i) {
        // Elevation only grows with i and turn from its minimum of 15 degrees, so no satellite
        // nears the horizon before turn wraps.
        const double el = (15.0 + 3.5 * i + 0.05 * turn) * M_PI / 180.0;
        const double az = (37.0 * i + 0.1 * turn) * M_PI / 180.0;
        const Eigen::Vector3d los =
            std::cos(el) * (std::cos(az) * north + std::sin(az) * east) + std::sin(el) * up;
        auto* s = new t_satData;
        s->prn = i < 12 ? QString::asprintf("G%02d", i + 1) : QString::asprintf("R%02d", i - 11);
        s->satPos = receiver + 2.0e7 * los;
        // Angle the Earth turns while the signal travels 2.0e7 m, about 0.067 s: some 4.9e-6 rad,
        // which moves this receiver about 25 m. Leaving it out would put errors of metres into the
        // ranges.
        const double phi = t_CST::omega * 2.0e7 / t_CST::c;
        const Eigen::Vector3d turned(receiver(0) * std::cos(phi) - receiver(1) * std::sin(phi),
                                     receiver(1) * std::cos(phi) + receiver(0) * std::sin(phi), receiver(2));
        // The 1000 m is common to all satellites, so it acts as a receiver clock offset. The delay
        // comes from the model's own function at the same height and elevation.
        s->P3 = (s->satPos - turned).norm() + 1000.0 + orvModel::saastamoinen(ell[2], el);
        // A constant per satellite, 0 m for i = 0 up to 9.5 m for i = 19, that stays the same in
        // every epoch like a phase ambiguity without cycle slips.
        s->L3 = s->P3 + 0.5 * i;
        (i < 12 ? epo->satDataGPS : epo->satDataGlo).insert(s->prn, s);
    }
    return epo;
}

void BM_pppEpoch(benchmark::State& state)
{
    {
        orvSettings s;
        s.setValue("pppUsePhase", 2);
        s.setValue("pppEstTropo", 2);
        s.setValue("pppGLONASS", 2);
        s.setValue("pppStatic", 0);
        s.setValue("nmeaFile", "");
    }
    // One model serves all iterations, so k must keep rising to give it epochs in time order.
    orvModel model("BENCH");
    int k = 0, solved = 0;
    for (auto _ : state) {
        // Building the epoch is not timed; its destruction at the end of the iteration is.
        state.PauseTiming();
        std::unique_ptr<t_epoData> epo(makeEpoch(k++));
        state.ResumeTiming();
        solved += model.update(epo.get()) == 0 ? 1 : 0;
    }
    // 1 means that update() returned 0 for every epoch.
    state.counters["solved"] = benchmark::Counter(double(solved) / double(k));
    state.counters["passes"] = benchmark::Counter(double(model.log().count("residuals code")));
    state.SetLabel("per epoch");
}
BENCHMARK(BM_pppEpoch)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept; the default must be set before the application
    // object is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    orvApp app(argc, argv, false);
    QTemporaryDir dir;
    app.setConfFileName(dir.filePath("bench.ini"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
