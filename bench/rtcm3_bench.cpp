// Decoding throughput of the RTCM 3 parser, fed byte by byte as the stream
// decoder feeds it, on a real recording repeated in memory.

#include "RTCM3/rtcm3parser.h"

#include "core/gpstime.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

QByteArray repeatedRecording(int copies)
{
    QFile f(QString(ORV_SHARED_DIR) + "/data/rtklib/testglo.rtcm3");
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

} // namespace

BENCHMARK_MAIN();
