#ifndef ORV_LATENCYCHECKER_H
#define ORV_LATENCYCHECKER_H

// The stream monitor of one worker: outages, corrupted data and latency
// statistics, reported in the log and to the advisory script.

#include "core/orvobs.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class latencyChecker : public QObject
{
    Q_OBJECT
  public:
    explicit latencyChecker(QByteArray staID);
    ~latencyChecker() override;

    void checkReconnect();
    void checkOutage(bool decoded);
    void checkObsLatency(const QList<p_obs>& obsList);
    void checkCorrLatency(int corrGPSEpochTime);
    double currentLatency() const { return lastLatency; } // s

    // Tests only: the pause before the advisory script starts. (The clock
    // the thresholds are measured with is orvClock::utcNow.)
    static void setScriptDelayForTests(int delay_ms);

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);

  private:
    void callScript(const char* comment);
    void outageEnd(const QDateTime& now);
    // One counted epoch of observations or corrections.
    void countEpoch(int epochSec, double latency);

    int segmentLength = 0; // s
    int failThreshold = 0; // min
    int recoThreshold = 0; // min
    int perfInterval = 1;  // s
    int segmentSuccesses = 0;
    int goodSeconds = 0;  // s
    int badSeconds = 0;   // s
    int initialPause = 0; // s
    int currentPause = 0; // s
    int lastEpochSecond = 0;
    int epochSecond = 0;
    int gapCount = 0;
    int stepSum = 0; // s
    int epochCount = 0;
    bool corrupted = false;
    bool corruptionEnded = false;
    bool haveLastEpoch = false;
    double latencyBound = 1000.0;  // kept because the design names it; no check reads it
    double latencySum = 0.0;       // s
    double latencySquareSum = 0.0; // s^2
    double meanStep = 0.0;         // s
    double latencyMin = 1000.0;    // s
    double latencyMax = -1000.0;   // s
    double lastLatency = 0.0;      // s
    QByteArray staID;
    QString adviseScriptName;
    QString latencyLogMount;
    QString corruptBeginDate, corruptBeginTime, outageBeginDate, outageBeginTime;
    QString corruptEndDate, corruptEndTime, outageEndDate, outageEndTime;
    QDateTime lastInspection;
    QDateTime lastGoodInspection;
    QDateTime reconnectTime;
    QDateTime outageReference;
    QDateTime pauseStart;
    QDateTime lastGoodData; // the last decoded chunk (construction time before one)
    QDateTime dataBack;     // the first chunk after the last failed attempt
    QDateTime goodRunStart; // the first good inspection of the current good run
};

#endif
