/*
 * Filters observations in two steps that share one log limiter. The first deletes unusable records
 * from a list in place, judging their GPS week against a cached current week. The second takes the
 * survivors singly, turns each into a millisecond epoch and a satellite bit, and looks both up in
 * a short history. That bit index relies on the first step having run.
 */
#include "net/orvobsgate.h"

#include "core/gpstime.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace
{
char printable(char c) { return std::isprint(static_cast<unsigned char>(c)) ? c : '?'; }
} // namespace

orvObsGate::orvObsGate(const QByteArray& staID, std::function<void(const QByteArray&)> log)
    : staID(staID), log(std::move(log))
{
}

void orvObsGate::dropMalformed(QList<p_obs>& obsList)
{
    if (obsList.isEmpty())
        return;
    // A default-constructed deadline has already expired, so the first call reads the clock before
    // the initial week 0 is ever compared.
    if (eraRead.hasExpired()) { // the era moves slowly
        double sow = 0.0;
        currentGPSWeeks(eraWeek, sow);
        eraRead.setRemainingTime(1000);
    }
    const int week = eraWeek;
    // Runs backwards, so removeAt(i) shifts only entries already visited.
    for (int i = obsList.size() - 1; i >= 0; --i) {
        p_obs obs = obsList[i];
        if (!obs)
            continue;
        t_obsInternal& rec = obs->record;
        const bool wellFormed = writableRecord(rec);
        if (wellFormed && std::abs(rec.GPSWeek - week) <= eraWeeks) {
            blankUnwritableValues(rec);
            continue;
        }
        int held = 0;
        const QByteArray kind = wellFormed ? "era" : "malformed";
        if (limit.due(kind, &held)) {
            QString text =
                wellFormed
                    ? QString::asprintf("Observation of GPS week %d dropped: more than 10 years from week %d",
                                        rec.GPSWeek, week)
                    : QString::asprintf("Malformed observation dropped: satellite '%c' %d, GPS week %d, "
                                        "%g s of week",
                                        printable(rec.satSys), rec.satNum, rec.GPSWeek, rec.GPSWeeks);
            if (held > 0)
                text += QString::asprintf(" (and %d more since the last report)", held);
            log(staID + ": " + text.toLatin1());
        }
        // rec refers into this object and must not be used past here.
        delete obs;
        obsList.removeAt(i);
    }
}

bool orvObsGate::firstOfItsEpoch(const t_obsInternal& rec)
{
    // Observations within 0.5 ms share an epoch, as in the RINEX file.
    const int64_t time_ms =
        int64_t(rec.GPSWeek) * t_CST::secPerWeek * 1000 + std::llround(rec.GPSWeeks * 1000.0);
    const int sys = rec.satSys == 'G' ? 0 : rec.satSys == 'R' ? 1 : 2;
    // 100 bits per system: G05 is 5, R05 is 105, S20 is 220. An index of 300 or more would make
    // test() and set() throw.
    const size_t sat = size_t(sys * 100 + rec.satNum);
    auto it = seen.rbegin();
    while (it != seen.rend() && it->time_ms != time_ms)
        ++it;
    if (it == seen.rend()) {
        // Evicts the epoch entered first, not the earliest in time; a repeat from an evicted epoch
        // passes as new.
        if (seen.size() >= rememberedEpochs)
            seen.pop_front();
        seen.push_back({time_ms, {}});
        seen.back().sats.set(sat);
        return true;
    }
    if (!it->sats.test(sat)) {
        it->sats.set(sat);
        return true;
    }
    int held = 0;
    if (limit.due("repeat", &held)) {
        QString text = QString::asprintf("Repeated observation dropped: %c%02d of GPS week %d, "
                                         "%.3f s of week",
                                         rec.satSys, rec.satNum, rec.GPSWeek, rec.GPSWeeks);
        if (held > 0)
            text += QString::asprintf(" (and %d more since the last report)", held);
        log(staID + ": " + text.toLatin1());
    }
    return false;
}
