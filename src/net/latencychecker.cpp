/*
 * Turns the timing of one stream into log messages and advisory script calls. Outages involve two
 * entry points with shared times: checkReconnect clears the time of returning data and may declare
 * an outage, and checkOutage looks for its end through outageEnd. checkOutage also inspects the
 * stream segment by segment and derives corruption from the good and bad seconds it adds up. The
 * two latency checks reduce their input to an epoch second and a latency for countEpoch, which
 * sums them up per interval. Settings are read once, in the constructor.
 */
#include "net/latencychecker.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvclock.h"
#include "core/orvconst.h"
#include "core/orvsettings.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cmath>

namespace
{

// Shared by all monitors, and atomic because callScript may read it in a different thread from the
// one that sets it.
std::atomic<int> scriptDelay_ms{1000};

QDateTime now() { return orvClock::utcNow(); }

// Event times are written in the log's own time scale: GPS time, the
// monitor's UTC clock plus the leap seconds.
QDateTime gpsTime(const QDateTime& t)
{
    // The leap seconds are looked up by UTC date, so the conversion comes first: near midnight a
    // local date can be a different day.
    const QDateTime utc = t.toUTC();
    const QDate d = utc.date();
    return utc.addSecs(gnumleap(d.year(), d.month(), d.day()));
}
// Date and time are both shifted before formatting and so agree across midnight: with 18 leap
// seconds, 23:59:50 UTC gives 00:00:08 and the next day's date.
QString dateText(const QDateTime& t) { return gpsTime(t).toString("yy-MM-dd"); }
QString timeText(const QDateTime& t) { return gpsTime(t).toString("hh:mm:ss"); }

// The longest option name the stored text contains decides ("0.1 Hz" holds "1 Hz").
int lookup(const QString& text, const std::initializer_list<std::pair<const char*, int>>& table,
           int otherwise)
{
    // Below any length, so the first match is taken. "15 min" first matches "5 min" (300), then
    // the longer "15 min" (900) replaces it. Without a match "otherwise" is returned.
    int best = -1, value = otherwise;
    for (const auto& entry : table) {
        QString name = QString::fromLatin1(entry.first);
        if (text.contains(name) && name.size() > best) {
            best = int(name.size());
            value = entry.second;
        }
    }
    return value;
}

// Truncated toward zero to two decimals, printed like %g.
QString twoDecimals(double v) { return QString::asprintf("%g", std::trunc(v * 100.0) / 100.0); }

} // namespace

void latencyChecker::setScriptDelayForTests(int delay_ms) { scriptDelay_ms = delay_ms; }

latencyChecker::latencyChecker(QByteArray staID) : staID(staID)
{
    {
        orvSettings settings;
        // Unset or unknown text gives a segment length of 0, which turns the inspections off:
        // checkOutage then only keeps lastGoodData up to date.
        QString obsRate = settings.value("obsRate").toString();
        segmentLength =
            lookup(obsRate, {{"5 Hz", 20}, {"1 Hz", 10}, {"0.5 Hz", 20}, {"0.2 Hz", 40}, {"0.1 Hz", 50}}, 0);
        // Both thresholds are in minutes; empty or non-numeric text reads as 0.
        failThreshold = settings.value("adviseFail").toInt();
        recoThreshold = settings.value("adviseReco").toInt();
        adviseScriptName = expandEnvVar(settings.value("adviseScript").toString());
        // The fallback of 1 means no statistics: countEpoch closes intervals only for values above
        // 1.
        QString perfIntr = settings.value("perfIntr").toString();
        perfInterval = lookup(perfIntr,
                              {{"2 sec", 2},
                               {"10 sec", 10},
                               {"1 min", 60},
                               {"5 min", 300},
                               {"15 min", 900},
                               {"1 hour", 3600},
                               {"6 hours", 21600},
                               {"1 day", t_CST::secPerDay}},
                              1);
        latencyLogMount = settings.value("miscMount").toString();
    }
    // One clock reading for all four, so a stream that never delivers has its outage or corruption
    // dated from construction.
    QDateTime t = now();
    lastInspection = t;
    lastGoodInspection = t;
    lastGoodData = t;
    outageReference = t;
    if (auto* app = orvApp::instance())
        connect(this, &latencyChecker::newMessage, app, &orvApp::slotMessage);
}

latencyChecker::~latencyChecker() = default;

// A valid outageReference means that no outage is declared. It is invalidated on declaring one and
// set again by outageEnd, so the script hears of each outage once, however many notices follow.
void latencyChecker::checkReconnect()
{
    // Must precede the return below: during a declared outage, too, each notice makes the recovery
    // time start over.
    dataBack = QDateTime(); // the stream is out (again)
    if (!outageReference.isValid())
        return; // an outage is declared already
    QDateTime t = now();
    if (outageReference.secsTo(t) > qint64(failThreshold) * 60) {
        outageReference = QDateTime();
        // The outage began with the stream's last data, not with the
        // program: its last inspection, or without inspections its last
        // decoded chunk.
        const QDateTime begin = segmentLength != 0 ? lastInspection : lastGoodData;
        outageBeginDate = dateText(begin);
        outageBeginTime = timeText(begin);
        emit newMessage(staID + ": Failure threshold exceeded, outage since " + outageBeginDate.toLatin1() +
                            " " + outageBeginTime.toLatin1(),
                        true);
        // The temporary byte array behind constData() lives until the end of this statement, so
        // the pointer is valid for the whole call.
        callScript(("Begin_Outage " + outageBeginDate + " " + outageBeginTime).toLatin1().constData());
    }
    reconnectTime = t;
}

void latencyChecker::outageEnd(const QDateTime& t)
{
    // Ended once the data that came back after the last failed attempt has
    // lasted the recovery threshold; it ended when that data came. (A
    // declared outage takes no reconnect notices: measured from the last of
    // them, a long outage would end at once when data comes, dated back
    // into the outage.)
    if (!reconnectTime.isValid())
        return;
    if (!dataBack.isValid())
        dataBack = t;
    // With a threshold of 2 min and data back at 10:00:00, a call at 10:02:00 still returns (120
    // <= 120); one at 10:02:01 ends the outage, dated 10:00:00.
    if (dataBack.secsTo(t) <= qint64(recoThreshold) * 60)
        return;
    // Makes later calls return at the first test, so the end is reported once.
    reconnectTime = QDateTime();
    const QDateTime end = dataBack;
    outageEndDate = dateText(end);
    outageEndTime = timeText(end);
    emit newMessage(staID + ": Recovery threshold exceeded, outage ended " + outageEndDate.toLatin1() + " " +
                        outageEndTime.toLatin1(),
                    true);
    callScript(("End_Outage " + outageEndDate + " " + outageEndTime + " Begin was " + outageBeginDate + " " +
                outageBeginTime)
                   .toLatin1()
                   .constData());
    // Valid again, which lets checkReconnect declare the next outage, counted from here.
    outageReference = t;
}

// No timer is involved: an inspection takes place only when a call arrives after the segment has
// passed.
void latencyChecker::checkOutage(bool decoded)
{
    QDateTime t = now();
    // Comes before the return because checkReconnect dates outages by it when there are no
    // inspections.
    if (decoded)
        lastGoodData = t;
    if (segmentLength == 0)
        return;
    if (decoded)
        ++segmentSuccesses;

    bool pauseOver = !pauseStart.isValid() || pauseStart.secsTo(t) >= currentPause;
    if (pauseOver && lastInspection.secsTo(t) > segmentLength) {
        lastInspection = t;
        // A single decoded chunk makes the whole segment good.
        if (segmentSuccesses > 0) {
            if (goodSeconds == 0)
                goodRunStart = t;
            // Capped one second above the threshold: for 2 min at 121, enough for the "> 120" test
            // below, while a long good run cannot overflow the counter.
            goodSeconds = qMin(goodSeconds + segmentLength, recoThreshold * 60 + 1);
            lastGoodInspection = t;
            segmentSuccesses = 0;
            currentPause = initialPause;
            pauseStart = QDateTime();
        } else {
            badSeconds = qMin(badSeconds + segmentLength, failThreshold * 60 + 1);
            // One bad segment restarts the recovery, so corruption ends only after an unbroken
            // good run.
            goodSeconds = 0;
            if (!pauseStart.isValid()) {
                pauseStart = t;
            } else {
                pauseStart = QDateTime();
                badSeconds += currentPause - segmentLength;
                currentPause = qMin(currentPause * 2, 960);
            }
        }

        if (corrupted && !corruptionEnded && goodSeconds > recoThreshold * 60) {
            // Ended with the first good inspection of the good run.
            const QDateTime end = goodRunStart;
            corruptEndDate = dateText(end);
            corruptEndTime = timeText(end);
            emit newMessage(staID + ": Recovery threshold exceeded, corruption ended " +
                                corruptEndDate.toLatin1() + " " + corruptEndTime.toLatin1(),
                            true);
            callScript(("End_Corrupted " + corruptEndDate + " " + corruptEndTime + " Begin was " +
                        corruptBeginDate + " " + corruptBeginTime)
                           .toLatin1()
                           .constData());
            corruptionEnded = true;
            corrupted = false;
            // Without this the old sum would still exceed the threshold and declare corruption
            // again at the next inspection.
            badSeconds = 0;
        } else if (!corrupted && badSeconds > failThreshold * 60) {
            // Dated back to the last good inspection, not to the moment the threshold was passed.
            corruptBeginDate = dateText(lastGoodInspection);
            corruptBeginTime = timeText(lastGoodInspection);
            emit newMessage(staID + ": Failure threshold exceeded, corrupted since " +
                                corruptBeginDate.toLatin1() + " " + corruptBeginTime.toLatin1(),
                            true);
            callScript(
                ("Begin_Corrupted " + corruptBeginDate + " " + corruptBeginTime).toLatin1().constData());
            corrupted = true;
            corruptionEnded = false;
            goodSeconds = 0;
            segmentSuccesses = 0;
        }
    }
    // Runs between inspections too, so the end of an outage need not wait for a segment to pass.
    outageEnd(t);
}

// The old interval is closed before the new epoch is added, so the epoch that crosses the boundary
// is the first of the next interval. With 60 s, going from 119 to 120 changes the quotient from 1
// to 2 and closes it.
void latencyChecker::countEpoch(int epochSec, double latency)
{
    epochSecond = epochSec;
    // An interval ends when a multiple of it lies between the two epochs,
    // also when one step spans a whole interval (or the week rolls over).
    if (haveLastEpoch && perfInterval > 1 &&
        (epochSecond / perfInterval != lastEpochSecond / perfInterval || epochSecond < lastEpochSecond)) {
        // Only the report depends on the mount point; the reset below is done for every stream.
        if (epochCount >= 1 && (latencyLogMount == QString::fromLatin1(staID) || latencyLogMount == "ALL")) {
            // Running sums suffice, no epochs are stored. Latencies 1, 2 and 3 give sum 6 and
            // square sum 14, so the variance is (14 - 36 / 3) / 3 = 0.667 and the rms, the spread
            // about the mean, is printed as 0.81.
            double mean = latencySum / epochCount;
            double variance = (latencySquareSum - latencySum * latencySum / epochCount) / epochCount;
            double rms = std::sqrt(variance > 0.0 ? variance : 0.0); // rounding can make it negative
            QString text = QString(": Mean latency %1 sec, min %2, max %3, rms %4, %5 epochs");
            text = text.arg(twoDecimals(mean), twoDecimals(latencyMin), twoDecimals(latencyMax),
                            twoDecimals(rms))
                       .arg(epochCount);
            // Still the mean step of the interval before, against which the gaps were counted; at
            // 0 none were counted and the text leaves them out.
            if (meanStep > 0)
                text += QString(", %1 gaps").arg(gapCount);
            emit newMessage(staID + text.toLatin1(), true);
        }
        meanStep = epochCount > 0 ? double(stepSum / epochCount) : 0.0;
        stepSum = 0;
        gapCount = 0;
        epochCount = 0;
        latencySum = 0.0;
        latencySquareSum = 0.0;
        latencyMin = 1000.0;
        latencyMax = -1000.0;
    }
    if (haveLastEpoch) {
        int step = epochSecond - lastEpochSecond;
        stepSum += step;
        // With a mean step of 1 s, a step of 2 s is a gap. A longer step also counts as one.
        if (meanStep > 0 && step > 1.5 * meanStep)
            ++gapCount;
    }
    // Set even when statistics are off, since currentLatency() returns it.
    lastLatency = latency;
    latencySum += latency;
    latencySquareSum += latency * latency;
    if (latency < latencyMin)
        latencyMin = latency;
    if (latency >= latencyMax)
        latencyMax = latency;
    ++epochCount;
    lastEpochSecond = epochSecond;
    haveLastEpoch = true;
}

void latencyChecker::checkObsLatency(const QList<p_obs>& obsList)
{
    for (const p_obs& obs : obsList) {
        const double sow = obs.isNull() ? 0.0 : obs->record.GPSWeeks;
        // Has to precede the cast to int, which is undefined for a non-finite or far too large
        // value.
        if (obs.isNull() || !std::isfinite(sow) || std::fabs(sow) > 2.0 * t_CST::secPerWeek)
            continue; // no second to take of it
        int sec = int(obs->record.GPSWeeks);
        // The observations of one epoch share its second, so only the first of them in a row is
        // counted.
        if (haveLastEpoch && sec == lastEpochSecond)
            continue;
        int week;
        double curSec;
        currentGPSWeeks(week, curSec);
        // Brings the clock's second into the observation's week. Clock at second 2 of the next
        // week, observation at 604799: 2 + 604800 - 604799 = 3 s.
        if (week < obs->record.GPSWeek)
            curSec -= t_CST::secPerWeek;
        else if (week > obs->record.GPSWeek)
            curSec += t_CST::secPerWeek;
        countEpoch(sec, curSec - obs->record.GPSWeeks);
    }
}

void latencyChecker::checkCorrLatency(int corrGPSEpochTime)
{
    if (corrGPSEpochTime < 0)
        return;
    if (haveLastEpoch && corrGPSEpochTime == lastEpochSecond)
        return;
    int week;
    double curSec;
    currentGPSWeeks(week, curSec);
    // Corrections come without a week, so a difference of more than half a week is taken as a
    // rollover. Clock at 1, epoch at 604798: 604801 - 604798 = 3 s.
    if (std::fabs(curSec - corrGPSEpochTime) > 302400.0)
        curSec += corrGPSEpochTime < curSec ? -double(t_CST::secPerWeek) : double(t_CST::secPerWeek);
    countEpoch(corrGPSEpochTime, curSec - corrGPSEpochTime);
}

void latencyChecker::callScript(const char* comment)
{
    if (adviseScriptName.isEmpty())
        return;
    // nohup would start and fail silently on a script that cannot run.
    const QString program =
        adviseScriptName.contains('/') ? adviseScriptName : QStandardPaths::findExecutable(adviseScriptName);
    const QFileInfo script(program);
    if (program.isEmpty() || !script.isFile() || !script.isExecutable()) {
        emit newMessage(staID + ": Advisory script " + adviseScriptName.toLocal8Bit() +
                            " does not exist or is not executable",
                        true);
        return;
    }
    // Blocks the calling thread, so the check that led here returns only after the delay.
    QThread::msleep(unsigned(scriptDelay_ms.load()));
    // An argument list, never a shell line: no text of the stream can change what runs.
    const QStringList arguments{adviseScriptName, QString::fromLatin1(staID), QString::fromLatin1(comment)};
    // nohup takes the first argument as the program to run; the comment reaches the script as one
    // argument, blanks included. Success means only that nohup started: the script's result is not
    // awaited.
    if (!QProcess::startDetached("nohup", arguments))
        emit newMessage(staID + ": Cannot start advisory script " + adviseScriptName.toLocal8Bit(), true);
}
