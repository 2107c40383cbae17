/*
 * Replays a recorded RTCM 3 stream as if its epochs were happening now: frames are grouped by
 * epoch, shifted in time and sent at a fixed interval. The constructor gives a tcpCaster the
 * script for each connection, which answers the request under ntrip1 and then calls serve() for
 * the first connection that gets this far. serve() runs in a connection's thread, so the mutex
 * guards the bytes and epoch times that the accessors hand out.
 */
#include "common/retimedcaster.h"

#include "common/rtcm3stretch.h"

#include <QList>

#include <chrono>
#include <cstdint>
#include <thread>

#include <sys/socket.h>

namespace
{
constexpr qint64 gpsEpochUnix = 315964800; // 1980-01-06 00:00:00 UTC
constexpr qint64 leapNow = 18;             // GPS - UTC since 2017
constexpr qint64 leapAtRecording = 15;     // GPS - UTC of testglo.rtcm3 (2009)
constexpr qint64 secPerWeek = 604800;

int epochMs(const QByteArray& frame)
{
    // DF004, the 30 bits after message number and station of a 1001-1004.
    uint64_t v = 0;
    // Payload bit 24 is the top bit of frame[6], since three header bytes come first; bit 53 lies
    // in frame[9]. Thirty bits fit an int without touching the sign.
    for (int k = 24; k < 54; ++k)
        v = (v << 1) | ((uint8_t(frame[3 + (k >> 3)]) >> (7 - (k & 7))) & 1u);
    return int(v);
}

bool isGps(int type) { return type >= 1001 && type <= 1004; }
bool isGlonass(int type) { return type >= 1009 && type <= 1012; }
} // namespace

retimedCaster::retimedCaster(const QByteArray& recording, int epochs, Protocol protocol,
                             const QByteArray& mount, int interval_ms, int lifetime_ms)
    : recording(recording), epochs(epochs), interval_ms(interval_ms), protocol(protocol)
{
    peer = std::make_unique<rawpeer::tcpCaster>(
        [this, protocol, mount](int fd, const std::atomic<bool>& stop) {
            if (protocol == ntrip1) {
                const std::string request = rawpeer::readUntil(fd, "\r\n\r\n", 5000);
                if (request.rfind("GET /" + mount.toStdString() + " ", 0) != 0) {
                    rawpeer::sendWhile(fd,
                                       "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;" +
                                           mount.toStdString() +
                                           ";Test;RTCM 3.0;1004(1),1012(1);2;GPS+GLO;NET;DEU;50.09;8.66;0;0;"
                                           "Test;none;N;N;9600;\r\nENDSOURCETABLE\r\n",
                                       stop);
                    ::shutdown(fd, SHUT_WR);
                    return;
                }
                rawpeer::sendWhile(fd, "ICY 200 OK\r\n", stop);
            }
            // A client that got the source table has returned above and does not use up the one
            // replay. Later connections receive no observations.
            if (++connections == 1)
                serve(fd, stop);
        },
        lifetime_ms);
}

void retimedCaster::serve(int fd, const std::atomic<bool>& stop)
{
    const QList<QByteArray> frames = rtcm3Frames(recording);
    int firstMs = -1;
    for (const QByteArray& f : frames)
        if (isGps(rtcm3MessageNumber(f))) {
            firstMs = epochMs(f);
            break;
        }
    if (firstMs < 0)
        return;

    // The last epoch becomes the GPS second in which it goes out, the others
    // precede it one second apart: sent faster than they ran, every epoch
    // is at most as new as the clock when it leaves, as a hub expects.
    const qint64 nowGps = QDateTime::currentSecsSinceEpoch() - gpsEpochUnix + leapNow;
    // With 11 epochs every 500 ms the last leaves 5 s from now and is stamped so; the first is
    // stamped 5 s ago. This holds for intervals up to 1000 ms.
    const qint64 lastGps = nowGps + qint64(epochs - 1) * interval_ms / 1000;
    const qint64 firstGps = lastGps - (epochs - 1);
    const qint64 shiftMs = (firstGps % secPerWeek) * 1000 - firstMs;
    // GLONASS counts UTC (+3 h): the leap seconds since the recording move it too.
    const qint64 gloShiftMs = shiftMs - (leapNow - leapAtRecording) * 1000;

    // Part 0 keeps whatever precedes the first GPS epoch, so the epochs start at index 1. Five
    // epochs therefore make six parts, and the last lies size - 2 = 4 s after the first.
    QList<QByteArray> parts{recording.left(recording.indexOf(frames.first()))};
    int lastMs = -1;
    for (const QByteArray& f : frames) {
        const int type = rtcm3MessageNumber(f);
        // Only a GPS frame with a new time opens a part; GLONASS and other frames join the epoch
        // before them.
        if (isGps(type) && epochMs(f) != lastMs) {
            if (parts.size() == epochs + 1)
                break;
            parts.append(QByteArray());
            lastMs = epochMs(f);
        }
        parts.last() += rtcm3Shifted(f, isGlonass(type) ? gloShiftMs : shiftMs);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set before the first byte leaves, so this is the whole planned stream even if sending
        // stops early.
        sentBytes = parts.join();
        first = QDateTime::fromSecsSinceEpoch(gpsEpochUnix, Qt::UTC).addSecs(firstGps);
        last = first.addSecs(parts.size() - 2);
    }
    for (int k = 0; k < parts.size(); ++k) {
        // Parts 0 and 1 go out together, so n epochs take n - 1 intervals, as the time stamps
        // assume. Sleeping in 10 ms slices lets stop end a long pause.
        if (k > 1)
            for (int waited = 0; waited < interval_ms && !stop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!rawpeer::sendWhile(fd, parts[k].toStdString(), stop))
            return;
    }
    // Reached only when every part has been sent; a stop or a lost client returns earlier.
    done = true;
}

QByteArray retimedCaster::sent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sentBytes;
}

QDateTime retimedCaster::firstEpoch() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return first;
}

QDateTime retimedCaster::lastEpoch() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return last;
}
