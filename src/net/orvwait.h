#ifndef ORV_ORVWAIT_H
#define ORV_ORVWAIT_H

// Bounded waits for the transports. A worker asks its thread to end with
// QThread::requestInterruption(); every wait below notices that within
// orvWaitSlice_ms, so no transport keeps an ending worker waiting.

class QEventLoop;
class QAbstractSocket;

const int orvWaitSlice_ms = 50;

// True when the calling thread has been asked to end.
bool orvEndRequested();

// Runs the loop until it quits by itself, timeout_ms pass, or the thread is
// asked to end. Returns true only when the loop quit by itself.
bool orvRunBounded(QEventLoop& loop, int timeout_ms);

// Socket waits in slices, ended early when the thread is asked to end.
bool orvWaitForConnected(QAbstractSocket& socket, int timeout_ms);
bool orvWaitForReadyRead(QAbstractSocket& socket, int timeout_ms);
bool orvWaitForBytesWritten(QAbstractSocket& socket, int timeout_ms);

#endif
