#ifndef ORV_TEST_EPHSTORE_SUPPORT_H
#define ORV_TEST_EPHSTORE_SUPPORT_H

// Shared by the navigation file tests (one executable per RINEX version,
// since the version is fixed by the first ephemeris of a run): a small
// RINEX 2.11 / 3.00 navigation reader, records made from what it reads, and
// the helpers to drive the application object.

#include "common/filetestutil.h"
#include "common/nettestutil.h"
#include "common/rinexnavreader.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "core/ephrecords.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ephstore
{

inline orvApp* app() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

// The navigation directory of the whole run: it is read with the first ephemeris.
inline QString navDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

using ::writeSetting;

inline void setGpsClock(const QDateTime& gps) { setReplayDateTime(gps); }

using ::fileLines;

using ::navRecord;
using ::navValue;
using ::readNavFile;

// GPS week and seconds of a GPS calendar time.
inline void gpsWeekSec(const navRecord& r, int& week, int& sec)
{
    qint64 days = QDate(1980, 1, 6).daysTo(QDate(r.year, r.month, r.day));
    week = int(days / 7);
    sec = int(days % 7) * 86400 + r.hour * 3600 + r.minute * 60 + int(std::lround(r.second));
}

// RTKLIB writes its own URA values; its index is the first of its table
// at or above the value.
inline int rtklibUraIndex(double metres)
{
    static const double table[] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                   96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
    for (int i = 0; i < 15; ++i)
        if (table[i] >= metres)
            return i;
    return 15;
}

inline gpsephemeris gpsFromNav(const navRecord& r)
{
    const std::vector<double>& v = r.values;
    gpsephemeris e{};
    e.PRN = r.sat;
    int week;
    gpsWeekSec(r, week, e.TOC);
    e.af0 = v[0];
    e.af1 = v[1];
    e.af2 = v[2];
    e.IODE = int(v[3]);
    e.Crs = v[4];
    e.DeltaN = v[5];
    e.M0 = v[6];
    e.Cuc = v[7];
    e.e = v[8];
    e.Cus = v[9];
    e.sqrtA = v[10];
    e.TOE = int(v[11]);
    e.Cic = v[12];
    e.OMEGA0 = v[13];
    e.Cis = v[14];
    e.i0 = v[15];
    e.Crc = v[16];
    e.omega = v[17];
    e.OMEGADOT = v[18];
    e.IDOT = v[19];
    int codes = int(v[20]);
    e.flags = (codes & 1 ? GPSEPHF_L2PCODE : 0) | (codes & 2 ? GPSEPHF_L2CACODE : 0) |
              (v[22] != 0.0 ? GPSEPHF_L2PCODEDATA : 0);
    e.GPSweek = int(v[21]);
    e.URAindex = rtklibUraIndex(v[23]);
    e.SVhealth = int(v[24]);
    e.TGD = v[25];
    e.IODC = int(v[26]);
    e.TOW = int(v[27]);
    return e;
}

// The record a decoder would have made shortly after the UTC epoch of tb.
inline glonassephemeris glonassFromNav(const navRecord& r, int leap_s)
{
    const std::vector<double>& v = r.values;
    glonassephemeris e{};
    e.slotNumber = r.sat;
    int week, utcSec;
    gpsWeekSec(r, week, utcSec);
    e.GPSweek = week;
    e.TOW = utcSec + leap_s;
    const int utcOfDay = utcSec % 86400;
    e.tb = (utcOfDay + 10800) % 86400;
    e.tau = -v[0];
    e.gamma = v[1];
    const int frameOfDay = int(std::lround(v[2])) % 86400;
    e.tk = (frameOfDay + 10800) % 86400;
    e.x = v[3];
    e.vx = v[4];
    e.ax = v[5];
    e.flags = GLOEPHF_PAVAILABLE | (v[6] != 0.0 ? GLOEPHF_UNHEALTHY : 0);
    e.y = v[7];
    e.vy = v[8];
    e.ay = v[9];
    e.frequencyNumber = int(v[10]);
    e.z = v[11];
    e.vz = v[12];
    e.az = v[13];
    e.E = int(v[14]);
    return e;
}

inline bool haveTool(const char* name) { return !requireProgram(name).isEmpty(); }

// Runs a tool with a bounded wait; true when it ended with exit code 0.
inline bool runTool(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(requireProgram(program), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Positions (x, y, z in m) of an rnx2rtkp solution file in xyz form.
inline std::vector<std::vector<double>> readSolutions(const QString& name)
{
    std::vector<std::vector<double>> out;
    for (const QString& line : fileLines(name)) {
        if (line.startsWith('%'))
            continue;
        QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 5)
            out.push_back({f[2].toDouble(), f[3].toDouble(), f[4].toDouble()});
    }
    return out;
}

inline quint16 freePort()
{
    const quint16 port = orvFreeTcpPort();
    EXPECT_NE(port, 0);
    return port;
}

inline bool connectClient(QTcpSocket& client, quint16 port)
{
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return false;
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

// Reads what has arrived at a client, pumping the event loop (bounded).
inline QByteArray drain(QTcpSocket& client, int minBytes)
{
    QByteArray got;
    for (int i = 0; i < 300 && got.size() < minBytes; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        got += client.readAll();
    }
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        got += client.readAll();
    }
    return got;
}

} // namespace ephstore

#endif
