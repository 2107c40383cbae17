#ifndef ORV_TEST_CONVBINOBS_H
#define ORV_TEST_CONVBINOBS_H

// Reader for the RINEX 2.11 observation files RTKLIB's convbin writes (an
// independent decode to compare with), keyed by GPS second of week and
// satellite ("G03", "R14", "S29").

#include <QByteArray>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ConvbinObs {
    std::vector<std::string> types; // "# / TYPES OF OBSERV"
    std::map<std::pair<long, std::string>, std::vector<std::optional<double>>> values; // by type
    int epochs = 0;
};

ConvbinObs readConvbinObs(const QByteArray& text);

#endif
