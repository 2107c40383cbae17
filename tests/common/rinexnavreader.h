#ifndef ORV_TEST_RINEXNAVREADER_H
#define ORV_TEST_RINEXNAVREADER_H

// A small, independent RINEX navigation reader for tests: version 2.11 GPS
// or GLONASS files and version 3 mixed files, by their fixed columns
// (19-character value fields).

#include <QString>

#include <vector>

// One record of a navigation file: first-line epoch and every value in order
// (clock values of the first line, then the orbit lines).
struct navRecord {
    char sys = 'G';
    int sat = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    std::vector<double> values;
};

// A value field; 'D' exponents are read as 'E'.
double navValue(const QString& field);

// Records in file order; version receives the file's version when given.
// An orbit line's values end at its first blank field.
std::vector<navRecord> readNavFile(const QString& name, double* version = nullptr);

#endif
