#ifndef ORV_ORVLOGLIMIT_H
#define ORV_ORVLOGLIMIT_H

// At most one report per key (a stream, a kind of fault) and interval: a
// bad source that repeats its fault with every epoch must not flood the log.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>

class orvLogLimit
{
  public:
    explicit orvLogLimit(qint64 interval_ms = 60000) : interval_ms(interval_ms) {}

    // True when a report for key is due now. heldBack, when given, receives
    // the number of reports withheld for key since its last due one.
    bool due(const QByteArray& key, int* heldBack = nullptr);

  private:
    struct entry {
        QElapsedTimer since; // the last due report
        int held = 0;
    };
    qint64 interval_ms;
    QHash<QByteArray, entry> entries;
};

#endif
