#ifndef ORV_ORVCASTER_H
#define ORV_ORVCASTER_H

// The hub of all streams (main thread): turns "mountPoints" into workers,
// synchronises their observations by epoch into the output file and the
// synchronized port, serves the unsynchronized and NMEA ports, and reports
// the end of the last worker.

#include "core/orvloglimit.h"
#include "core/orvobs.h"
#include "core/orvoutputfile.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpSocket;
class orvClientPort;
#include "net/orvgetthread.h"

class orvCaster : public QObject
{
    Q_OBJECT
  public:
    // port 0: no synchronized port; an empty outFileName: no output file.
    orvCaster(const QString& outFileName, int port);
    // Ends every worker (bounded wait), writes the epochs still buffered and
    // closes file and ports.
    ~orvCaster() override;

    // Registers and starts one worker; the worker deletes itself.
    void addGetThread(orvGetThread* getThread);
    int numStations() const { return streamIDs.size(); }
    // One of the hub's ports was set but could not be listened on.
    bool portFailed() const;
    // Window mode reads the stream list only when asked (Start, Save &
    // Reread): with false, no reading arms the timer.
    void setPeriodicReread(bool on) { periodicReread = on; }
    // ms until the next reading of the stream list; -1 when none is armed.
    int nextReadingMs() const { return rereadTimer.isActive() ? rereadTimer.remainingTime() : -1; }

    // Writes the bytes and waits at most 10 x 10 ms for the socket to report
    // them written: length on success, -1 otherwise (at once when too much is
    // queued). Kept because the design names it; the ports write through
    // orvClientPort.
    static int myWrite(QTcpSocket* socket, const char* buffer, int length);

  public slots:
    // Takes ownership of obs.
    void newObs(QByteArray staID, bool firstObs, p_obs obs);
    void slotReadMountPoints();
    void slotNewNMEAstr(QByteArray str);
    void slotNewConnection();
    void slotNewUConnection();
    void slotNewNMEAConnection();
    void slotGetThreadFinished(QByteArray staID);

  signals:
    void mountPointsRead(QList<orvGetThread*> workers);
    void getThreadsFinished();
    void newMessage(QByteArray msg, bool showOnScreen);

  private:
    // Buffers one observation (its record complete) or, when its second has
    // been released, throws it away.
    void takeObservation(const QByteArray& staID, bool firstObs, const t_obsInternal& rec, long key);
    // False when the second key lies too far ahead to move the release: of
    // the current GPS time, or in a replay of the newest second taken.
    // A replay holds such observations until they are seen to be the
    // stream's own time (after a gap), and then takes them.
    bool timely(const QByteArray& staID, bool firstObs, const t_obsInternal& rec, long key);
    void reportFuture(const QByteArray& staID, const t_obsInternal& rec, long key);
    // The newest second an arriving observation may release up to (less
    // "waitTime"): live the current GPS second, in a replay no limit.
    long releaseLimit() const;
    void dumpEpochs(long minTime, long maxTime);
    void workerEnded(orvGetThread* worker, const QByteArray& staID);
    // Ends and forgets the workers, waiting for each at most until deadline.
    void endWorkers(int waitMs);
    void readSamplingSettings();
    // A file that could not be opened takes nothing (and is not asked to).
    bool writesFile() const { return outFile && outFile->isOpen(); }
    void armReread();
    void flushUsyncClients();

    std::unique_ptr<orvOutputFile> outFile; // null when no file name is given
    int syncPortNumber = 0;
    // What the hub keeps of the observations of one buffered second, in
    // arrival order: the records themselves (an observation object is freed
    // on arrival, so a release frees nothing) and, for the text file, their
    // lines, formatted while the second fills.
    struct bufferedSecond {
        QByteArray records; // recordBytes each
        QByteArray text;    // file lines
        QList<int> ends;    // end of each line in text
        int count = 0;      // observations
        // One bit per station number and satellite taken (satWords per station).
        std::vector<quint64> sats;
    };
    // True when the second holds an observation of the station's satellite
    // already (one station on two streams): the repeat is reported and
    // thrown away, the first one kept.
    bool repeated(bufferedSecond& second, const QByteArray& staID, const t_obsInternal& rec, long key);
    QMap<long, bufferedSecond> epochBuffer; // by epoch key
    bufferedSecond spare;                   // storage of a released second, for reuse
    // Released seconds not yet fully written, oldest first.
    struct releasedSecond {
        long sec = 0;
        bufferedSecond obs;
        bool formatted = false; // text holds the line of every observation
        bool sampled = true;    // written at all ("binSampl")
        int next = 0;           // observations written so far, newest arrival first
    };
    QList<releasedSecond> releasing;
    QByteArray releaseText;     // text of the slice being written
    bool releaseQueued = false; // a continuation of the release is queued
    // Writes up to budget observations of the released seconds, in order.
    void releaseSome(int budget);
    void continueRelease();
    long lastDumped = 0; // epoch key of the last released second; 0 before the first observation
    // The ports with their clients; null when not configured.
    orvClientPort* syncServer = nullptr;
    orvClientPort* usyncServer = nullptr;
    orvClientPort* nmeaServer = nullptr;
    QList<QByteArray> streamIDs;
    QList<orvGetThread*> workers; // not owned: a worker deletes itself
    int binSampling = 0;          // s; 0 = every epoch
    int waitSeconds = 1;          // s, at least 1
    QMutex hubMutex;
    int rereadInterval = -1;        // s; -1 before the first reading
    QTimer rereadTimer;             // the one timer of the rereading chain
    bool usyncFlushPending = false; // a flush of the unsynchronized port is queued
    bool periodicReread = true;
    orvLogLimit futureLog; // per stream
    orvLogLimit oldLog;    // per stream, counted
    // Logs a line about old epochs, when "outFile" or "outPort" is set.
    void reportOld(const QByteArray& line);
    // Repeated observations: reported per station; a small number for each
    // station identifier on more than one stream, the last one looked up at hand.
    orvLogLimit repeatLog;
    QHash<QByteArray, int> stationNumbers;
    QByteArray lastStation;
    int lastStationNumber = -1; // -1: a station of one stream
    bool lastStationKnown = false;
    // Replay: the clock stands still, so the stream's newest second taken
    // is "now"; observations far ahead of it are held here, in arrival order.
    struct heldObservation {
        QByteArray staID;
        bool firstObs;
        t_obsInternal rec;
        long key;
    };
    long newestTaken = 0;
    QList<heldObservation> held;
    int heldSeconds = 0; // distinct seconds among them
    long heldNewest = 0;
};

#endif
