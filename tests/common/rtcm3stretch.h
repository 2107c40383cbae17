#ifndef ORV_TEST_RTCM3STRETCH_H
#define ORV_TEST_RTCM3STRETCH_H

// Test-side RTCM 3 recordings made from a short one: its checked frames, a
// long recording of shifted copies, a recording with one message repeated.

#include <QByteArray>
#include <QList>

// The frames of a recording whose CRC-24Q checks, in order; other bytes are
// skipped.
QList<QByteArray> rtcm3Frames(const QByteArray& recording);

// Message number of a frame.
int rtcm3MessageNumber(const QByteArray& frame);

// An observation frame (1001-1004, 1009-1012) with its epoch moved by
// shift_ms (with a fresh CRC); any other frame unchanged.
QByteArray rtcm3Shifted(const QByteArray& frame, qint64 shift_ms);

// At least hours of recording: copies of the input, each one's 1001-1004
// GPS times (ms of week) and 1009-1012 GLONASS times (ms of day) moved on by
// the input's span plus one second; other frames are repeated unchanged.
QByteArray rtcm3Stretch(const QByteArray& recording, double hours);

#endif
