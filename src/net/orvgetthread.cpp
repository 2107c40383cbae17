#include "net/orvgetthread.h"

#include "RTCM3/RTCM3Decoder.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "core/orvutils.h"
#include "decoders/RTCM2Decoder.h"
#include "decoders/RTIGSDecoder.h"
#include "decoders/daxtDecoder.h"
#include "decoders/orvzerodecoder.h"
#include "net/latencychecker.h"
#include "net/orvnetquery.h"
#include "net/orvnetqueryrtp.h"
#include "net/orvnetquerys.h"
#include "net/orvnetqueryudp.h"
#include "net/orvnetqueryudp0.h"
#include "net/orvnetqueryv0.h"
#include "net/orvnetqueryv1.h"
#include "net/orvnetqueryv2.h"
#include "ppp/orvpppclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSerialPort>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace
{
constexpr int replayChunkBytes = 1024;
constexpr int maxNextSleep = 256;        // pause units
constexpr double maxEpochOffset = 600.0; // s between an observation and the current GPS time
constexpr int secondsPerWeek = 604800;
constexpr int setupPauseMs = 100;
constexpr int appendChecked = 2; // check state of a tick box
constexpr int serialWriteWaitMs = 100;

// Length of one pause unit in ms: one second, or for tests only the value of
// ORV_PAUSE_UNIT_MS, read once.
int pauseUnitMs()
{
    static const int unit = [] {
        bool ok = false;
        const int v = qEnvironmentVariableIntValue("ORV_PAUSE_UNIT_MS", &ok);
        return ok && v > 0 ? v : 1000;
    }();
    return unit;
}

orvApp* application() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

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

} // namespace

orvGetThread::orvGetThread(const QByteArray& rawInpFileName, const QByteArray& format) : format(format)
{
    rawInputFile = std::make_unique<QFile>(QString::fromLocal8Bit(rawInpFileName));
    rawInputFile->open(QIODevice::ReadOnly);
    const int sep = rawInpFileName.lastIndexOf('/');
    _staID = rawInpFileName.mid(sep + 1, 4);
    initialize();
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
    if (orvApp* app = application())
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
        const QString copyName = expandEnvVar(settings.value("serialFileNMEA").toString());
        if (serialNMEA == AUTO_NMEA && !copyName.isEmpty()) {
            serialCopyFile = std::make_unique<QFile>(copyName);
            const bool append = settings.value("rnxAppend").toInt() == appendChecked;
            if (!serialCopyFile->open(append ? QIODevice::WriteOnly | QIODevice::Append
                                             : QIODevice::WriteOnly | QIODevice::Truncate))
                emitMessage(_staID + ": Cannot open file " + copyName.toLocal8Bit());
        }
    }

    if (settings.value("pppMount").toString().toLatin1() == _staID) {
        pppClient = std::make_unique<orvPPPclient>(_staID);
        qRegisterMetaType<orvTime>("orvTime");
        connect(pppClient.get(), &orvPPPclient::newPosition, this, &orvGetThread::newPosition);
        connect(pppClient.get(), &orvPPPclient::newNMEAstr, this, &orvGetThread::newNMEAstr);
    }

    const QString staIDtext = QString::fromLatin1(_staID);
    auto has = [this](const char* text) { return format.indexOf(text) != -1; };
    if (has("RTCM_2") || has("RTCM2") || has("RTCM 2")) {
        emitMessage(_staID + ": Get data in RTCM 2.x format");
        rtcm2Decoder = new RTCM2Decoder(_staID.toStdString());
        decoder.reset(rtcm2Decoder);
    } else if (has("RTCM_3") || has("RTCM3") || has("RTCM 3")) {
        emitMessage(_staID + ": Get data in RTCM 3.x format");
        auto* rtcm3 = new RTCM3Decoder(staIDtext);
        connect(rtcm3, &RTCM3Decoder::newMessage, this, &orvGetThread::newMessage);
        decoder.reset(rtcm3);
    } else if (has("RTIGS")) {
        emitMessage(_staID + ": Get data in RTIGS format");
        decoder = std::make_unique<RTIGSDecoder>();
    } else if (has("DAXT") || has("ORV")) {
        emitMessage(_staID + ": Get Data in DAXT format");
        checkEpochs = false;
        decoder = std::make_unique<daxtDecoder>();
    } else if (has("ZERO")) {
        emitMessage(_staID + ": Get data in original format");
        decoder = std::make_unique<orvZeroDecoder>(staIDtext);
    } else {
        emitMessage(_staID + ": Unknown data format " + format);
        endFlag = true;
    }
    if (rawInputFile)
        checkEpochs = false;

    monitor = std::make_unique<latencyChecker>(_staID);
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

void orvGetThread::pause(int units)
{
    if (units <= 0)
        return;
    QDeadlineTimer deadline(qint64(units) * pauseUnitMs());
    QMutexLocker locker(&sleepMutex);
    while (!endFlag && !deadline.hasExpired())
        endCondition.wait(&sleepMutex, deadline);
}

bool orvGetThread::plausibleEpoch(int obsWeek, double obsSow, int curWeek, double curSow)
{
    if (obsWeek > curWeek) {
        curWeek += 1;
        curSow -= secondsPerWeek;
    }
    if (obsWeek < curWeek) {
        curWeek -= 1;
        curSow += secondsPerWeek;
    }
    return obsWeek == curWeek && std::fabs(curSow - obsSow) <= maxEpochOffset;
}

int orvGetThread::tryReconnect()
{
    {
        QMutexLocker locker(&queryMutex);
        if (query && query->status() == orvNetQuery::running) {
            nextSleep = 0;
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

    pause(nextSleep);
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

    orvNetQuery* fresh = nullptr;
    if (ntripVersion == "U") {
        fresh = new orvNetQueryUdp();
    } else if (ntripVersion == "R") {
        fresh = new orvNetQueryRtp();
    } else if (ntripVersion == "S") {
        fresh = new orvNetQueryS();
    } else if (ntripVersion == "N") {
        fresh = new orvNetQueryV0();
    } else if (ntripVersion == "UN") {
        fresh = new orvNetQueryUdp0();
    } else if (ntripVersion == "2") {
        fresh = new orvNetQueryV2();
    } else {
        fresh = new orvNetQueryV1();
    }
    {
        QMutexLocker locker(&queryMutex);
        query = fresh;
    }
    if (endFlag)
        return -1;

    QByteArray gga;
    if (nmea == "yes" && serialNMEA != AUTO_NMEA)
        gga = ggaString(_latitude, _longitude, "100.0");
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
    static const int rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (ok && std::find(std::begin(rates), std::end(rates), baud) != std::end(rates))
        port->setBaudRate(baud);
    const QString parity = settings.value("serialParity").toString();
    if (parity == "NONE")
        port->setParity(QSerialPort::NoParity);
    else if (parity == "ODD")
        port->setParity(QSerialPort::OddParity);
    else if (parity == "EVEN")
        port->setParity(QSerialPort::EvenParity);
    else if (parity == "SPACE")
        port->setParity(QSerialPort::SpaceParity);
    const QString dataBits = settings.value("serialDataBits").toString();
    if (dataBits == "5")
        port->setDataBits(QSerialPort::Data5);
    else if (dataBits == "6")
        port->setDataBits(QSerialPort::Data6);
    else if (dataBits == "7")
        port->setDataBits(QSerialPort::Data7);
    else if (dataBits == "8")
        port->setDataBits(QSerialPort::Data8);
    const QString stopBits = settings.value("serialStopBits").toString();
    if (stopBits == "1")
        port->setStopBits(QSerialPort::OneStop);
    else if (stopBits == "2")
        port->setStopBits(QSerialPort::TwoStop);
    const QString flow = settings.value("serialFlowControl").toString();
    port->setFlowControl(flow == "XONXOFF"    ? QSerialPort::SoftwareControl
                         : flow == "HARDWARE" ? QSerialPort::HardwareControl
                                              : QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        delete port;
        emitMessage(_staID + ": Cannot open serial port\n");
        return;
    }
    serialPort = port;
}

void orvGetThread::run()
{
    {
        QMutexLocker locker(&sleepMutex);
        while (!endFlag && !startAt.hasExpired())
            endCondition.wait(&sleepMutex, startAt);
    }
    try {
        if (!endFlag)
            openSerialPort();
        while (!endFlag) {
            if (tryReconnect() != 0) {
                monitor->checkReconnect();
                continue;
            }

            for (p_obs& obs : decoder->obsList)
                delete obs;
            decoder->obsList.clear();

            QByteArray data;
            if (rawInputFile) {
                data = rawInputFile->read(replayChunkBytes);
                if (data.isEmpty()) {
                    // The replay is complete: the main thread ends the
                    // workers in order and quits; no thread calls exit().
                    std::fputs("no more data\n", stdout);
                    std::fflush(stdout);
                    emitMessage(_staID + ": End of replay file");
                    endFlag = true;
                    if (orvApp* app = application())
                        QMetaObject::invokeMethod(app, &orvApp::slotQuit, Qt::QueuedConnection);
                    continue;
                }
            } else {
                query->waitForReadyRead(data);
            }

            if (data.isEmpty()) {
                monitor->checkReconnect();
                if (!endFlag)
                    emitMessage(_staID + ": Data timeout, reconnecting");
                continue;
            }

            emit newBytes(_staID, data.size());

            if (serialPort) {
                slotSerialReadyRead();
                serialPort->write(data);
                serialPort->waitForBytesWritten(serialWriteWaitMs);
            }

            int irc = -1;
            {
                QMutexLocker locker(&workerMutex);
                std::vector<std::string> errmsg;
                irc = decoder->Decode(data.data(), data.size(), errmsg);
            }

            monitor->checkOutage(irc == 0);
            monitor->checkObsLatency(decoder->obsList);
            monitor->checkCorrLatency(decoder->corrGPSEpochTime());
            emit newLatency(_staID, monitor->currentLatency());

            scanRTCM();

            const QList<p_obs> obsList = decoder->obsList;
            decoder->obsList.clear();
            for (int i = 0; i < obsList.size(); ++i) {
                p_obs obs = obsList[i];
                if (!obs)
                    continue;
                int curWeek = 0;
                double curSow = 0.0;
                currentGPSWeeks(curWeek, curSow);
                if (checkEpochs &&
                    !plausibleEpoch(obs->record.GPSWeek, obs->record.GPSWeeks, curWeek, curSow)) {
                    emitMessage(_staID + ": Wrong observation epoch(s)", false);
                    delete obs;
                    continue;
                }
                if (rnxWriter) {
                    const long iSec = long(std::floor(obs->record.GPSWeeks + 0.5));
                    const long key = long(obs->record.GPSWeek) * secondsPerWeek + iSec;
                    if (rnxSampling == 0 || iSec % rnxSampling == 0)
                        rnxWriter->deepCopy(obs);
                    rnxWriter->dumpEpoch(key);
                }
                if (pppClient)
                    pppClient->putNewObs(obs);
                const bool firstObs = i == 0;
                obs->handoverState = 1;
                emit newObs(_staID, firstObs, obs);
            }
        }
    } catch (...) {
        emitMessage(_staID + "orvGetThread exception");
        endFlag = true;
    }

    // The transport and the serial port were made in this thread and end here.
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
    if (decoder) {
        for (p_obs& obs : decoder->obsList)
            delete obs;
        decoder->obsList.clear();
    }
    deleteLater();
}

void orvGetThread::scanRTCM()
{
    // The RTCM scan logs these lists when asked to; nothing may grow meanwhile.
    decoder->typeList.clear();
    decoder->antTypeList.clear();
    decoder->antList.clear();
}

void orvGetThread::slotNewEphGPS(gpsephemeris gpseph) { putNewEphGPS(gpseph); }

void orvGetThread::putNewEphGPS(const gpsephemeris& gpseph)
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
    // Receiver link: read back from the receiver in the worker's loop.
}
