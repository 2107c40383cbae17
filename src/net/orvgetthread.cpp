#include "net/orvgetthread.h"

#include "RTCM3/RTCM3Decoder.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclock.h"
#include "core/orvconst.h"
#include "core/orvlogtext.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "core/orvutils.h"
#include "decoders/RTCM2Decoder.h"
#include "decoders/RTIGSDecoder.h"
#include "decoders/daxtDecoder.h"
#include "decoders/orvzerodecoder.h"
#include "net/latencychecker.h"
#include "net/orvnetquery.h"
#include "net/orvobsgate.h"
#include "net/orvrinex.h"
#include "net/orvserialline.h"
#include "net/orvtransport.h"
#include "ppp/orvpppclient.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int replayChunkBytes = 1024;
constexpr int pipeWaitMs = 200;   // a wait for a replay pipe's writer, between looks at the end flag
constexpr int maxNextSleep = 256; // pause units
// A connection counts as running (and the pause starts again at 0) only when
// it lasted this many pause units and brought decodable data.
constexpr int goodConnectionUnits = 60;
constexpr double maxEpochOffset = 600.0; // s between an observation and the current GPS time
constexpr int setupPauseMs = 100;
constexpr int serialWriteWaitMs = 100;
// A replay reads far faster than the hub writes: what the hub has not yet
// taken waits in memory, so the worker stays at most this far ahead.
// It waits above the high mark until the hub is back at the low one.
constexpr long replayBacklogHigh = 16, replayBacklogLow = 8; // epochs
constexpr int replayWaitMs = 100;                            // a bound on each wait for the hub
// A live stream faster than the hub takes it (a caster that sends as fast as
// TCP goes) would queue its observations without bound: above the high mark
// the worker stops reading until the hub is back at the low one, and TCP
// holds the caster back. A stream of any usual rate is far below the marks.
constexpr long liveBacklogHigh = 2048, liveBacklogLow = 1024; // observations

// Workers made one after the other start setupPauseMs apart, in the order
// they were made. The creating (main) thread does not sleep for it: with
// hundreds of streams it would hold back, for minutes and in memory, every
// observation the workers made first already deliver.
QDeadlineTimer nextStartSlot()
{
    static QMutex mutex;
    static QDeadlineTimer next(0);
    QMutexLocker locker(&mutex);
    QDeadlineTimer slot = next.hasExpired() ? QDeadlineTimer(0) : next;
    next = QDeadlineTimer(slot.remainingTime() + setupPauseMs);
    return slot;
}

// The stream formats, in the order they are tried: a format text selects
// the first entry one of whose spellings it contains. Set-up and the command
// line's format check both read this table.
struct streamFormat {
    const char* spellings[3]; // unused ones are null
    const char* logText;
    bool checkEpochs; // the epoch check of network streams applies
    std::unique_ptr<GPSDecoder> (*makeDecoder)(const QByteArray& staID);
};

const streamFormat streamFormats[] = {
    {{"RTCM_2", "RTCM2", "RTCM 2"},
     "Get data in RTCM 2.x format",
     true,
     [](const QByteArray& staID) -> std::unique_ptr<GPSDecoder> {
         return std::make_unique<RTCM2Decoder>(staID.toStdString());
     }},
    {{"RTCM_3", "RTCM3", "RTCM 3"},
     "Get data in RTCM 3.x format",
     true,
     [](const QByteArray& staID) -> std::unique_ptr<GPSDecoder> {
         return std::make_unique<RTCM3Decoder>(QString::fromLatin1(staID));
     }},
    {{"RTIGS", nullptr, nullptr},
     "Get data in RTIGS format",
     true,
     [](const QByteArray&) -> std::unique_ptr<GPSDecoder> { return std::make_unique<RTIGSDecoder>(); }},
    {{"DAXT", "ORV", nullptr},
     "Get Data in DAXT format",
     false,
     [](const QByteArray&) -> std::unique_ptr<GPSDecoder> { return std::make_unique<daxtDecoder>(); }},
    {{"ZERO", nullptr, nullptr},
     "Get data in original format",
     true,
     [](const QByteArray& staID) -> std::unique_ptr<GPSDecoder> {
         return std::make_unique<orvZeroDecoder>(QString::fromLatin1(staID));
     }},
};

const streamFormat* findFormat(const QByteArray& format)
{
    for (const streamFormat& f : streamFormats)
        for (const char* spelling : f.spellings)
            if (spelling && format.contains(spelling))
                return &f;
    return nullptr;
}

constexpr int scanChecked = 2;       // check state of the "scanRTCM" tick box
constexpr int serialPollRounds = 16; // reads from the receiver device per chunk, each at most 32 KiB

enum ggaResult { ggaNone, ggaInvalid, ggaValid };

// The first "$GPGGA" sentence of bytes read from a receiver, from its "$" to
// the two checksum characters after its "*". A sentence cut off before its
// checksum is none; one that is not printable ASCII or whose checksum (NMEA
// 0183: XOR of the bytes between "$" and "*", two hex digits) is wrong is
// invalid, so no stray bytes of the receiver reach the caster.
ggaResult firstGGA(const QByteArray& bytes, QByteArray& sentence)
{
    const int begin = bytes.indexOf("$GPGGA");
    if (begin < 0)
        return ggaNone;
    const int star = bytes.indexOf('*', begin);
    if (star < 0 || star + 1 >= bytes.size())
        return ggaNone;
    sentence = bytes.mid(begin, star + 3 - begin);
    if (sentence.size() < star + 3 - begin)
        return ggaNone;
    unsigned char sum = 0;
    for (int i = 0; i < sentence.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(sentence[i]);
        if (u < 0x20 || u > 0x7e)
            return ggaInvalid;
        if (i > 0 && i < star - begin)
            sum ^= u;
    }
    bool ok = false;
    const int given = sentence.right(2).toInt(&ok, 16);
    return ok && given == sum ? ggaValid : ggaInvalid;
}

// Text from a stream made fit for one log line: every control byte (line
// ends too) becomes '?', so a stream cannot start log lines of its own.
QByteArray logSafe(const QByteArray& text, int maxLength = 128) { return orvOneLine(text, maxLength); }

// Why a stream URL cannot be used, or empty. A port that is not a number in
// 1..65535 must never turn into the default port: the request, with its
// credentials, would go to whatever listens there.
QByteArray urlProblem(const QUrl& url)
{
    if (!url.isValid())
        return url.errorString().startsWith("Invalid port")
                   ? "the port of its URL is not a number in 1..65535"
                   : "its URL is not valid";
    if (url.port() == 0)
        return "the port of its URL is not a number in 1..65535";
    return QByteArray();
}

// The next chunk of a replay file. A pipe may have nothing yet while its
// writer is still at work: only its end (or the end of the worker) ends the
// replay, never a pause. A pipe is read past the file's buffer, one read at a
// time: a buffered read would wait for a whole buffer, holding back what has
// arrived and ignoring an end request (SIGTERM) until more comes.
QByteArray readReplayChunk(QFile& file, const std::atomic<bool>& endFlag)
{
    if (!file.isSequential())
        return file.read(replayChunkBytes);
    pollfd input{file.handle(), POLLIN, 0};
    while (!endFlag) {
        const int ready = ::poll(&input, 1, pipeWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        // Data, or the writer has closed the pipe.
        QByteArray data(replayChunkBytes, Qt::Uninitialized);
        ssize_t n;
        do
            n = ::read(file.handle(), data.data(), size_t(data.size()));
        while (n < 0 && errno == EINTR);
        data.resize(n > 0 ? int(n) : 0);
        return data;
    }
    return QByteArray();
}

// A named pipe is opened without waiting for its writer: a blocking open
// would hold the thread that builds the worker, where no end request is
// seen. The reads wait in poll (readReplayChunk), which sees no end of the
// pipe before a writer has come and gone.
bool openReplayFile(QFile& file, const QByteArray& name)
{
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return file.open(QIODevice::ReadOnly);
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

orvGetThread::orvGetThread(const QByteArray& rawInpFileName, const QByteArray& format) : format(format)
{
    rawInputFile = std::make_unique<QFile>(QString::fromLocal8Bit(rawInpFileName));
    const bool opened = openReplayFile(*rawInputFile, rawInpFileName);
    replayProgress().bytesTotal = opened && !rawInputFile->isSequential() ? rawInputFile->size() : 0;
    const int sep = rawInpFileName.lastIndexOf('/');
    _staID = rawInpFileName.mid(sep + 1, 4);
    initialize();
    // It then reads as exhausted at once and the replay ends.
    if (!opened)
        emitMessage(_staID + ": Cannot open raw file " + rawInpFileName);
}

orvGetThread::orvGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                           const QByteArray& longitude, const QByteArray& nmea,
                           const QByteArray& ntripVersion, const QByteArray& extraStaID)
    : _mountPoint(mountPoint), format(format), _latitude(latitude), _longitude(longitude), nmea(nmea),
      ntripVersion(ntripVersion)
{
    _staID = extraStaID.isEmpty() ? mountPoint.path().mid(1).toLatin1() : extraStaID;
    initialize();
}

void orvGetThread::initialize()
{
    if (orvApp* app = orvApp::instance())
        connect(this, &orvGetThread::newMessage, app, &orvApp::slotMessage);

    orvSettings settings;
    miscMountPoint = settings.value("miscMount").toString();
    rnxSampling = settings.value("rnxSampl").toInt();

    if (!settings.value("rnxPath").toString().isEmpty()) {
        rnxWriter = std::make_unique<orvRinex>(_staID, _mountPoint, format, _latitude, _longitude, nmea,
                                               ntripVersion);
    } else if (rawInputFile) {
        // Reported during set-up, before the event loop runs; the entry
        // point then ends the program with code 1 (no thread calls exit()).
        std::fputs("no RINEX path specified\n", stderr);
        setupFailedFlag = true;
        endFlag = true;
    }

    // Receiver link: the port itself is opened by run(), in the worker thread.
    if (settings.value("serialMountPoint").toString().toLatin1() == _staID) {
        serialNMEA = settings.value("serialAutoNMEA").toString() == "Auto" ? AUTO_NMEA : MANUAL_NMEA;
        const QString copyName = settings.path("serialFileNMEA");
        if (serialNMEA == AUTO_NMEA && !copyName.isEmpty()) {
            serialCopyFile = std::make_unique<QFile>(copyName);
            const bool append = settings.isChecked("rnxAppend");
            if (!serialCopyFile->open(append ? QIODevice::WriteOnly | QIODevice::Append
                                             : QIODevice::WriteOnly | QIODevice::Truncate))
                emitMessage(_staID + ": Cannot open file " + copyName.toLocal8Bit());
        }
    }

    if (settings.value("pppMount").toString().toLatin1() == _staID) {
        pppClient = std::make_unique<orvPPPclient>(_staID);
        qRegisterMetaType<orvTime>("orvTime");
        // Relayed in the emitting (worker) thread: a relay queued to this
        // object would be lost with it when the worker ends right after its
        // last epochs, as a replay does.
        connect(pppClient.get(), &orvPPPclient::newPosition, this, &orvGetThread::newPosition,
                Qt::DirectConnection);
        connect(pppClient.get(), &orvPPPclient::newNMEAstr, this, &orvGetThread::newNMEAstr,
                Qt::DirectConnection);
    }

    if (const streamFormat* f = findFormat(format)) {
        emitMessage(_staID + ": " + f->logText);
        decoder = f->makeDecoder(_staID);
        checkEpochs = f->checkEpochs;
        rtcm2Decoder = dynamic_cast<RTCM2Decoder*>(decoder.get());
        if (auto* rtcm3 = dynamic_cast<RTCM3Decoder*>(decoder.get()))
            connect(rtcm3, &RTCM3Decoder::newMessage, this, &orvGetThread::newMessage, Qt::DirectConnection);
    } else {
        emitMessage(_staID + ": Unknown data format " + format);
        endFlag = true;
    }
    if (rawInputFile)
        checkEpochs = false;

    // A serial stream's URL names a device, not a host and port.
    if (!rawInputFile && !orvTransportCode::isSerial(ntripVersion)) {
        const QByteArray problem = urlProblem(_mountPoint);
        if (!problem.isEmpty()) {
            emitMessage(_staID + ": Stream not started: " + problem);
            endFlag = true;
        }
    }

    monitor = std::make_unique<latencyChecker>(_staID);
    gate = std::make_unique<orvObsGate>(_staID, [this](const QByteArray& text) { emitMessage(text, false); });
    startAt = nextStartSlot();
}

orvGetThread::~orvGetThread()
{
    // The thread ends by itself at its next turn; every wait it can be in
    // ends early once the flag is set.
    endFlag = true;
    endCondition.wakeAll();
    wait();
    pppClient.reset();
    decoder.reset();
    rnxWriter.reset();
    rawInputFile.reset();
    serialCopyFile.reset();
    monitor.reset();
    emit getThreadFinished(_staID);
}

void orvGetThread::terminate()
{
    endFlag = true;
    {
        QMutexLocker locker(&sleepMutex);
        endCondition.wakeAll();
    }
    {
        // The transport's running wait returns at once; the pointer cannot
        // be deleted by run() meanwhile.
        QMutexLocker locker(&queryMutex);
        if (query)
            query->requestEnd();
    }
    if (!isRunning())
        delete this;
}

void orvGetThread::emitMessage(const QByteArray& text, bool showOnScreen)
{
    emit newMessage(text, showOnScreen);
}

void orvGetThread::pause(qint64 ms)
{
    if (ms <= 0)
        return;
    QDeadlineTimer deadline(ms);
    QMutexLocker locker(&sleepMutex);
    while (!endFlag && !deadline.hasExpired())
        endCondition.wait(&sleepMutex, deadline);
}

bool orvGetThread::plausibleEpoch(int obsWeek, double obsSow, int curWeek, double curSow)
{
    if (obsWeek > curWeek) {
        curWeek += 1;
        curSow -= t_CST::secPerWeek;
    }
    if (obsWeek < curWeek) {
        curWeek -= 1;
        curSow += t_CST::secPerWeek;
    }
    return obsWeek == curWeek && std::fabs(curSow - obsSow) <= maxEpochOffset;
}

orvReplayProgress& orvGetThread::replayProgress()
{
    static orvReplayProgress progress;
    return progress;
}

bool orvGetThread::knownFormat(const QByteArray& format) { return findFormat(format) != nullptr; }

bool orvGetThread::lastConnectionGood() const
{
    return decodedSinceAttempt && lastAttempt.isValid() &&
           lastAttempt.elapsed() >= qint64(goodConnectionUnits) * orvClock::pauseUnitMs();
}

void orvGetThread::failureLine(const QByteArray& line)
{
    auto it = failureRun.find(line);
    if (it != failureRun.end()) {
        ++it.value();
        return;
    }
    reportRepeats();
    failureRun.insert(line, 0);
    emitMessage(line);
}

void orvGetThread::reportRepeats()
{
    for (auto it = failureRun.begin(); it != failureRun.end(); ++it) {
        if (it.value() > 0)
            emitMessage(it.key() + " (" + QByteArray::number(it.value()) + " more times)");
        it.value() = 0;
    }
}

int orvGetThread::tryReconnect()
{
    {
        QMutexLocker locker(&queryMutex);
        if (query && query->status() == orvNetQuery::running) {
            if (rnxWriter)
                rnxWriter->setReconnectFlag(false);
            return 0;
        }
    }
    if (rawInputFile) {
        if (rnxWriter)
            rnxWriter->setReconnectFlag(true);
        return 0;
    }

    // A caster that accepts and drops the connection at once (or sends
    // nothing decodable) is called again only after the growing pause, and
    // never more than once per pause unit.
    if (lastConnectionGood())
        nextSleep = 0;
    qint64 wait_ms = qint64(nextSleep) * orvClock::pauseUnitMs();
    if (lastAttempt.isValid())
        wait_ms = std::max(wait_ms, orvClock::pauseUnitMs() - lastAttempt.elapsed());
    pause(wait_ms);
    nextSleep = nextSleep == 0 ? 1 : std::min(2 * nextSleep, maxNextSleep);
    if (endFlag)
        return -1;

    orvNetQuery* old = nullptr;
    {
        QMutexLocker locker(&queryMutex);
        old = query;
        query = nullptr;
    }
    delete old;

    orvNetQuery* fresh = newTransport(ntripVersion);
    // The transport's failure lines (those of a transport no longer running)
    // pass the stream's own count of repeats; its notes go straight on.
    disconnect(fresh, &orvNetQuery::newMessage, nullptr, nullptr);
    connect(
        fresh, &orvNetQuery::newMessage, this,
        [this, fresh](QByteArray msg, bool show) {
            if (fresh->status() == orvNetQuery::running) {
                emitMessage(msg, show);
                return;
            }
            transportSpoke = true;
            failureLine(msg);
        },
        Qt::DirectConnection);
    {
        QMutexLocker locker(&queryMutex);
        query = fresh;
    }
    if (endFlag)
        return -1;

    QByteArray gga;
    if (nmea == orvStreamEntry::nmeaYes && serialNMEA != AUTO_NMEA)
        gga = ggaString(_latitude, _longitude, "100.0");
    if (serialNMEA == AUTO_NMEA && !receiverGGA.isEmpty()) {
        // A new connection carries the receiver's newest position.
        gga = receiverGGA;
        if (fresh->restartsForNMEA()) {
            receiverGGAPending = false;
            lastGGARestart.start();
        }
    }
    lastAttempt.start();
    decodedSinceAttempt = false;
    fresh->startRequest(_mountPoint, gga);
    if (fresh->status() != orvNetQuery::running)
        return -1;
    if (rnxWriter)
        rnxWriter->setReconnectFlag(true);
    return 0;
}

void orvGetThread::openSerialPort()
{
    orvSettings settings;
    if (settings.value("serialMountPoint").toString().toLatin1() != _staID)
        return;
    auto* port = new QSerialPort(settings.value("serialPortName").toString());
    bool ok = false;
    const int baud = settings.value("serialBaudRate").toString().toInt(&ok);
    if (ok && orvSerialLine::isBaudRate(QString::number(baud)))
        port->setBaudRate(baud);
    QSerialPort::Parity parity;
    if (orvSerialLine::parity(settings.value("serialParity").toString(), parity))
        port->setParity(parity);
    QSerialPort::DataBits dataBits;
    if (orvSerialLine::dataBits(settings.value("serialDataBits").toString(), dataBits))
        port->setDataBits(dataBits);
    QSerialPort::StopBits stopBits;
    if (orvSerialLine::stopBits(settings.value("serialStopBits").toString(), stopBits))
        port->setStopBits(stopBits);
    port->setFlowControl(orvSerialLine::flowControl(settings.value("serialFlowControl").toString()));
    if (!port->open(QIODevice::ReadWrite)) {
        delete port;
        emitMessage(_staID + ": Cannot open serial port\n");
        return;
    }
    serialPort = port;
}

void orvGetThread::run()
{
    waitForStartSlot();
    try {
        if (!endFlag)
            openSerialPort();
        while (!endFlag) {
            if (tryReconnect() != 0) {
                // A worker told to end has no outage to report.
                if (!endFlag)
                    monitor->checkReconnect();
                continue;
            }
            clearObservations();

            QByteArray data;
            if (!readChunk(data))
                continue;
            emit newBytes(_staID, data.size());

            if (serialPort) {
                slotSerialReadyRead();
                writeToReceiver(data);
            }
            restartForReceiverGGA();

            const int irc = decodeChunk(data);
            // Not even the monitor sees a record no output can hold.
            gate->dropMalformed(decoder->obsList);
            monitor->checkOutage(irc == 0);
            monitor->checkObsLatency(decoder->obsList);
            monitor->checkCorrLatency(decoder->corrGPSEpochTime());
            emit newLatency(_staID, monitor->currentLatency());

            scanRTCM();
            forwardObservations();
            reportFaults(false);
        }
        // An epoch that waits for a message the ended stream never brings
        // (the last one of a replay file) is complete now.
        if (decoder) {
            decoder->handOnPending();
            forwardObservations();
        }
    } catch (...) {
        emitMessage(_staID + "orvGetThread exception");
        endFlag = true;
    }

    reportRepeats();
    reportFaults(true);
    releaseDevices();
    if (decoder)
        clearObservations();
    deleteLater();
    // Asked after the deletion was queued, so that the main thread ends this
    // worker, and logs its end, before it quits.
    if (replayEnded)
        if (orvApp* app = orvApp::instance())
            QMetaObject::invokeMethod(app, &orvApp::slotQuit, Qt::QueuedConnection);
}

void orvGetThread::handedToHub(long key)
{
    if (key == lastHandedKey)
        return;
    lastHandedKey = key;
    // A mark queued behind the epoch's observations tells how far the hub
    // has got; the marks of a deleted worker are dropped with it.
    long handed = 0;
    {
        QMutexLocker locker(&sleepMutex);
        handed = ++handedEpochs;
    }
    QMetaObject::invokeMethod(
        this,
        [this, handed] {
            QMutexLocker locker(&sleepMutex);
            takenEpochs = handed;
            if (awaitingHub && handedEpochs - takenEpochs <= replayBacklogLow)
                endCondition.wakeAll();
        },
        Qt::QueuedConnection);
}

void orvGetThread::obsHandedToHub(long count)
{
    long handed = 0;
    {
        QMutexLocker locker(&sleepMutex);
        handed = handedObs += count;
    }
    QMetaObject::invokeMethod(
        this,
        [this, handed] {
            QMutexLocker locker(&sleepMutex);
            takenObs = handed;
            if (awaitingHub && handedObs - takenObs <= liveBacklogLow)
                endCondition.wakeAll();
        },
        Qt::QueuedConnection);
}

void orvGetThread::awaitHub()
{
    const bool replay = rawInputFile != nullptr;
    const long high = replay ? replayBacklogHigh : liveBacklogHigh;
    const long low = replay ? replayBacklogLow : liveBacklogLow;
    QMutexLocker locker(&sleepMutex);
    auto backlog = [&] { return replay ? handedEpochs - takenEpochs : handedObs - takenObs; };
    if (backlog() <= high)
        return;
    awaitingHub = true;
    while (!endFlag && backlog() > low)
        endCondition.wait(&sleepMutex, QDeadlineTimer(replayWaitMs));
    awaitingHub = false;
    locker.unlock();
    if (!replay && !endFlag && heldBackLog.due(_staID))
        emitMessage(_staID + ": Stream faster than the outputs take it, reading waits for them");
}

void orvGetThread::releaseDevices()
{
    orvNetQuery* last = nullptr;
    {
        QMutexLocker locker(&queryMutex);
        last = query;
        query = nullptr;
    }
    if (last) {
        last->stop();
        delete last;
    }
    delete serialPort;
    serialPort = nullptr;
}

void orvGetThread::waitForStartSlot()
{
    QMutexLocker locker(&sleepMutex);
    while (!endFlag && !startAt.hasExpired())
        endCondition.wait(&sleepMutex, startAt);
}

void orvGetThread::clearObservations()
{
    for (p_obs& obs : decoder->obsList)
        delete obs;
    decoder->obsList.clear();
}

bool orvGetThread::readChunk(QByteArray& data)
{
    if (rawInputFile) {
        awaitHub();
        data = readReplayChunk(*rawInputFile, endFlag);
        replayProgress().bytesRead += data.size();
        if (data.isEmpty() && endFlag)
            return false; // told to end (a signal) while waiting on a pipe
        if (data.isEmpty()) {
            // The replay is complete: the main thread ends the workers in
            // order and quits (asked at the end of run()); no thread calls exit().
            std::fputs("no more data\n", stdout);
            std::fflush(stdout);
            emitMessage(_staID + ": End of replay file");
            endFlag = true;
            replayEnded = true;
            return false;
        }
    } else {
        awaitHub();
        if (endFlag)
            return false;
        transportSpoke = false;
        query->waitForReadyRead(data);
    }

    if (data.isEmpty()) {
        // Stop and close end the read: no outage, no outage script.
        if (!endFlag)
            monitor->checkReconnect();
        // One line per failed attempt: the transport's reason when it gave one.
        if (!endFlag && !transportSpoke)
            failureLine(_staID + ": Data timeout, reconnecting");
        return false;
    }
    return true;
}

int orvGetThread::decodeChunk(QByteArray& data)
{
    int irc = -1;
    std::vector<std::string> errmsg;
    {
        QMutexLocker locker(&workerMutex);
        irc = decoder->Decode(data.data(), data.size(), errmsg);
    }
    if (irc == 0)
        decodedSinceAttempt = true;
    if (!failureRun.isEmpty() && lastConnectionGood()) {
        // The stream runs again: the failures before it end their run.
        reportRepeats();
        failureRun.clear();
    }
    // What a decoder dropped and why goes to the log, not to the screen.
    for (const std::string& text : errmsg) {
        QByteArray line = logSafe(QByteArray::fromStdString(text), 512);
        emitMessage(line.startsWith(_staID + ":") ? line : _staID + ": " + line, false);
    }
    return irc;
}

void orvGetThread::forwardObservations()
{
    const QList<p_obs> obsList = decoder->obsList;
    decoder->obsList.clear();
    int wrongEpochs = 0;
    t_obsInternal wrongLatest;
    double wrongOffset_s = 0.0; // of the latest: its epoch less the current GPS time
    long emitted = 0;
    for (int i = 0; i < obsList.size(); ++i) {
        p_obs obs = obsList[i];
        if (!obs)
            continue;
        if (checkEpochs) {
            int curWeek = 0;
            double curSow = 0.0;
            currentGPSWeeks(curWeek, curSow);
            if (!plausibleEpoch(obs->record.GPSWeek, obs->record.GPSWeeks, curWeek, curSow)) {
                ++wrongEpochs;
                wrongLatest = obs->record;
                wrongOffset_s = double(obs->record.GPSWeek - curWeek) * t_CST::secPerWeek +
                                (obs->record.GPSWeeks - curSow);
                delete obs;
                continue;
            }
        }
        if (!gate->firstOfItsEpoch(obs->record)) {
            delete obs;
            continue;
        }
        if (rawInputFile) {
            const long key = epochKey(obs->record.GPSWeek, obs->record.GPSWeeks);
            orvReplayProgress& progress = replayProgress();
            if (key != replayLastKey) {
                replayLastKey = key;
                ++progress.epochs;
                progress.lastEpochKey = key;
            }
            ++progress.observations;
        }
        if (rnxWriter) {
            const long iSec = long(std::floor(obs->record.GPSWeeks + 0.5));
            const long key = epochKey(obs->record.GPSWeek, obs->record.GPSWeeks);
            if (rnxSampling == 0 || iSec % rnxSampling == 0)
                rnxWriter->deepCopy(obs);
            rnxWriter->dumpEpoch(key);
        }
        if (pppClient)
            pppClient->putNewObs(obs);
        // Without a taker (a hub with neither file nor ports) the
        // observation ends here: handing it to the main thread would be
        // most of the cost of a replay into RINEX files.
        static const QMetaMethod newObsSignal = QMetaMethod::fromSignal(&orvGetThread::newObs);
        if (!isSignalConnected(newObsSignal)) {
            delete obs;
            continue;
        }
        const bool firstObs = i == 0;
        const long key = epochKey(obs->record.GPSWeek, obs->record.GPSWeeks);
        obs->handoverState = 1;
        emit newObs(_staID, firstObs, obs);
        ++emitted;
        if (rawInputFile)
            handedToHub(key);
    }
    if (wrongEpochs > 0)
        reportWrongEpochs(wrongEpochs, wrongLatest, wrongOffset_s);
    if (!rawInputFile && emitted > 0)
        obsHandedToHub(emitted);
}

void orvGetThread::reportWrongEpochs(int count, const t_obsInternal& latest, double offset_s)
{
    // A stream whose epochs do not fit the clock brings a wrong one with
    // every satellite: one line a minute, with the count and how far off.
    const QByteArray when =
        dateAndTimeFromGPSweek(latest.GPSWeek, latest.GPSWeeks).toString("yy-MM-dd hh:mm:ss").toLatin1();
    const QByteArray tail = " observation(s), the latest of " + when + " GPS, " +
                            QByteArray::number(std::fabs(offset_s), 'f', 0) +
                            (offset_s > 0.0 ? " s ahead of" : " s behind") + " the current GPS time";
    const QByteArray line = faultLog.count("epoch", count, _staID + ": Wrong observation epoch(s): ", tail);
    if (!line.isEmpty())
        emitMessage(line, false);
}

void orvGetThread::reportFaults(bool all)
{
    for (const QByteArray& line : all ? faultLog.remaining() : faultLog.overdue())
        emitMessage(line, false);
}

void orvGetThread::scanRTCM()
{
    // Read anew for every chunk, so the scan can be switched while streams run.
    const bool scanOn = scanSetting.intValue() == scanChecked;
    if (scanOn && (miscMountPoint == QString::fromLatin1(_staID) || miscMountPoint == "ALL")) {
        for (int type : decoder->typeList)
            emitMessage(_staID + ": Received message type " + QByteArray::number(type) + " ");
        for (const QString& descriptor : decoder->antTypeList)
            emitMessage(_staID + ": Antenna descriptor " + logSafe(descriptor.toLatin1()) + " ");
        for (const GPSDecoder::t_antInfo& ant : decoder->antList) {
            const QByteArray point = ant.type == 0 ? "ARP" : ant.type == 1 ? "APC" : "";
            auto coordinate = [](double v_m) { return QByteArray::number(v_m, 'f', 4) + " "; };
            emitMessage(_staID + ": " + point + " (ITRF) X " + coordinate(ant.xx) + "m");
            emitMessage(_staID + ": " + point + " (ITRF) Y " + coordinate(ant.yy) + "m");
            emitMessage(_staID + ": " + point + " (ITRF) Z " + coordinate(ant.zz) + "m");
            if (ant.heightSet)
                emitMessage(_staID + ": Antenna height above marker " + coordinate(ant.height) + "m");
            emit newAntCrd(_staID, ant.xx, ant.yy, ant.zz, point);
        }
    }
    // Whatever the scan says, a stream names once what it gets but cannot
    // decode: most casters serve messages that no decoder here reads.
    QList<int> newTypes;
    for (int type : decoder->undecodedTypes)
        if (!undecodedReported.contains(type) && !newTypes.contains(type))
            newTypes.append(type);
    std::sort(newTypes.begin(), newTypes.end());
    QByteArray fresh;
    for (int type : newTypes)
        fresh += " " + QByteArray::number(type);
    undecodedReported += newTypes;
    if (!fresh.isEmpty())
        emitMessage(_staID + ": Message types that ORV does not decode:" + fresh);
    decoder->undecodedTypes.clear();

    // Emptied for every stream, logged or not, so the lists never grow.
    decoder->typeList.clear();
    decoder->antTypeList.clear();
    decoder->antList.clear();
}

void orvGetThread::slotNewEphGPS(gpsephemeris gpseph)
{
    // RTCM 2 decoders need broadcast ephemerides to turn corrections into
    // observations; decoding reads the same store.
    if (!rtcm2Decoder)
        return;
    QMutexLocker locker(&workerMutex);
    std::string storedPRN;
    std::vector<int> IODs;
    rtcm2Decoder->storeEph(gpseph, storedPRN, IODs);
}

void orvGetThread::slotSerialReadyRead()
{
    if (!serialPort)
        return;
    // Without an event loop the port takes bytes from the device only inside
    // its own waits: poll a bounded number of times, without waiting.
    for (int i = 0; i < serialPollRounds; ++i)
        if (!serialPort->waitForReadyRead(0))
            break;
    if (serialPortLost())
        return;
    const qint64 available = serialPort->bytesAvailable();
    if (available < 1)
        return;
    const QByteArray bytes = serialPort->read(available);

    if (serialNMEA == AUTO_NMEA)
        forwardReceiverGGA(bytes);
    if (serialCopyFile && serialCopyFile->isOpen()) {
        serialCopyFile->write(bytes);
        serialCopyFile->flush();
    }
}

void orvGetThread::writeToReceiver(const QByteArray& data)
{
    if (!serialPort)
        return; // the read before found the device gone
    serialPort->write(data);
    serialPort->waitForBytesWritten(serialWriteWaitMs);
    serialPortLost();
}

bool orvGetThread::serialPortLost()
{
    if (!serialPort)
        return true;
    if (serialPort->isOpen() && serialPort->error() != QSerialPort::ResourceError)
        return false;
    // The device is gone (unplugged, or its driver closed it): the stream goes on without it.
    emitMessage(_staID + ": Serial port " + logSafe(serialPort->portName().toLocal8Bit()) +
                " lost, no more data to and from the receiver");
    delete serialPort;
    serialPort = nullptr;
    return true;
}

void orvGetThread::forwardReceiverGGA(const QByteArray& bytes)
{
    QByteArray sentence;
    switch (firstGGA(bytes, sentence)) {
    case ggaNone:
        return;
    case ggaInvalid:
        // Reported once per run of bad sentences, not for every chunk.
        if (!badGgaReported)
            emitMessage(_staID +
                        ": GGA sentence from the receiver with a wrong checksum or characters "
                        "ignored: " +
                        logSafe(sentence));
        badGgaReported = true;
        return;
    case ggaValid:
        break;
    }
    badGgaReported = false;
    // Plain TCP, plain UDP and serial sources never see a GGA sentence:
    // restarting them would only lose stream bytes.
    if (orvTransportCode::withoutCaster(ntripVersion))
        return;
    receiverGGA = sentence;
    // Only this thread replaces the transport, so no lock is needed here.
    if (query && !query->restartsForNMEA()) {
        query->sendNMEA(sentence);
        return;
    }
    // A restart loses the bytes in flight and is a new login at the caster:
    // at most one per interval, with the newest sentence (restartForReceiverGGA).
    receiverGGAPending = true;
}

void orvGetThread::restartForReceiverGGA()
{
    if (!receiverGGAPending || !query || endFlag || query->status() != orvNetQuery::running)
        return;
    if (lastGGARestart.isValid() && lastGGARestart.elapsed() < orvClock::ggaRestartIntervalMs())
        return;
    receiverGGAPending = false;
    lastGGARestart.start();
    // An end requested meanwhile ends the restart's waits at once.
    query->sendNMEA(receiverGGA);
}
