// The built program's output files when the disk fails them: a file size
// limit (prlimit, as a full disk fails a write) names the first failed write
// of each file once and ends the replay with exit code 1; files and a
// directory removed while a replay writes them are made again, with a log
// line, and take the rest of the data.
#include "common/orvrun.h"
#include "common/rinexnavreader.h"
#include "common/rinexreader.h"
#include "common/rtcm3stretch.h"
#include "common/ssrencoder.h"
#include "common/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
const QString example = QString(ORV_SOURCE_DIR) + "/resources/example.rtcm3";
const QStringList exampleClock = {"-date", "2025-06-10", "-time", "12:00:00"};

// Three minutes of one 1060 set a second for three satellites.
QByteArray correctionRecording()
{
    QByteArray out;
    for (int k = 0; k < 180; ++k) {
        SsrTestMessage m;
        m.type = 1060;
        m.epoch = 515220 + k; // 2009-12-18 23:07:00 GPS
        for (int id : {5, 12, 30}) {
            SsrTestSat s;
            s.satId = id;
            s.clockC0 = 0.01 * k;
            m.sats.push_back(s);
        }
        const std::string f = ssrFrame(m);
        out += QByteArray(f.data(), qsizetype(f.size()));
    }
    return out;
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
} // namespace

// Every file is limited to 2 KiB: each output's first failed write is
// logged once, naming the file and why, and the replay fails. Without a log
// file the lines go to standard error, which no size limit reaches.
TEST(orvOutputFileEndToEndTest, FullDiskIsLoggedOnceAndFailsTheReplay)
{
    requireProgram("prlimit");
    QTemporaryDir dir;
    QFile corr(dir.filePath("CORR.rtcm3"));
    ASSERT_TRUE(corr.open(QIODevice::WriteOnly));
    corr.write(correctionRecording());
    corr.close();
    struct Row {
        const char* name;
        QString recording;
        QStringList clock;
        std::map<QString, QVariant> conf;
        QStringList failures; // one line each, in the log
    };
    const QString obs = dir.filePath("obs"), nav = dir.filePath("nav"), out = dir.filePath("sync.txt");
    const Row rows[] = {
        {"observations",
         example,
         exampleClock,
         {{"rnxPath", obs}, {"rnxV3", 2}, {"ephPath", nav}, {"ephV3", 2}, {"outFile", out}},
         {"orvCaster: Cannot write output file " + out + ": File too large",
          "orvApp: Cannot write navigation file " + nav + "/BRDC1610.25P: File too large",
          "exam: cannot write RINEX file " + obs + "/exam1610.25O: File too large"}},
        {"corrections",
         corr.fileName(),
         {"-date", "2009-12-18", "-time", "23:07:00"},
         {{"rnxPath", obs}, {"corrPath", dir.filePath("corr")}},
         {"CORR: Cannot write correction file " + dir.filePath("corr/CORR3520.09C") + ": File too large"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(obs).removeRecursively();
        orvRun orv(dir.path());
        std::map<QString, QVariant> conf = r.conf;
        conf["logFile"] = QString();
        orv.writeConf(conf);
        QProcess p;
        p.setProcessEnvironment(offscreen());
        p.start("prlimit", QStringList{"--fsize=2048", ORV_BINARY, "-nw", "-conf", orv.confName(), "-file",
                                       r.recording, "-format", "RTCM_3"} +
                               r.clock);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        for (const QString& line : r.failures)
            EXPECT_EQ(err.count(line.toLocal8Bit()), 1) << line.toStdString() << "\n" << err.toStdString();
        EXPECT_TRUE(err.contains("Some outputs of the replay could not be opened or written"));
    }
}

// A replay read from a pipe: once its files are written, the synchronized
// file and the navigation file are removed and the RINEX directory with its
// file. Each is made again, with its log line, and holds what came after.
TEST(orvOutputFileEndToEndTest, RemovedFilesAndDirectoryAreMadeAgain)
{
    QTemporaryDir dir;
    const QString obs = dir.filePath("obs"), nav = dir.filePath("nav"), out = dir.filePath("out/sync.txt");
    const QString rinex = obs + "/stdi1610.25O", navFile = nav + "/BRDC1610.25P";
    orvRun orv(dir.path());
    orv.writeConf(
        {{"rnxPath", obs}, {"rnxV3", 2}, {"ephPath", nav}, {"ephV3", 2}, {"outFile", out}, {"waitTime", 1}});
    QProcess p;
    p.setProcessEnvironment(offscreen());
    p.setWorkingDirectory(dir.path());
    p.start(ORV_BINARY,
            QStringList{"-nw", "-conf", orv.confName(), "-file", "/dev/stdin", "-format", "RTCM_3"} +
                exampleClock);
    ASSERT_TRUE(p.waitForStarted(10000));
    auto send = [&p](const QByteArray& bytes) {
        p.write(bytes);
        while (p.bytesToWrite() > 0 && p.waitForBytesWritten(10000)) {
        }
    };

    const QList<QByteArray> frames = rtcm3Frames(orvReadFile(example));
    int next = 0;
    // Epoch by epoch until every file holds some (the RINEX file may wait
    // for a skeleton download that fails).
    auto written = [&] {
        return orvReadFile(out).count("ENDEPOCH") >= 30 && readRinexObs(rinex).epochs.size() >= 30 &&
               readNavFile(navFile).size() >= 7;
    };
    while (next < 300 && !written()) {
        send(frames[next++]);
        if (rtcm3MessageNumber(frames[next - 1]) == 1004)
            orvWaitFor(written, 20);
    }
    ASSERT_TRUE(written()) << orvReadFile(out).count("ENDEPOCH") << " epochs in the output file, "
                           << readRinexObs(rinex).epochs.size() << " in the RINEX file, "
                           << readNavFile(navFile).size() << " navigation records\n"
                           << orv.logs().toStdString();
    ASSERT_TRUE(QFile::remove(out));
    ASSERT_TRUE(QFile::remove(navFile));
    ASSERT_TRUE(QDir(obs).removeRecursively());

    // Epoch by epoch (a replay runs as fast as it reads) until each has
    // been noticed, which takes up to a second.
    const QByteArrayList remade = {"orvCaster: output file " + out.toLocal8Bit() + " was removed: made again",
                                   "orvApp: navigation file " + navFile.toLocal8Bit() +
                                       " was removed: made again",
                                   "stdi: directory " + obs.toLocal8Bit() + " of RINEX file " +
                                       rinex.toLocal8Bit() + " was missing: made again",
                                   "stdi: RINEX file " + rinex.toLocal8Bit() + " was removed: made again"};
    auto allRemade = [&] {
        const QByteArray log = orv.logs();
        for (const QByteArray& line : remade)
            if (!log.contains(line))
                return false;
        return true;
    };
    while (next < frames.size() && !allRemade()) {
        send(frames[next++]);
        if (rtcm3MessageNumber(frames[next - 1]) == 1004)
            orvWaitFor(allRemade, 20);
    }
    EXPECT_LT(next, frames.size()) << "the removals were not noticed while data came";
    int epochsAfter = 0; // sent once every file was made again
    for (; next < frames.size(); ++next) {
        epochsAfter += rtcm3MessageNumber(frames[next]) == 1004;
        send(frames[next]);
    }
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    const QByteArray log = orv.logs();
    for (const QByteArray& line : remade)
        EXPECT_EQ(log.count(line), 1) << line.toStdString() << "\n" << log.toStdString();

    // The files made again: the output file holds the later epochs up to
    // the last, the RINEX file is whole again (header and epochs), the
    // navigation file has its header and the newest record of every satellite.
    const QByteArray sync = orvReadFile(out);
    EXPECT_GT(sync.count("ENDEPOCH"), 0);
    EXPECT_TRUE(sync.startsWith("BEGEPOCH\n"));
    EXPECT_TRUE(sync.contains(" 2370 216599.0000000 ")) << "the last epoch, 12:09:59";
    const t_rnxFile r = readRinexObs(rinex);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_FALSE(r.epochs.empty());
    EXPECT_EQ(r.epochs.back().minute, 9);
    EXPECT_DOUBLE_EQ(r.epochs.back().second, 59.0);
    EXPECT_GE(int(r.epochs.size()), epochsAfter);
    EXPECT_LT(int(r.epochs.size()), 600);
    EXPECT_GE(readNavFile(navFile).size(), 7u);
}
