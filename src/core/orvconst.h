#ifndef ORV_ORVCONST_H
#define ORV_ORVCONST_H

// Physical constants and the counts of GPS time, named once for the whole
// program.
class t_CST
{
  public:
    static constexpr double c = 299792458.0;         // m/s
    static constexpr double freq1 = 1575.42e6;       // Hz, GPS L1
    static constexpr double freq2 = 1227.60e6;       // Hz, GPS L2
    static constexpr double lambda1 = c / freq1;     // m
    static constexpr double lambda2 = c / freq2;     // m
    static constexpr double omega = 7.2921151467e-5; // rad/s, Earth rotation
    static constexpr double aell = 6378137.0;        // m, WGS-84 semi-major axis
    static constexpr double fInv = 298.2572236;      // WGS-84 inverse flattening
    static constexpr double pi = 3.141592653589793;

    // GPS time counts
    static constexpr int secPerDay = 86400;
    static constexpr int secPerWeek = 7 * secPerDay;
    static constexpr int glonassMinusUtc_s = 3 * 3600; // GLONASS system time is UTC + 3 h
};

#endif
