#ifndef ORV_TEST_RETIMEDCASTER_H
#define ORV_TEST_RETIMEDCASTER_H

// A loopback peer serving a recording re-timed to the current clock, for
// tests that cannot run under faketime (its bounded waits return at once).
// The first connection gets the bytes ahead of the recording's first frame,
// then the frames of its first `epochs` observation epochs, one second
// apart, each sent interval_ms (at most 1000) after the one before, with
// their times moved so that the last is the GPS second in which it goes out
// (no epoch is ahead of the clock); then the connection stays open, as a
// caster's between epochs, until the client closes it. An NTRIP 1 peer answers the request for its mount
// point with "ICY 200 OK" first, and any other request with a source table of that mount point alone, as a
// caster does. Later requests for the mount point get the answer and nothing else.

#include "common/rawpeer.h"

#include <QByteArray>
#include <QDateTime>

#include <atomic>
#include <memory>
#include <mutex>

class retimedCaster
{
  public:
    enum Protocol { ntrip1, plainTcp };
    retimedCaster(const QByteArray& recording, int epochs, Protocol protocol, const QByteArray& mount,
                  int interval_ms = 1000, int lifetime_ms = 120000);

    int port() const { return peer->port(); }
    bool served() const { return done; } // every epoch went out
    int openConnections() const { return peer->open(); }
    // What went out after the answer, and the GPS times of its first and
    // last epochs; valid once served.
    QByteArray sent() const;
    QDateTime firstEpoch() const;
    QDateTime lastEpoch() const;

  private:
    void serve(int fd, const std::atomic<bool>& stop);

    const QByteArray recording;
    const int epochs;
    const int interval_ms;
    const Protocol protocol;
    mutable std::mutex mutex;
    QByteArray sentBytes;
    QDateTime first, last;
    std::atomic<bool> done{false};
    std::atomic<int> connections{0};
    std::unique_ptr<rawpeer::tcpCaster> peer; // last: its threads use the members above
};

#endif
