/*
 * Prepares the three kinds of input of a PPP client: options go into the settings, observations
 * into a record, corrections into text lines. The line builders share prefix() for the leading
 * columns and append station CORR1, while observation records carry PPP1.
 */
#include "common/ppptestutil.h"

#include "core/orvsettings.h"

#include <cstring>

// Writes all six keys on every call, so a field left at its default resets what an earlier call
// had set.
void pppConfigure(const pppOptions& o)
{
    orvSettings s;
    s.setValue("pppStatic", o.staticMode);
    s.setValue("pppUsePhase", o.usePhase);
    s.setValue("pppEstTropo", o.estTropo);
    s.setValue("pppGLONASS", o.glonass);
    s.setValue("rnxAppend", o.append);
    s.setValue("nmeaFile", o.nmeaFile);
}

t_obsInternal pppObs(char sys, int num, int week, double sow, double C1, double P1, double C2, double P2,
                     double L1, double L2, int slot)
{
    t_obsInternal o;
    std::strcpy(o.StatID, "PPP1");
    o.satSys = sys;
    o.satNum = num;
    o.slot = slot;
    o.GPSWeek = week;
    o.GPSWeeks = sow;
    o.C1 = C1;
    o.P1 = P1;
    o.C2 = C2;
    o.P2 = P2;
    o.L1 = L1;
    o.L2 = L2;
    return o;
}

namespace
{
QString prefix(int type, int week, double sow, const QString& prn)
{
    // Type 1060, week 1800, second 345600 and "G05" give "1060 2 1800 345600.0 G05". The number is
    // parsed and padded again, so "G5" prints the same; prn must not be empty.
    return QString::asprintf("%d %d %d %.1f %c%2.2d", type, 2, week, sow, prn.at(0).toLatin1(),
                             prn.mid(1).toInt());
}
} // namespace

QString pppLine1060(int week, double sow, const QString& prn, int iod, double c0_m, const double rac_m[3],
                    double c1, const double rates_mps[3])
{
    // A GLONASS satellite moves the message number up by 6, here from 1060 to 1066; the other two
    // builders shift 1057 to 1063 and 1058 to 1064 in the same way.
    return prefix(1060 + (prn.startsWith('R') ? 6 : 0), week, sow, prn) +
           QString::asprintf("   %3d   %8.3f %8.3f %8.3f %8.3f   %10.5f %10.5f %10.5f %10.5f   %10.5f %10.5f "
                             "%10.5f %10.5f",
                             iod, c0_m, rac_m[0], rac_m[1], rac_m[2], c1, rates_mps[0], rates_mps[1],
                             rates_mps[2], 0.0, 0.0, 0.0, 0.0) +
           " CORR1";
}

QString pppLine1057(int week, double sow, const QString& prn, int iod, const double rac_m[3],
                    const double rates_mps[3])
{
    return prefix(1057 + (prn.startsWith('R') ? 6 : 0), week, sow, prn) +
           QString::asprintf("   %3d   %8.3f %8.3f %8.3f   %10.5f %10.5f %10.5f   %10.5f %10.5f %10.5f", iod,
                             rac_m[0], rac_m[1], rac_m[2], rates_mps[0], rates_mps[1], rates_mps[2], 0.0, 0.0,
                             0.0) +
           " CORR1";
}

QString pppLine1058(int week, double sow, const QString& prn, int iod, double c0_m)
{
    // Only the constant clock term can be set; the two terms after it are printed as zero.
    return prefix(1058 + (prn.startsWith('R') ? 6 : 0), week, sow, prn) +
           QString::asprintf("   %3d   %8.3f   %10.5f   %10.5f", iod, c0_m, 0.0, 0.0) + " CORR1";
}
