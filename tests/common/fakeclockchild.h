#ifndef ORV_TEST_FAKECLOCKCHILD_H
#define ORV_TEST_FAKECLOCKCHILD_H

// A test that needs the wall clock of a recording's date runs itself again
// in a child process under faketime; timers and bounded waits keep real
// time. The child's result becomes the test's.

#include <QProcessEnvironment>
#include <QString>

// True inside the child started by orvRerunUnderFaketime with this flag.
bool orvInFakeClockChild(const char* childFlag);

// Runs the current test again under faketime with its clock starting at
// fakeStart (UTC, "YYYY-MM-DD HH:MM:SS"), bounded by limit_ms; fails when
// faketime is missing, the child hangs or its test fails.
void orvRerunUnderFaketime(const char* childFlag, const QString& fakeStart, int limit_ms);

// The environment for a program the child starts, with the real clock.
QProcessEnvironment orvRealClockEnvironment(const char* childFlag);

#endif
