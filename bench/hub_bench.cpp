// The hub's work for one second of many 1 Hz streams: every observation to a
// client of the unsynchronized port at arrival, and the release of a whole
// second to the output file when a newer epoch arrives.

#include "core/orvapp.h"
#include "core/orvobs.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

namespace
{
constexpr int obsPerEpoch = 20; // GPS and GLONASS satellites of one stream
constexpr int week = 2400;

std::unique_ptr<QTemporaryDir> workDir;

p_obs makeObs(int sat, long second)
{
    auto* obs = new t_obs;
    obs->record.satSys = sat < 12 ? 'G' : 'R';
    obs->record.satNum = sat + 1;
    obs->record.GPSWeek = week;
    obs->record.GPSWeeks = double(second);
    obs->record.C1 = 20000000.0 + 1234.567 * sat;
    obs->record.P2 = obs->record.C1 + 2.2;
    obs->record.L1 = 105000000.125 + sat;
    obs->record.L2 = 81000000.25 + sat;
    obs->record.S1 = 42.5;
    obs->record.S2 = 37.5;
    obs->record.SNR1 = 9;
    obs->record.SNR2 = 8;
    return obs;
}

// A client of the unsynchronized port that reads everything in its own thread.
class portReader : public QThread
{
  public:
    explicit portReader(quint16 port) : port(port) {}
    std::atomic<bool> stop{false};
    std::atomic<qint64> bytes{0};

  protected:
    void run() override
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return;
        while (!stop) {
            if (socket.waitForReadyRead(50))
                bytes += socket.readAll().size();
            if (socket.state() != QAbstractSocket::ConnectedState)
                return;
        }
    }

  private:
    quint16 port;
};

void BM_HubOneSecond(benchmark::State& state)
{
    const int streams = int(state.range(0));
    const bool withPort = state.range(1) != 0;
    quint16 port = 0;
    if (withPort) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    {
        orvSettings settings;
        settings.setValue("waitTime", 1);
        settings.setValue("binSampl", 0);
        settings.setValue("outUPort", withPort ? QString::number(port) : QString());
        settings.sync();
    }
    orvCaster hub(workDir->filePath("out.txt"), 0);
    std::unique_ptr<portReader> reader;
    if (withPort) {
        reader = std::make_unique<portReader>(port);
        reader->start();
        for (int i = 0; i < 200; ++i) { // the hub takes the client in its event loop
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }
    QList<QByteArray> ids;
    for (int s = 0; s < streams; ++s)
        ids.append("M" + QByteArray::number(s));

    long second = 100000;
    for (auto _ : state) {
        // One second of every stream; its first observation releases the
        // second before the previous one.
        for (int s = 0; s < streams; ++s) {
            for (int k = 0; k < obsPerEpoch; ++k)
                hub.newObs(ids[s], k == 0, makeObs(k, second));
            if (s % 50 == 49)
                QCoreApplication::processEvents(); // the port is flushed between bursts
        }
        QCoreApplication::processEvents();
        ++second;
    }
    state.SetItemsProcessed(state.iterations() * streams * obsPerEpoch);
    if (reader) {
        reader->stop = true;
        reader->wait(5000);
    }
}
BENCHMARK(BM_HubOneSecond)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->ArgNames({"streams", "port"})
    ->Unit(benchmark::kMillisecond);
// The release alone: a second of every stream is buffered, then the first
// observation of a newer second writes it, in slices between which the hub
// takes what arrives.
void BM_HubRelease(benchmark::State& state)
{
    const int streams = int(state.range(0));
    {
        orvSettings settings;
        settings.setValue("waitTime", 1);
        settings.setValue("binSampl", 0);
        settings.setValue("outUPort", QString());
        settings.sync();
    }
    orvCaster hub(workDir->filePath("out.txt"), 0);
    QList<QByteArray> ids;
    for (int s = 0; s < streams; ++s)
        ids.append("M" + QByteArray::number(s));
    long second = 100000;
    hub.newObs(ids[0], true, makeObs(0, second - 1));
    for (auto _ : state) {
        state.PauseTiming();
        for (int s = 0; s < streams; ++s)
            for (int k = 0; k < obsPerEpoch; ++k)
                hub.newObs(ids[s], k == 0, makeObs(k, second));
        state.ResumeTiming();
        hub.newObs(ids[0], true, makeObs(0, second + 1)); // releases `second`
        for (int i = 0; i < 2 * streams * obsPerEpoch / 2000 + 2; ++i)
            QCoreApplication::processEvents(); // the release goes on in slices
        ++second;
    }
    state.SetItemsProcessed(state.iterations() * streams * obsPerEpoch);
}
BENCHMARK(BM_HubRelease)->Arg(100)->Arg(1000)->ArgName("streams")->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    orvApp app(argc, argv, false);
    app.setApplicationName("ORV");
    app.setOrganizationName("KVD");
    workDir = std::make_unique<QTemporaryDir>();
    app.setConfFileName(workDir->filePath("ORV.ini"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    workDir.reset();
    return 0;
}
