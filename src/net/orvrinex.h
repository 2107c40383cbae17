#ifndef ORV_ORVRINEX_H
#define ORV_ORVRINEX_H

#include "core/orvloglimit.h"
#include "core/orvobs.h"
#include "core/orvoutputfile.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <vector>

// The RINEX observation writer of one stream (version 2.11 or 3.00). Owned
// by the stream's worker and used only from the worker thread.
class orvRinex
{
  public:
    orvRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format,
             const QByteArray& latitude, const QByteArray& longitude, const QByteArray& nmea,
             const QByteArray& ntripVersion);
    // Writes what is still buffered, ends the current file; starts no script.
    ~orvRinex();
    orvRinex(const orvRinex&) = delete;
    orvRinex& operator=(const orvRinex&) = delete;

    // Copies the observation's record into the buffer; the caller keeps obs.
    void deepCopy(p_obs obs);
    // Writes every buffered observation of a second before maxTime, an
    // epoch key (GPS week * 604800 + whole seconds of week, rounded): those
    // older than maxTime - 0.5 s. Each epoch keeps its own time.
    void dumpEpoch(long maxTime);
    // True while due epochs wait for a skeleton download (each later
    // dumpEpoch looks whether it has ended).
    bool skeletonPending() const { return prefetch || !deferred.empty(); }
    // Set after a new connection: an existing file is continued, not replaced.
    void setReconnectFlag(bool flag) { reconnectFlag = flag; }

    // Forms fileName, nextCloseEpoch and skeletonFileName for a whole second.
    void resolveFileName(const QDateTime& nominalTime);
    // Fills headerLines from the local skeleton file or a download.
    void readSkeleton();
    // Downloads the stream's public skeleton: 0 success, -1 otherwise. Takes
    // the result of the download that ran in its own thread when there is
    // one (see dumpEpoch); blocks otherwise.
    int downloadSkeleton();
    // Opens the file of an epoch (unrounded epochTime, rounded nominalTime)
    // and writes its header unless it continues an existing file.
    void writeHeader(const QDateTime& epochTime, const QDateTime& nominalTime);

    // The period code of a file name ("0", an hour letter, or hour letter
    // plus start minute) for a time and a file interval text; closeTime, when
    // given, receives the start of the next period.
    // The header lines of a downloaded skeleton (where names it in notes):
    // 0 with a MARKER NAME line, -1 without, -2 when it cannot serve (no END
    // OF HEADER line; outLines untouched then).
    static int skeletonHeader(const QByteArray& body, const QByteArray& where, const QByteArray& versionLine,
                              int rinexVersion, QStringList& outLines, QList<QByteArray>& notes);
    static QString nextEpochStr(const QDateTime& datTim, const QString& intStr,
                                QDateTime* nextEpoch = nullptr);

  private:
    struct skeletonPrefetch;
    // The names of the file and of its local skeleton for a whole second
    // (skeleton keeps its value without "rnxSkel"), and the file's close time.
    void namesFor(const QDateTime& nominalTime, QByteArray& file, QString& skeleton, QDateTime* close) const;
    // False for a stream without a caster: no skeleton is downloaded for it.
    bool fromCaster() const;
    // True when opening the file of nominalTime would download the skeleton.
    bool downloadDue(const QDateTime& nominalTime) const;
    void closeFile();
    void writeEpoch(const std::vector<t_obsInternal>& epoch);
    // Writes one epoch unless the file already holds a later one.
    void writeDueEpoch(const std::vector<t_obsInternal>& epoch);
    // The header of a new file (the skeleton's lines when there are any).
    void writeHeaderLines(const QDateTime& epochTime);
    void writeLine(const QByteArray& line);
    void writeEndRecord();
    void log(const QByteArray& text);
    QByteArray versionLine() const;
    QByteArray pgmLine() const;
    QByteArray firstObsLine(const QDateTime& epochTime) const;
    QByteArray sourceComment() const;
    QList<QByteArray> obsTypeLines() const;

    QByteArray staID;
    QByteArray fileName;
    std::vector<t_obsInternal> obsBuffer; // own copies, in arrival order
    orvOutputFile outStream;              // the current file, when one is open
    QStringList headerLines;
    bool headerWritten = false;
    QDateTime nextCloseEpoch; // GPS time
    QString rnxScriptName;
    QUrl mountPoint;
    QString pgmField;
    QString runByField;
    QString skeletonFileName;
    QByteArray formatPrefix;
    QByteArray latitude;
    QByteArray longitude;
    QByteArray nmea;
    QByteArray ntripVersion;
    bool reconnectFlag = false;
    QDate skeletonDate; // GPS date
    int rinexVersion = 2;
    bool refreshSourceTable = false;
    bool refreshTried = false;
    double approxPos[3] = {0.0, 0.0, 0.0}; // m
    QMap<int, int> slipCntL1;
    QMap<int, int> slipCntL2;
    QMap<int, int> lockTimeL1;
    QMap<int, int> lockTimeL2;
    QMap<int, double> lockEpochL1; // s since GPS week 0 of the epoch of lockTimeL1
    QMap<int, double> lockEpochL2;

    double lastEpoch = -1.0;       // s since GPS week 0 of the last written epoch, -1 none
    bool overflowReported = false; // a buffer overflow since the last write was reported
    bool invalidReported = false;  // a dropped record since the last write was reported
    bool closing = false;          // in the destructor: nothing that blocks
    // The skeleton download of the next file, in a thread of its own: the
    // due epochs wait in deferred meanwhile, so the stream never waits.
    std::unique_ptr<skeletonPrefetch> prefetch;
    std::vector<t_obsInternal> deferred;
    bool deferredOverflowReported = false;
    orvLogLimit lateLog; // late observations, counted
};

#endif
