// Data hub: epoch release by arrival, sampling, ordering, the text file and
// the binary ports read back by an independent record reader, stream-list
// rereads and the end of workers.
#include "common/nettestutil.h"
#include "common/obsrecordreader.h"
#include "common/settingstestutil.h"
#include "common/waitfor.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclock.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"
#include "net/orvgetthread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr int week = 1520;

p_obs makeObs(int satNum, double sow, double c1 = 20000000.0, char sys = 'G')
{
    auto* obs = new t_obs;
    obs->record.satSys = sys;
    obs->record.satNum = satNum;
    obs->record.GPSWeek = week;
    obs->record.GPSWeeks = sow;
    obs->record.C1 = c1;
    obs->record.L1 = 105000000.125;
    obs->record.SNR1 = 7;
    return obs;
}

QStringList fileLines(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Seconds of week of the observation lines in the file, in file order.
QList<int> fileSeconds(const QString& name)
{
    QList<int> secs;
    for (const QString& line : fileLines(name))
        if (line != "BEGEPOCH" && line != "ENDEPOCH")
            secs.append(int(std::floor(line.split(' ', Qt::SkipEmptyParts).at(3).toDouble() + 0.5)));
    return secs;
}

class orvCasterTest : public ::testing::Test
{
  protected:
    void SetUp() override { outName = dir.filePath("sync.txt"); }
    QTemporaryDir dir;
    QString outName;
};
} // namespace

TEST_F(orvCasterTest, ReleasesSecondsWhenWaitTimeNewerObservationArrives)
{
    struct Row {
        const char* name;
        int waitTime;
        QList<double> arrivals;
        QList<int> written; // seconds in the file after all arrivals
    };
    const Row rows[] = {
        {"wait3", 3, {100.0, 101.0, 103.0}, {100}},
        {"wait3next", 3, {100.0, 101.0, 103.0, 104.0}, {100, 101}},
        {"wait0IsOne", 0, {100.0, 101.0}, {100}},
        {"halfSecondRoundsUp", 1, {99.5, 101.0}, {100}},
        // the first key K makes K-1 already old
        {"olderThanFirstDropped", 1, {100.0, 99.0, 101.0}, {100}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setSettings({{"waitTime", r.waitTime}, {"outFile", outName}});
        {
            orvCaster hub(outName, 0);
            for (double sow : r.arrivals)
                hub.newObs("STA1", true, makeObs(5, sow));
            EXPECT_EQ(fileSeconds(outName), r.written);
        }
    }
}

TEST_F(orvCasterTest, LargeSecondIsReleasedWholeAndInOrderWhileNewerObservationsArrive)
{
    // More observations in one second than the hub writes in one turn of
    // its event loop: the second still comes out whole, newest first, once.
    const int syncPort = orvFreeTcpPort();
    setSettings({{"waitTime", 1}});
    orvCaster hub(outName, syncPort);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(syncPort));
    ASSERT_TRUE(client.waitForConnected(2000));
    QSignalSpy clients(&hub, &orvCaster::newMessage);
    ASSERT_TRUE(waitFor([&] { return clients.size() >= 1; }));

    constexpr int count = 7000;
    for (int i = 0; i < count; ++i)
        hub.newObs("S" + QByteArray::number(i / 32), i % 32 == 0, makeObs(1 + i % 32, 100.0, 20000000.0 + i));
    hub.newObs("LATE", true, makeObs(1, 101.0)); // releases second 100
    hub.newObs("LATE", true, makeObs(2, 101.0));
    hub.newObs("LATE", true, makeObs(3, 102.0)); // releases second 101 behind it

    QByteArray bytes;
    QList<QList<obsRecordImage>> epochs;
    bool ok = true;
    ASSERT_TRUE(waitFor(
        [&] {
            bytes += client.readAll();
            epochs += takeSyncEpochs(bytes, ok);
            return epochs.size() >= 2;
        },
        20000));
    EXPECT_TRUE(ok);
    ASSERT_EQ(epochs.size(), 2);
    ASSERT_EQ(epochs[0].size(), count);
    for (int j = 0; j < count; ++j)
        ASSERT_DOUBLE_EQ(epochs[0][j].C1, 20000000.0 + (count - 1 - j)) << j;
    ASSERT_EQ(epochs[1].size(), 2);
    EXPECT_EQ(epochs[1][0].satNum, 2);

    const QStringList lines = fileLines(outName);
    ASSERT_EQ(lines.size(), count + 2 + 2 + 2);
    EXPECT_EQ(lines.count("BEGEPOCH"), 2);
    EXPECT_EQ(lines[0], "BEGEPOCH");
    EXPECT_EQ(lines[count + 1], "ENDEPOCH");
    EXPECT_TRUE(lines[1].startsWith(
        QString("S%1 G%2 ").arg((count - 1) / 32).arg(1 + (count - 1) % 32, 2, 10, QChar('0'))))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[count].startsWith("S0 G01 ")) << lines[count].toStdString();
    EXPECT_TRUE(lines[count + 3].startsWith("LATE G02 ")) << lines[count + 3].toStdString();
}

TEST_F(orvCasterTest, OldEpochsAreCountedPerStreamWithOutput)
{
    for (const bool output : {true, false}) {
        SCOPED_TRACE(output ? "outFile" : "no output");
        setSettings({{"waitTime", 1}, {"outFile", output ? outName : QString()}});
        QStringList old;
        {
            orvCaster hub(outName, 0);
            QObject::connect(&hub, &orvCaster::newMessage, [&](QByteArray msg, bool) {
                if (msg.contains("Old epoch"))
                    old << msg;
            });
            hub.newObs("STA1", true, makeObs(5, 86500.0));
            hub.newObs("STA1", true, makeObs(5, 86503.0));
            // Every old observation counts: the first at once, the others
            // with the next line of their stream (here the hub's end).
            hub.newObs("STA2", true, makeObs(7, 86500.0));
            hub.newObs("STA2", false, makeObs(8, 86500.0));
            hub.newObs("STA2", true, makeObs(7, 86501.0));
            EXPECT_EQ(old.size(), output ? 1 : 0);
        }
        if (!output) {
            EXPECT_TRUE(old.isEmpty());
            continue;
        }
        EXPECT_EQ(old, QStringList({"STA2: Old epoch 86500 (00:01:40) thrown away: 1 observation(s), 2 s "
                                    "before the last second written",
                                    "STA2: Old epoch 86501 (00:01:41) thrown away: 2 observation(s), 1 s "
                                    "before the last second written"}));
    }
}

TEST_F(orvCasterTest, FileLinesNewestFirstWithFixedWidths)
{
    setSettings({{"waitTime", 1}});
    {
        orvCaster hub(outName, 0);
        hub.newObs("STATION_NAME_LONGER_THAN_20", true, makeObs(5, 86400.0));
        hub.newObs("WTZR0", true, makeObs(12, 86400.0, 21000000.5));
        hub.newObs("WTZR0", true, makeObs(1, 86401.0));
    }
    const QStringList lines = fileLines(outName);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "BEGEPOCH");
    EXPECT_EQ(lines[1], "WTZR0 G12 1520  86400.0000000   21000000.500          0.000          0.000"
                        "          0.000  105000000.125          0.000          0.000          0.000 7 0");
    EXPECT_TRUE(lines[2].startsWith("STATION_NAME_LONGER_ G05 1520  86400.0000000 "))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], "ENDEPOCH");
}

TEST_F(orvCasterTest, FileNumbersAreWhatPrintfWrites)
{
    // Halfway cases in decimal and exact ones in binary, signs, and values
    // no receiver observes: each must read as the toolkit's "%14.3f" (and
    // "%14.7f" for the seconds) writes it, except that a value that is no
    // number or does not fit the field reads as not observed, as in RINEX.
    const double values[] = {0.0,     0.0625, 0.0005,     2.0005,       1234.5675,         -0.0004,
                             -2.5e-4, 9.9995, 21000000.5, 1e15,         -123456789012.345, 4.35e18,
                             1e300,   -1e300, 5e-324,     std::nan(""), INFINITY,          -INFINITY};
    const double fractions[] = {0.0, 0.00864000000005, 0.00390625, 0.03599499999, 0.0123456785};
    setSettings({{"waitTime", 1}});
    {
        orvCaster hub(outName, 0);
        int n = 0;
        for (double v : values) {
            p_obs obs = makeObs(1 + n % 32, 1000.0 + n);
            obs->record.C1 = v;
            obs->record.L2 = -v;
            obs->record.S2 = v / 3.0;
            obs->record.SNR2 = -n;
            obs->record.GPSWeeks = 1000.0 + n + fractions[n % 5];
            hub.newObs("S", true, obs);
            ++n;
        }
    }
    QStringList lines = fileLines(outName);
    lines.removeAll("BEGEPOCH");
    lines.removeAll("ENDEPOCH");
    ASSERT_EQ(lines.size(), int(std::size(values)));
    for (int n = 0; n < lines.size(); ++n) {
        const double v = std::isfinite(values[n]) && std::fabs(values[n]) < 1e10 ? values[n] : 0.0;
        const QString expected = QString::asprintf(
            "S G%02d %4d %14.7f %14.3f %14.3f %14.3f %14.3f %14.3f %14.3f %14.3f %14.3f %d %d", 1 + n % 32,
            week, 1000.0 + n + fractions[n % 5], v, 0.0, 0.0, 0.0, 105000000.125, -v, 0.0, v / 3.0, 7, -n);
        EXPECT_EQ(lines[n].toStdString(), expected.toStdString()) << "value " << v;
    }
}

TEST_F(orvCasterTest, SamplingKeepsOnlyMultiplesOnSyncOutputsButUsyncGetsAll)
{
    const int syncPort = orvFreeTcpPort();
    const int usyncPort = orvFreeTcpPort();
    setSettings({{"waitTime", 1}, {"binSampl", 5}, {"outUPort", usyncPort}});
    orvCaster hub(outName, syncPort);
    QTcpSocket syncClient, usyncClient;
    syncClient.connectToHost(QHostAddress::LocalHost, quint16(syncPort));
    usyncClient.connectToHost(QHostAddress::LocalHost, quint16(usyncPort));
    ASSERT_TRUE(syncClient.waitForConnected(2000));
    ASSERT_TRUE(usyncClient.waitForConnected(2000));
    QSignalSpy clients(&hub, &orvCaster::newMessage);
    ASSERT_TRUE(waitFor([&] { return clients.size() >= 2; }));

    for (int sec = 100; sec <= 106; ++sec) {
        hub.newObs("ABC", true, makeObs(3, sec));
        hub.newObs("XYZ", true, makeObs(4, sec, 22000000.0, 'R'));
    }
    EXPECT_EQ(fileSeconds(outName), (QList<int>{100, 100, 105, 105}));

    QByteArray syncBytes, usyncBytes;
    QList<QList<obsRecordImage>> epochs;
    QList<obsRecordImage> records;
    bool ok = true;
    ASSERT_TRUE(waitFor([&] {
        syncBytes += syncClient.readAll();
        usyncBytes += usyncClient.readAll();
        bool okSync = true, okUsync = true;
        epochs += takeSyncEpochs(syncBytes, okSync);
        records += takeUsyncRecords(usyncBytes, okUsync);
        ok = ok && okSync && okUsync;
        return epochs.size() >= 2 && records.size() >= 14;
    }));
    EXPECT_TRUE(ok);
    ASSERT_EQ(epochs.size(), 2);
    for (int e = 0; e < 2; ++e) {
        ASSERT_EQ(epochs[e].size(), 2);
        // newest arrival first, as in the file
        EXPECT_EQ(epochs[e][0].staID, "XYZ");
        EXPECT_EQ(epochs[e][0].satSys, 'R');
        EXPECT_EQ(epochs[e][1].staID, "ABC");
        EXPECT_EQ(epochs[e][1].satNum, 3);
        EXPECT_EQ(epochs[e][1].week, week);
        EXPECT_DOUBLE_EQ(epochs[e][1].sow, e == 0 ? 100.0 : 105.0);
        EXPECT_DOUBLE_EQ(epochs[e][1].C1, 20000000.0);
        EXPECT_DOUBLE_EQ(epochs[e][1].L1, 105000000.125);
        EXPECT_EQ(epochs[e][1].slipL1, -1);
        EXPECT_EQ(epochs[e][1].SNR1, 7);
        EXPECT_EQ(epochs[e][1].flags, 0);
    }
    ASSERT_EQ(records.size(), 14);
    EXPECT_EQ(records[0].staID, "ABC");
    EXPECT_DOUBLE_EQ(records[13].sow, 106.0);
}

TEST_F(orvCasterTest, SamplingChangedWhileBufferedStillWritesWholeSeconds)
{
    // Seconds buffered under "binSampl" 5 were not formatted for the file;
    // once a reread sets 0 they are written all the same, newest first.
    setSettings({{"waitTime", 1}, {"binSampl", 5}});
    orvCaster hub(outName, 0);
    hub.newObs("ABC", true, makeObs(3, 100.0));
    hub.newObs("ABC", true, makeObs(3, 101.0, 21000000.25));
    hub.newObs("XYZ", true, makeObs(4, 101.0, 22000000.5, 'R'));
    setSettings({{"waitTime", 1}, {"binSampl", 0}, {"onTheFlyInterval", "1 day"}});
    hub.slotReadMountPoints();
    hub.newObs("ABC", true, makeObs(3, 102.0));
    hub.newObs("ABC", true, makeObs(3, 103.0));
    const QStringList lines = fileLines(outName);
    ASSERT_EQ(lines.size(), 10) << lines.join('\n').toStdString();
    EXPECT_EQ(fileSeconds(outName), (QList<int>{100, 101, 101, 102}));
    EXPECT_TRUE(lines[4].startsWith("XYZ R04 1520    101.0000000   22000000.500")) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].startsWith("ABC G03 1520    101.0000000   21000000.250")) << lines[5].toStdString();
}

TEST_F(orvCasterTest, OldObservationStillReachesUsyncPort)
{
    const int usyncPort = orvFreeTcpPort();
    setSettings({{"waitTime", 1}, {"outUPort", usyncPort}});
    orvCaster hub(QString(), 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(usyncPort));
    ASSERT_TRUE(client.waitForConnected(2000));
    QSignalSpy clients(&hub, &orvCaster::newMessage);
    ASSERT_TRUE(waitFor([&] { return clients.size() >= 1; }));
    hub.newObs("A", true, makeObs(1, 200.0));
    hub.newObs("A", true, makeObs(1, 150.0));
    QByteArray bytes;
    QList<obsRecordImage> records;
    bool ok = true;
    ASSERT_TRUE(waitFor([&] {
        bytes += client.readAll();
        records += takeUsyncRecords(bytes, ok);
        return records.size() >= 2;
    }));
    EXPECT_DOUBLE_EQ(records[1].sow, 150.0);
}

TEST_F(orvCasterTest, UsyncClientThatNeverReadsIsDroppedWhileAReaderGetsEveryRecord)
{
    const int usyncPort = orvFreeTcpPort();
    setSettings({{"waitTime", 1}, {"outUPort", usyncPort}});
    orvCaster hub(QString(), 0);
    QTcpSocket reader, stuck;
    stuck.setReadBufferSize(1); // takes nothing from its connection
    reader.connectToHost(QHostAddress::LocalHost, quint16(usyncPort));
    stuck.connectToHost(QHostAddress::LocalHost, quint16(usyncPort));
    ASSERT_TRUE(reader.waitForConnected(2000));
    ASSERT_TRUE(stuck.waitForConnected(2000));
    QSignalSpy clients(&hub, &orvCaster::newMessage);
    // Both are served (one line for the pair, or one each).
    ASSERT_TRUE(
        waitFor([&] { return !clients.isEmpty() && clients.last().at(0).toByteArray().endsWith("# 2"); }));

    // Far more than the kernel's buffers and the 4 MiB bound together, in
    // bursts as the workers deliver them, the event loop running between.
    constexpr int bursts = 200, perBurst = 1000;
    QByteArray bytes;
    QList<obsRecordImage> records;
    bool ok = true;
    for (int b = 0; b < bursts; ++b) {
        for (int i = 0; i < perBurst; ++i)
            hub.newObs("R", true, makeObs(1 + i % 32, 1000.0 + b, 20000000.0 + b * perBurst + i));
        QCoreApplication::processEvents();
        bytes += reader.readAll();
        records += takeUsyncRecords(bytes, ok);
    }
    ASSERT_TRUE(waitFor(
        [&] {
            bytes += reader.readAll();
            records += takeUsyncRecords(bytes, ok);
            return records.size() >= bursts * perBurst;
        },
        20000));
    EXPECT_TRUE(ok);
    ASSERT_EQ(records.size(), bursts * perBurst);
    for (int k = 0; k < records.size(); k += 997)
        ASSERT_DOUBLE_EQ(records[k].C1, 20000000.0 + k) << k;
    // Reading now, the stuck client finds its connection ended by the hub
    // before all the records reached it.
    stuck.setReadBufferSize(0);
    QByteArray stuckBytes;
    EXPECT_TRUE(waitFor([&] {
        stuckBytes += stuck.readAll();
        return stuck.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_LT(stuckBytes.size(), qsizetype(bursts) * perBurst * 142);
    EXPECT_EQ(reader.state(), QAbstractSocket::ConnectedState);
}

TEST_F(orvCasterTest, NmeaSentencesReachTheClientUnchanged)
{
    const int nmeaPort = orvFreeTcpPort();
    setSettings({{"nmeaPort", nmeaPort}});
    orvCaster hub(QString(), 0);
    QTcpSocket reader;
    reader.connectToHost(QHostAddress::LocalHost, quint16(nmeaPort));
    ASSERT_TRUE(reader.waitForConnected(2000));
    QSignalSpy clients(&hub, &orvCaster::newMessage);
    ASSERT_TRUE(waitFor([&] { return clients.size() >= 1; }));
    EXPECT_EQ(clients.at(0).at(0).toByteArray(), "New PPP client on port: # 1");
    const QByteArray gga = "$GPGGA,230700,3552.3794,N,13823.3802,E,1,09,1.0,1003.9,M,0.0,M,,*5C\r\n";
    hub.slotNewNMEAstr(gga);
    QByteArray got;
    EXPECT_TRUE(waitFor([&] {
        got += reader.readAll();
        return got.size() >= gga.size();
    }));
    EXPECT_EQ(got, gga);
}

TEST_F(orvCasterTest, NmeaClientThatNeverReadsIsDropped)
{
    const int nmeaPort = orvFreeTcpPort();
    setSettings({{"nmeaPort", nmeaPort}});
    orvCaster hub(QString(), 0);
    QTcpSocket client;
    client.setReadBufferSize(1);
    client.connectToHost(QHostAddress::LocalHost, quint16(nmeaPort));
    ASSERT_TRUE(client.waitForConnected(2000));
    QSignalSpy clients(&hub, &orvCaster::newMessage);
    ASSERT_TRUE(waitFor([&] { return clients.size() >= 1; }));
    // Written without returning to the event loop, no more than the kernel's
    // buffers leave the process: the unsent bytes pass the bound and the client goes.
    const QByteArray sentence(1024 * 1024, 'N');
    constexpr int sentences = 24;
    for (int i = 0; i < sentences; ++i)
        hub.slotNewNMEAstr(sentence);
    // Reading now, the client finds its connection ended by the hub before
    // all the sentences reached it.
    client.setReadBufferSize(0);
    QByteArray got;
    EXPECT_TRUE(waitFor([&] {
        got += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_LT(got.size(), qsizetype(sentences) * sentence.size());
}

TEST_F(orvCasterTest, DestructionWritesBufferedEpochs)
{
    setSettings({{"waitTime", 10}});
    {
        orvCaster hub(outName, 0);
        hub.newObs("A", true, makeObs(1, 300.0));
        hub.newObs("A", true, makeObs(1, 301.0));
        EXPECT_TRUE(fileSeconds(outName).isEmpty());
    }
    EXPECT_EQ(fileSeconds(outName), (QList<int>{300, 301}));
}

TEST_F(orvCasterTest, StreamListRereadStartsAndEndsWorkers)
{
    orvClock::setPauseUnitForTests(20);
    // Nothing listens on port 1: the workers keep retrying until ended.
    const QString a = "http://user:secret@127.0.0.1:1/MNTA";
    const QString b = "http://127.0.0.1:2/MNTA"; // same station identifier, other stream
    const QString c = "http://127.0.0.1:3/MNTC";
    setSettings({{"mountPoints", QStringList{a + " RTCM_3", b + " ZERO 50.09 8.66 no 1", c, a + " RTCM_3"}},
                 {"onTheFlyInterval", "1 min"}});
    orvCaster hub(QString(), 0);
    QSignalSpy messages(&hub, &orvCaster::newMessage);
    QSignalSpy read(&hub, &orvCaster::mountPointsRead);
    QSignalSpy finished(&hub, &orvCaster::getThreadsFinished);
    hub.slotReadMountPoints();
    ASSERT_EQ(read.size(), 1);
    const auto workers = read.at(0).at(0).value<QList<orvGetThread*>>();
    ASSERT_EQ(workers.size(), 2); // the one-field entry is ignored, the repeated URL finds its worker
    EXPECT_EQ(workers[0]->staID(), "MNTA");
    EXPECT_EQ(workers[1]->latitude(), "50.09");
    EXPECT_EQ(hub.numStations(), 2);
    QList<QByteArray> texts;
    for (const auto& args : messages)
        texts << args.at(0).toByteArray();
    EXPECT_TRUE(texts.last().startsWith("Configuration read: ")) << texts.last().toStdString();
    EXPECT_TRUE(texts.last().endsWith(", 2 stream(s)"));
    for (const QByteArray& t : texts)
        EXPECT_FALSE(t.contains("secret")) << t.toStdString();

    // Removing one of the two MNTA streams ends that worker only.
    // Only the format, position and version of the other entry change: its
    // worker (same URL) runs on unchanged.
    QPointer<orvGetThread> removed = workers[0];
    QPointer<orvGetThread> kept = workers[1];
    // Not cleared first: a worker opening the store while the file holds no
    // key would write every default into it, the empty stream list included.
    writeSetting("mountPoints", QStringList{b + " ZERO 1 2 no 2"});
    hub.slotReadMountPoints();
    EXPECT_EQ(hub.numStations(), 1);
    EXPECT_TRUE(waitFor([&] { return removed.isNull(); }));
    EXPECT_EQ(finished.size(), 0);
    ASSERT_EQ(read.size(), 2);
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(read.at(1).at(0).value<QList<orvGetThread*>>(), QList<orvGetThread*>{kept.data()});
    EXPECT_EQ(kept->latitude(), "50.09");
}

TEST_F(orvCasterTest, EndOfLastWorkerIsReported)
{
    setSettings(
        {{"mountPoints", QStringList{"http://127.0.0.1:1/X1 rtcm3", "http://127.0.0.1:1/X2 RTCM_4"}}});
    orvCaster hub(QString(), 0);
    QSignalSpy messages(&hub, &orvCaster::newMessage);
    QSignalSpy finished(&hub, &orvCaster::getThreadsFinished);
    hub.slotReadMountPoints();
    // Unknown formats: both workers end at their first turn.
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_EQ(hub.numStations(), 0);
    QList<QByteArray> texts;
    for (const auto& args : messages)
        texts << args.at(0).toByteArray();
    EXPECT_TRUE(texts.contains("Decoding 1 stream(s)"));
    EXPECT_TRUE(texts.contains("orvCaster: Last get thread terminated"));
}

TEST_F(orvCasterTest, FirstRereadAtTheNextFullPeriodButNotBefore30s)
{
    struct Row {
        const char* name;
        const char* interval;
        QTime gpsTime;
        int waitMs;
    };
    const Row rows[] = {
        {"nextMinute", "1 min", QTime(10, 59, 20), 40000},
        {"minimum30s", "1 min", QTime(10, 59, 45), 30000},
        {"nextHour", "1 hour", QTime(10, 20, 0), 2400000},
        {"endOfDay", "1 day", QTime(23, 0, 0), 3599999},
        {"otherTextIsADay", "2 days", QTime(23, 59, 50), 30000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setReplayDateTime(QDateTime(QDate(2009, 6, 15), r.gpsTime, Qt::UTC));
        setSettings({{"onTheFlyInterval", r.interval}});
        orvCaster hub(QString(), 0);
        hub.slotReadMountPoints();
        EXPECT_LE(hub.nextReadingMs(), r.waitMs);
        EXPECT_GE(hub.nextReadingMs(), r.waitMs - 2000);
        // later readings follow one interval apart, on the same single chain
        hub.slotReadMountPoints();
        const int interval = QString(r.interval) == "1 min"    ? 60000
                             : QString(r.interval) == "1 hour" ? 3600000
                                                               : 86400000;
        EXPECT_LE(hub.nextReadingMs(), interval);
        EXPECT_GE(hub.nextReadingMs(), interval - 2000);
    }
    setReplayDateTime(QDateTime());

    orvCaster windowHub(QString(), 0);
    windowHub.setPeriodicReread(false);
    windowHub.slotReadMountPoints();
    EXPECT_EQ(windowHub.nextReadingMs(), -1);
}

TEST_F(orvCasterTest, FarEpochJumpVisitsOnlyBufferedSeconds)
{
    // Some 350 million seconds lie between the two keys; only the buffered
    // one is visited, so the release is immediate.
    setSettings({{"waitTime", 1}});
    orvCaster hub(outName, 0);
    hub.newObs("A", true, makeObs(1, 100.0));
    p_obs far = makeObs(1, 100.0);
    far->record.GPSWeek = week + 580;
    hub.newObs("A", true, far);
    EXPECT_EQ(fileSeconds(outName), QList<int>{100});
}

TEST_F(orvCasterTest, OutputFileThatCannotBeOpenedIsReportedAndPortsStillWork)
{
    const int usyncPort = orvFreeTcpPort();
    setSettings({{"waitTime", 1}, {"outUPort", usyncPort}});
    // A plain file where a directory would be: the directory cannot be made.
    QFile blocker(dir.filePath("no"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const QString bad = dir.filePath("no/such/dir/sync.txt");
    orvApp* app = qobject_cast<orvApp*>(QCoreApplication::instance());
    QSignalSpy log(app, &orvApp::newMessage);
    orvCaster hub(bad, 0);
    ASSERT_GE(log.size(), 1);
    EXPECT_EQ(log.at(0).at(0).toByteArray(), "orvCaster: Cannot open output file " + bad.toLocal8Bit());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(usyncPort));
    ASSERT_TRUE(client.waitForConnected(2000));
    ASSERT_TRUE(waitFor([&] { return log.size() >= 2; }));
    // Releases go on without writing to the closed file (no toolkit
    // warning for every slice of every second).
    static int deviceWarnings;
    deviceWarnings = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains("device not open"))
                ++deviceWarnings;
        });
    for (int sec = 100; sec <= 103; ++sec)
        hub.newObs("A", true, makeObs(1, sec));
    qInstallMessageHandler(previous);
    EXPECT_EQ(deviceWarnings, 0);
    QByteArray bytes;
    QList<obsRecordImage> records;
    bool ok = true;
    EXPECT_TRUE(waitFor([&] {
        bytes += client.readAll();
        records += takeUsyncRecords(bytes, ok);
        return records.size() >= 4;
    }));
}
