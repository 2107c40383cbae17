// Makes the small RTCM 3 recording that ships with ORV (resources/example.rtcm3):
// a station at a typed-in position, GPS satellites on typed-in orbits, ten
// minutes of 1 Hz dual-frequency observations (1004) computed from the
// broadcast orbits, with the station's position (1005) and the ephemerides
// (1019). Deterministic: the same file every run.
//
// Usage: orv_make_example <output file>

#include "RTCM3/ephemeris.h"
#include "RTCM3/rtcm3parser.h"
#include "common/rtcm3encoder.h"
#include "core/gpstime.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace
{

using namespace rtcm3enc;

const double c = 299792458.0;
const double omegaEarth = 7.2921151467e-5; // rad/s
const double f1 = 1575.42e6, f2 = 1227.60e6;
// About 0.190 m and 0.244 m.
const double lambda1 = c / f1, lambda2 = c / f2;
// Message 1004 sends the L1 range as whole light-milliseconds plus a remainder, so this is the
// modulus used in main.
const double lightMs = c / 1000.0; // m, one light-millisecond

// The example's station and time.
const int staID = 1234;
const double latDeg = 50.0905, lonDeg = 8.6614, height_m = 150.0;
const int week = 2370;                            // 2025-06-08 (Sunday)
const int startSecOfWeek = 2 * 86400 + 12 * 3600; // Tuesday 12:00:00 GPS
const int epochs = 600;
// Receiver clock ahead of GPS time; it lengthens every range by about 9593 m.
const double receiverClock_s = 3.2e-5;

// WGS84 ellipsoid to Earth-fixed metres. Latitude and longitude are in radians.
void ell2xyz(double lat, double lon, double h, double* xyz)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1 - e2) + h) * std::sin(lat);
}

// Radians above the plane at right angles to the geocentric radius. That direction differs from
// the ellipsoid's vertical by about 0.19 degrees at this latitude, little enough for the mask and
// the smooth delays.
double elevation(const double* sta, const double* sat)
{
    double d[3] = {sat[0] - sta[0], sat[1] - sta[1], sat[2] - sta[2]};
    double r = std::sqrt(sta[0] * sta[0] + sta[1] * sta[1] + sta[2] * sta[2]);
    double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double up = (d[0] * sta[0] + d[1] * sta[1] + d[2] * sta[2]) / r / rho;
    return std::asin(up);
}

// The broadcast record a receiver gets from the 1019 frame, decoded by ORV's own parser.
bool decode1019(const std::vector<uint8_t>& payload, gpsephemeris& out)
{
    std::string frame = frameRtcm3(payload);
    static Rtcm3ParserState state;
    // The state is static, so it is cleared to keep anything of the previous satellite's frame out
    // of this decoding.
    std::memset(&state, 0, sizeof(state));
    // Starts the parser at the recording's time instead of zero; the frame itself carries only
    // week % 1024, here 322.
    state.week = week;
    state.secondOfWeek = startSecOfWeek;
    std::memcpy(state.buffer, frame.data(), frame.size());
    state.bufferLength = int(frame.size());
    // Allows a few calls for the parser to reach the message. False makes the caller drop the
    // satellite.
    for (int i = 0; i < 4; ++i)
        if (RTCM3Parser(&state) == 1019) {
            out = state.lastGpsEph;
            return true;
        }
    return false;
}

// raw is what gets written as 1019, eph the same record after encoding and decoding. Ranges are
// computed from eph, so they agree with the rounded orbit a reader of the recording gets.
struct satellite {
    GpsEph raw;
    t_ephGPS eph;
    double ambiguity1 = 0, ambiguity2 = 0; // cycles
    bool ambiguitySet = false;
};

// Orbits: six planes of four satellites, near-circular, 55 degrees.
std::vector<satellite> makeConstellation()
{
    std::vector<satellite> sats;
    const double semicircle = 1.0 / 2147483648.0; // 2^-31 semicircles a unit
    int prn = 1;
    for (int plane = 0; plane < 6; ++plane) {
        // The PRN advances in the loop header, so a satellite that is dropped does not shift the
        // numbers of the others.
        for (int slot = 0; slot < 4; ++slot, ++prn) {
            GpsEph e;
            e.satID = prn;
            e.week = week % 1024;
            e.ura = 2;
            e.codesL2 = 1;
            e.IODE = (prn * 7) % 256;
            e.IODC = e.IODE;
            // In units of 16 s, rounded down: 216300 / 16 gives 13518, which stands for 216288.
            e.toc = e.toe = uint32_t((startSecOfWeek + 300) / 16);
            e.af0 = int32_t((prn % 2 ? 1 : -1) * (20000 + 3000 * prn)); // 2^-31 s: about 10-40 us
            e.af1 = -5 * prn;
            e.e = uint32_t((0.002 + 0.0007 * slot) / std::ldexp(1.0, -33));
            // In units of 2^-19 this is about 2.70e9, above the signed 32-bit limit, hence
            // unsigned. The semi-major axis comes to about 26560 km.
            e.sqrtA = uint32_t(5153.65 / std::ldexp(1.0, -19));
            e.i0 = int32_t(0.3056 / semicircle); // 55 degrees
            e.OMEGA0 = int32_t((-1.0 + plane / 3.0) / semicircle);
            // Slots are 90 degrees apart and each plane is shifted by 15. The largest value is -1
            // + 1.5 + 5/12 = 0.917 semicircles, still below the 1.0 that would overflow.
            e.M0 = int32_t((-1.0 + slot / 2.0 + plane / 12.0) / semicircle);
            e.omega = int32_t(0.1 * (slot - 1.5) / semicircle);
            e.OMEGADOT = int32_t(-2.6e-9 / std::ldexp(1.0, -43));
            e.DeltaN = int32_t(1.45e-9 / std::ldexp(1.0, -43));
            e.IDOT = 10;
            // Raw message integers: Crs and Crc count 2^-5 m, so 300 is 9.375 m and 6000 is 187.5
            // m.
            e.Crs = 300;
            e.Crc = 6000;
            e.Cuc = -100;
            e.Cus = 200;
            e.TGD = -8;
            satellite s;
            s.raw = e;
            gpsephemeris g;
            if (!decode1019(encode1019(e), g))
                continue;
            s.eph.set(&g);
            sats.push_back(s);
        }
    }
    return sats;
}

// Geometric range with light time and Earth rotation, and the satellite clock.
bool rangeAndClock(const t_ephGPS& eph, const double* sta, double tRecv, double& rho, double& satClk,
                   double* satPos)
{
    // A first guess of the travel time. Each pass evaluates the orbit at the improved sending
    // time; the range changes slowly, so ten passes are ample. The outputs are valid only when
    // true is returned.
    double tau = 0.075;
    for (int i = 0; i < 10; ++i) {
        double xc[4], vv[3];
        if (eph.position(week, tRecv - tau, xc, vv) != 0)
            return false;
        // The Earth turns while the signal travels, so the position is rotated into the frame at
        // reception. Over 0.075 s this moves the satellite by up to about 145 m.
        double phi = omegaEarth * tau;
        double x = std::cos(phi) * xc[0] + std::sin(phi) * xc[1];
        double y = -std::sin(phi) * xc[0] + std::cos(phi) * xc[1];
        double z = xc[2];
        double d = std::sqrt((x - sta[0]) * (x - sta[0]) + (y - sta[1]) * (y - sta[1]) +
                             (z - sta[2]) * (z - sta[2]));
        satPos[0] = x;
        satPos[1] = y;
        satPos[2] = z;
        rho = d;
        satClk = xc[3];
        tau = d / c;
    }
    return true;
}

void write(std::ofstream& out, const std::vector<uint8_t>& payload)
{
    std::string frame = frameRtcm3(payload);
    out.write(frame.data(), std::streamsize(frame.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    // Set before makeConstellation runs the parser, so that the replay time is the recording's and
    // not the day the tool is run.
    setReplayDateTime(dateAndTimeFromGPSweek(week, startSecOfWeek));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }

    const double deg = 3.141592653589793 / 180.0;
    double sta[3];
    ell2xyz(latDeg * deg, lonDeg * deg, height_m, sta);
    std::vector<satellite> sats = makeConstellation();

    Arp arp;
    arp.staID = staID;
    // In units of 0.1 mm. Coordinates of millions of metres exceed 32 bits in this unit, hence
    // llround.
    arp.x = std::llround(sta[0] * 1e4);
    arp.y = std::llround(sta[1] * 1e4);
    arp.z = std::llround(sta[2] * 1e4);

    int lines = 0;
    for (int k = 0; k < epochs; ++k) {
        double t = startSecOfWeek + k;
        if (k % 10 == 0)
            write(out, encodeArp(arp));
        ObsMessage obs;
        obs.type = 1004;
        obs.staID = staID;
        obs.epochTime = uint32_t(std::llround(t * 1000.0));
        for (satellite& s : sats) {
            double rho, satClk, satPos[3];
            // The epoch is tagged with the receiver's reading t, which is ahead, so the signal
            // really arrived at t less the clock error. The same error is added to the ranges
            // below.
            if (!rangeAndClock(s.eph, sta, t - receiverClock_s, rho, satClk, satPos))
                continue;
            double el = elevation(sta, satPos);
            if (el < 10.0 * deg)
                continue;
            // Once a minute for visible satellites, ahead of the epoch's observations, which are
            // written after the loop. A satellite rising at k = 61 gets its ephemeris at k = 120.
            if (k % 60 == 0)
                write(out, encode1019(s.raw));
            // A smooth atmosphere: Saastamoinen-like troposphere, a thin ionosphere.
            double tropo = 2.3 / std::sin(el);
            double iono1 = 4.0 / std::sqrt(std::sin(el));
            // The ionosphere grows with the inverse square of frequency, about 1.65 times larger
            // on L2. It delays the code and advances the phase, hence the opposite signs.
            double gamma = (f1 / f2) * (f1 / f2);
            double base = rho + c * (receiverClock_s - satClk) + tropo;
            double p1 = base + iono1;
            double p2 = base + gamma * iono1;
            double phase1 = base - iono1; // m
            double phase2 = base - gamma * iono1;
            // Fixed when the satellite is first seen and never changed, so the phase has no cycle
            // slips. With iono1 = 4 m, p1 - phase1 is 8 m and ambiguity1 is 42.
            if (!s.ambiguitySet) { // integer ambiguities that keep phase near code
                s.ambiguity1 = std::round((p1 - phase1) / lambda1);
                s.ambiguity2 = std::round((p1 - phase2) / lambda2);
                s.ambiguitySet = true;
            }
            phase1 += s.ambiguity1 * lambda1;
            phase2 += s.ambiguity2 * lambda2;

            ObsSat os;
            os.id = s.raw.satID;
            // A range of 22000000 m holds 73 light-milliseconds and a remainder of 115150.57 m,
            // sent as 5757528 units of 0.02 m.
            int amb = int(std::floor(p1 / lightMs));
            double p1Mod = p1 - amb * lightMs;
            os.ambiguity = amb;
            os.l1Range = uint32_t(std::llround(p1Mod / 0.02));
            // The L1 range as a decoder will rebuild it. The other fields are differences from
            // this rounded value, so its rounding of up to 1 cm does not leak into the phases or
            // P2.
            double p1Enc = amb * lightMs + os.l1Range * 0.02;
            os.l1PhaseDiff = int32_t(std::llround((phase1 - p1Enc) / 0.0005));
            os.l2Code = 0;
            os.l2RangeDiff = int32_t(std::llround((p2 - p1Enc) / 0.02));
            os.l2PhaseDiff = int32_t(std::llround((phase2 - p1Enc) / 0.0005));
            // Capped at the largest value of the seven-bit field. It never falls, so no loss of
            // lock is signalled.
            os.l1Lock = os.l2Lock = k < 127 ? k : 127;
            // Units of 0.25 dB-Hz: 200 at the zenith, about 150 at 10 degrees. L2 is 24 units, or
            // 6 dB-Hz, weaker.
            os.l1Cnr = int(std::lround((35.0 + 15.0 * std::sin(el)) * 4));
            os.l2Cnr = os.l1Cnr - 24;
            obs.sats.push_back(os);
        }
        write(out, encodeObs(obs));
        lines += int(obs.sats.size());
    }
    QDateTime start = dateAndTimeFromGPSweek(week, startSecOfWeek);
    std::printf("%s: %d epochs, %d observations, %zu satellites on orbit, start %s GPS\n", argv[1], epochs,
                lines, sats.size(), start.toString("yyyy-MM-dd hh:mm:ss").toLatin1().constData());
    return out ? 0 : 1;
}
