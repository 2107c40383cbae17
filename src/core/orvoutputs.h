#ifndef ORV_ORVOUTPUTS_H
#define ORV_ORVOUTPUTS_H

// The places the output settings name, checked and made before a run starts:
// the same for a run without a window and for the window's Start.

#include <QString>
#include <QStringList>

class orvSettings;

struct orvOutputPlaces {
    // One line per setting that cannot be used: a ${NAME} that is not set,
    // a path written with "~", a directory that is not one or cannot be made.
    QStringList problems;
    bool unsetVariable = false; // one of the problems: such a path leads elsewhere
    QStringList outputs;        // output directories and files (not the log's)
    int writable = 0;           // how many of them may be written
};

// Makes the missing directories of every output setting ("logFile",
// "rnxPath", "ephPath", "corrPath", "outFile", "nmeaFile", "serialFileNMEA"),
// each with the log line "Created directory <dir> for "<key>"". Stops at
// nothing: every setting is looked at, so every problem is named.
orvOutputPlaces prepareOutputPlaces(const orvSettings& settings);

#endif
