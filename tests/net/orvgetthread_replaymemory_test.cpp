// A long replay by the built program into RINEX and the synchronized file:
// the worker waits for the hub, so memory stays flat whatever the length,
// and the file still holds every observation of the RINEX file, once.
#include "common/rtcm3stretch.h"
#include "common/testdata.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
const QString testglo = testData("rtklib/testglo.rtcm3");
const double replayHours = 6; // the unchanged program took about 150 MB for these, 430 MB for 24 h
const long maxResident_KiB = 100 * 1024;

struct childRun {
    bool finished = false;
    int exitCode = -1;
    long maxResident_KiB = 0;
};

// Runs orv in dir to its end (bounded) and takes its peak resident memory
// from the kernel's account of that one child.
childRun runOrv(const QStringList& args, const QString& dir)
{
    std::vector<std::string> argStore{ORV_BINARY};
    for (const QString& a : args)
        argStore.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore{"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.toStdString()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
            envStore.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    childRun r;
    const QString here = QDir::currentPath();
    QDir::setCurrent(dir);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ORV_BINARY, nullptr, nullptr, argv.data(), envp.data());
    QDir::setCurrent(here);
    if (spawned != 0)
        return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.finished = WIFEXITED(status);
    r.exitCode = r.finished ? WEXITSTATUS(status) : -1;
    r.maxResident_KiB = usage.ru_maxrss;
    return r;
}

// A value in mm, mcycles or 0.001 dB-Hz: both files give three decimals.
std::string valueText(double v) { return std::to_string(std::llround(v * 1000.0)); }

// One observation as both files give it: epoch (ms), satellite, the eight values.
std::string obsKey(int week, double sow, char sys, int num, const double (&values)[8])
{
    std::string key = std::to_string(int64_t(week) * 604800000 + std::llround(sow * 1000.0)) + " " + sys +
                      std::to_string(num);
    for (double v : values)
        key += " " + valueText(v);
    return key;
}

// The observations of RINEX 2.11 files with the eight types C1 C2 P1 P2 L1
// L2 S1 S2 (two lines of F14.3 fields, each followed by two indicator
// columns, per satellite): read by columns, as the format defines them.
std::vector<std::string> rinexObservations(const QString& dir)
{
    constexpr int field = 16, value = 14, perLine = 5, satsPerLine = 12;
    std::vector<std::string> keys;
    for (const QString& name : QDir(dir).entryList({"*.09O"}, QDir::Files, QDir::Name)) {
        QFile f(dir + "/" + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        int i = 0;
        while (i < lines.size() && !lines[i].contains("END OF HEADER"))
            ++i;
        for (++i; i < lines.size() && lines[i].size() >= 32;) {
            const QByteArray& head = lines[i++];
            const QDate date(2000 + head.mid(1, 2).toInt(), head.mid(4, 2).toInt(), head.mid(7, 2).toInt());
            const qint64 days = QDate(1980, 1, 6).daysTo(date);
            const double sow = double(days % 7) * 86400.0 + head.mid(10, 2).toInt() * 3600.0 +
                               head.mid(13, 2).toInt() * 60.0 + head.mid(15, 11).toDouble();
            const int count = head.mid(29, 3).toInt();
            QByteArray sats = head.mid(32, 3 * satsPerLine);
            while (sats.size() < 3 * count)
                sats += lines[i++].mid(32, 3 * satsPerLine);
            for (int k = 0; k < count; ++k) {
                const QByteArray l1 = lines[i++], l2 = lines[i++];
                double values[8];
                for (int v = 0; v < 8; ++v) {
                    const QByteArray& line = v < perLine ? l1 : l2;
                    values[v] = line.mid(field * (v % perLine), value).trimmed().toDouble();
                }
                keys.push_back(obsKey(int(days / 7), sow, sats[3 * k],
                                      sats.mid(3 * k + 1, 2).trimmed().toInt(), values));
            }
        }
    }
    return keys;
}

std::vector<std::string> syncObservations(const QString& name, int& badLines)
{
    std::vector<std::string> keys;
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line == "BEGEPOCH" || line == "ENDEPOCH")
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 14 || fields[1].size() != 3) {
            ++badLines;
            continue;
        }
        double values[8];
        for (int i = 0; i < 8; ++i)
            values[i] = fields[4 + i].toDouble();
        keys.push_back(
            obsKey(fields[2].toInt(), fields[3].toDouble(), fields[1][0], fields[1].mid(1).toInt(), values));
    }
    return keys;
}
} // namespace

TEST(orvGetThreadTest, LongReplayKeepsMemoryFlatAndEveryObservation)
{
    QFile in(testglo);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << testglo.toStdString();
    QTemporaryDir dir;
    const QString recording = dir.filePath("long.rtcm3");
    {
        QFile out(recording);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(rtcm3Stretch(in.readAll(), replayHours));
    }
    QDir(dir.path()).mkdir("rnx");
    const QString conf = dir.filePath("orv.ini");
    {
        QSettings s(conf, QSettings::IniFormat);
        s.setValue("rnxPath", dir.filePath("rnx"));
        s.setValue("rnxIntr", "1 day");
        s.setValue("outFile", dir.filePath("sync.txt"));
        s.setValue("waitTime", 5);
        s.setValue("logFile", dir.filePath("orv.log"));
    }

    const childRun run = runOrv({"-nw", "-conf", conf, "-file", recording, "-format", "RTCM_3", "-date",
                                 "2009-12-18", "-time", "23:07:00"},
                                dir.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.maxResident_KiB, maxResident_KiB) << "peak resident memory in KiB";

    std::vector<std::string> rinex = rinexObservations(dir.filePath("rnx"));
    int badLines = 0;
    std::vector<std::string> sync = syncObservations(dir.filePath("sync.txt"), badLines);
    EXPECT_EQ(badLines, 0);
    // About 17 satellites a second, less the seconds between the copies.
    ASSERT_GT(rinex.size(), size_t(replayHours * 3600 * 15));
    std::sort(rinex.begin(), rinex.end());
    std::sort(sync.begin(), sync.end());
    ASSERT_EQ(sync.size(), rinex.size());
    const auto diff = std::mismatch(sync.begin(), sync.end(), rinex.begin());
    EXPECT_TRUE(diff.first == sync.end()) << *diff.first << " / " << *diff.second;
}
