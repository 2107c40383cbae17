#include "net/orvrinex.h"

#include "core/fileperiod.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "core/orvfixedfield.h"
#include "core/orvsettings.h"
#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"
#include "net/orvskeleton.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

// RINEX header lines: 60 columns of content, the label from column 61.
const int labelColumn = 60;
const int obsWidth = 14, obsDecimals = 3; // F14.3 of every observation value
const char blankPhaseAndStrength[] = "         0.000           0.000  ";

const int scriptDelay_ms = 100;              // lets the file settle before the upload script
const qint64 skeletonMaxBytes = 1024 * 1024; // a header skeleton is a few kB

const double epochTolerance_s = 0.0005; // observations this close share one epoch
const size_t maxBufferedObs = 999;      // many epochs, and no more than an epoch line can count (I3)
// Epochs held while a skeleton is fetched (at most 20 s of table and 20 s of
// file): minutes of a large stream.
const size_t maxDeferredObs = 100000;

const char lblRinexVersion[] = "RINEX VERSION";
const char lblPgm[] = "PGM / RUN BY / DATE";
const char lblMarkerName[] = "MARKER NAME";
const char lblMarkerType[] = "MARKER TYPE      ";
const char lblObserver[] = "OBSERVER / AGENCY";
const char lblRec[] = "REC # / TYPE / VERS";
const char lblAnt[] = "ANT # / TYPE";
const char lblApproxPos[] = "APPROX POSITION XYZ";
const char lblDelta[] = "ANTENNA: DELTA H/E/N";
const char lblWavelength[] = "WAVELENGTH FACT L1/2";
const char lblTypesOfObs[] = "# / TYPES OF OBSERV";
const char lblFirstObs[] = "TIME OF FIRST OBS";
const char lblComment[] = "COMMENT";
const char lblEndOfHeader[] = "END OF HEADER";

// Left-justified to width; longer text is shortened only when cut is set.
QByteArray ljust(const QByteArray& text, int width, bool cut = true)
{
    return text.leftJustified(width, ' ', cut);
}

QByteArray headerLine(const QByteArray& content, const char* label, bool cut = true)
{
    return ljust(content, labelColumn, cut) + label;
}

// An observation value as F14.3; a value that cannot be one (not finite, or
// too wide for the field) is written as missing so the columns stay intact.
// At most 15 bytes.
char* putObsValue(char* p, double value)
{
    if (!writableValue(value))
        value = 0.0;
    return putFixedTiesEven(p, value, obsWidth, obsDecimals);
}

char* put(char* p, const char* text, size_t n)
{
    std::memcpy(p, text, n);
    return p + n;
}

char snrDigit(int snr) { return char('0' + std::clamp(snr, 0, 9)); }

// Date and time of a GPS week and seconds, milliseconds truncated; the
// fraction is taken on its own so that 0.6 s is not read as 0.5999.. s.
QDateTime epochDateTime(int week, double secOfWeek)
{
    double whole = std::floor(secOfWeek);
    int ms = int((secOfWeek - whole) * 1000.0 + 1e-6);
    return dateAndTimeFromGPSweek(week, whole).addMSecs(std::min(ms, 999));
}

// Satellite key of the indicator maps; GPS, SBAS and GLONASS stay apart.
int satKey(const t_obsInternal& obs)
{
    switch (obs.satSys) {
    case 'G':
        return obs.satNum;
    case 'S':
        return 100 + obs.satNum;
    case 'R':
        return 200 + obs.satNum;
    default:
        return 300 + obs.satNum;
    }
}

// Upper end (s, exclusive) of the lock times a legacy RTCM 3 lock-time
// indicator (1001-1004, 1009-1012) stands for; the largest has none.
double lockTimeBelow(int indicator)
{
    auto minimum = [](int i) {
        return i < 24    ? i
               : i < 48  ? 2 * i - 24
               : i < 72  ? 4 * i - 120
               : i < 96  ? 8 * i - 408
               : i < 120 ? 16 * i - 1176
                         : 32 * i - 3096;
    };
    if (indicator >= 127)
        return std::numeric_limits<double>::infinity();
    return indicator == 126 ? 937.0 : double(minimum(indicator + 1));
}

// Loss of lock: a change of the slip counter, or, where the stream gives
// no counter, a lock-time indicator that went down (it only grows while
// the receiver keeps lock) or that shows a lock shorter than the time since
// the satellite's previous epoch (0 at two epochs 1 s apart: re-acquired).
char lossOfLock(int key, int slipCnt, int lockTime, double epoch, const QMap<int, int>& slipMap,
                const QMap<int, int>& lockMap, const QMap<int, double>& lockEpochMap)
{
    if (slipCnt >= 0) {
        auto it = slipMap.constFind(key);
        return (it != slipMap.constEnd() && it.value() != slipCnt) ? '1' : ' ';
    }
    if (lockTime >= 0) {
        auto it = lockMap.constFind(key);
        if (it == lockMap.constEnd())
            return ' ';
        if (lockTime < it.value())
            return '1';
        // Half a millisecond: epoch times are whole milliseconds.
        const double since = epoch - lockEpochMap.value(key, epoch);
        return lockTimeBelow(lockTime) <= since + 0.0005 ? '1' : ' ';
    }
    return ' ';
}

// One skeleton download with its header lines: result 0 only when the
// skeleton has a MARKER NAME line; lines are set only for a usable skeleton.
} // namespace

struct rinexSkeletonAttempt {
    bool refresh = false; // with a fresh source table
    int result = -1;
    bool linesValid = false;
    QStringList lines;
    QList<QByteArray> notes; // for the log
};

namespace
{
using skeletonAttempt = rinexSkeletonAttempt;

// Thread-safe: touches nothing of a writer. versionLine is the writer's own.
skeletonAttempt downloadAttempt(const QUrl& mountPoint, bool refresh, const QByteArray& versionLine,
                                int rinexVersion)
{
    skeletonAttempt a;
    a.refresh = refresh;
    const orvSkeleton::download d = orvSkeleton::fetch(mountPoint, refresh);
    if (!d.note.isEmpty())
        a.notes << d.note;
    if (d.result != 0)
        return a;

    a.result = orvRinex::skeletonHeader(d.body, d.url.toString().toLatin1(), versionLine, rinexVersion,
                                        a.lines, a.notes);
    a.linesValid = a.result != -2;
    if (!a.linesValid) {
        a.lines.clear();
        a.result = -1;
    }
    return a;
}

} // namespace

struct orvRinex::skeletonPrefetch {
    struct outcome {
        std::atomic<bool> done{false};
        QList<skeletonAttempt> attempts; // written by the thread before done
    };
    std::shared_ptr<outcome> out = std::make_shared<outcome>();
    QThread* thread = nullptr;
    bool done() const { return out->done; }
    // A download that still runs is asked to end (every wait of the
    // transports notices within 50 ms); should it still wait for the
    // process-wide source-table lock, it is left to end by itself.
    ~skeletonPrefetch()
    {
        if (!thread)
            return;
        thread->requestInterruption();
        if (thread->wait(2000)) {
            delete thread;
            return;
        }
        // Left running (and its small object unfreed): it holds only the
        // shared outcome and ends within the lock's own bounds.
    }
};

orvRinex::orvRinex(const QByteArray& staID, const QUrl& mountPoint, const QByteArray& format,
                   const QByteArray& latitude, const QByteArray& longitude, const QByteArray& nmea,
                   const QByteArray& ntripVersion)
    : staID(staID),
      outStream(
          "", "RINEX file", [this](const QByteArray& line) { log(line); }, orvOutputFile::lowerCase),
      mountPoint(mountPoint), formatPrefix(format.left(6)), latitude(latitude), longitude(longitude),
      nmea(nmea), ntripVersion(ntripVersion)
{
    pgmField = QString("ORV 2.0").leftJustified(20, ' ', true);
    runByField = expandEnvVar("${USER}").leftJustified(20, ' ', true);

    orvSettings settings;
    rnxScriptName = expandEnvVar(settings.value("rnxScript").toString());
    rinexVersion = settings.isChecked("rnxV3") ? 3 : 2;
}

orvRinex::~orvRinex()
{
    // The buffered epoch is complete when the stream ends cleanly (end of a
    // replay, stop by the user): write it rather than lose it.
    closing = true; // no skeleton download while the program ends
    prefetch.reset();
    if (!obsBuffer.empty() || !deferred.empty()) {
        long lastKey = 0;
        for (const t_obsInternal& obs : obsBuffer)
            lastKey = std::max(lastKey, epochKey(obs.GPSWeek, obs.GPSWeeks));
        dumpEpoch(lastKey + 1);
    }
    obsBuffer.clear();
    for (const QByteArray& line : lateLog.remaining())
        log(line);
    if (outStream.isOpen()) {
        orvSettings settings;
        if (rinexVersion == 3 && !settings.isChecked("rnxAppend"))
            writeEndRecord();
        outStream.close();
    }
}

void orvRinex::log(const QByteArray& text)
{
    // From the worker thread queued to the application's thread, like every
    // other message of a worker.
    orvApp::log(staID + ": " + text);
}

void orvRinex::namesFor(const QDateTime& nominalTime, QByteArray& file, QString& skeleton,
                        QDateTime* close) const
{
    orvSettings settings;

    const QString path = settings.directory("rnxPath");

    QString intStr = settings.value("rnxIntr").toString();
    QString code = nextEpochStr(nominalTime, intStr, close);

    QString id4 = QString::fromLatin1(staID.left(4));

    int count = 0;
    const QStringList mountPoints = settings.value("mountPoints").toStringList();
    for (const QString& entry : mountPoints) {
        if (orvStreamEntry::mentions(entry, id4))
            ++count;
    }
    QString extension;
    if (count > 1)
        extension = "_" + QString::fromLatin1(staID.mid(4));

    QString fileId = safeFileName(id4 + extension);

    QString skelExt = settings.value("rnxSkel").toString();
    if (!skelExt.isEmpty())
        skeleton = path + fileId + "." + skelExt;

    QString name = path + safeFileName(id4) +
                   QString("%1").arg(nominalTime.date().dayOfYear(), 3, 10, QChar('0')) + code +
                   safeFileName(extension) + "." + nominalTime.toString("yy") + "O";
    file = name.toLocal8Bit();
}

void orvRinex::resolveFileName(const QDateTime& nominalTime)
{
    namesFor(nominalTime, fileName, skeletonFileName, &nextCloseEpoch);
}

bool orvRinex::fromCaster() const
{
    // A replay, plain TCP and UDP and a serial port have no caster and no
    // source table to name a skeleton.
    return !mountPoint.host().isEmpty() && !orvTransportCode::withoutCaster(ntripVersion);
}

bool orvRinex::downloadDue(const QDateTime& nominalTime) const
{
    // The first steps of readSkeleton's download rule, and writeHeader's
    // continuing a file (which writes no header).
    if (closing || !fromCaster())
        return false;
    if (skeletonDate.isValid() && skeletonDate == currentDateAndTimeGPS().date())
        return false;
    QByteArray file;
    QString skeleton = skeletonFileName;
    namesFor(nominalTime, file, skeleton, nullptr);
    if (!skeleton.isEmpty() && QFileInfo(skeleton).isReadable())
        return false;
    const bool append = orvSettings().isChecked("rnxAppend");
    return !(QFileInfo::exists(QString::fromLocal8Bit(file)) && (reconnectFlag || append));
}

int orvRinex::skeletonHeader(const QByteArray& body, const QByteArray& where, const QByteArray& versionLine,
                             int rinexVersion, QStringList& outLines, QList<QByteArray>& notes)
{
    QStringList lines;
    int result = -1;
    bool copying = false;
    bool complete = false;
    int refused = 0;
    const QList<QByteArray> bodyLines = body.split('\n');
    for (QByteArray line : bodyLines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The caster's lines go into our header as they are: an inner CR
        // would start a line of its own, a TAB or a long line breaks the columns.
        const bool fit = line.size() <= 80 && std::none_of(line.cbegin(), line.cend(), [](char c) {
                             return (static_cast<unsigned char>(c) < 0x20) || c == 0x7f;
                         });
        if (copying && !fit && line.contains(lblEndOfHeader))
            line = headerLine("", lblEndOfHeader);
        else if (copying && !fit) {
            ++refused;
            continue;
        }
        if (line.contains(lblMarkerName))
            result = 0;
        if (line.contains(lblRinexVersion)) {
            lines << QString::fromLatin1(versionLine) << QString(lblPgm);
            copying = true;
            continue;
        }
        if (!copying)
            continue;
        if (line.contains(lblEndOfHeader)) {
            lines << QString(lblTypesOfObs);
            if (rinexVersion == 2)
                lines << QString::fromLatin1(headerLine("     1     1", lblWavelength));
            lines << QString(lblFirstObs) << QString::fromLatin1(line);
            complete = true;
            break;
        }
        lines << QString::fromLatin1(line);
    }
    if (copying && !complete) {
        // A header without its end would leave the file unreadable.
        notes << "skeleton " + where + " not used: no END OF HEADER line";
        return -2;
    }
    if (refused > 0)
        notes << "skeleton " + where + ": " + QByteArray::number(refused) +
                     " header line(s) left out: control characters or longer than 80 columns";
    outLines = lines;
    return result;
}

void orvRinex::readSkeleton()
{
    // Local skeleton: taken up to and including its END OF HEADER line.
    if (!skeletonFileName.isEmpty()) {
        QFile file(skeletonFileName);
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            QStringList lines;
            qint64 total = 0;
            bool tooLong = false;
            while (!file.atEnd()) {
                QByteArray line = file.readLine(skeletonMaxBytes);
                total += line.size();
                if (total > skeletonMaxBytes) {
                    tooLong = true;
                    break;
                }
                while (line.endsWith('\n') || line.endsWith('\r'))
                    line.chop(1);
                lines << QString::fromLatin1(line);
                if (line.contains(lblEndOfHeader))
                    break;
            }
            if (!tooLong) {
                headerLines = lines;
                return;
            }
            log("skeleton file " + skeletonFileName.toLocal8Bit() + " is longer than 1 MiB, not used");
        }
    }

    if (!fromCaster() || closing)
        return;

    QDate today = currentDateAndTimeGPS().date();
    if (skeletonDate.isValid() && skeletonDate == today)
        return;

    if (downloadSkeleton() == 0) {
        skeletonDate = today;
        refreshTried = false;
    } else if (!refreshTried) {
        refreshSourceTable = true;
        if (downloadSkeleton() == 0)
            skeletonDate = today;
        refreshSourceTable = false;
        refreshTried = true;
    }
}

int orvRinex::downloadSkeleton()
{
    skeletonAttempt attempt;
    bool prepared = false;
    if (prefetch && prefetch->done()) {
        QList<skeletonAttempt>& attempts = prefetch->out->attempts;
        for (int i = 0; i < attempts.size() && !prepared; ++i)
            if (attempts[i].refresh == refreshSourceTable) {
                attempt = attempts.takeAt(i);
                prepared = true;
            }
    }
    if (!prepared)
        attempt = downloadAttempt(mountPoint, refreshSourceTable, versionLine(), rinexVersion);
    for (const QByteArray& note : attempt.notes)
        log(note);
    if (attempt.linesValid)
        headerLines = attempt.lines;
    return attempt.result;
}

void orvRinex::writeHeader(const QDateTime& epochTime, const QDateTime& nominalTime)
{
    resolveFileName(nominalTime);

    orvSettings settings;
    const bool append = settings.isChecked("rnxAppend");
    const QString name = QString::fromLocal8Bit(fileName);
    headerWritten = true;

    // An existing file is continued without a header after a reconnect, or
    // with "rnxAppend"; a file that cannot be opened is named once.
    const bool continuing = (reconnectFlag || append) && QFileInfo::exists(name);
    const orvOutputFile::openResult opened = outStream.open(name, continuing);
    if (continuing)
        reconnectFlag = false;
    if (opened != orvOutputFile::openedNew)
        return;

    readSkeleton();
    prefetch.reset(); // what it brought is used up, or was not needed
    writeHeaderLines(epochTime);
}

void orvRinex::writeHeaderLines(const QDateTime& epochTime)
{
    if (headerLines.isEmpty()) {
        writeLine(versionLine());
        writeLine(pgmLine());
        writeLine(headerLine(staID, lblMarkerName, false));
        if (rinexVersion == 3)
            writeLine(headerLine("unknown", lblMarkerType));
        writeLine(headerLine("unknown             unknown", lblObserver));
        writeLine(headerLine(ljust("unknown", 20) + ljust("unknown", 20) + ljust("unknown", 20), lblRec));
        writeLine(headerLine(ljust("unknown", 20) + ljust("unknown", 20) + QByteArray(20, ' '), lblAnt));
        writeLine(headerLine(fixedTiesEven(approxPos[0], 14, 4) + fixedTiesEven(approxPos[1], 14, 4) +
                                 fixedTiesEven(approxPos[2], 14, 4) + QByteArray(18, ' '),
                             lblApproxPos));
        writeLine(headerLine(fixedTiesEven(0.0, 14, 4) + fixedTiesEven(0.0, 14, 4) +
                                 fixedTiesEven(0.0, 14, 4) + QByteArray(18, ' '),
                             lblDelta));
        if (rinexVersion == 2)
            writeLine(headerLine("     1     1", lblWavelength));
        for (const QByteArray& line : obsTypeLines())
            writeLine(line);
        writeLine(firstObsLine(epochTime));
        writeLine(sourceComment());
        if (nmea == orvStreamEntry::nmeaYes)
            writeLine(headerLine("NMEA LAT=" + latitude + " " + "LONG=" + longitude, lblComment));
        writeLine(headerLine("", lblEndOfHeader));
    } else {
        for (const QString& text : qAsConst(headerLines)) {
            if (text.contains(lblPgm)) {
                writeLine(pgmLine());
            } else if (text.contains(lblTypesOfObs)) {
                for (const QByteArray& line : obsTypeLines())
                    writeLine(line);
            } else if (text.contains(lblFirstObs)) {
                writeLine(firstObsLine(epochTime));
                writeLine(sourceComment());
            } else if (text.contains(lblMarkerName)) {
                writeLine(text.toLatin1());
                if (rinexVersion == 3)
                    writeLine(headerLine("GEODETIC", "MARKER TYPE"));
            } else {
                writeLine(text.toLatin1());
            }
        }
    }
}

QByteArray orvRinex::versionLine() const
{
    if (rinexVersion == 3)
        return "     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE";
    return "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE";
}

QByteArray orvRinex::pgmLine() const
{
    QDateTime now = currentDateAndTimeGPS();
    QString date = rinexVersion == 3 ? QLocale::c().toString(now, "yyyyMMdd hhmmss") + " UTC"
                                     : QLocale::c().toString(now.date(), "dd-MMM-yyyy");
    QByteArray content =
        pgmField.toLatin1() + runByField.toLatin1() + date.leftJustified(20, ' ', true).toLatin1();
    return headerLine(content, lblPgm);
}

QByteArray orvRinex::firstObsLine(const QDateTime& epochTime) const
{
    return QLocale::c().toString(epochTime, "  yyyy    MM    dd    hh    mm   ss.zzz0000").toLatin1() +
           "     GPS         " + lblFirstObs;
}

QByteArray orvRinex::sourceComment() const
{
    return headerLine(formatPrefix + " " + mountPoint.host().toLatin1() + mountPoint.path().toLatin1(),
                      lblComment);
}

QList<QByteArray> orvRinex::obsTypeLines() const
{
    if (rinexVersion == 3)
        return {"G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
                "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
                "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES"};
    return {"     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV"};
}

void orvRinex::writeLine(const QByteArray& line)
{
    // Queued: writeEpoch and closeFile flush, and a failed write is named there.
    outStream.write(line);
    outStream.write("\n", 1);
}

void orvRinex::writeEndRecord()
{
    writeLine(">                              4  1");
    writeLine("END OF FILE");
}

void orvRinex::deepCopy(p_obs obs)
{
    if (obs.isNull())
        return;
    // Records of unchecked sources (DAXT frames) reach us as they came: one
    // that no RINEX record can hold would break the file's columns.
    const t_obsInternal& r = obs->record;
    if (!writableRecord(r)) {
        if (!invalidReported)
            log(QString::asprintf(
                    "observation of satellite '%c' %d, GPS week %d dropped: not writable to RINEX",
                    std::isprint(static_cast<unsigned char>(r.satSys)) ? r.satSys : '?', r.satNum, r.GPSWeek)
                    .toLatin1());
        invalidReported = true;
        return;
    }
    // A stream whose epoch never advances must not grow the buffer forever.
    if (obsBuffer.size() >= maxBufferedObs) {
        obsBuffer.erase(obsBuffer.begin());
        if (!overflowReported)
            log("RINEX buffer full, oldest observations dropped");
        overflowReported = true;
    }
    obsBuffer.push_back(obs->record);
}

void orvRinex::dumpEpoch(long maxTime)
{
    // Everything before the whole second maxTime stands for, in arrival
    // order. The caller's observation lies anywhere in [maxTime - 0.5 s,
    // maxTime + 0.5 s): a nearer limit would write an epoch at x.5 .. x.95 s
    // satellite by satellite while it is still arriving.
    // Called for every observation: most calls find nothing to write.
    const bool anyDue = std::any_of(obsBuffer.begin(), obsBuffer.end(), [maxTime](const t_obsInternal& obs) {
        return gpsSeconds(obs) < maxTime - 0.5;
    });
    if (!anyDue && deferred.empty())
        return;
    // The due observations move to block (kept by the thread for the next
    // call), the others close up in the buffer, both in arrival order.
    thread_local std::vector<t_obsInternal> block;
    block.clear();
    size_t kept = 0;
    for (size_t i = 0; i < obsBuffer.size(); ++i) {
        const t_obsInternal& obs = obsBuffer[i];
        if (gpsSeconds(obs) < maxTime - 0.5)
            block.push_back(obs);
        else
            obsBuffer[kept++] = obs;
    }
    obsBuffer.resize(kept);
    overflowReported = false;
    invalidReported = false;

    // A new file whose header needs the public skeleton: the download runs
    // in a thread of its own and the due epochs wait here meanwhile, so that
    // the stream (and every observation it still delivers) never waits.
    if (!deferred.empty()) {
        block.insert(block.begin(), deferred.begin(), deferred.end());
        deferred.clear();
    }
    {
        const t_obsInternal& earliest =
            *std::min_element(block.begin(), block.end(), [](const t_obsInternal& a, const t_obsInternal& b) {
                return a.GPSWeek * double(t_CST::secPerWeek) + a.GPSWeeks <
                       b.GPSWeek * double(t_CST::secPerWeek) + b.GPSWeeks;
            });
        const QDateTime nominal =
            dateAndTimeFromGPSweek(earliest.GPSWeek, std::floor(earliest.GPSWeeks + 0.5));
        const bool newFile = !headerWritten || (nextCloseEpoch.isValid() && nominal >= nextCloseEpoch);
        if (newFile && (prefetch || downloadDue(nominal))) {
            if (!prefetch) {
                prefetch = std::make_unique<skeletonPrefetch>();
                auto out = prefetch->out;
                const QUrl mount = mountPoint;
                const QByteArray version = versionLine();
                const int rnxVersion = rinexVersion;
                const bool secondTry = !refreshTried;
                prefetch->thread = QThread::create([out, mount, version, rnxVersion, secondTry] {
                    out->attempts << downloadAttempt(mount, false, version, rnxVersion);
                    if (out->attempts.first().result != 0 && secondTry &&
                        !QThread::currentThread()->isInterruptionRequested())
                        out->attempts << downloadAttempt(mount, true, version, rnxVersion);
                    out->done = true;
                });
                prefetch->thread->start();
            }
            if (!prefetch->done()) {
                deferred.insert(deferred.end(), block.begin(), block.end());
                if (deferred.size() > maxDeferredObs) {
                    deferred.erase(deferred.begin(),
                                   deferred.begin() + long(deferred.size() - maxDeferredObs));
                    if (!deferredOverflowReported)
                        log("skeleton download takes long: oldest held observations dropped");
                    deferredOverflowReported = true;
                }
                return;
            }
        }
    }

    // The usual block is one epoch.
    const double first = gpsSeconds(block.front());
    if (std::all_of(block.begin(), block.end(), [first](const t_obsInternal& obs) {
            return std::fabs(gpsSeconds(obs) - first) <= epochTolerance_s;
        })) {
        writeDueEpoch(block);
        return;
    }

    // An observation that arrived late belongs to its own epoch, never to
    // the next one: split the block by epoch and write the epochs in order.
    std::vector<std::vector<t_obsInternal>> epochs;
    for (const t_obsInternal& obs : block) {
        double t = gpsSeconds(obs);
        auto it = std::find_if(epochs.begin(), epochs.end(), [t](const std::vector<t_obsInternal>& e) {
            return std::fabs(gpsSeconds(e.front()) - t) <= epochTolerance_s;
        });
        if (it == epochs.end())
            epochs.push_back({obs});
        else
            it->push_back(obs);
    }
    std::stable_sort(epochs.begin(), epochs.end(),
                     [](const std::vector<t_obsInternal>& a, const std::vector<t_obsInternal>& b) {
                         return gpsSeconds(a.front()) < gpsSeconds(b.front());
                     });

    for (const std::vector<t_obsInternal>& epoch : epochs)
        writeDueEpoch(epoch);
}

void orvRinex::writeDueEpoch(const std::vector<t_obsInternal>& epoch)
{
    const t_obsInternal& first = epoch.front();
    double t = gpsSeconds(first);
    if (lastEpoch >= 0.0 && t <= lastEpoch + epochTolerance_s) {
        // Its epoch is already in the file; RINEX epochs only go forward. A
        // fast source can do this with every epoch: one line a minute.
        const QByteArray tail =
            QString::asprintf(
                " late observation(s) dropped, the latest of GPS week %d, %.3f s, %.3f s before "
                "the last epoch written",
                first.GPSWeek, first.GPSWeeks, lastEpoch - t)
                .toLatin1();
        const QByteArray line = lateLog.count("late", qint64(epoch.size()), QByteArray(), tail);
        if (!line.isEmpty())
            log(line);
        return;
    }
    for (const QByteArray& line : lateLog.overdue())
        log(line);
    writeEpoch(epoch);
    lastEpoch = t;
}

void orvRinex::writeEpoch(const std::vector<t_obsInternal>& epoch)
{
    const t_obsInternal& first = epoch.front();
    QDateTime epochTime = epochDateTime(first.GPSWeek, first.GPSWeeks);
    QDateTime nominalTime = dateAndTimeFromGPSweek(first.GPSWeek, std::floor(first.GPSWeeks + 0.5));

    if (nextCloseEpoch.isValid() && nominalTime >= nextCloseEpoch) {
        closeFile();
        headerWritten = false;
    }
    if (!headerWritten)
        writeHeader(epochTime, nominalTime);
    else if (outStream.remadeAfterRemoval())
        writeHeaderLines(epochTime); // removed while it was written: begun again

    double sec = epochTime.time().second() + std::fmod(first.GPSWeeks, 1.0);
    QDate d = epochTime.date();
    QTime tm = epochTime.time();
    int count = int(epoch.size());

    // The whole epoch is formatted into one text (kept by the thread for
    // the next epoch) and written at once.
    thread_local QByteArray text;
    text.resize(0);
    text.reserve(64 + count * (rinexVersion == 3 ? 168 : 164));
    char head[64];
    if (rinexVersion == 3) {
        text.append(head, std::snprintf(head, sizeof(head), "> %04d %02d %02d %02d %02d ", d.year(),
                                        d.month(), d.day(), tm.hour(), tm.minute()));
        appendFixedTiesEven(text, sec, 10, 7);
        text.append(head, std::snprintf(head, sizeof(head), "  0%3d", count));
    } else {
        text.append(head, std::snprintf(head, sizeof(head), " %02d %02d %02d %02d %02d ", d.year() % 100,
                                        d.month(), d.day(), tm.hour(), tm.minute()));
        appendFixedTiesEven(text, sec, 10, 7);
        text.append(head, std::snprintf(head, sizeof(head), "  0%3d", count));
        for (int i = 0; i < count; ++i) {
            if (i > 0 && i % 12 == 0)
                text.append('\n').append(32, ' ');
            text.append(head, std::snprintf(head, sizeof(head), "%c%2d", epoch[i].satSys, epoch[i].satNum));
        }
    }

    for (const t_obsInternal& obs : epoch) {
        int key = satKey(obs);
        const double obsEpoch = gpsSeconds(obs);
        char lli1 =
            lossOfLock(key, obs.slip_cnt_L1, obs.lock_timei_L1, obsEpoch, slipCntL1, lockTimeL1, lockEpochL1);
        char lli2 =
            lossOfLock(key, obs.slip_cnt_L2, obs.lock_timei_L2, obsEpoch, slipCntL2, lockTimeL2, lockEpochL2);
        // An undefined indicator says nothing about the lock: the last
        // defined one stays the reference.
        for (auto [map, value] :
             {std::pair{&slipCntL1, obs.slip_cnt_L1}, std::pair{&slipCntL2, obs.slip_cnt_L2},
              std::pair{&lockTimeL1, obs.lock_timei_L1}, std::pair{&lockTimeL2, obs.lock_timei_L2}}) {
            if (value >= 0)
                (*map)[key] = value;
        }
        if (obs.lock_timei_L1 >= 0)
            lockEpochL1[key] = obsEpoch;
        if (obs.lock_timei_L2 >= 0)
            lockEpochL2[key] = obsEpoch;

        // A line is put together in place and appended once: most of an
        // epoch's cost is in these few hundred bytes per observation.
        char line[256];
        char* p = line;
        auto putL1 = [&] {
            p = putObsValue(p, obs.L1);
            *p++ = lli1;
            *p++ = snrDigit(obs.SNR1);
        };
        auto putL2 = [&] {
            p = putObsValue(p, obs.L2);
            *p++ = lli2;
            *p++ = snrDigit(obs.SNR2);
        };
        auto putValue = [&](double value, bool gap = true) {
            p = putObsValue(p, value);
            if (gap)
                p = put(p, "  ", 2);
        };
        const size_t blanks = sizeof(blankPhaseAndStrength) - 1;

        *p++ = '\n';
        if (rinexVersion == 3) {
            *p++ = obs.satSys;
            p = putTwoDigits(p, obs.satNum);
            if (obs.satSys == 'S') {
                putValue(obs.C1);
                putL1();
                putValue(obs.S1, false);
            } else {
                putValue(obs.C1);
                putValue(obs.P1);
                putL1();
                putValue(obs.S1);
                putValue(obs.C2);
                putValue(obs.P2);
                if (obs.C2 != 0.0 && obs.P2 == 0.0) {
                    putL2();
                    putValue(obs.S2);
                    p = put(p, blankPhaseAndStrength, blanks);
                } else {
                    p = put(p, blankPhaseAndStrength, blanks);
                    putL2();
                    putValue(obs.S2, false);
                }
            }
        } else {
            putValue(obs.C1);
            putValue(obs.C2);
            putValue(obs.P1);
            putValue(obs.P2);
            putL1();
            *p++ = '\n';
            putL2();
            putValue(obs.S1);
            putValue(obs.S2, false);
        }
        text.append(line, p - line);
    }
    writeLine(text);
    // One flush per epoch: the file holds every written epoch.
    outStream.flush();
}

void orvRinex::closeFile()
{
    if (!outStream.isOpen())
        return; // never opened: nothing to end or to upload
    if (rinexVersion == 3)
        writeEndRecord();
    outStream.close();
    if (!rnxScriptName.isEmpty()) {
        QThread::msleep(scriptDelay_ms);
        // An argument list, never a shell line: no file name can change what runs.
        QProcess::startDetached("nohup", QStringList() << rnxScriptName << QString::fromLocal8Bit(fileName));
    }
}

QString orvRinex::nextEpochStr(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch)
{
    return filePeriodCode(datTim, intStr, nextEpoch);
}
