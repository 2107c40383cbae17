// Replay of a long RTCM 3 recording into RINEX 3 observation and navigation
// files: the built orv beside RTKLIB's convbin doing the same conversion of
// the same file, in one run, with the ratio of the two wall times printed.
//
// The recording is 24 h at 1 Hz made from testglo.rtcm3 (GPS, GLONASS and
// SBAS, about 17 satellites an epoch) by rtcm3stretch.py, or the file that
// ORV_BENCH_RECORDING names (its first epoch must be 2009-12-18 23:07:00).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace
{

const QString dataDir = ORV_TEST_DATA_DIR;
const int recordingHours = 24;

// An empty error means that prepare() got through; the temporary directory and what is in it live
// as long as dir.
struct benchFiles {
    std::unique_ptr<QTemporaryDir> dir;
    QString recording;
    QString orvConf;
    QString error; // why nothing can run
};

benchFiles& files()
{
    // Built on the first call and destroyed after main() returns, which also removes the temporary
    // directory.
    static benchFiles f;
    return f;
}

// Blocks until the program ends. True only for a normal exit with code 0; a program that cannot be
// started, crashes or runs out of time gives false.
bool runToEnd(const QString& program, const QStringList& args, const QString& workDir)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    // Output is discarded by the system, so printing costs this process no reading while it times
    // the run.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, args);
    // The limit is 30 minutes, given in ms. A program that exceeds it is killed and then waited
    // for, so that it does not outlive its QProcess.
    if (!p.waitForFinished(30 * 60 * 1000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Sets up the shared files once, before the benchmarks run. A failure is only noted in error,
// which timeRuns() then reports for each benchmark instead of running it.
void prepare()
{
    benchFiles& f = files();
    f.dir = std::make_unique<QTemporaryDir>();
    if (QStandardPaths::findExecutable("convbin").isEmpty()) {
        f.error = "convbin not installed";
        return;
    }
    f.recording = qEnvironmentVariable("ORV_BENCH_RECORDING");
    if (f.recording.isEmpty()) {
        f.recording = f.dir->filePath("long.rtcm3");
        std::fprintf(stderr, "making a %d h recording ...\n", recordingHours);
        if (!runToEnd("python3",
                      {QString(ORV_SOURCE_DIR) + "/tests/tools/rtcm3stretch.py",
                       dataDir + "/rtklib/testglo.rtcm3", f.recording, QString::number(recordingHours)},
                      f.dir->path())) {
            f.error = "rtcm3stretch.py failed";
            return;
        }
    }
    if (!QFileInfo(f.recording).isReadable()) {
        f.error = "no recording " + f.recording;
        return;
    }
    // Each program writes to a directory of its own, because emptyDir() clears it before every
    // run; the recording and orv.ini lie one level up and survive.
    QDir(f.dir->path()).mkdir("orv");
    QDir(f.dir->path()).mkdir("convbin");
    f.orvConf = f.dir->filePath("orv.ini");
    QSettings s(f.orvConf, QSettings::IniFormat);
    s.setValue("rnxPath", f.dir->filePath("orv"));
    s.setValue("ephPath", f.dir->filePath("orv"));
    s.setValue("logFile", f.dir->filePath("orv/orv.log"));
    s.setValue("rnxV3", 2);
    s.setValue("ephV3", 2);
    s.setValue("rnxIntr", "1 day");
    s.setValue("ephIntr", "1 day");
    s.setValue("waitTime", 5);
    // The settings must be on disk before orv is started, since it reads them as a separate
    // process.
    s.sync();
}

// Removes the files directly in the directory and leaves subdirectories alone, so that each run
// starts without the output of the one before.
void emptyDir(const QString& path)
{
    QDir d(path);
    for (const QString& name : d.entryList(QDir::Files))
        d.remove(name);
}

// Best wall time of each side, ms.
double bestOrv = std::numeric_limits<double>::infinity();
// Infinity stands for "no run completed" and is what main() tests; the first good run replaces it
// through std::min.
double bestConvbin = std::numeric_limits<double>::infinity();

// Runs one program once per iteration and keeps its shortest time in best, which outlives the
// benchmark so that main() can compare both sides.
void timeRuns(benchmark::State& state, const QString& program, const QStringList& args, const QString& outDir,
              double& best)
{
    const benchFiles& f = files();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toLocal8Bit().constData());
        return;
    }
    for (auto _ : state) {
        emptyDir(outDir);
        QElapsedTimer t;
        // The clock starts after the directory is emptied, so the time covers starting the
        // process, the conversion and its exit.
        t.start();
        const bool ok = runToEnd(program, args, outDir);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (!ok) {
            state.SkipWithError((program + " failed").toLocal8Bit().constData());
            return;
        }
        // The benchmark library wants seconds: 2500 ms is passed as 2.5. UseManualTime() below
        // makes it report this value.
        state.SetIterationTime(ms / 1000.0);
        best = std::min(best, ms);
    }
    // Throughput counts the bytes of the recording read, not those of the RINEX files written.
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(f.recording).size());
}

void BM_OrvReplayToRinex3(benchmark::State& state)
{
    const benchFiles& f = files();
    timeRuns(state, ORV_BINARY,
             {"-nw", "-conf", f.orvConf, "-file", f.recording, "-format", "RTCM_3", "-date", "2009-12-18",
              "-time", "23:07:00"},
             f.dir ? f.dir->filePath("orv") : QString(), bestOrv);
}

void BM_ConvbinToRinex3(benchmark::State& state)
{
    const benchFiles& f = files();
    // RTCM 3 observations carry a time within the week but no week number, so the date has to be
    // given here, as it is to orv.
    timeRuns(state, "convbin",
             {f.recording, "-r", "rtcm3", "-tr", "2009/12/18", "23:20", "-v", "3.00", "-o", "x.obs", "-n",
              "x.nav"},
             f.dir ? f.dir->filePath("convbin") : QString(), bestConvbin);
}

// The count is fixed at three because one run converts the whole recording; the library would
// otherwise choose the number itself.
BENCHMARK(BM_OrvReplayToRinex3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvbinToRinex3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Comes after Initialize(), so the benchmark flags are parsed before time is spent on making a
    // recording.
    prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio needs a completed run of both: if a filter selects one benchmark or a program
    // fails every time, nothing is printed. For example, 3000 ms against 10000 ms gives 0.300,
    // within the target.
    if (bestOrv < std::numeric_limits<double>::infinity() &&
        bestConvbin < std::numeric_limits<double>::infinity())
        std::printf(
            "best wall time: orv %.0f ms, convbin %.0f ms, ratio orv/convbin %.3f (target <= 0.333)\n",
            bestOrv, bestConvbin, bestOrv / bestConvbin);
    return 0;
}
