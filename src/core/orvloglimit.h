#ifndef ORV_ORVLOGLIMIT_H
#define ORV_ORVLOGLIMIT_H

// At most one report per key (a stream, a kind of fault) and interval: a
// bad source that repeats its fault with every epoch must not flood the log.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>

class orvLogLimit
{
  public:
    explicit orvLogLimit(qint64 interval_ms = 60000) : interval_ms(interval_ms) {}

    // True when a report for key is due now. heldBack, when given, receives
    // the number of reports withheld for key since its last due one.
    bool due(const QByteArray& key, int* heldBack = nullptr);

    // Counted faults: n more cases of the fault key, the newest of them
    // worded by head and tail. The fault's line is head + the number of its
    // cases since its previous line + tail. Returns the line when one is due
    // now (the first case at once, then at most one per interval), else an
    // empty text; the cases held back are counted into a later line.
    QByteArray count(const QByteArray& key, qint64 n, const QByteArray& head, const QByteArray& tail);
    // The lines of the counted faults whose interval has passed with cases
    // held back: a fault that stopped is still reported with its count.
    QList<QByteArray> overdue();
    // The lines of every counted fault with cases held back (at the end).
    QList<QByteArray> remaining();

  private:
    struct entry {
        QElapsedTimer since; // the last due report
        int held = 0;
        qint64 cases = 0; // counted faults: cases since the last line
        QByteArray head, tail;
    };
    QByteArray takeLine(entry& e);
    qint64 interval_ms;
    QHash<QByteArray, entry> entries;
    int pending = 0; // counted faults with cases held back
};

#endif
