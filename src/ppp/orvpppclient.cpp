#include "ppp/orvpppclient.h"

#include "RTCM3/ephemeris.h"
#include "core/ephcheck.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "core/orvsettings.h"
#include "core/orvutils.h"
#include "ppp/orvmodel.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace
{
const double maxCorrAge_s = 120.0;
// How long epochs go without corrections before the cause is logged: the
// first corrections of a run come some seconds after the first epochs.
const double noCorrectionsGrace_s = 60.0;
const double toTConvergence_m = 0.0001;
const int maxToTIterations = 10;

// GLONASS FDMA carriers: base plus channel k times the spacing, Hz.
const double gloF1Base_Hz = 1602e6, gloF1Step_Hz = 0.5625e6;
const double gloF2Base_Hz = 1246e6, gloF2Step_Hz = 0.4375e6;
const int minGloChannel = -7, maxGloChannel = 13; // frequency channel numbers k

// Bias types of message 1059 that the intake uses.
const int biasTypeC1 = 0;
const int biasTypeP2 = 10;

// Times from the outside beyond these bounds are no times at all.
const double minSecOfWeek = -double(t_CST::secPerWeek),
             maxSecOfWeek = 2.0 * t_CST::secPerWeek; // s, as decoders may resolve
const double maxSignalOffset_s = t_CST::secPerDay;   // travel time plus satellite clock

QString satId(char system, int number)
{
    return QString("%1%2").arg(QChar(system)).arg(number, 2, 10, QChar('0'));
}

// Tokens of one correction line; a missing, unreadable or non-finite
// number reads as 0.
class tokenReader
{
  public:
    explicit tokenReader(const QString& line) : tokens(line.split(blanks(), Qt::SkipEmptyParts)) {}
    bool atEnd() const { return pos >= tokens.size(); }
    QString text() { return atEnd() ? QString() : tokens[pos++]; }
    double number()
    {
        bool ok = false;
        double value = text().toDouble(&ok);
        return (ok && std::isfinite(value)) ? value : 0.0;
    }
    int integer()
    {
        bool ok = false;
        int value = text().toInt(&ok);
        return ok ? value : 0;
    }
    void skip() { ++pos; }

  private:
    static const QRegularExpression& blanks()
    {
        static const QRegularExpression re("\\s+");
        return re;
    }
    QStringList tokens;
    qsizetype pos = 0;
};

bool validSatId(const QString& prn)
{
    static const QRegularExpression form("^[GR][0-9]{2,3}$");
    return form.match(prn).hasMatch();
}
} // namespace

orvPPPclient::orvPPPclient(QByteArray staID) : staID(staID)
{
    qRegisterMetaType<orvTime>("orvTime"); // newPosition crosses threads
    {
        orvSettings settings;
        useGlonass = settings.isChecked("pppGLONASS");
    }
    if (auto* app = orvApp::instance()) {
        connect(app, &orvApp::newEphGPS, this, &orvPPPclient::slotNewEphGPS);
        connect(app, &orvApp::newEphGlonass, this, &orvPPPclient::slotNewEphGlonass);
        connect(app, &orvApp::newCorrections, this, &orvPPPclient::slotNewCorrections);
        connect(this, &orvPPPclient::newMessage, app, &orvApp::slotMessage);
    }
    model = new orvModel(staID);
    // Relayed where it is emitted (the worker's thread): a relay queued to this
    // object would die with it when the stream ends right after an epoch.
    connect(model, &orvModel::newNMEAstr, this, &orvPPPclient::newNMEAstr, Qt::DirectConnection);
}

orvPPPclient::~orvPPPclient()
{
    delete model;
    delete currentEpoch;
    qDeleteAll(ephemerides);
    qDeleteAll(corrections);
    qDeleteAll(biases);
}

void orvPPPclient::putNewObs(p_obs obs)
{
    QMutexLocker locker(&mutex);
    if (obs.isNull())
        return;
    const t_obsInternal& o = obs->record;

    const bool isGPS = o.satSys == 'G';
    if (!isGPS && !(o.satSys == 'R' && useGlonass))
        return;
    if (o.satNum < 1)
        return;
    // A GLONASS frequency channel outside the system's range (an unchecked
    // source's record) would give frequencies of no signal, or none at all.
    if (!isGPS && (o.slot < minGloChannel || o.slot > maxGloChannel))
        return;
    // No non-number enters a record.
    for (double v : {o.GPSWeeks, o.C1, o.C2, o.P1, o.P2, o.L1, o.L2})
        if (!std::isfinite(v))
            return;
    if (o.GPSWeeks < minSecOfWeek || o.GPSWeeks > maxSecOfWeek)
        return;

    auto* satData = new t_satData;
    satData->prn = satId(o.satSys, o.satNum);

    const t_bias* bias = biases.value(satData->prn, nullptr);
    const double biasC1 = bias ? bias->biasC1 : 0.0;
    const double biasP2 = bias ? bias->biasP2 : 0.0;

    if (o.P1 != 0.0)
        satData->P1 = o.P1;
    else if (o.C1 != 0.0)
        satData->P1 = o.C1 + biasC1;
    else {
        delete satData;
        return;
    }

    if (o.P2 != 0.0)
        satData->P2 = o.P2 + biasP2;
    else if (o.C2 != 0.0)
        satData->P2 = o.C2;
    else {
        delete satData;
        return;
    }

    double f1 = t_CST::freq1, f2 = t_CST::freq2; // Hz
    if (!isGPS) {
        f1 = gloF1Base_Hz + o.slot * gloF1Step_Hz;
        f2 = gloF2Base_Hz + o.slot * gloF2Step_Hz;
    }
    const double a1 = f1 * f1 / (f1 * f1 - f2 * f2);
    const double a2 = -f2 * f2 / (f1 * f1 - f2 * f2);
    satData->P3 = a1 * satData->P1 + a2 * satData->P2;

    if (o.L1 == 0.0 || o.L2 == 0.0) {
        delete satData;
        return;
    }
    satData->L1 = o.L1 * t_CST::c / f1;
    satData->L2 = o.L2 * t_CST::c / f2;
    satData->L3 = a1 * satData->L1 + a2 * satData->L2;

    const orvTime t(o.GPSWeek, o.GPSWeeks);
    if (!currentEpoch) {
        currentEpoch = new t_epoData;
        currentEpoch->time = t;
    } else if (t != currentEpoch->time) {
        processEpoch();
        delete currentEpoch;
        currentEpoch = new t_epoData;
        currentEpoch->time = t;
    }

    // A repeated observation (a radio link, a merging caster) changes
    // nothing: the first of a satellite and epoch stays.
    QMap<QString, t_satData*>& map = isGPS ? currentEpoch->satDataGPS : currentEpoch->satDataGlo;
    if (map.contains(satData->prn)) {
        delete satData;
        return;
    }
    map.insert(satData->prn, satData);
}

void orvPPPclient::slotNewEphGPS(gpsephemeris gpseph)
{
    QMutexLocker locker(&mutex);
    // The store hands on only checked records; this slot takes them from
    // anyone, so it checks them again.
    if (!gpsDropReason(gpseph).isEmpty())
        return;
    const QString prn = satId('G', gpseph.PRN);
    auto it = ephemerides.find(prn);
    if (it == ephemerides.end()) {
        auto* eph = new t_ephGPS;
        eph->set(&gpseph);
        ephemerides.insert(prn, eph);
        return;
    }
    auto* eph = dynamic_cast<t_ephGPS*>(it.value());
    if (!eph)
        return;
    if (eph->GPSweek() < gpseph.GPSweek || (eph->GPSweek() == gpseph.GPSweek && eph->TOC() < gpseph.TOC))
        eph->set(&gpseph);
}

void orvPPPclient::slotNewEphGlonass(glonassephemeris gloeph)
{
    QMutexLocker locker(&mutex);
    if (!glonassDropReason(gloeph).isEmpty())
        return;
    const QString prn = satId('R', gloeph.slotNumber);
    auto it = ephemerides.find(prn);
    if (it == ephemerides.end()) {
        auto* eph = new t_ephGlo;
        eph->set(&gloeph);
        ephemerides.insert(prn, eph);
        return;
    }
    auto* eph = dynamic_cast<t_ephGlo*>(it.value());
    if (!eph)
        return;
    int week, sec;
    glonassEphemerisEpoch(gloeph.GPSweek, gloeph.TOW, gloeph.tb, 0, week, sec);
    if (eph->GPSweek() < week || (eph->GPSweek() == week && eph->GPSweeks() < sec))
        eph->set(&gloeph);
}

void orvPPPclient::slotNewCorrections(QList<QString> corrList)
{
    QMutexLocker locker(&mutex);
    if (corrList.isEmpty())
        return;

    qDeleteAll(corrections);
    corrections.clear();

    for (const QString& line : std::as_const(corrList)) {
        tokenReader in(line);
        const int messageType = in.integer();
        in.skip(); // update interval
        const int week = in.integer();
        const double sec = in.number();
        const QString prn = in.text();
        if (!validSatId(prn) || sec < minSecOfWeek || sec > maxSecOfWeek)
            continue;

        const bool combined = messageType == 1060 || messageType == 1066;
        const bool orbit = messageType == 1057 || messageType == 1063;
        const bool clock = messageType == 1058 || messageType == 1064;
        if (combined || orbit || clock) {
            t_corr*& corr = corrections[prn];
            if (!corr)
                corr = new t_corr;
            corr->time.set(week, sec);
            if (combined) {
                corr->iod = in.integer();
                corr->clockCorr = in.number() / t_CST::c;
                for (int i = 0; i < 3; ++i)
                    corr->orbitCorr(i) = in.number();
                in.skip(); // clock rate
                for (int i = 0; i < 3; ++i)
                    corr->orbitRate(i) = in.number();
                corr->orbitSet = true;
                corr->clockSet = true;
            } else if (orbit) {
                corr->iod = in.integer();
                for (int i = 0; i < 3; ++i)
                    corr->orbitCorr(i) = in.number();
                for (int i = 0; i < 3; ++i)
                    corr->orbitRate(i) = in.number();
                corr->orbitSet = true;
            } else {
                in.skip(); // IOD: the orbit line carries the one that counts
                corr->clockCorr = in.number() / t_CST::c;
                corr->clockSet = true;
            }
        } else if (messageType == 1059) {
            t_bias*& bias = biases[prn];
            if (!bias)
                bias = new t_bias;
            // The count comes from the stream: read no more pairs than the
            // line holds.
            const int count = in.integer();
            for (int i = 0; i < count && !in.atEnd(); ++i) {
                const int type = in.integer();
                const double value = in.number();
                if (type == biasTypeC1)
                    bias->biasC1 = -value;
                else if (type == biasTypeP2)
                    bias->biasP2 = -value;
            }
        }
    }

    for (auto it = corrections.begin(); it != corrections.end();) {
        if (!it.value()->ready()) {
            delete it.value();
            it = corrections.erase(it);
        } else {
            ++it;
        }
    }
}

int orvPPPclient::getSatPos(const orvTime& tt, const QString& prn, Eigen::Vector4d& posClk,
                            Eigen::Vector3d& vel)
{
    const t_eph* eph = ephemerides.value(prn, nullptr);
    if (!eph)
        return -1;

    double xc[4];
    double vv[3];
    if (eph->position(tt.gpsw(), tt.gpssec(), xc, vv) != 0)
        return -1;
    Eigen::Vector4d state(xc[0], xc[1], xc[2], xc[3]);
    Eigen::Vector3d velocity(vv[0], vv[1], vv[2]);
    // A record without an orbit gives the Earth's centre: unusable.
    if (!state.allFinite() || !velocity.allFinite() || state.head<3>().norm() == 0.0)
        return -1;

    const t_corr* corr = corrections.value(prn, nullptr);
    if (!corr)
        return -1;

    // GPS corrections carry the 8-bit IODE; the ephemeris's IOD is the IODC.
    const bool isGPS = prn.startsWith('G');
    const int iod = isGPS ? (eph->IOD() & 0xFF) : eph->IOD();
    if (iod != corr->iod)
        return -1;
    if (!((tt - corr->time) < maxCorrAge_s))
        return -1;

    applyCorr(tt, corr, !isGPS, state, velocity);
    if (!state.allFinite())
        return -1;
    posClk = state;
    vel = velocity;
    return 0;
}

void orvPPPclient::applyCorr(const orvTime& tt, const t_corr* corr, bool relativity, Eigen::Vector4d& posClk,
                             const Eigen::Vector3d& vel)
{
    const double dt = tt - corr->time; // s
    const Eigen::Vector3d rsw = corr->orbitCorr + dt * corr->orbitRate;
    Eigen::Vector3d pos = posClk.head<3>();
    Eigen::Vector3d xyz;
    RSW_to_XYZ(pos, vel, rsw, xyz);
    pos -= xyz;
    posClk.head<3>() = pos;
    posClk(3) -= corr->clockCorr;
    if (relativity)
        posClk(3) -= 2.0 * pos.dot(vel) / (t_CST::c * t_CST::c);
}

int orvPPPclient::cmpToT(t_satData* satData)
{
    const double P3 = satData->P3;
    if (P3 == 0.0 || !std::isfinite(P3))
        return -1;
    const orvTime T = currentEpoch->time;

    double dt = 0.0; // s, satellite clock
    for (int i = 0; i < maxToTIterations; ++i) {
        if (!(std::fabs(P3 / t_CST::c + dt) < maxSignalOffset_s))
            return -1;
        orvTime t = T - P3 / t_CST::c - dt;
        Eigen::Vector4d posClk;
        Eigen::Vector3d vel;
        if (getSatPos(t, satData->prn, posClk, vel) != 0)
            return -1;
        const double dtOld = dt;
        dt = posClk(3);
        if (std::fabs(dt - dtOld) * t_CST::c < toTConvergence_m) {
            satData->satPos = posClk.head<3>();
            satData->satVel = vel;
            satData->satClk = dt * t_CST::c;
            return 0;
        }
    }
    return -1;
}

void orvPPPclient::processEpoch()
{
    const bool observed = currentEpoch->sizeAll() > 0;
    bool anyEphemeris = false;
    for (const QMap<QString, t_satData*>* map : {&currentEpoch->satDataGPS, &currentEpoch->satDataGlo})
        for (auto it = map->cbegin(); it != map->cend() && !anyEphemeris; ++it)
            anyEphemeris = ephemerides.contains(it.key());

    for (QMap<QString, t_satData*>* map : {&currentEpoch->satDataGPS, &currentEpoch->satDataGlo}) {
        for (auto it = map->begin(); it != map->end();) {
            if (cmpToT(it.value()) != 0) {
                delete it.value();
                it = map->erase(it);
            } else {
                ++it;
            }
        }
    }
    if (observed && anyEphemeris && currentEpoch->sizeAll() == 0)
        noCorrections(corrections.isEmpty() ? noneReceived : noneUsable);
    else
        sinceSet[noneReceived] = sinceSet[noneUsable] = false;

    if (model->update(currentEpoch) == 0)
        emit newPosition(model->time(), model->x(), model->y(), model->z());
}

// Without corrections there is no position, and the estimator alone could
// only say that it lacks data: name the cause, once per run, when it has
// lasted long enough not to be the usual wait at the start.
void orvPPPclient::noCorrections(noCorrectionCause cause)
{
    static const char* const texts[] = {
        ": PPP has observations but no corrections: it needs a stream of orbit and clock corrections "
        "(RTCM 3 state-space messages), no position is computed",
        ": PPP has observations but no usable corrections: none matches the issue of data of a broadcast "
        "ephemeris and is fresh, no position is computed"};
    if (causeLogged[cause])
        return;
    if (!sinceSet[cause]) {
        sinceSet[cause] = true;
        withoutCorrectionsSince[cause] = currentEpoch->time;
    }
    if (currentEpoch->time - withoutCorrectionsSince[cause] < noCorrectionsGrace_s)
        return;
    causeLogged[cause] = true;
    emit newMessage(staID + texts[cause], true);
}
