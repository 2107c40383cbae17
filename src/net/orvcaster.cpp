#include "net/orvcaster.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclientport.h"
#include "core/orvconst.h"
#include "core/orvfixedfield.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "net/orvgetthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
constexpr int writeWaits = 10;    // myWrite: at most this many waits for bytes to leave ...
constexpr int writeWaitMs = 10;   // ... of at most this many ms each, unless too much is queued
constexpr int releaseSlice = 500; // observations released per turn of the event loop
constexpr int lineReserve = 192;  // bytes: about an observation line and its line feed
constexpr int minRereadWaitMs = 30000;
constexpr int endWorkersWaitMs = 5000; // bound on the orderly end of all workers
constexpr int staIDchars = 20;         // of the 21-byte station field
constexpr int recordBytes = int(sizeof(t_obsInternal));
constexpr int markerBytes = 8; // "BEGEPOCH", "ENDEPOCH"
const char begObs[] = "BEGOBS";
constexpr int begObsBytes = 6;
constexpr size_t satWords = 5; // 64-bit words for three systems of satellites 1 to 99

// The observation line of the text file, with its line feed.
void appendObservationLine(QByteArray& out, const t_obsInternal& rec)
{
    out.append(rec.StatID, int(strnlen(rec.StatID, staIDchars)));
    out += ' ';
    out += rec.satSys;
    appendPaddedInt(out, rec.satNum, 2, '0');
    out += ' ';
    appendPaddedInt(out, rec.GPSWeek, 4, ' ');
    out += ' ';
    appendFixedToolkitTies(out, rec.GPSWeeks, 14, 7);
    for (double value : {rec.C1, rec.C2, rec.P1, rec.P2, rec.L1, rec.L2, rec.S1, rec.S2}) {
        out += ' ';
        appendFixedToolkitTies(out, value, 14, 3);
    }
    out += ' ';
    appendPaddedInt(out, rec.SNR1, 0, ' ');
    out += ' ';
    appendPaddedInt(out, rec.SNR2, 0, ' ');
    out += '\n';
}
} // namespace

orvCaster::orvCaster(const QString& outFileName, int port) : syncPortNumber(port)
{
    if (orvApp* app = orvApp::instance())
        connect(this, &orvCaster::newMessage, app, &orvApp::slotMessage);

    orvSettings settings;
    if (!outFileName.isEmpty()) {
        outFile = std::make_unique<orvOutputFile>(
            "orvCaster: ", "output file", [this](const QByteArray& line) { emit newMessage(line, true); });
        outFile->open(expandEnvVar(outFileName), settings.isChecked("rnxAppend"));
    }

    auto openPort = [this](int number, orvClientPort*& server, const char* name, const char* key,
                           const char* newClient, void (orvCaster::*slot)(), const char* failure) {
        if (number == 0)
            return;
        server = new orvClientPort(name, newClient);
        connect(server, &orvClientPort::newMessage, this, &orvCaster::newMessage);
        connect(server, &orvClientPort::clientsWaiting, this, slot);
        server->open(number, key, failure);
    };
    openPort(port, syncServer, "sync port", "outPort", "New client connection on sync port: # %1",
             &orvCaster::slotNewConnection, "orvCaster: Cannot listen on sync port");
    auto portSetting = [this, &settings](const char* key, const char* portName) {
        QByteArray problem;
        const int number = orvClientPort::portNumber(settings.value(key).toString(), key, portName, problem);
        if (!problem.isEmpty())
            emit newMessage(problem, true);
        return number;
    };
    openPort(portSetting("outUPort", "usync port"), usyncServer, "usync port", "outUPort",
             "New client connection on usync port: # %1", &orvCaster::slotNewUConnection,
             "orvCaster: Cannot listen on usync port");
    openPort(portSetting("nmeaPort", "NMEA port"), nmeaServer, "NMEA port", "nmeaPort",
             "New PPP client on port: # %1", &orvCaster::slotNewNMEAConnection,
             "orvCaster: Cannot listen on port");

    readSamplingSettings();
    releaseText.reserve(releaseSlice * lineReserve + 2 * (markerBytes + 1));

    rereadTimer.setSingleShot(true);
    // Readings are due at full minutes or hours; a coarse timer may drift by 5 %.
    rereadTimer.setTimerType(Qt::PreciseTimer);
    connect(&rereadTimer, &QTimer::timeout, this, &orvCaster::slotReadMountPoints);
}

bool orvCaster::portFailed() const
{
    for (const orvClientPort* server : {syncServer, usyncServer, nmeaServer})
        if (server && server->listenFailed())
            return true;
    return false;
}

orvCaster::~orvCaster()
{
    rereadTimer.stop();
    endWorkers(endWorkersWaitMs);

    // Every stream has ended: nothing newer can arrive, so the epochs still
    // buffered are complete and are written rather than lost.
    {
        QMutexLocker locker(&hubMutex);
        // A replay shorter than the seconds that make its time: taken whole.
        if (newestTaken == 0)
            for (const heldObservation& h : std::exchange(held, {}))
                takeObservation(h.staID, h.firstObs, h.rec, h.key);
        if (!epochBuffer.isEmpty())
            dumpEpochs(epochBuffer.firstKey(), epochBuffer.lastKey());
        while (!releasing.isEmpty())
            releaseSome(std::numeric_limits<int>::max());
        if (usyncServer)
            usyncServer->awaitWritten();
        for (const QByteArray& line : oldLog.remaining())
            reportOld(line);
    }

    outFile.reset();
    delete syncServer; // with its clients
    delete usyncServer;
    delete nmeaServer;
}

void orvCaster::endWorkers(int waitMs)
{
    QList<QPointer<orvGetThread>> ending;
    for (orvGetThread* worker : workers) {
        // Nothing is logged or emitted about a worker of a hub that ends.
        disconnect(worker, &orvGetThread::getThreadFinished, this, nullptr);
        ending.append(worker);
    }
    workers.clear();
    streamIDs.clear();

    for (QPointer<orvGetThread>& worker : ending)
        if (worker)
            worker->terminate(); // deletes a worker whose thread has ended
    QDeadlineTimer deadline(waitMs);
    for (QPointer<orvGetThread>& worker : ending)
        if (worker)
            worker->wait(deadline);

    // Observations the ended workers sent are still queued for this hub.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    for (QPointer<orvGetThread>& worker : ending) {
        if (!worker)
            continue;
        if (worker->isFinished())
            delete worker.data();
        else
            emit newMessage(worker->staID() + ": Stream worker did not end in time", true);
    }
}

void orvCaster::readSamplingSettings()
{
    orvSettings settings;
    binSampling = settings.value("binSampl").toInt();
    waitSeconds = std::max(1, settings.value("waitTime").toInt());
}

void orvCaster::addGetThread(orvGetThread* getThread)
{
    qRegisterMetaType<p_obs>("p_obs");
    // A hub with neither file nor ports does nothing with observations (not
    // even the old-epoch note): its workers keep them.
    if (outFile || syncServer || usyncServer)
        connect(getThread, &orvGetThread::newObs, this, &orvCaster::newObs);
    // The worker's identity travels with its end notice: another worker with
    // the same station identifier stays registered.
    connect(getThread, &orvGetThread::getThreadFinished, this,
            [this, getThread](QByteArray staID) { workerEnded(getThread, staID); });
    connect(getThread, &orvGetThread::newNMEAstr, this, &orvCaster::slotNewNMEAstr);
    // Every received ephemeris would otherwise be a call into every worker,
    // in the main thread: with many streams that stalls the hub each time the
    // streams send their ephemerides. Only the workers that use them get them.
    if (orvApp* app = orvApp::instance(); app && getThread->usesEphemerides())
        connect(app, &orvApp::newEphGPS, getThread, &orvGetThread::slotNewEphGPS);
    // Only a station on more than one stream can repeat an observation:
    // the others cost the check nothing. Once on two, it stays checked.
    if (streamIDs.contains(getThread->staID()) && !stationNumbers.contains(getThread->staID())) {
        stationNumbers.insert(getThread->staID(), int(stationNumbers.size()));
        lastStationKnown = false;
    }
    streamIDs.append(getThread->staID());
    workers.append(getThread);
    getThread->start(QThread::InheritPriority);
}

void orvCaster::slotReadMountPoints()
{
    readSamplingSettings();

    orvSettings settings;
    const QStringList entries = settings.value("mountPoints").toStringList();
    QList<QUrl> listed;
    for (const QString& entry : entries) {
        const orvStreamEntry fields(entry);
        if (!fields.runsInHub()) {
            emit newMessage("Stream entry without format ignored: " +
                                fields.url().toString(QUrl::RemoveUserInfo).toLatin1(),
                            true);
            continue;
        }
        const QUrl url = fields.url();
        listed.append(url);
        bool known = false;
        for (orvGetThread* worker : workers)
            if (worker->mountPoint() == url)
                known = true;
        if (known)
            continue;
        auto field = [&fields](int i) { return fields.value(i).toLatin1(); };
        addGetThread(new orvGetThread(url, field(1), field(2), field(3), field(4), field(5), QByteArray()));
    }

    const QList<orvGetThread*> current = workers;
    for (orvGetThread* worker : current) {
        if (listed.contains(worker->mountPoint()))
            continue;
        // Its end is nobody's business any more; observations it already
        // sent are still taken.
        disconnect(worker, &orvGetThread::getThreadFinished, this, nullptr);
        disconnect(worker, &orvGetThread::newNMEAstr, this, nullptr);
        streamIDs.removeOne(worker->staID());
        workers.removeOne(worker);
        worker->terminate();
    }

    emit mountPointsRead(workers);
    const QString confName = orvApp::instance() ? orvApp::instance()->confFileName() : QString();
    emit newMessage(
        QString("Configuration read: %1, %2 stream(s)").arg(confName).arg(workers.size()).toLocal8Bit(),
        true);
    armReread();
}

void orvCaster::armReread()
{
    if (!periodicReread) {
        rereadTimer.stop();
        return;
    }
    int waitMs = 0;
    if (rereadInterval == -1) {
        const QDateTime now = currentDateAndTimeGPS();
        const QString interval = orvSettings().value("onTheFlyInterval").toString();
        QDateTime target;
        if (interval == "1 min") {
            rereadInterval = 60;
            const QTime t = now.time();
            target = QDateTime(now.date(), QTime(t.hour(), t.minute()), Qt::UTC).addSecs(60);
        } else if (interval == "1 hour") {
            rereadInterval = 3600;
            target = QDateTime(now.date(), QTime(now.time().hour(), 0), Qt::UTC).addSecs(3600);
        } else {
            rereadInterval = t_CST::secPerDay;
            target = QDateTime(now.date(), QTime(23, 59, 59, 999), Qt::UTC);
        }
        waitMs = int(std::max<qint64>(now.msecsTo(target), minRereadWaitMs));
    } else {
        waitMs = rereadInterval * 1000;
    }
    // One chain only: a reading from outside the chain restarts it.
    rereadTimer.start(waitMs);
}

void orvCaster::newObs(QByteArray staID, bool firstObs, p_obs obs)
{
    QMutexLocker locker(&hubMutex);
    if (!obs)
        return;
    obs->handoverState = 2;
    t_obsInternal& rec = obs->record;
    // The workers pass on no such record; this slot takes them from anyone.
    if (!writableRecord(rec)) {
        delete obs;
        return;
    }
    blankUnwritableValues(rec);
    const long key = epochKey(rec.GPSWeek, rec.GPSWeeks);

    std::memset(rec.StatID, 0, sizeof(rec.StatID));
    std::memcpy(rec.StatID, staID.constData(), std::min<size_t>(size_t(staID.size()), staIDchars));

    if (usyncServer) {
        // Marker and record leave in one write. The bytes of all observations
        // the hub takes in one turn of its event loop are then flushed
        // together: one system call per client and turn instead of two per
        // observation, which is what limits the hub with many streams.
        char image[begObsBytes + recordBytes];
        std::memcpy(image, begObs, begObsBytes);
        std::memcpy(image + begObsBytes, &rec, recordBytes);
        usyncServer->send(image, qint64(sizeof(image)));
        if (!usyncFlushPending && usyncServer->clientCount() > 0) {
            usyncFlushPending = true;
            QMetaObject::invokeMethod(this, &orvCaster::flushUsyncClients, Qt::QueuedConnection);
        }
    }

    if (timely(staID, firstObs, rec, key))
        takeObservation(staID, firstObs, rec, key);
    delete obs;
    for (const QByteArray& line : oldLog.overdue())
        reportOld(line);
}

bool orvCaster::timely(const QByteArray& staID, bool firstObs, const t_obsInternal& rec, long key)
{
    const QDateTime replay = replayDateTime();
    if (!replay.isValid()) {
        int week = 0;
        double sow = 0.0;
        currentGPSWeeks(week, sow);
        if (key - (week * double(t_CST::secPerWeek) + sow) <= waitSeconds)
            return true;
        reportFuture(staID, rec, key);
        return false;
    }

    constexpr int replaySlack_s = 5;        // beyond "waitTime": epochs of a stream arrive out of order
    constexpr int replayConfirmSeconds = 3; // seconds ahead in a row: the stream's own time, after a gap
    constexpr int maxHeld = 10000;
    const long reach = waitSeconds + replaySlack_s;
    // The first seconds are held too: a first epoch far ahead must not
    // become the stream's time.
    if (newestTaken != 0 && key <= newestTaken + reach) {
        // The stream is back at its time: what was held was out of it.
        for (const heldObservation& h : std::as_const(held))
            reportFuture(h.staID, h.rec, h.key);
        held.clear();
        heldSeconds = 0;
        newestTaken = std::max(newestTaken, key);
        return true;
    }
    // Only seconds in a row count: a second far past the newest held one
    // starts the count again, so a far epoch among the first seconds is not
    // confirmed by the ones before it.
    auto countSecond = [this, reach](bool first, long k) {
        if (first || k > heldNewest) {
            heldSeconds = first || k > heldNewest + reach ? 1 : heldSeconds + 1;
            heldNewest = k;
        }
    };
    if (!held.isEmpty() && key < heldNewest - reach) {
        // Behind held ones: those far ahead of it were out of the stream's time.
        QList<heldObservation> kept;
        heldSeconds = 0;
        for (const heldObservation& h : std::as_const(held)) {
            if (h.key > key + reach) {
                reportFuture(h.staID, h.rec, h.key);
                continue;
            }
            countSecond(kept.isEmpty(), h.key);
            kept.append(h);
        }
        held = std::move(kept);
    }
    countSecond(held.isEmpty(), key);
    held.append({staID, firstObs, rec, key});
    if (heldSeconds < replayConfirmSeconds && held.size() < maxHeld)
        return false;
    // Seconds in a row ahead: the stream went on after a gap.
    const QList<heldObservation> confirmed = std::move(held);
    held.clear();
    heldSeconds = 0;
    for (const heldObservation& h : confirmed) {
        newestTaken = std::max(newestTaken, h.key);
        takeObservation(h.staID, h.firstObs, h.rec, h.key);
    }
    return false; // the observation itself was among them
}

void orvCaster::reportFuture(const QByteArray& staID, const t_obsInternal& rec, long key)
{
    int heldBack = 0;
    if (!futureLog.due(staID, &heldBack))
        return;
    const long iSec = key - long(rec.GPSWeek) * t_CST::secPerWeek;
    const QString timeOfDay = QTime(0, 0).addSecs(int(iSec % t_CST::secPerDay)).toString("HH:mm:ss");
    QString text = QString("%1: Epoch %2 (%3) of GPS week %4 ahead of time, thrown away")
                       .arg(QString::fromLatin1(staID))
                       .arg(iSec)
                       .arg(timeOfDay)
                       .arg(rec.GPSWeek);
    if (heldBack > 0)
        text += QString(" (and %1 more since the last report)").arg(heldBack);
    emit newMessage(text.toLatin1(), true);
}

void orvCaster::takeObservation(const QByteArray& staID, [[maybe_unused]] bool firstObs,
                                const t_obsInternal& rec, long key)
{
    const long iSec = key - long(rec.GPSWeek) * t_CST::secPerWeek;
    if (lastDumped == 0) {
        // A first epoch ahead of the clock starts nothing past what the
        // streams on time may still deliver: the current second, rounded up
        // as keys are, less "waitTime".
        const long limit = releaseLimit();
        lastDumped = key <= limit ? key - 1 : limit - waitSeconds - 1;
    }

    if (key > lastDumped) {
        auto it = epochBuffer.find(key);
        if (it == epochBuffer.end()) {
            it = epochBuffer.insert(key, std::move(spare));
            spare = bufferedSecond();
        }
        bufferedSecond& second = it.value();
        if (!stationNumbers.isEmpty() && repeated(second, staID, rec, key))
            return;
        second.records.append(reinterpret_cast<const char*>(&rec), recordBytes);
        ++second.count;
        if (writesFile() && (binSampling == 0 || key % binSampling == 0)) {
            // Formatted now, while observations trickle in, so that releasing
            // a second of every stream is little more than copying lines.
            appendObservationLine(second.text, rec);
            second.ends.append(int(second.text.size()));
        }
        if (key - waitSeconds > lastDumped) {
            const long releaseTo = std::min(key, releaseLimit()) - waitSeconds;
            if (releaseTo <= lastDumped)
                return;
            // What is queued for the unsynchronized port leaves before the
            // release writes a whole second of every stream.
            if (usyncServer)
                usyncServer->awaitWritten();
            dumpEpochs(lastDumped + 1, releaseTo);
            lastDumped = releaseTo;
        }
        return;
    }

    // A stream that lags behind the others loses each of its observations
    // here: one line per stream and minute, with the count.
    const QString timeOfDay = QTime(0, 0).addSecs(int(iSec % t_CST::secPerDay)).toString("HH:mm:ss");
    const QByteArray head = QString("%1: Old epoch %2 (%3) thrown away: ")
                                .arg(QString::fromLatin1(staID))
                                .arg(iSec)
                                .arg(timeOfDay)
                                .toLatin1();
    const QByteArray tail = " observation(s), " + QByteArray::number(qint64(lastDumped - key)) +
                            " s before the last second written";
    reportOld(oldLog.count(staID, 1, head, tail));
}

void orvCaster::reportOld(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    // Only where the synchronized outputs are asked for.
    orvSettings settings;
    if (!settings.value("outFile").toString().isEmpty() || !settings.value("outPort").toString().isEmpty())
        emit newMessage(line, true);
}

long orvCaster::releaseLimit() const
{
    // A stream whose epochs run ahead of the clock, even by no more than
    // "waitTime", must not release a second that the other streams are still
    // delivering: only the current second may move the release. Its key, as
    // every epoch key, rounds up from half a second before it.
    if (replayDateTime().isValid())
        return std::numeric_limits<long>::max();
    int week = 0;
    double sow = 0.0;
    currentGPSWeeks(week, sow);
    return epochKey(week, sow);
}

bool orvCaster::repeated(bufferedSecond& second, const QByteArray& staID, const t_obsInternal& rec, long key)
{
    // Observations come in runs of one stream: its number is at hand (the
    // identifiers a worker sends share their bytes).
    if (!lastStationKnown || (staID.constData() != lastStation.constData() && staID != lastStation)) {
        lastStation = staID;
        lastStationNumber = stationNumbers.value(staID, -1);
        lastStationKnown = true;
    }
    if (lastStationNumber < 0)
        return false; // a station of one stream
    // Records here are writable: system 'G', 'R' or 'S', satellite 1 to 99.
    const int system = rec.satSys == 'G' ? 0 : rec.satSys == 'R' ? 1 : 2;
    const size_t bit = size_t(system * 100 + rec.satNum);
    const size_t word = size_t(lastStationNumber) * satWords + bit / 64;
    if (word >= second.sats.size())
        second.sats.resize(size_t(stationNumbers.size()) * satWords, 0);
    const quint64 mask = quint64(1) << (bit % 64);
    if (!(second.sats[word] & mask)) {
        second.sats[word] |= mask;
        return false;
    }

    // The same station from two casters (a backup caster): the synchronized
    // outputs keep one observation per station, satellite and epoch.
    int heldBack = 0;
    if (repeatLog.due(staID, &heldBack)) {
        const long iSec = key - long(rec.GPSWeek) * t_CST::secPerWeek;
        QString text = QString("%1: Repeated observation of %2%3 at epoch %4 (%5) thrown away")
                           .arg(QString::fromLatin1(staID))
                           .arg(QLatin1Char(rec.satSys))
                           .arg(rec.satNum, 2, 10, QLatin1Char('0'))
                           .arg(iSec)
                           .arg(QTime(0, 0).addSecs(int(iSec % t_CST::secPerDay)).toString("HH:mm:ss"));
        if (heldBack > 0)
            text += QString(" (and %1 more since the last report)").arg(heldBack);
        emit newMessage(text.toLatin1(), true);
    }
    return true;
}

void orvCaster::dumpEpochs(long minTime, long maxTime)
{
    // Only the seconds that hold observations are visited.
    auto it = epochBuffer.lowerBound(minTime);
    while (it != epochBuffer.end() && it.key() <= maxTime) {
        releasedSecond second;
        second.sec = it.key();
        second.obs = std::move(it.value());
        // Not when "binSampl" changed while the second was buffered.
        second.formatted = second.obs.ends.size() == second.obs.count;
        second.sampled = binSampling == 0 || second.sec % binSampling == 0;
        releasing.append(std::move(second));
        it = epochBuffer.erase(it);
    }
    releaseSome(releaseSlice);
}

void orvCaster::releaseSome(int budget)
{
    if (writesFile())
        outFile->remadeAfterRemoval();
    while (!releasing.isEmpty() && budget > 0) {
        releasedSecond& second = releasing.first();
        const bufferedSecond& obs = second.obs;
        const int n = second.sampled ? obs.count : 0;
        for (; second.next < n && budget > 0; ++second.next, --budget) {
            const bool first = second.next == 0;
            const bool last = second.next == n - 1;
            const int k = n - 1 - second.next; // newest arrival first
            const char* record = obs.records.constData() + qsizetype(k) * recordBytes;
            if (writesFile()) {
                if (first)
                    releaseText.append(begEpoch).append('\n');
                if (second.formatted) {
                    const int begin = k == 0 ? 0 : obs.ends[k - 1];
                    releaseText.append(obs.text.constData() + begin, obs.ends[k] - begin);
                } else {
                    t_obsInternal rec;
                    std::memcpy(&rec, record, recordBytes);
                    appendObservationLine(releaseText, rec);
                }
                if (last)
                    releaseText.append(endEpoch).append('\n');
            }
            if (syncServer) {
                if (first)
                    syncServer->send(begEpoch, markerBytes);
                syncServer->send(record, recordBytes);
                if (last)
                    syncServer->send(endEpoch, markerBytes);
            }
        }
        if (!releaseText.isEmpty()) {
            // A slice of whole lines leaves in one write: a reader of the
            // file sees whole lines, and a release of many streams costs a
            // few system calls instead of one per observation.
            outFile->write(releaseText);
            outFile->flush();
            releaseText.resize(0); // keeps its storage for the next slice
        }
        if (second.next < n)
            break;
        // The storage of the second is kept for a second still to come.
        spare = std::move(second.obs);
        spare.records.resize(0);
        spare.text.resize(0);
        spare.ends.resize(0);
        spare.count = 0;
        std::fill(spare.sats.begin(), spare.sats.end(), 0);
        releasing.removeFirst();
    }
    if (syncServer)
        syncServer->awaitWritten();
    // A large release goes on in slices between the observations that keep
    // arriving, so these are not held back (nor their port) for all of it.
    if (!releasing.isEmpty() && !releaseQueued) {
        releaseQueued = true;
        QMetaObject::invokeMethod(this, &orvCaster::continueRelease, Qt::QueuedConnection);
    }
}

void orvCaster::continueRelease()
{
    releaseQueued = false;
    QMutexLocker locker(&hubMutex);
    releaseSome(releaseSlice);
}

void orvCaster::flushUsyncClients()
{
    usyncFlushPending = false;
    QMutexLocker locker(&hubMutex);
    if (usyncServer)
        usyncServer->awaitWritten();
}

int orvCaster::myWrite(QTcpSocket* socket, const char* buffer, int length)
{
    socket->write(buffer, length);
    if (socket->bytesToWrite() > orvClientPort::maxUnsentBytes)
        return -1;
    for (int i = 0; i < writeWaits; ++i)
        if (socket->waitForBytesWritten(writeWaitMs))
            return length;
    return -1;
}

void orvCaster::slotNewNMEAstr(QByteArray str)
{
    if (nmeaServer)
        nmeaServer->send(str);
}

void orvCaster::slotNewConnection() { syncServer->acceptClients(); }

void orvCaster::slotNewUConnection() { usyncServer->acceptClients(); }

void orvCaster::slotNewNMEAConnection() { nmeaServer->acceptClients(); }

void orvCaster::slotGetThreadFinished(QByteArray staID)
{
    // Reached through a direct connection from the worker's destructor: the
    // sender is compared by address only.
    QObject* s = sender();
    for (orvGetThread* worker : workers)
        if (static_cast<QObject*>(worker) == s) {
            workerEnded(worker, staID);
            return;
        }
}

void orvCaster::workerEnded(orvGetThread* worker, const QByteArray& staID)
{
    QMutexLocker locker(&hubMutex);
    if (!workers.removeOne(worker))
        return;
    streamIDs.removeOne(staID);
    emit newMessage(QString("Decoding %1 stream(s)").arg(streamIDs.size()).toLatin1(), true);
    if (streamIDs.isEmpty()) {
        emit newMessage("orvCaster: Last get thread terminated", true);
        emit getThreadsFinished();
    }
}
