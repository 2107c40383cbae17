#ifndef ORV_TEST_TESTDATA_H
#define ORV_TEST_TESTDATA_H

// The project's own test data (tests/data, its README names each file's
// origin) and the installed programs the tests check against.
//
// A missing data file or program is a broken checkout or install, never a
// reason to skip: inside a test it throws, so the test fails once with a
// message naming what is missing; a path taken before the tests start is
// checked when they start, with the same message.

#include <QByteArray>
#include <QString>

#include <stdexcept>

struct testPrerequisiteMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Path of tests/data/<rel>, e.g. "rtklib/testglo.rtcm3".
QString testData(const QString& rel);

// The whole file tests/data/<rel>; throws when it cannot be read.
QByteArray readTestData(const QString& rel);

// Full path of a program of tools/install-deps.sh; throws, naming it, when it
// is not on the path.
QString requireProgram(const QString& name);

// Path of the project's pacing tagger for str2str (tests/tools/rtcm3tag.py).
QString rtcm3Tagger();

// A reference made from the test data by an independent tool, once per test
// program, in a directory that lives as long as the program:
//   "testglo_rtcm3.211.obs", ".nav", ".gnav"  convbin of rtklib/testglo.rtcm3
//   "testglo.rtcm3.gpsdecode.json"            gpsdecode -j of the same file
//   "rtcm3-2.log.gpsdecode.json", "rtcm3-3.log.gpsdecode.json"  of gpsd/rtcm3-N.log
// The path of the made file; throws when the name is unknown or the tool fails.
QString testReference(const QString& name);
QByteArray readTestReference(const QString& name);

// Called by the test entry point before the tests run: the message naming every
// path taken so far that is missing, empty when all are there.
QString checkTestDataTaken();

#endif
