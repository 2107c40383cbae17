// Decoding throughput of the RTCM 3 parser (fed as the stream decoder feeds
// it) and of the whole stream decoder, on a real recording repeated in memory.

#include "RTCM3/RTCM3Decoder.h"
#include "RTCM3/rtcm3parser.h"

#include "core/gpstime.h"
#include "core/orvapp.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

QByteArray repeatedRecording(int copies)
{
    QFile f(QString(ORV_TEST_DATA_DIR) + "/rtklib/testglo.rtcm3");
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().repeated(copies);
}

// The stream decoder's feeding: bytes go into the state's buffer in runs that
// end exactly where the parser wants to look again, which is byte-by-byte
// feeding without a call per byte.
void parseAll(const QByteArray& data, Rtcm3ParserState* st, int64_t& epochs, int64_t& frames)
{
    const char* p = data.constData();
    const char* const end = p + data.size();
    while (p < end) {
        const int want = std::max(1, st->bytesWanted - st->bufferLength);
        const int n = int(std::min<int64_t>({int64_t(want), end - p, RTCM3_BUFFERSIZE - st->bufferLength}));
        std::memcpy(st->buffer + st->bufferLength, p, size_t(n));
        st->bufferLength += n;
        p += n;
        if (st->bufferLength < st->bytesWanted)
            continue;
        for (int r; (r = RTCM3Parser(st)) != RTCM3_NOTHING;) {
            ++frames;
            if (r == RTCM3_EPOCH || r == RTCM3_EPOCH_MODULO)
                ++epochs;
        }
    }
}

void BM_Rtcm3Parser(benchmark::State& state)
{
    const QByteArray data = repeatedRecording(64); // about 3.7 MB
    if (data.isEmpty()) {
        state.SkipWithError("testglo.rtcm3 not found");
        return;
    }
    setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 20), Qt::UTC));
    std::unique_ptr<Rtcm3ParserState> st(new Rtcm3ParserState());
    int64_t epochs = 0, frames = 0;
    for (auto _ : state) {
        std::memset(st.get(), 0, sizeof(Rtcm3ParserState));
        st->week = 1562;
        st->secondOfWeek = 515200;
        parseAll(data, st.get(), epochs, frames);
        benchmark::DoNotOptimize(epochs);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["MB/s"] =
        benchmark::Counter(double(state.iterations()) * data.size() / 1e6, benchmark::Counter::kIsRate);
    state.counters["epochs"] = double(epochs) / double(state.iterations());
    state.counters["frames"] = double(frames) / double(state.iterations());
}
BENCHMARK(BM_Rtcm3Parser)->Unit(benchmark::kMillisecond);

// The whole stream decoder: parser, one t_obs per satellite and epoch, the
// ephemeris copies; chunks of 1 KiB as a transport might deliver them.
void BM_RTCM3Decoder(benchmark::State& state)
{
    const QByteArray data = repeatedRecording(16);
    if (data.isEmpty()) {
        state.SkipWithError("testglo.rtcm3 not found");
        return;
    }
    setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 20), Qt::UTC));
    int64_t observations = 0;
    RTCM3Decoder decoder("BENCH");
    // The decoder alone: what the application object does with the ephemerides
    // (files, port) is not measured here.
    QObject::disconnect(&decoder, nullptr, QCoreApplication::instance(), nullptr);
    QObject::connect(&decoder, &RTCM3Decoder::newGPSEph, [](gpsephemeris* e) { delete e; });
    QObject::connect(&decoder, &RTCM3Decoder::newGlonassEph, [](glonassephemeris* e) { delete e; });
    std::vector<std::string> errmsg;
    for (auto _ : state) {
        for (int pos = 0; pos < data.size(); pos += 1024) {
            decoder.Decode(const_cast<char*>(data.constData()) + pos, std::min(1024, int(data.size()) - pos),
                           errmsg);
            observations += decoder.obsList.size();
            for (p_obs& o : decoder.obsList)
                delete o.data();
            decoder.obsList.clear();
            decoder.typeList.clear();
            decoder.antList.clear();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["MB/s"] =
        benchmark::Counter(double(state.iterations()) * data.size() / 1e6, benchmark::Counter::kIsRate);
    state.counters["obs"] = double(observations) / double(state.iterations());
}
BENCHMARK(BM_RTCM3Decoder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The decoder reads its settings through the application object, here with
    // a configuration file of defaults in a temporary directory.
    orvApp app(argc, argv, false);
    QTemporaryDir dir;
    app.setConfFileName(dir.filePath("bench.ini"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
