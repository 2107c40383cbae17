// The built program end to end with DAXT and RTIGS streams from scripted
// NTRIP 1 casters on 127.0.0.1, encoded by the test from the record layouts.
// Each observation must reach the output file with its values.
#include "common/orvrun.h"
#include "common/rtigsencoder.h"
#include "common/scriptedpeer.h"
#include "core/gpstime.h"
#include "core/orvobs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace rtigsenc;

namespace
{
// One line of the output file: satellite, week, seconds, then
// C1 C2 P1 P2 L1 L2 S1 S2 and the two signal-strength indicators.
struct outLine {
    QString station, sat;
    int week = 0;
    double sow = 0.0;
    double values[8] = {};
    int snr1 = 0, snr2 = 0;
};

QList<outLine> readLines(const QString& name)
{
    QList<outLine> out;
    for (const QString& line : QString::fromLatin1(orvReadFile(name)).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() != 14)
            continue;
        outLine l;
        l.station = f[0];
        l.sat = f[1];
        l.week = f[2].toInt();
        l.sow = f[3].toDouble();
        for (int i = 0; i < 8; ++i)
            l.values[i] = f[4 + i].toDouble();
        l.snr1 = f[12].toInt();
        l.snr2 = f[13].toInt();
        out.append(l);
    }
    return out;
}

QString satName(char sys, int num) { return QString::asprintf("%c%02d", sys, num); }

// GPS second of the first epoch: ten minutes ago. DAXT epochs are not
// checked against the clock, but none may lie ahead of it.
long firstEpochKey()
{
    static const long key = [] {
        int week = 0;
        double sow = 0.0;
        currentGPSWeeks(week, sow);
        return long(week) * 604800L + long(sow) - 600;
    }();
    return key;
}

t_obsInternal daxtRecord(int satNum, int epoch)
{
    t_obsInternal r;
    std::strcpy(r.StatID, "FROMFRAME");
    r.satSys = satNum > 32 ? 'R' : 'G';
    r.satNum = satNum > 32 ? satNum - 32 : satNum;
    r.GPSWeek = int((firstEpochKey() + epoch) / 604800);
    r.GPSWeeks = double((firstEpochKey() + epoch) % 604800);
    r.C1 = 2.0e7 + 1000.0 * satNum + epoch;
    r.P1 = r.C1 + 0.25;
    r.P2 = r.C1 + 1.5;
    r.L1 = 1.05e8 + satNum + 0.125;
    r.L2 = 8.2e7 + satNum + 0.5;
    r.S1 = 45.0;
    r.S2 = 38.0;
    r.SNR1 = 7;
    r.SNR2 = 6;
    return r;
}

std::string image(const t_obsInternal& r)
{
    return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
}

struct endToEnd {
    QTemporaryDir dir;
    orvRun orv{dir.path()};
    QString outFile = dir.filePath("out.txt");

    void run(const QString& station, const QString& format, const scriptedPeer& caster)
    {
        orv.writeConf({{"outFile", outFile},
                       {"waitTime", 1},
                       {"mountPoints", QStringList{QString("http://127.0.0.1:%1/%2 %3 0.00 0.00 no 1")
                                                       .arg(caster.port())
                                                       .arg(station, format)}}});
        ASSERT_TRUE(orv.start());
    }
};
} // namespace

TEST(orvDaxtEndToEndTest, FramesOverNtrip1ReachTheOutputFile)
{
    const int epochs = 6;
    const int sats[] = {3, 17, 32 + 8}; // two GPS, one GLONASS
    std::string stream;
    for (int e = 0; e < epochs; ++e) {
        std::vector<std::string> records;
        for (int s : sats)
            records.push_back(image(daxtRecord(s, e)));
        stream += daxtObsFrame(records);
        if (e == 2) {
            // A corrupt frame between good ones costs only itself.
            std::string bad = daxtObsFrame({image(daxtRecord(5, 100))});
            bad[40] ^= 0x01;
            stream += bad;
        }
    }
    // Cuts inside frames and inside the count field: each slice a read of its own.
    scriptedPeer::script script{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")};
    const size_t cuts[] = {0, 7, 16, 300, 1000, 1001, stream.size()};
    for (size_t i = 1; i < sizeof(cuts) / sizeof(cuts[0]); ++i) {
        script << scriptedPeer::send(
                      QByteArray::fromStdString(stream.substr(cuts[i - 1], cuts[i] - cuts[i - 1])))
               << scriptedPeer::pause(100);
    }
    scriptedPeer caster(script, 20000);
    endToEnd e2e;
    e2e.run("DAXT1", "DAXT", caster);
    ASSERT_TRUE(orvWaitFor([&] { return readLines(e2e.outFile).size() >= 3 * (epochs - 1); }, 15000))
        << e2e.orv.logs().toStdString();
    ASSERT_TRUE(e2e.orv.ctrlC(8000));
    EXPECT_EQ(e2e.orv.exitCode(), 0);

    const QList<outLine> lines = readLines(e2e.outFile);
    ASSERT_EQ(lines.size(), 3 * epochs) << orvReadFile(e2e.outFile).toStdString();
    for (const outLine& l : lines) {
        const int epoch = int(long(l.week) * 604800L + std::lround(l.sow) - firstEpochKey());
        const int satNum = l.sat.startsWith('R') ? 32 + l.sat.mid(1).toInt() : l.sat.mid(1).toInt();
        const t_obsInternal r = daxtRecord(satNum, epoch);
        SCOPED_TRACE(l.sat.toStdString() + " epoch " + std::to_string(epoch));
        ASSERT_TRUE(epoch >= 0 && epoch < epochs);
        EXPECT_EQ(l.station, "DAXT1") << "the stream names the station, not the frame";
        EXPECT_EQ(l.sat, satName(r.satSys, r.satNum));
        EXPECT_EQ(l.week, r.GPSWeek);
        const double want[8] = {r.C1, r.C2, r.P1, r.P2, r.L1, r.L2, r.S1, r.S2};
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(l.values[i], want[i], 0.0005) << "value " << i;
        EXPECT_EQ(l.snr1, r.SNR1);
        EXPECT_EQ(l.snr2, r.SNR2);
    }
    EXPECT_FALSE(e2e.orv.logs().contains("Wrong observation epoch"));
}

TEST(orvRtigsEndToEndTest, CurrentEpochRecordsReachTheOutputFile)
{
    int week = 0;
    double sow = 0.0;
    currentGPSWeeks(week, sow);
    const uint32_t now = uint32_t(week) * 604800u + uint32_t(sow) - 10; // none ahead of the clock
    const int records = 4;
    std::string stream = "\x11\x22 no record here ";
    for (int i = 0; i < records; ++i) {
        std::vector<satBlock> blocks;
        for (int prn : {6, 29}) {
            satBlock b;
            b.prn = prn;
            b.ca_mm = 21000000000ULL + 1000ULL * prn + uint64_t(i);
            b.p1Code_mm = 250;
            b.p2CodeNeg = true;
            b.p2Code_mm = 1500;
            b.caSnr = 45;
            b.p2Snr = 30;
            blocks.push_back(b);
        }
        stream += obsRecord(now + uint32_t(i), blocks);
    }
    scriptedPeer::script script{scriptedPeer::waitRequest(), scriptedPeer::send("ICY 200 OK\r\n")};
    for (size_t at = 0; at < stream.size(); at += 50)
        script << scriptedPeer::send(QByteArray::fromStdString(stream.substr(at, 50)))
               << scriptedPeer::pause(20);
    scriptedPeer caster(script, 20000);
    endToEnd e2e;
    e2e.run("RTIGS1", "RTIGS", caster);
    ASSERT_TRUE(orvWaitFor([&] { return readLines(e2e.outFile).size() >= 2 * (records - 1); }, 15000))
        << e2e.orv.logs().toStdString();
    ASSERT_TRUE(e2e.orv.ctrlC(8000));
    EXPECT_EQ(e2e.orv.exitCode(), 0);

    const QList<outLine> lines = readLines(e2e.outFile);
    ASSERT_EQ(lines.size(), 2 * records) << orvReadFile(e2e.outFile).toStdString();
    for (const outLine& l : lines) {
        const uint32_t t = uint32_t(l.week) * 604800u + uint32_t(std::lround(l.sow));
        ASSERT_TRUE(t >= now && t < now + records) << l.week << " " << l.sow;
        const int prn = l.sat.mid(1).toInt();
        const double ca = (21000000000.0 + 1000.0 * prn + (t - now)) / 1000.0;
        SCOPED_TRACE(l.sat.toStdString());
        EXPECT_TRUE(l.sat == "G06" || l.sat == "G29");
        EXPECT_EQ(l.station, "RTIGS1");
        EXPECT_NEAR(l.values[0], ca, 0.0005) << "C1";
        EXPECT_NEAR(l.values[2], ca + 0.25, 0.0005) << "P1";
        EXPECT_NEAR(l.values[3], ca - 1.5, 0.0005) << "P2";
        EXPECT_NEAR(l.values[6], 45.0, 0.0005) << "S1";
        EXPECT_EQ(l.snr1, 7); // ceil(45 / 60 * 9)
    }
    EXPECT_FALSE(e2e.orv.logs().contains("Wrong observation epoch"));
}
