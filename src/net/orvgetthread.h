#ifndef ORV_ORVGETTHREAD_H
#define ORV_ORVGETTHREAD_H

// The worker of one stream (or of one replayed raw file): connects, reads,
// decodes, checks every observation's epoch and hands it to the hub.
// Built and set up in the main thread; only run() executes in its own thread.
// Everything it reports leaves it through signals (queued to the main thread).

#include "core/ephrecords.h"
#include "core/orvloglimit.h"
#include "core/orvobs.h"
#include "core/orvsettings.h"
#include "core/orvtime.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class GPSDecoder;
class RTCM2Decoder;
class latencyChecker;
class orvNetQuery;
class orvPPPclient;
class orvRinex;
class QSerialPort;
class orvObsGate;

// What the replay worker has done so far; read by the entry point.
struct orvReplayProgress {
    std::atomic<qint64> bytesRead{0};
    std::atomic<qint64> bytesTotal{0}; // 0 when the file's size is not known
    std::atomic<qint64> epochs{0};
    std::atomic<qint64> observations{0};
    std::atomic<qint64> lastEpochKey{-1}; // GPS week * 604800 + seconds of week
};

class orvGetThread : public QThread
{
    Q_OBJECT
  public:
    // Replay worker: reads the raw file at full speed; the station identifier
    // is the first 4 characters of the file's base name.
    orvGetThread(const QByteArray& rawInpFileName, const QByteArray& format);
    // Stream worker of one stream entry; the station identifier is
    // extraStaID when given, else the URL path without its leading "/".
    orvGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                 const QByteArray& longitude, const QByteArray& nmea, const QByteArray& ntripVersion,
                 const QByteArray& extraStaID = QByteArray());
    ~orvGetThread() override;

    QByteArray staID() const { return _staID; }
    QUrl mountPoint() const { return _mountPoint; }
    QByteArray latitude() const { return _latitude; }
    QByteArray longitude() const { return _longitude; }

    // True when slotNewEphGPS does anything: only an RTCM 2 stream turns
    // broadcast ephemerides into observations.
    bool usesEphemerides() const { return rtcm2Decoder != nullptr; }

    // Asks the worker to end (never the forced thread termination): it ends
    // at its next loop turn, and any pause or cancellable wait ends at once.
    // A worker whose thread is not running is deleted inside this call.
    void terminate();

    // True when set-up found the worker unusable for a replay (no RINEX
    // path): the entry point then ends the program with code 1.
    bool setupFailed() const { return setupFailedFlag; }

    // The epoch check of network streams: true when an observation of week
    // obsWeek and obsSow s of week lies within 600 s of the GPS time given by
    // curWeek and curSow, across a week boundary too.
    static bool plausibleEpoch(int obsWeek, double obsSow, int curWeek, double curSow);

    // True when the format text selects a decoder (the same rule as set-up).
    static bool knownFormat(const QByteArray& format);

    // The one replay of the process.
    static orvReplayProgress& replayProgress();

  signals:
    void newBytes(QByteArray staID, double nbyte);
    void newLatency(QByteArray staID, double clate);
    // The receiver owns obs from now on.
    void newObs(QByteArray staID, bool firstObs, p_obs obs);
    void newAntCrd(QByteArray staID, double xx, double yy, double zz, QByteArray antType);
    void newMessage(QByteArray msg, bool showOnScreen);
    void getThreadFinished(QByteArray staID);
    void newPosition(orvTime time, double x, double y, double z);
    void newNMEAstr(QByteArray str);

  public slots:
    // Main thread: hand-in of a GPS ephemeris for decoders that need one.
    void slotNewEphGPS(gpsephemeris gpseph);
    void slotSerialReadyRead();

  protected:
    void run() override;

  private:
    enum { NO_NMEA = 0, MANUAL_NMEA = 1, AUTO_NMEA = 2 };

    void initialize();
    void openSerialPort();
    // 0 when a transport runs (or in replay mode), -1 after a failed attempt.
    int tryReconnect();
    // Pauses ms milliseconds; returns early when the worker is told to end.
    void pause(qint64 ms);
    // True when the last connection lasted and brought decodable data: only
    // then does the next attempt come without the growing pause.
    bool lastConnectionGood() const;
    // A failure line of this stream: logged the first time in a run of
    // failed attempts, counted (not logged) when it comes again.
    void failureLine(const QByteArray& line);
    // Logs how often the lines of the run came again.
    void reportRepeats();
    // The first connection waits for the worker's start slot, or its end.
    void waitForStartSlot();
    // The transport and the serial port were made in the worker's thread
    // and end there, at the end of run().
    void releaseDevices();
    // Deletes what is left in the decoder's observation list.
    void clearObservations();
    // The next chunk of the stream or file; false when this loop turn has
    // none: the replay ended, or the transport's read timed out.
    bool readChunk(QByteArray& data);
    // Decodes one chunk under workerMutex and logs what the decoder dropped;
    // the decoder's result (0: something decoded).
    int decodeChunk(QByteArray& data);
    void scanRTCM();
    // Every decoded observation of the chunk, after the epoch check, to the
    // RINEX writer, the PPP client and the hub.
    void forwardObservations();
    // Receiver link: hands the receiver's first GGA sentence to the transport.
    void forwardReceiverGGA(const QByteArray& bytes);
    // Restarts the request with the newest receiver sentence once
    // orvClock::ggaRestartIntervalMs() has passed since the last such restart.
    void restartForReceiverGGA();
    // Receiver link: the chunk to the receiver, bounded by serialWriteWaitMs.
    void writeToReceiver(const QByteArray& data);
    // True (and the port released, with a log line) when the receiver's
    // device has gone away or is absent.
    bool serialPortLost();
    void emitMessage(const QByteArray& text, bool showOnScreen = true);
    // Observations whose epoch is too far from the current GPS time: count
    // of them in one chunk, the latest, and its epoch less the current time.
    void reportWrongEpochs(int count, const t_obsInternal& latest, double offset_s);
    // The counted faults due now (all: every one held back, at the end).
    void reportFaults(bool all);
    // Replay: notes an observation of epoch key handed to the hub, and waits
    // while the hub is more than a few epochs behind.
    void handedToHub(long key);
    // Live: notes count observations handed to the hub.
    void obsHandedToHub(long count);
    // Waits while the hub is too far behind: a replay in epochs, a live
    // stream in observations; ends at once when the worker is told to end.
    void awaitHub();

    std::unique_ptr<GPSDecoder> decoder;
    RTCM2Decoder* rtcm2Decoder = nullptr; // decoder, when it is an RTCM 2 decoder
    orvNetQuery* query = nullptr;         // created, used and deleted by run() only
    QMutex queryMutex;                    // guards the query pointer against terminate()
    QUrl _mountPoint;
    QByteArray _staID;
    QByteArray format;
    QByteArray _latitude;
    QByteArray _longitude;
    QByteArray nmea;
    QByteArray ntripVersion;
    int nextSleep = 0;                // pause units (s) before the next connection attempt
    QElapsedTimer lastAttempt;        // started at each connection attempt
    bool decodedSinceAttempt = false; // the current connection brought decodable data
    bool transportSpoke = false;      // the transport logged a failure during the current read
    QMap<QByteArray, int> failureRun; // lines logged since data last came, with their repeats
    std::atomic<bool> endFlag{false};
    bool replayEnded = false; // the raw file is read to its end
    QMutex sleepMutex;
    QWaitCondition endCondition;         // wakes a pause when the worker is told to end
    QDeadlineTimer startAt;              // the worker's first connection waits for this moment
    int rnxSampling = 0;                 // s; 0 = every epoch
    std::unique_ptr<orvRinex> rnxWriter; // null without "rnxPath"; used by run() only
    std::unique_ptr<QFile> rawInputFile;
    int serialNMEA = NO_NMEA;
    QSerialPort* serialPort = nullptr; // created, used and deleted by run() only
    std::unique_ptr<QFile> serialCopyFile;
    bool badGgaReported = false;  // a bad receiver sentence is logged once per run of them
    QList<int> undecodedReported; // message types logged as received but not decoded
    long replayLastKey = -1;      // epoch key of the replay's last observation
    std::unique_ptr<latencyChecker> monitor;
    QString miscMountPoint;
    orvSettingWatch scanSetting{"scanRTCM"}; // of the RTCM scan
    QMutex workerMutex;                      // decoding step vs. ephemeris hand-in
    std::unique_ptr<orvPPPclient> pppClient;
    bool checkEpochs = true; // false for DAXT streams and replay
    bool setupFailedFlag = false;
    std::unique_ptr<orvObsGate> gate; // used by run() only
    orvLogLimit faultLog;             // used by run() only
    long handedEpochs = 0;            // replay: epochs handed to the hub ...
    long lastHandedKey = -1;
    long takenEpochs = 0;     // ... and taken by it (both guarded by sleepMutex)
    bool awaitingHub = false; // guarded by sleepMutex
    long handedObs = 0;       // live: observations handed to the hub ...
    long takenObs = 0;        // ... and taken by it (both guarded by sleepMutex)
    orvLogLimit heldBackLog;  // a stream held back is said once a minute

    // The receiver's newest valid GGA sentence, and whether it still waits
    // for a restart to carry it (started when a request carried one).
    QByteArray receiverGGA;
    bool receiverGGAPending = false;
    QElapsedTimer lastGGARestart;
};

#endif
