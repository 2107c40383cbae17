// What the built program logs about faults that repeat and about outages:
// a stream whose epochs do not fit the clock (beside a good stream that
// keeps every epoch) gives one counted line, not one per observation; a PPP
// replay without corrections counts its epochs without a solution; an
// outage and its end are dated by the stream's data, in GPS time, also in
// what the advisory script gets; the stop notice reaches the log; and no
// toolkit note about the desktop session reaches standard error. And the
// binary observation ports, read as the README describes them, carry the
// observations of the synchronized file.
#include "common/nettestutil.h"
#include "common/orvrun.h"
#include "common/rawpeer.h"
#include "common/retimedcaster.h"
#include "common/rtcm3stretch.h"
#include "common/testdata.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr qint64 gpsEpochUnix_s = 315964800; // 1980-01-06 00:00:00 UTC
constexpr qint64 leapNow_s = 18;             // GPS - UTC since 2017
constexpr qint64 msPerWeek = 604800000;
constexpr qint64 gloShiftMore_ms = -3000; // GLONASS counts UTC: the leap seconds since 2009 (15)

QByteArray testglo() { return orvReadFile(testData("rtklib/testglo.rtcm3")); }

qint64 gpsNow_ms() { return QDateTime::currentMSecsSinceEpoch() - gpsEpochUnix_s * 1000 + leapNow_s * 1000; }
QDateTime gpsDateTime(qint64 gps_ms)
{
    return QDateTime::fromSecsSinceEpoch(gpsEpochUnix_s, Qt::UTC).addMSecs(gps_ms);
}

// The log's lines after their "yy-MM-dd hh:mm:ss " stamp.
QList<QByteArray> logTexts(const QByteArray& log)
{
    QList<QByteArray> texts;
    for (const QByteArray& line : log.split('\n'))
        if (line.size() > 18)
            texts.append(line.mid(18));
    return texts;
}

// Epoch time (ms of week) of a GPS observation frame: DF004 after message
// number and station.
int epochMs(const QByteArray& frame)
{
    uint64_t v = 0;
    for (int k = 24; k < 54; ++k)
        v = (v << 1) | ((uint8_t(frame[3 + (k >> 3)]) >> (7 - (k & 7))) & 1u);
    return int(v);
}

// testglo's frames by GPS epoch (each part starts with its 1004), the
// frames before the first one left out.
QList<QByteArray> epochParts()
{
    QList<QByteArray> parts;
    int lastMs = -1;
    for (const QByteArray& f : rtcm3Frames(testglo())) {
        const int type = rtcm3MessageNumber(f);
        if (type == 1004 && epochMs(f) != lastMs) {
            parts.append(f);
            lastMs = epochMs(f);
        } else if (!parts.isEmpty()) {
            parts.last() += f;
        }
    }
    return parts;
}

// An NTRIP 1 caster whose k-th connection sends seconds[k] epochs of
// testglo, one a second, each re-timed to the GPS second it leaves in, and
// then closes (0: answers and closes at once); connections past the plan
// are answered and held open without data. Notes the GPS times of the
// first and last epoch of each connection.
class outageCaster
{
  public:
    // Sends nothing before *gate holds, when given.
    explicit outageCaster(std::vector<int> seconds, const std::atomic<bool>* gate = nullptr)
        : plan(std::move(seconds)), parts(epochParts()), gate(gate)
    {
        peer = std::make_unique<rawpeer::tcpCaster>(
            [this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); }, 90000);
    }
    int port() const { return peer->port(); }
    int connections() const { return count; }
    QDateTime first(int k) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return firstSent.count(k) ? firstSent.at(k) : QDateTime();
    }
    QDateTime last(int k) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lastSent.count(k) ? lastSent.at(k) : QDateTime();
    }

  private:
    void serve(int fd, const std::atomic<bool>& stop)
    {
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        const int k = count++;
        if (!rawpeer::sendWhile(fd, "ICY 200 OK\r\n", stop))
            return;
        if (k >= int(plan.size())) {
            rawpeer::holdOpen(fd, stop, 90000);
            return;
        }
        for (int waited = 0; gate && !*gate && !stop && waited < 30000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < plan[size_t(k)] && !stop; ++i) {
            const qint64 sent_ms = gpsNow_ms() / 1000 * 1000;
            const QByteArray& part = parts[i % parts.size()];
            const qint64 shift_ms = sent_ms % msPerWeek - epochMs(part);
            QByteArray bytes;
            for (const QByteArray& f : rtcm3Frames(part)) {
                const int type = rtcm3MessageNumber(f);
                bytes +=
                    rtcm3Shifted(f, type >= 1009 && type <= 1012 ? shift_ms + gloShiftMore_ms : shift_ms);
            }
            if (!rawpeer::sendWhile(fd, bytes.toStdString(), stop))
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!firstSent.count(k))
                    firstSent[k] = gpsDateTime(sent_ms);
                lastSent[k] = gpsDateTime(sent_ms);
            }
            // On to the next whole second.
            while (!stop && gpsNow_ms() / 1000 * 1000 == sent_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::shutdown(fd, SHUT_WR);
    }

    const std::vector<int> plan;
    const QList<QByteArray> parts;
    const std::atomic<bool>* gate;
    mutable std::mutex mutex;
    std::map<int, QDateTime> firstSent, lastSent;
    std::atomic<int> count{0};
    std::unique_ptr<rawpeer::tcpCaster> peer; // last: its threads use the members above
};

QString recorderScript(const QString& dir, const QString& record)
{
    const QString script = dir + "/advise.sh";
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    f.write(QString("#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '%1'\n").arg(record).toLocal8Bit());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

QDateTime logTime(const QString& text) // "yy-MM-dd hh:mm:ss"
{
    QDateTime t = QDateTime::fromString("20" + text, "yyyy-MM-dd hh:mm:ss");
    t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace

TEST(orvMainMessagesTest, WrongEpochFloodIsCountedBesideAGoodStream)
{
    QTemporaryDir dir;
    // The bad stream: testglo's epochs as recorded, three days before the
    // clock once their week is taken as the current one (2009's days of
    // week), one epoch every 20 ms.
    const QList<QByteArray> parts = epochParts();
    std::atomic<bool> badSent{false};
    rawpeer::tcpCaster bad(
        [&parts, &badSent](int fd, const std::atomic<bool>& stop) {
            rawpeer::readUntil(fd, "\r\n\r\n", 5000);
            if (!rawpeer::sendWhile(fd, "ICY 200 OK\r\n", stop))
                return;
            for (const QByteArray& part : parts) {
                if (!rawpeer::sendWhile(fd, part.toStdString(), stop))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            badSent = true;
            rawpeer::holdOpen(fd, stop, 60000);
        },
        60000);
    const int goodEpochs = 10;
    retimedCaster good(testglo(), goodEpochs, retimedCaster::ntrip1, "GOOD", 300);

    // No runtime directory: the toolkit would say so on standard error.
    qunsetenv("XDG_RUNTIME_DIR");
    orvRun orv(dir.path());
    const QString outFile = dir.filePath("sync.txt");
    orv.writeConf(
        {{"mountPoints", QStringList{QString("//127.0.0.1:%1/BAD RTCM_3 0.00 0.00 no 1").arg(bad.port()),
                                     QString("//127.0.0.1:%1/GOOD RTCM_3 0.00 0.00 no 1").arg(good.port())}},
         {"outFile", outFile},
         {"waitTime", 2}});
    QElapsedTimer run;
    run.start();
    ASSERT_TRUE(orv.start());
    ASSERT_TRUE(orvWaitFor(
        [&] { return good.served() && badSent && orv.logs().contains("BAD: Wrong observation epoch(s): "); },
        30000))
        << orv.logs().toStdString();
    // The good stream's epochs reach the file but the last ones, which
    // wait for "waitTime" until the stop.
    auto goodSeconds = [&] {
        std::set<int> seconds;
        for (const auto& epoch : orvReadOutFile(outFile, "GOOD").epochs)
            seconds.insert(epoch.first);
        return int(seconds.size());
    };
    EXPECT_TRUE(orvWaitFor([&] { return goodSeconds() >= goodEpochs - 3; }, 20000));
    ASSERT_TRUE(orv.ctrlC(20000));
    const qint64 ran_ms = run.elapsed();
    EXPECT_EQ(orv.exitCode(), 0);

    const QByteArray log = orv.logs();
    const QRegularExpression form(
        "^BAD: Wrong observation epoch\\(s\\): (\\d+) observation\\(s\\), the latest of "
        "(\\S+ \\S+) GPS, (\\d+) s behind the current GPS time$");
    int lines = 0;
    qint64 counted = 0;
    for (const QByteArray& text : logTexts(log)) {
        if (!text.contains("Wrong observation epoch"))
            continue;
        ++lines;
        const auto m = form.match(QString::fromLatin1(text));
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        counted += m.captured(1).toLongLong();
        const QDateTime latest = logTime(m.captured(2));
        EXPECT_NEAR(double(m.captured(3).toLongLong()), double(latest.secsTo(gpsDateTime(gpsNow_ms()))),
                    120.0);
    }
    // The first at once, the rest at the end (one more line per minute run).
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, 2 + ran_ms / 60000);
    EXPECT_EQ(counted, orvCount(orvTestgloReference())) << "every observation counted, none twice";

    // The good stream kept every epoch.
    EXPECT_EQ(goodSeconds(), goodEpochs);
    EXPECT_EQ(orvReadOutFile(outFile).badLines, 0);

    // The stop notice: on standard output and in the log.
    EXPECT_EQ(orv.standardOutput().count("Program Interrupted by Ctrl-C\n"), 1);
    EXPECT_EQ(log.count(" Program Interrupted by Ctrl-C\n"), 1);
    // Nothing of the toolkit's desktop session on standard error.
    EXPECT_FALSE(orv.standardError().contains("QStandardPaths")) << orv.standardError().toStdString();
}

TEST(orvMainMessagesTest, PppReplayWithoutCorrectionsCountsItsFailures)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("test.rtcm3"); // station "test"
    QFile::copy(testData("rtklib/testglo.rtcm3"), raw);
    orvRun orv(dir.path());
    orv.writeConf({{"rnxPath", dir.filePath("rinex")}, {"pppMount", "test"}});
    ASSERT_TRUE(orv.start({"-file", raw, "-format", "RTCM_3", "-date", "2009-12-18", "-time", "23:10:00"}));
    ASSERT_TRUE(orv.waitForFinished(60000));
    EXPECT_EQ(orv.exitCode(), 0);

    std::set<int> epochs;
    for (const auto& epoch : orvTestgloReference())
        epochs.insert(epoch.first);
    const QRegularExpression form("^test: (\\d+) PPP epoch\\(s\\) without a solution, the latest "
                                  "\\d\\d:\\d\\d:\\d\\d\\.\\d \\| Not enough data \\| Bancroft failed$");
    int lines = 0, counted = 0, noCorrections = 0;
    for (const QByteArray& text : logTexts(orv.logs())) {
        // Every line of the PPP stream begins with its station; a replay
        // asks no caster for a skeleton (":80: Host not found").
        EXPECT_FALSE(text.startsWith(" |") || text.startsWith("residuals") || text.startsWith(":"))
            << text.toStdString();
        if (text.contains("without a solution")) {
            ++lines;
            const auto m = form.match(QString::fromLatin1(text));
            ASSERT_TRUE(m.hasMatch()) << text.toStdString();
            counted += m.captured(1).toInt();
        }
        noCorrections += text.startsWith("test: PPP has observations but no corrections") ? 1 : 0;
    }
    // A replay takes seconds: the first line at once, the count at the end.
    EXPECT_EQ(lines, 2);
    // Every epoch but the last, still collected when the file ends.
    EXPECT_GE(counted, int(epochs.size()) - 2);
    EXPECT_LE(counted, int(epochs.size()));
    // The cause, once at most: a replay can outrun the ephemerides that the
    // main thread hands to the PPP client, and without them it names no cause.
    EXPECT_LE(noCorrections, 1);
}

TEST(orvMainMessagesTest, OutageIsDatedByTheStreamsDataInGpsTime)
{
    struct Row {
        const char* name;
        const char* obsRate;
        std::vector<int> plan; // seconds of data per connection
    } rows[] = {
        // No inspections: the outage begins with the last decoded data.
        {"noObsRate", "", {4}},
        // Inspections more than 10 s apart: it begins with the last one; the
        // data that comes back ends it.
        {"obsRate", "1 Hz", {13, 0, 30}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        const QString record = dir.filePath("advice.txt");
        outageCaster caster(r.plan);
        orvRun orv(dir.path());
        orv.writeConf({{"mountPoints",
                        QStringList{QString("//127.0.0.1:%1/OUT1 RTCM_3 0.00 0.00 no 1").arg(caster.port())}},
                       {"obsRate", r.obsRate},
                       {"adviseFail", "0"},
                       {"adviseReco", "0"},
                       {"adviseScript", recorderScript(dir.path(), record)}});
        const QDateTime start = gpsDateTime(gpsNow_ms());
        ASSERT_TRUE(orv.start());
        const bool withEnd = r.plan.size() > 1;
        const QByteArray awaited = withEnd ? "OUT1: Recovery threshold exceeded, outage ended "
                                           : "OUT1: Failure threshold exceeded, outage since ";
        ASSERT_TRUE(orv.waitForLog(awaited, 40000)) << orv.logs().toStdString();
        QStringList advice;
        orvWaitFor(
            [&] {
                advice = QString::fromLatin1(orvReadFile(record)).split('\n', Qt::SkipEmptyParts);
                return advice.size() >= (withEnd ? 2 : 1);
            },
            10000);
        ASSERT_TRUE(orv.ctrlC(20000));

        const QRegularExpression since("^OUT1: Failure threshold exceeded, outage since (\\S+ \\S+)$");
        const QRegularExpression ended("^OUT1: Recovery threshold exceeded, outage ended (\\S+ \\S+)$");
        QString begin, end;
        for (const QByteArray& text : logTexts(orv.logs())) {
            const auto b = since.match(QString::fromLatin1(text));
            const auto e = ended.match(QString::fromLatin1(text));
            if (b.hasMatch()) {
                EXPECT_TRUE(begin.isEmpty()) << "reported once";
                begin = b.captured(1);
            }
            if (e.hasMatch())
                end = e.captured(1);
        }
        ASSERT_FALSE(begin.isEmpty());
        const QDateTime lastData = caster.last(0);
        ASSERT_TRUE(lastData.isValid());
        // GPS time, like the log's stamps (UTC would be 18 s early).
        if (*r.obsRate == 0) {
            EXPECT_LE(std::abs(logTime(begin).secsTo(lastData)), 1) << begin.toStdString();
        } else {
            EXPECT_GE(logTime(begin).secsTo(lastData), -1) << begin.toStdString();
            EXPECT_LE(logTime(begin).secsTo(lastData), 11) << begin.toStdString();
        }
        EXPECT_GE(start.secsTo(logTime(begin)), 2) << "not the program's start";
        ASSERT_FALSE(advice.isEmpty());
        EXPECT_EQ(advice.at(0), "OUT1|Begin_Outage " + begin);
        if (!withEnd)
            continue;
        ASSERT_FALSE(end.isEmpty());
        const QDateTime back = caster.first(2);
        ASSERT_TRUE(back.isValid());
        EXPECT_LE(std::abs(logTime(end).secsTo(back)), 1) << end.toStdString();
        ASSERT_EQ(advice.size(), 2);
        EXPECT_EQ(advice.at(1), "OUT1|End_Outage " + end + " Begin was " + begin);
    }
}

namespace
{
// A reader of the binary ports written from the README's "Output formats"
// alone.
struct portRecord {
    qint32 flags;
    QByteArray station;
    QByteArray stationField; // all 21 bytes
    char sys;
    QByteArray gap;
    qint32 num, slot, week;
    double sow;
    double values[8]; // C1 C2 P1 P2 L1 L2 S1 S2
    qint32 slip1, slip2, lock1, lock2, snr1, snr2;
};

portRecord decodeRecord(const char* r)
{
    auto i32 = [r](int offset) { return qFromLittleEndian<qint32>(r + offset); };
    auto f64 = [r](int offset) { return qFromLittleEndian<double>(r + offset); };
    portRecord p;
    p.flags = i32(0);
    p.stationField = QByteArray(r + 4, 21);
    p.station = QByteArray(r + 4, int(qstrnlen(r + 4, 21)));
    p.sys = r[25];
    p.gap = QByteArray(r + 26, 2);
    p.num = i32(28);
    p.slot = i32(32);
    p.week = i32(36);
    p.sow = f64(40);
    const int valueOffsets[8] = {48, 56, 64, 72, 80, 88, 112, 120};
    for (int k = 0; k < 8; ++k)
        p.values[k] = f64(valueOffsets[k]);
    p.slip1 = i32(96);
    p.slip2 = i32(100);
    p.lock1 = i32(104);
    p.lock2 = i32(108);
    p.snr1 = i32(128);
    p.snr2 = i32(132);
    return p;
}

const int recordBytes = 136;

// Whole epochs of the synchronized port: BEGEPOCH, records, ENDEPOCH.
void takeEpochs(QByteArray& bytes, QList<QList<portRecord>>& epochs, bool& framed)
{
    for (;;) {
        const int begin = int(bytes.indexOf("BEGEPOCH"));
        if (begin < 0)
            return;
        framed = framed && begin == 0;
        QList<portRecord> epoch;
        int pos = begin + 8;
        for (;;) {
            if (bytes.size() - pos >= 8 && bytes.mid(pos, 8) == "ENDEPOCH")
                break;
            if (bytes.size() - pos < recordBytes)
                return; // not complete yet
            epoch.append(decodeRecord(bytes.constData() + pos));
            pos += recordBytes;
        }
        epochs.append(epoch);
        bytes.remove(0, pos + 8);
    }
}

// BEGOBS and one record, each.
void takeObservations(QByteArray& bytes, QList<portRecord>& records, bool& framed)
{
    for (;;) {
        const int begin = int(bytes.indexOf("BEGOBS"));
        if (begin < 0 || bytes.size() - begin - 6 < recordBytes)
            return;
        framed = framed && begin == 0;
        records.append(decodeRecord(bytes.constData() + begin + 6));
        bytes.remove(0, begin + 6 + recordBytes);
    }
}

// One line of the synchronized file, by the README's columns.
struct fileLine {
    QString station, sat;
    int week = 0;
    double sow = 0.0;
    double values[8] = {};
    int snr1 = 0, snr2 = 0;
};

QList<QList<fileLine>> fileEpochs(const QString& name, bool& wellFormed)
{
    QList<QList<fileLine>> epochs;
    bool inside = false;
    for (const QString& line : QString::fromLatin1(orvReadFile(name)).split('\n', Qt::SkipEmptyParts)) {
        if (line == "BEGEPOCH") {
            wellFormed = wellFormed && !inside;
            inside = true;
            epochs.append(QList<fileLine>());
            continue;
        }
        if (line == "ENDEPOCH") {
            wellFormed = wellFormed && inside;
            inside = false;
            continue;
        }
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (!inside || f.size() != 14) {
            wellFormed = false;
            continue;
        }
        fileLine l;
        l.station = f[0];
        l.sat = f[1];
        l.week = f[2].toInt();
        l.sow = f[3].toDouble();
        for (int k = 0; k < 8; ++k)
            l.values[k] = f[4 + k].toDouble();
        l.snr1 = f[12].toInt();
        l.snr2 = f[13].toInt();
        epochs.last().append(l);
    }
    return epochs;
}

::testing::AssertionResult sameObservation(const portRecord& r, const fileLine& l)
{
    const QString sat = QString("%1%2").arg(QChar(r.sys)).arg(r.num, 2, 10, QChar('0'));
    if (QString::fromLatin1(r.station) != l.station || sat != l.sat || r.week != l.week ||
        std::fabs(r.sow - l.sow) > 5e-8 || r.snr1 != l.snr1 || r.snr2 != l.snr2)
        return ::testing::AssertionFailure()
               << "record " << r.station.constData() << " " << sat.toStdString() << " " << r.sow
               << " against line " << l.station.toStdString() << " " << l.sat.toStdString() << " " << l.sow;
    for (int k = 0; k < 8; ++k)
        if (std::fabs(r.values[k] - l.values[k]) > 0.0005)
            return ::testing::AssertionFailure() << l.sat.toStdString() << " value " << k << ": "
                                                 << r.values[k] << " against " << l.values[k];
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(orvMainMessagesTest, BinaryPortsReadAsTheReadmeSaysCarryTheSynchronizedFile)
{
    QTemporaryDir dir;
    std::atomic<bool> go{false};
    const int epochs = 6;
    outageCaster caster({epochs}, &go);
    const quint16 syncPort = orvFreeTcpPort();
    const quint16 usyncPort = orvFreeTcpPort();
    const QString outFile = dir.filePath("sync.txt");
    orvRun orv(dir.path());
    orv.writeConf({{"mountPoints",
                    QStringList{QString("//127.0.0.1:%1/FMT1 RTCM_3 0.00 0.00 no 1").arg(caster.port())}},
                   {"outFile", outFile},
                   {"outPort", syncPort},
                   {"outUPort", usyncPort},
                   {"waitTime", 1}});
    ASSERT_TRUE(orv.start());
    QTcpSocket sync, usync;
    ASSERT_TRUE(orvWaitFor(
        [&] {
            for (auto [socket, port] : {std::pair{&sync, syncPort}, std::pair{&usync, usyncPort}})
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    socket->abort();
                    socket->connectToHost("127.0.0.1", port);
                    socket->waitForConnected(200);
                }
            return sync.state() == QAbstractSocket::ConnectedState &&
                   usync.state() == QAbstractSocket::ConnectedState;
        },
        10000));
    // Both clients are taken in before the first epoch leaves the caster.
    ASSERT_TRUE(orv.waitForLog("New client connection on usync port", 5000) &&
                orv.waitForLog("New client connection on sync port", 5000))
        << orv.logs().toStdString();
    go = true;
    ASSERT_TRUE(orvWaitFor(
        [&] { return caster.last(0).isValid() && caster.last(0) == caster.first(0).addSecs(epochs - 1); },
        30000));
    QByteArray syncBytes, usyncBytes;
    QList<QList<portRecord>> portEpochs;
    QList<portRecord> observations;
    bool framed = true;
    auto drain = [&] {
        syncBytes += sync.readAll();
        usyncBytes += usync.readAll();
        takeEpochs(syncBytes, portEpochs, framed);
        takeObservations(usyncBytes, observations, framed);
    };
    // The last epoch reaches the ports when the run ends.
    ASSERT_TRUE(orvWaitFor(
        [&] {
            drain();
            return portEpochs.size() >= epochs - 2;
        },
        20000));
    ASSERT_TRUE(orv.ctrlC(20000));
    orvWaitFor(
        [&] {
            drain();
            return sync.state() != QAbstractSocket::ConnectedState &&
                   usync.state() != QAbstractSocket::ConnectedState;
        },
        5000);
    drain();
    EXPECT_TRUE(framed) << "every marker where the last record ended";
    EXPECT_TRUE(syncBytes.isEmpty() && usyncBytes.isEmpty()) << "no bytes left over";

    bool wellFormed = true;
    const QList<QList<fileLine>> file = fileEpochs(outFile, wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(file.size(), epochs);
    ASSERT_EQ(portEpochs.size(), file.size());
    int total = 0;
    for (int e = 0; e < file.size(); ++e) {
        SCOPED_TRACE(e);
        ASSERT_EQ(portEpochs[e].size(), file[e].size());
        for (int k = 0; k < file[e].size(); ++k) {
            const portRecord& r = portEpochs[e][k];
            EXPECT_TRUE(sameObservation(r, file[e][k]));
            // What the README promises of every record.
            EXPECT_EQ(r.flags, 0);
            EXPECT_EQ(r.gap, QByteArray(2, '\0'));
            EXPECT_EQ(r.stationField, r.station + QByteArray(21 - r.station.size(), '\0'));
            EXPECT_TRUE(r.sys == 'G' || r.sys == 'R' || r.sys == 'S');
            if (r.sys != 'R') {
                EXPECT_EQ(r.slot, 0);
            }
            EXPECT_GE(r.lock1, 0) << "RTCM 3 gives lock-time indicators";
            EXPECT_LT(r.slip1, 0) << "and no slip counter";
            ++total;
        }
    }
    EXPECT_GT(total, 10 * epochs);
    // The unsynchronized port: every observation of the file, once.
    ASSERT_EQ(observations.size(), total);
    int matched = 0;
    for (const portRecord& r : observations)
        for (const QList<fileLine>& epoch : file)
            for (const fileLine& l : epoch)
                if (sameObservation(r, l))
                    ++matched;
    EXPECT_EQ(matched, total);
}
