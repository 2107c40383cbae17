#ifndef ORV_ORVOBSGATE_H
#define ORV_ORVOBSGATE_H

// What a stream's worker lets through to its outputs (RINEX file, PPP
// client, hub): no record that an output cannot hold, no week of another
// GPS era, and one observation per satellite and epoch (the first; a radio
// link or a merging caster repeats messages). Each kind of drop is logged
// at most once a minute. Used by the worker thread only.

#include "core/orvloglimit.h"
#include "core/orvobs.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>

class orvObsGate
{
  public:
    orvObsGate(const QByteArray& staID, std::function<void(const QByteArray&)> log);

    // Deletes and removes the observations of the list that are malformed
    // or of a week more than about ten years from the current GPS week (the
    // era every clock-checked stream is in); blanks the values of the others
    // that no output field can hold.
    void dropMalformed(QList<p_obs>& obsList);
    // False (logged) when an observation of the same satellite and epoch
    // has passed before. Only for records that dropMalformed kept.
    bool firstOfItsEpoch(const t_obsInternal& rec);

    static constexpr int eraWeeks = 522; // about ten years
    static constexpr int rememberedEpochs = 64;

  private:
    struct seenEpoch {
        int64_t time_ms;       // since GPS week 0
        std::bitset<300> sats; // system ('G', 'R', 'S') x 100 + number
    };
    QByteArray staID;
    std::function<void(const QByteArray&)> log;
    orvLogLimit limit;
    std::deque<seenEpoch> seen; // the newest last
    int eraWeek = 0;            // the current GPS week, read once a second
    QDeadlineTimer eraRead;
};

#endif
