// A whole RTCM 3 stream as a worker takes it: the stream decoder (its
// correction decoder writing the correction file) and its observations
// through a RINEX 2.11 and a RINEX 3.00 writer into their files. The input
// is cut into runs that become frames with a valid CRC and a message number
// the decoders know (observations, ephemerides, antenna text, orbit and
// clock corrections), or raw bytes, fed in slices the input chooses. No
// crash, no hang, no read out of bounds.
#include "RTCM3/RTCM3Decoder.h"
#include "RTCM3/rtcm3parser.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "framedruns.h"
#include "net/orvrinex.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
const int frameTypes[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1019, 1020,
                          1033, 1057, 1058, 1059, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1067, 1068, 0};

QTemporaryDir& outDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One configuration per RINEX version, written once: writing the store for
// every input would grow the toolkit's settings cache.
QString confName(bool version3) { return outDir().filePath(version3 ? "v3.conf" : "v2.conf"); }

orvApp* application()
{
    static int argc = 1;
    static char name[] = "rtcm3rinex_fuzz";
    static char* argv[] = {name, nullptr};
    static orvApp* app = [] {
        auto* a = new orvApp(argc, argv, false);
        const QString path = outDir().filePath("out");
        QDir().mkpath(path);
        for (bool version3 : {false, true}) {
            a->setConfFileName(confName(version3));
            orvSettings s;
            s.setValue("rnxPath", path);
            s.setValue("corrPath", path);
            s.setValue("rnxSkel", "");
            s.setValue("rnxIntr", "1 day");
            s.setValue("rnxV3", version3 ? 2 : 0);
        }
        // The stream's clock: the data's week, as a replay sets it.
        setReplayDateTime(QDateTime(QDate(2009, 12, 18), QTime(23, 10), Qt::UTC));
        return a;
    }();
    return app;
}

std::unique_ptr<orvRinex> writer(bool version3)
{
    application()->setConfFileName(confName(version3));
    // A plain TCP source: no skeleton is looked for.
    return std::make_unique<orvRinex>("FUZZ", QUrl("http://127.0.0.1:1/FUZZ"), "RTCM_3", "", "", "no", "N");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    application();
    const uint8_t mode = data[0];
    std::string framed;
    if (mode & 1) {
        framed = framedRuns(data + 1, size - 1, frameTypes);
    } else {
        framed.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    {
        std::unique_ptr<orvRinex> rinex[] = {writer(false), writer(true)};
        RTCM3Decoder decoder("FUZZ");
        std::vector<std::string> err;
        const size_t slice = 1 + (mode >> 1) * 9;
        for (size_t pos = 0; pos < framed.size(); pos += slice) {
            const size_t n = std::min(slice, framed.size() - pos);
            decoder.Decode(&framed[pos], int(n), err);
            for (p_obs& obs : decoder.obsList) {
                const long key =
                    long(obs->record.GPSWeek) * 604800L + long(std::floor(obs->record.GPSWeeks + 0.5));
                for (auto& w : rinex) {
                    w->deepCopy(obs);
                    w->dumpEpoch(key);
                }
                delete obs.data();
            }
            decoder.obsList.clear();
            err.clear();
        }
    }
    QCoreApplication::sendPostedEvents();
    // The files of this input go; the next writes its own.
    QDir out(outDir().filePath("out"));
    for (const QString& f : out.entryList(QDir::Files))
        out.remove(f);
    return 0;
}
