#ifndef ORV_TESTS_RINEXREADER_H
#define ORV_TESTS_RINEXREADER_H

// A small, independent RINEX observation reader for tests: version 3 files
// fully (SYS / # / OBS TYPES), version 2 files with their # / TYPES OF OBSERV.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

struct t_rnxValue {
    double value = 0.0;
    bool present = false; // false for a blank field (value 0)
    char lli = ' ';       // loss-of-lock indicator column
    char ssi = ' ';       // signal-strength digit column
};

struct t_rnxSat {
    QString sat;                      // "G05", "R13", "S29"
    QMap<QString, t_rnxValue> values; // by observation type ("C1C", "L2W"; version 2: "C1", "P2")
};

struct t_rnxEpoch {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    int flag = 0;
    std::vector<t_rnxSat> sats;
};

struct t_rnxFile {
    double version = 0.0;
    QStringList headerLines;           // as in the file, without line ends
    QMap<QChar, QStringList> obsTypes; // version 3: per system; version 2: under ' '
    std::vector<t_rnxEpoch> epochs;    // observation epochs (flag 0 or 1)
    std::vector<int> eventFlags;       // flags of the other epoch records, in order
    QString error;                     // empty when the file read cleanly
};

t_rnxFile readRinexObs(const QString& path);
// The same for the text of a whole file.
t_rnxFile readRinexObsText(const QByteArray& text);

// A version 2 file as a table: per epoch its GPS week and seconds of week,
// and per satellite one value for each of types (0 for a blank field).
struct t_rnxTableEpoch {
    int week = 0;
    double sow = 0.0;
    std::map<QString, std::vector<double>> sats;
};
std::vector<t_rnxTableEpoch> readRinexObsTable(const QString& path, QStringList& types);

#endif
