// The PPP client fed from the outside: correction lines, ephemeris records
// and observations made of arbitrary bytes (non-numbers included) must
// never crash, hang or put a non-number into a position.
#include "core/ephrecords.h"
#include "core/orvapp.h"
#include "core/orvobs.h"
#include "core/orvsettings.h"
#include "ppp/orvpppclient.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Built on the first input and kept for the whole process. argc and argv are static because a Qt
// application refers to them for as long as it lives.
orvApp* application()
{
    static int argc = 1;
    static char name[] = "ppp_fuzz";
    static char* argv[] = {name, nullptr};
    static orvApp* app = [] {
        auto* a = new orvApp(argc, argv, false);
        static QTemporaryDir dir;
        a->setConfFileName(dir.filePath("fuzz.ini"));
        orvSettings s;
        s.setValue("pppUsePhase", 2);
        s.setValue("pppEstTropo", 2);
        s.setValue("pppGLONASS", 2);
        return a;
    }();
    return app;
}

// Copies eight bytes, since p need not be aligned for a double. Any bit pattern can result,
// including infinities and NaN.
double number(const uint8_t* p)
{
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    application();
    // A new client for each input, so that a finding does not depend on the inputs before it.
    orvPPPclient client("FUZZ");
    QObject::connect(&client, &orvPPPclient::newPosition, [](orvTime, double x, double y, double z) {
        // The abort turns a non-finite position into a crash that the fuzzer records.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            std::abort();
    });

    // Text up to the first zero byte: correction lines.
    size_t textEnd = 0;
    // Without a zero byte the whole input is text and the record loop does not run.
    while (textEnd < size && data[textEnd] != 0)
        ++textEnd;
    QList<QString> lines =
        QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(textEnd)).split('\n');
    client.slotNewCorrections(lines);

    // Then records of 64 bytes: an ephemeris or an observation each.
    const size_t recordSize = 64;
    // Starts after the zero byte and drops an incomplete tail: with 10 bytes of text and 140 in
    // total, records start at 11 and 75, and one byte is left over.
    for (size_t pos = textEnd + 1; pos + recordSize <= size; pos += recordSize) {
        const uint8_t* r = data + pos;
        if (r[0] % 4 == 0) {
            gpsephemeris e;
            std::memset(&e, 0, sizeof e);
            std::memcpy(&e, r + 1, recordSize - 1);
            // Keeps the value between 5140.8 and 5166.3, near that of a real GPS orbit, where
            // arbitrary bytes would seldom fall.
            e.sqrtA = 5153.6 + (r[1] - 128) * 0.1;
            e.PRN = 1 + r[2] % 32;
            client.slotNewEphGPS(e);
        } else if (r[0] % 4 == 1) {
            glonassephemeris e;
            std::memset(&e, 0, sizeof e);
            std::memcpy(&e, r + 1, recordSize - 1);
            client.slotNewEphGlonass(e);
        } else {
            t_obs obs;
            t_obsInternal& o = obs.record;
            o.satSys = "GRSE"[r[1] % 4];
            o.satNum = r[2] % 40;
            // Gives -7 to 13.
            o.slot = int(r[3] % 21) - 7;
            o.GPSWeek = 1316;
            // One of eight epochs 30 s apart; successive records may repeat an epoch or go back in
            // time.
            o.GPSWeeks = 518400.0 + 30.0 * (r[4] % 8);
            o.C1 = number(r + 8);
            o.P1 = (r[5] & 1) ? number(r + 16) : 0.0;
            o.P2 = number(r + 24);
            o.C2 = (r[5] & 2) ? number(r + 32) : 0.0;
            o.L1 = number(r + 40);
            o.L2 = number(r + 48);
            client.putNewObs(p_obs(&obs));
        }
    }
    return 0;
}
