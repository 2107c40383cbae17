// PPP through the built program on two real stations (0759 and 3040, one
// hour at 30 s): their RINEX observations and navigation records re-encoded
// to RTCM 3 (1004 every epoch, 1019 at its transmission time, 1005), served
// beside a stream of zero corrections by loopback casters to `orv -nw` under
// a fast fake clock; the positions it logs against rnx2rtkp's single-point
// and PPP solutions of the same RINEX files, computed in the same run, and
// against the stations' known coordinates.
#include "common/bitwriter.h"
#include "common/e2epppsupport.h"
#include "common/rinex2reader.h"
#include "common/rtcm3encoder.h"
#include "common/ssrencoder.h"
#include "common/testdata.h"
#include "core/orvutils.h"

#include <Eigen/Core>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <map>
#include <memory>

namespace
{
const double c = 299792458.0;
const double lambda1 = c / 1575.42e6, lambda2 = c / 1227.60e6; // m
const double lightMs = c / 1000.0;                             // m
const int speed = 120;                                         // fake seconds per real second
const int lead_s = 120;           // fake seconds from the program's start to the first epoch
const int latency_s = 5;          // fake seconds from an epoch to its sending
const int leapSeconds = 13;       // GPS - UTC in April 2005
const int firstEpochSow = 518400; // 2005-04-02 00:00:00 GPS, Saturday

QString dataFile(const QString& name) { return testData("rtklib/" + name); }

struct station {
    const char* name;
    Eigen::Vector3d known; // m, RTK solution of the data's documentation
};
const station stations[] = {{"0759", {-3976219.188, 3382371.606, 3652511.143}},
                            {"3040", {-3978241.958, 3382840.234, 3649900.853}}};

Eigen::Vector3d toNEU(const Eigen::Vector3d& d, const Eigen::Vector3d& at)
{
    double ell[3], neu[3];
    xyz2ell(at.data(), ell);
    xyz2neu(ell, d.data(), neu);
    return {neu[0], neu[1], neu[2]};
}

// Positions by GPS "hh:mm:ss".
using solution = std::map<QString, Eigen::Vector3d>;

QByteArray frame(const std::vector<uint8_t>& payload)
{
    const std::string f = frameRtcm3(payload);
    return QByteArray(f.data(), int(f.size()));
}

// Legacy lock-time indicator for a lock of t seconds.
int lockIndicator(double t)
{
    if (t < 24)
        return int(t);
    if (t < 72)
        return int((t + 24) / 2);
    if (t < 168)
        return int((t + 120) / 4);
    if (t < 360)
        return int((t + 408) / 8);
    if (t < 744)
        return int((t + 1176) / 16);
    if (t < 937)
        return int((t + 3096) / 32);
    return 127;
}

rtcm3enc::GpsEph toWire(const gpsephemeris& g)
{
    const double semi31 = M_PI * std::ldexp(1.0, -31), semi43 = M_PI * std::ldexp(1.0, -43);
    auto q = [](double v, double scale) { return int32_t(std::llround(v / scale)); };
    auto uq = [](double v, double scale) { return uint32_t(std::llround(v / scale)); };
    rtcm3enc::GpsEph e;
    e.satID = g.PRN;
    e.week = g.GPSweek % 1024;
    e.ura = g.URAindex;
    e.IDOT = q(g.IDOT, semi43);
    e.IODE = g.IODE;
    e.toc = uint32_t(g.TOC / 16);
    e.af2 = q(g.af2, std::ldexp(1.0, -55));
    e.af1 = q(g.af1, std::ldexp(1.0, -43));
    e.af0 = q(g.af0, std::ldexp(1.0, -31));
    e.IODC = g.IODC;
    e.Crs = q(g.Crs, std::ldexp(1.0, -5));
    e.DeltaN = q(g.DeltaN, semi43);
    e.M0 = q(g.M0, semi31);
    e.Cuc = q(g.Cuc, std::ldexp(1.0, -29));
    e.e = uq(g.e, std::ldexp(1.0, -33));
    e.Cus = q(g.Cus, std::ldexp(1.0, -29));
    e.sqrtA = uq(g.sqrtA, std::ldexp(1.0, -19));
    e.toe = uint32_t(g.TOE / 16);
    e.Cic = q(g.Cic, std::ldexp(1.0, -29));
    e.OMEGA0 = q(g.OMEGA0, semi31);
    e.Cis = q(g.Cis, std::ldexp(1.0, -29));
    e.i0 = q(g.i0, semi31);
    e.Crc = q(g.Crc, std::ldexp(1.0, -5));
    e.omega = q(g.omega, semi31);
    e.OMEGADOT = q(g.OMEGADOT, semi43);
    e.TGD = q(g.TGD, std::ldexp(1.0, -31));
    e.health = g.SVhealth;
    return e;
}

// The station's hour as two timed streams: observations with ephemerides
// and antenna position, and zero 1060 corrections for the ephemerides
// transmitted so far.
struct encodedStation {
    std::vector<std::pair<int, QByteArray>> observations, corrections; // (GPS s of week, bytes)
};

encodedStation encode(const station& st)
{
    encodedStation out;
    const std::vector<rinex2Epoch> epochs = readRinex2Obs(dataFile(QString(st.name) + "0920.05o"), st.name);
    std::vector<gpsephemeris> nav = readRinex2Nav(dataFile(QString(st.name) + "0920.05n"));
    std::sort(nav.begin(), nav.end(), [](const gpsephemeris& a, const gpsephemeris& b) {
        return a.GPSweek * 604800.0 + a.TOW < b.GPSweek * 604800.0 + b.TOW;
    });
    if (epochs.empty() || nav.empty())
        return out;

    rtcm3enc::Arp arp;
    arp.staID = 1;
    arp.x = std::llround(st.known(0) * 1e4);
    arp.y = std::llround(st.known(1) * 1e4);
    arp.z = std::llround(st.known(2) * 1e4);

    struct track {
        double n1 = 0, n2 = 0; // cycles taken off the phases, so they fit the 1004 fields
        double since = 0;      // s of week of the lock's start
        bool set = false;
    };
    std::map<int, track> tracks;
    std::map<int, int> iode; // PRN -> IODE of the newest transmitted record
    std::map<int, gpsephemeris> pending;
    size_t next = 0;
    for (size_t k = 0; k < epochs.size(); ++k) {
        const rinex2Epoch& ep = epochs[k];
        const double now = ep.week * 604800.0 + ep.sow;
        QByteArray bytes;
        while (next < nav.size() && nav[next].GPSweek * 604800.0 + nav[next].TOW <= now) {
            pending[nav[next].PRN] = nav[next];
            ++next;
        }
        for (const auto& [prn, g] : pending) { // the newest per satellite, as a receiver relays them
            bytes += frame(rtcm3enc::encode1019(toWire(g)));
            iode[prn] = g.IODE;
        }
        pending.clear();
        if (k % 10 == 0)
            bytes += frame(rtcm3enc::encodeArp(arp));

        rtcm3enc::ObsMessage m;
        m.type = 1004;
        m.staID = 1;
        m.epochTime = uint32_t(std::llround(ep.sow * 1000.0));
        for (const t_obsInternal& o : ep.obs) {
            if (o.satSys != 'G' || o.C1 == 0.0 || o.P2 == 0.0 || o.L1 == 0.0 || o.L2 == 0.0)
                continue;
            const int amb = int(std::floor(o.C1 / lightMs));
            rtcm3enc::ObsSat s;
            s.id = o.satNum;
            s.ambiguity = amb;
            s.l1Range = uint32_t(std::llround((o.C1 - amb * lightMs) / 0.02));
            const double p1 = amb * lightMs + s.l1Range * 0.02;
            track& t = tracks[o.satNum];
            auto fits = [&] {
                return std::fabs((o.L1 - t.n1) * lambda1 - p1) < 200.0 &&
                       std::fabs((o.L2 - t.n2) * lambda2 - p1) < 200.0;
            };
            if (!t.set || !fits()) {
                t.n1 = std::round(o.L1 - p1 / lambda1);
                t.n2 = std::round(o.L2 - p1 / lambda2);
                t.since = ep.sow;
                t.set = true;
            }
            s.l1PhaseDiff = int32_t(std::llround(((o.L1 - t.n1) * lambda1 - p1) / 0.0005));
            s.l2Code = 1; // P(Y)
            s.l2RangeDiff = int32_t(std::llround((o.P2 - p1) / 0.02));
            s.l2PhaseDiff = int32_t(std::llround(((o.L2 - t.n2) * lambda2 - p1) / 0.0005));
            s.l1Lock = s.l2Lock = lockIndicator(ep.sow - t.since);
            s.l1Cnr = s.l2Cnr = 45 * 4;
            m.sats.push_back(s);
        }
        bytes += frame(rtcm3enc::encodeObs(m));
        out.observations.push_back({int(std::lround(ep.sow)), bytes});

        SsrTestMessage corr;
        corr.type = 1060;
        corr.epoch = int(std::lround(ep.sow));
        for (const auto& [prn, iod] : iode) {
            SsrTestSat sat;
            sat.satId = prn;
            sat.iod = iod;
            corr.sats.push_back(sat);
        }
        const std::string f = ssrFrame(corr);
        out.corrections.push_back({corr.epoch, QByteArray(f.data(), int(f.size()))});
    }
    return out;
}

// An NTRIP 1 caster on 127.0.0.1 that sends each chunk once the program's
// fake clock has passed the chunk's epoch by latency_s (the plan is kept in
// real time from the program's start, so a slow moment does not add up).
class pacedCaster : public QObject
{
  public:
    explicit pacedCaster(std::vector<std::pair<int, QByteArray>> plan) : plan(std::move(plan))
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            if (client) { // one client: a reconnect takes over
                client->abort();
                client->deleteLater();
            }
            client = s;
            answered = false;
        });
    }
    quint16 port() const { return server.serverPort(); }
    // Sends what is due at ms after the program's start.
    void tick(qint64 ms)
    {
        if (!client)
            return;
        if (!answered) {
            if (!client->readAll().isEmpty() || client->bytesAvailable() > 0)
                request = true;
            if (!request)
                return;
            client->write("ICY 200 OK\r\n");
            answered = true;
        }
        while (next < plan.size() && dueMs(plan[next].first) <= ms)
            client->write(plan[next++].second);
        client->flush();
    }
    bool done() const { return next == plan.size(); }
    static qint64 dueMs(int sow) { return qint64(lead_s + (sow - firstEpochSow) + latency_s) * 1000 / speed; }

  private:
    std::vector<std::pair<int, QByteArray>> plan;
    QTcpServer server;
    QTcpSocket* client = nullptr;
    bool answered = false, request = false;
    size_t next = 0;
};

struct pppRun {
    pppRun(const station* st, const char* name, int staticMode, int usePhase, bool withCorrections,
           int estTropo = 0)
        : st(st), name(name), staticMode(staticMode), usePhase(usePhase), estTropo(estTropo),
          withCorrections(withCorrections)
    {
    }
    const station* st;
    const char* name;
    int staticMode, usePhase, estTropo;
    bool withCorrections;
    QTemporaryDir dir;
    std::unique_ptr<pacedCaster> obs, corr;
    QProcess orv;
    solution positions; // by GPS "hh:mm:ss"
    QByteArray log;

    void start(const encodedStation& data)
    {
        obs = std::make_unique<pacedCaster>(data.observations);
        QStringList mounts{QString("//127.0.0.1:%1/OBS RTCM_3 0.00 0.00 no 1").arg(obs->port())};
        if (withCorrections) {
            corr = std::make_unique<pacedCaster>(data.corrections);
            mounts << QString("//127.0.0.1:%1/CORR RTCM_3 0.00 0.00 no 1").arg(corr->port());
        }
        const QString conf = dir.filePath("orv.ini");
        {
            QSettings s(conf, QSettings::IniFormat);
            s.setValue("mountPoints", mounts);
            s.setValue("pppMount", "OBS");
            s.setValue("pppStatic", staticMode);
            s.setValue("pppUsePhase", usePhase);
            s.setValue("pppEstTropo", estTropo);
            s.setValue("logFile", dir.filePath("orv.log"));
            s.setValue("corrTime", 1);
            s.sync();
        }
        // The fake clock starts lead_s before the first epoch and runs at
        // speed; the monotonic clock stays real, so the program's timers and
        // read timeouts keep their real lengths.
        const int startUtc = firstEpochSow - leapSeconds - lead_s;
        const QDateTime fakeStart = QDateTime(QDate(2005, 3, 27), QTime(0, 0), Qt::UTC).addSecs(startUtc);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        env.insert("TZ", "UTC");
        orv.setProcessEnvironment(env);
        orv.setProcessChannelMode(QProcess::MergedChannels);
        orv.start("faketime",
                  {"-f", "@" + fakeStart.toString("yyyy-MM-dd hh:mm:ss") + QString(" x%1").arg(speed),
                   ORV_BINARY, "-nw", "-conf", conf});
    }
    void tick(qint64 ms)
    {
        obs->tick(ms);
        if (corr)
            corr->tick(ms);
    }
    bool sent() const { return obs->done() && (!corr || corr->done()); }
    void stop()
    {
        // faketime runs orv as its child: the signal goes to orv itself.
        const qint64 pid = orv.processId();
        const QByteArray kids = e2eReadFile(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
        const qint64 target = kids.isEmpty() ? pid : kids.split(' ').first().toLongLong();
        if (target > 0)
            ::kill(pid_t(target), SIGINT);
        if (!orv.waitForFinished(10000)) {
            orv.kill();
            orv.waitForFinished(3000);
        }
        for (const QString& f : QDir(dir.path()).entryList({"orv.log*"}, QDir::Files))
            log += e2eReadFile(dir.filePath(f));
        for (const QByteArray& line : log.split('\n')) {
            const int at = line.indexOf("OBS: PPP ");
            if (at < 0)
                continue;
            const e2ePositionLine p = e2eParsePositionLine(line.mid(at));
            if (p.ok)
                positions[p.hms] = Eigen::Vector3d(p.xyz.v[0], p.xyz.v[1], p.xyz.v[2]);
        }
    }
    Eigen::Vector3d lastNEU() const { return toNEU(positions.rbegin()->second - st->known, st->known); }
};

// rnx2rtkp's solution of the same RINEX files by GPS "hh:mm:ss": in mode
// "single" (single point), "ppp-kine" or "ppp-static" (float PPP with the
// broadcast orbits); ionosphere-free code and phase, Saastamoinen
// troposphere, 10 degree mask.
solution rtklibSolution(const station& st, const QString& tmp, const QString& mode)
{
    solution out;
    QFile conf(tmp + "/" + mode + ".conf");
    if (!conf.open(QIODevice::WriteOnly))
        return out;
    conf.write("pos1-posmode=" + mode.toLatin1() +
               "\npos1-frequency=l1+2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\npos1-sateph=brdc\n"
               "pos1-elmask=10\npos1-navsys=1\npos2-armode=off\nout-solformat=xyz\n");
    conf.close();
    const QString pos = tmp + "/" + st.name + "-" + mode + ".pos";
    QProcess p;
    p.start("rnx2rtkp", {"-k", conf.fileName(), "-o", pos, dataFile(QString(st.name) + "0920.05o"),
                         dataFile(QString(st.name) + "0920.05n")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return out;
    for (const QString& line : QString::fromLatin1(e2eReadFile(pos)).split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() < 5 || line.startsWith('%'))
            continue;
        out[f[1].left(8)] = Eigen::Vector3d(f[2].toDouble(), f[3].toDouble(), f[4].toDouble());
    }
    return out;
}

// Horizontal distances to the known coordinates of two solutions on the
// epochs both have: rms over them and at the last of them (m).
struct sideBySide {
    int epochs = 0;
    double orvRms = 0.0, refRms = 0.0, orvFinal = 0.0, refFinal = 0.0;
};
sideBySide compare(const solution& orv, const solution& ref, const station& st)
{
    sideBySide c;
    auto horizontal = [&](const Eigen::Vector3d& x) {
        return toNEU(x - st.known, st.known).head<2>().norm();
    };
    for (const auto& [hms, x] : orv) {
        auto it = ref.find(hms);
        if (it == ref.end())
            continue;
        c.orvFinal = horizontal(x);
        c.refFinal = horizontal(it->second);
        c.orvRms += c.orvFinal * c.orvFinal;
        c.refRms += c.refFinal * c.refFinal;
        ++c.epochs;
    }
    if (c.epochs > 0) {
        c.orvRms = std::sqrt(c.orvRms / c.epochs);
        c.refRms = std::sqrt(c.refRms / c.epochs);
    }
    return c;
}
} // namespace

TEST(orvModelStationsTest, KinematicAndStaticAgainstRtklibAndTheMissingCorrections)
{
    for (const char* exe : {"faketime", "rnx2rtkp"})
        ASSERT_FALSE(QStandardPaths::findExecutable(exe).isEmpty()) << exe << " is not installed";
    for (const station& st : stations)
        for (const char* ext : {"0920.05o", "0920.05n"})
            ASSERT_TRUE(QFile::exists(dataFile(st.name + QString(ext)))) << "missing " << st.name << ext;

    QTemporaryDir tmp;
    std::map<QString, encodedStation> data;
    std::map<QString, std::map<QString, solution>> reference; // station -> rnx2rtkp mode -> solution
    for (const station& st : stations) {
        data[st.name] = encode(st);
        ASSERT_GT(data[st.name].observations.size(), 100u) << st.name;
        for (const char* mode : {"single", "ppp-kine", "ppp-static"}) {
            reference[st.name][mode] = rtklibSolution(st, tmp.path(), mode);
            ASSERT_GT(reference[st.name][mode].size(), 100u) << st.name << " " << mode;
        }
    }

    // All runs at once: each its own casters, configuration and program.
    std::vector<std::unique_ptr<pppRun>> runs;
    for (const station& st : stations) {
        for (auto [name, staticMode, usePhase] :
             {std::tuple{"kinematic code", 0, 0}, std::tuple{"kinematic code+phase", 0, 2},
              std::tuple{"static code+phase", 2, 2}}) {
            runs.push_back(std::make_unique<pppRun>(&st, name, staticMode, usePhase, true));
        }
    }
    runs.push_back(std::make_unique<pppRun>(&stations[0], "static code+phase, troposphere", 2, 2, true, 2));
    runs.push_back(std::make_unique<pppRun>(&stations[0], "without corrections", 2, 0, false));

    QElapsedTimer clock;
    for (auto& r : runs)
        r->start(data[r->st->name]);
    clock.start();
    for (auto& r : runs)
        ASSERT_TRUE(r->orv.waitForStarted(5000));
    const qint64 end = pacedCaster::dueMs(firstEpochSow + 3600) + 60000;
    bool all = false;
    while (!all && clock.elapsed() < end) {
        QTest::qWait(20);
        all = true;
        for (auto& r : runs) {
            r->tick(clock.elapsed());
            all = all && r->sent();
        }
    }
    ASSERT_TRUE(all) << "the casters did not send everything in time";
    QTest::qWait(1500); // the last epochs pass the program
    for (auto& r : runs)
        r->stop();

    std::map<QString, std::map<QString, const pppRun*>> byStation;
    for (const auto& r : runs)
        byStation[r->st->name][r->name] = r.get();

    // ORV's phases may cost at most this much against rnx2rtkp's float PPP
    // on the same epochs: the two differ in weights, noise and outlier tests.
    const double tolerance = 1.1;
    for (const station& st : stations) {
        SCOPED_TRACE(st.name);
        const auto& mine = byStation[st.name];
        const auto& ref = reference[st.name];
        for (const auto& [name, r] : mine) {
            if (name != "without corrections") {
                ASSERT_GT(r->positions.size(), 100u) << name.toStdString() << "\n"
                                                     << r->log.right(3000).constData();
            }
        }

        // Kinematic code-only heights as RTKLIB's single-point heights on
        // the same epochs: no bias from a start without troposphere.
        const pppRun* kc = mine.at("kinematic code");
        Eigen::Vector3d meanDiff = Eigen::Vector3d::Zero();
        int common = 0;
        for (const auto& [hms, x] : kc->positions) {
            auto it = ref.at("single").find(hms);
            if (it == ref.at("single").end())
                continue;
            meanDiff += toNEU(x - it->second, st.known);
            ++common;
        }
        ASSERT_GT(common, 100);
        meanDiff /= common;
        EXPECT_LT(std::fabs(meanDiff(2)), 0.3) << "mean up difference to rnx2rtkp " << meanDiff(2);

        // The phases make a kinematic solution better, not worse: over the
        // hour as close to the known coordinates as RTKLIB's kinematic PPP,
        // and so is a static solution.
        const sideBySide code = compare(kc->positions, ref.at("single"), st);
        const sideBySide kinematic =
            compare(mine.at("kinematic code+phase")->positions, ref.at("ppp-kine"), st);
        const sideBySide still = compare(mine.at("static code+phase")->positions, ref.at("ppp-static"), st);
        for (const auto& [name, c] :
             {std::pair{"kinematic code+phase", kinematic}, {"static code+phase", still}}) {
            EXPECT_GT(c.epochs, 100) << name;
            EXPECT_LE(c.orvRms, tolerance * c.refRms)
                << name << " horizontal rms " << c.orvRms << " m, rnx2rtkp " << c.refRms << " m";
        }

        // A static solution converges: its final horizontal error is small
        // and below the kinematic solution's over the last quarter hour.
        const pppRun* sp = mine.at("static code+phase");
        const pppRun* kp = mine.at("kinematic code+phase");
        const double staticFinal = sp->lastNEU().head<2>().norm();
        double kinematicRms = 0.0;
        int late = 0;
        for (auto it = kp->positions.lower_bound("00:45:00"); it != kp->positions.end(); ++it, ++late)
            kinematicRms += toNEU(it->second - st.known, st.known).head<2>().squaredNorm();
        ASSERT_GT(late, 20);
        kinematicRms = std::sqrt(kinematicRms / late);
        EXPECT_LT(staticFinal, 0.5) << "static code+phase final horizontal error";
        EXPECT_LT(staticFinal, kinematicRms) << "kinematic code+phase late horizontal rms " << kinematicRms;

        std::fprintf(stderr, "%s: kinematic code up - rnx2rtkp %.3f m (%d epochs)\n", st.name, meanDiff(2),
                     common);
        for (const auto& [name, c] : {std::pair{"kinematic code", code},
                                      {"kinematic code+phase", kinematic},
                                      {"static code+phase", still}})
            std::fprintf(stderr,
                         "%s %-21s horizontal rms ORV %.2f m, rnx2rtkp %.2f m; last epoch ORV %.2f m, "
                         "rnx2rtkp %.2f m (%d epochs)\n",
                         st.name, name, c.orvRms, c.refRms, c.orvFinal, c.refFinal, c.epochs);
    }

    // The troposphere estimated beside the phases: every solved epoch logs
    // its estimate, and the static solution stays as good.
    const pppRun* tropo = byStation["0759"]["static code+phase, troposphere"];
    ASSERT_GT(tropo->positions.size(), 100u) << tropo->log.right(3000).constData();
    EXPECT_GE(tropo->log.count("    trp = "), qsizetype(tropo->positions.size()));
    const sideBySide withTropo = compare(tropo->positions, reference["0759"].at("ppp-static"), stations[0]);
    EXPECT_LE(withTropo.orvRms, tolerance * withTropo.refRms);
    std::fprintf(
        stderr,
        "0759 static code+phase, troposphere: horizontal rms ORV %.2f m, rnx2rtkp %.2f m; last epoch "
        "ORV %.2f m (N E U %.2f %.2f %.2f)\n",
        withTropo.orvRms, withTropo.refRms, withTropo.orvFinal, tropo->lastNEU()(0), tropo->lastNEU()(1),
        tropo->lastNEU()(2));

    // No correction stream: no position, and one line that says why.
    const pppRun* nc = byStation["0759"]["without corrections"];
    EXPECT_TRUE(nc->positions.empty());
    EXPECT_EQ(nc->log.count("OBS: PPP has observations but no corrections"), 1)
        << nc->log.right(3000).constData();
}
