/*
 * Estimates receiver position, clock, an optional troposphere correction and phase ambiguities,
 * one epoch of satellite records at a time. update repeats a cycle: a closed-form start that also
 * sets the elevations, the time update, the observation rows and the Kalman step. When a residual
 * fails the outlier test, one record is deleted and the cycle runs again with the rest; the
 * corrections reach the parameter values only after an accepted pass. The state is the parameter
 * list and the covariance, tied together by each parameter's 1-based index. Results and failures
 * leave through signals, and NMEA sentences also go to a file if one is open.
 */
#include "ppp/orvmodel.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "core/orvsettings.h"
#include "core/orvutils.h"
#include "ppp/bancroft.h"

#include <Eigen/Dense>

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace
{
const double elevationMask_rad = 0.17453292519943295; // 10 deg
const double halfPi = 1.5707963267948966;

// Start variances and process noise, m^2.
const double crdStartVar = 10000.0;   // 100 m
const double clkStartVar = 1000000.0; // 1000 m
const double trpStartVar = 0.0001;    // 0.01 m
const double crdNoise = 10000.0;      // per epoch, kinematic only (and a static first epoch)
const double trpNoise = 1e-7 * 1e-7;  // per epoch
// Standard deviations of 100 m and 1000 m for an ambiguity that predict has just added.
const double ambStartVarGPS = 10000.0;
const double ambStartVarGlo = 1000000.0;

// Observation weights, 1/m^2: the noise of the ionosphere-free code and
// phase. A code weighed much lower than its real noise leaves the float
// ambiguities to learn from it far too slowly, and the phases then hold
// whatever position they locked in early.
const double weightCode = 1.0 / (2.0 * 2.0);    // 2 m
// This gives 2500 against 0.25 for a code, so one phase counts as much as 10000 codes.
const double weightPhase = 1.0 / (0.02 * 0.02); // 0.02 m

// Outlier thresholds on the absolute residual, m.
const double maxResGloPhase = 0.1;
const double maxResGPSCode = 10.0;
const double maxResGPSPhase = 0.1;

// Heights at which the standard atmosphere of the troposphere model still
// means something; outside them the closed-form start goes uncorrected.
const double minTropoHeight_m = -1000.0;
const double maxTropoHeight_m = 10000.0;

QByteArray fixed3(double value) { return QByteArray::number(value, 'f', 3); }
} // namespace

orvModel::orvModel(QByteArray staID) : staID(staID)
{
    // Connected before anything below can emit, or the messages about the NMEA file name would be
    // lost. Without an application object the model still works, but this connection is not made.
    if (auto* app = orvApp::instance())
        connect(this, &orvModel::newMessage, app, &orvApp::slotMessage);

    QString nmeaFileName;
    bool appendFile = false;
    {
        orvSettings settings;
        staticMode = settings.isChecked("pppStatic");
        usePhase = settings.isChecked("pppUsePhase");
        estimateTropo = settings.isChecked("pppEstTropo");
        // GLONASS enters the filter through its phases only.
        if (usePhase)
            useGlonass = settings.isChecked("pppGLONASS");
        nmeaFileName = settings.value("nmeaFile").toString();
        appendFile = settings.isChecked("rnxAppend");
    }

    bancroftPos = Eigen::VectorXd::Zero(4);
    bancroftEll = Eigen::Vector3d::Zero();

    // These four must stay first and in this order: x(), y(), z() and clk() read list positions 0
    // to 3, and writeOutput takes the coordinate variances from the first three diagonal elements.
    parameters.append(new orvParam(orvParam::PAR_X, 1, QString()));
    parameters.append(new orvParam(orvParam::PAR_Y, 2, QString()));
    parameters.append(new orvParam(orvParam::PAR_Z, 3, QString()));
    parameters.append(new orvParam(orvParam::PAR_RCV_CLK, 4, QString()));
    if (estimateTropo)
        parameters.append(new orvParam(orvParam::PAR_TROP, 5, QString()));

    const int n = int(parameters.size());
    covariance = Eigen::MatrixXd::Zero(n, n);
    // List position i belongs to index i + 1. Off-diagonal elements stay zero, so the parameters
    // start uncorrelated. Ambiguities are added later by predict, hence the empty case.
    for (int i = 0; i < n; ++i) {
        switch (parameters[i]->type) {
        case orvParam::PAR_X:
        case orvParam::PAR_Y:
        case orvParam::PAR_Z:
            covariance(i, i) = crdStartVar;
            break;
        case orvParam::PAR_RCV_CLK:
            covariance(i, i) = clkStartVar;
            break;
        case orvParam::PAR_TROP:
            covariance(i, i) = trpStartVar;
            break;
        case orvParam::PAR_AMB_IF:
            break;
        }
    }

    // A name whose variable is not set would lead elsewhere: not used.
    if (const QStringList unset = unsetVariables(nmeaFileName); !unset.isEmpty()) {
        // Neither device nor stream is created here, so writeNMEAstr will only emit its sentences.
        emit newMessage(unsetVariableText("nmeaFile", nmeaFileName, unset).toLocal8Bit(), true);
    } else if (!nmeaFileName.isEmpty()) {
        QString path = expandEnvVar(nmeaFileName);
        nmeaDevice = new QFile(path);
        QIODevice::OpenMode mode = QIODevice::WriteOnly;
        mode |= appendFile ? QIODevice::Append : QIODevice::Truncate;
        // A file that cannot be written is named once; the sentences still
        // leave through newNMEAstr.
        if (!nmeaDevice->open(mode))
            emit newMessage(staID + ": Cannot open NMEA file " + path.toLocal8Bit() + ": " +
                                nmeaDevice->errorString().toLocal8Bit(),
                            true);
        nmeaStream = new QTextStream(nmeaDevice);

        // NMEA times are UTC: the GPS clock less the leap seconds.
        QDateTime gps = currentDateAndTimeGPS();
        QDate d = gps.date();
        // Time and date must both come from the shifted value: with 18 leap seconds, 00:00:05 GPS
        // is 23:59:47 UTC of the day before.
        QDateTime utc = gps.addSecs(-gnumleap(d.year(), d.month(), d.day()));
        // The RMC sentence carries the date, which the GGA sentences of the epochs lack.
        writeNMEAstr("GPRMC," + utc.time().toString("hhmmss") + ",A,,,,,,," + utc.date().toString("ddMMyy") +
                     ",,");
    }
}

orvModel::~orvModel()
{
    // Failures still held back by the limiter are reported now, as their count would otherwise be
    // lost with the object.
    for (const QByteArray& line : failLog.remaining())
        emit newMessage(line, false);
    // The stream goes before its device, because a QTextStream may still flush into the device
    // when it is destroyed.
    delete nmeaStream;
    delete nmeaDevice;
    qDeleteAll(parameters);
}

double orvModel::trp() const
{
    // Searched by type, since the parameter exists only when the troposphere is estimated.
    for (const orvParam* p : parameters)
        if (p->type == orvParam::PAR_TROP)
            return p->value;
    return 0.0;
}

// Computes the start position and clock, then gives each record its elevation and azimuth and
// deletes those below the mask. It can therefore return 0 with fewer than four GPS records left,
// which update checks again.
int orvModel::cmpBancroft(t_epoData* epoData)
{
    if (epoData->sizeGPS() < 4) {
        logText += "\nNot enough data";
        return -1;
    }

    Eigen::MatrixXd satRows(epoData->sizeGPS(), 4);
    int row = 0;
    for (const t_satData* s : std::as_const(epoData->satDataGPS)) {
        satRows(row, 0) = s->satPos(0);
        satRows(row, 1) = s->satPos(1);
        satRows(row, 2) = s->satPos(2);
        // Adding the satellite clock and removing the troposphere leaves distance plus receiver
        // clock, the form bancroft expects. satClk is in metres here.
        satRows(row, 3) = s->P3 + s->satClk - aprioriTropo(s->satPos);
        ++row;
    }

    // Worked on as a copy: bancroftPos and bancroftEll change together, and only once both new
    // values are usable, so a failed epoch keeps the previous pair.
    Eigen::VectorXd pos = bancroftPos;
    if (bancroft(satRows, pos) != 0)
        return -1;
    Eigen::Vector3d ell;
    xyz2ell(pos.data(), ell.data());
    if (!ell.allFinite())
        return -1;
    bancroftPos = pos;
    bancroftEll = ell;

    for (QMap<QString, t_satData*>* map : {&epoData->satDataGPS, &epoData->satDataGlo}) {
        for (auto it = map->begin(); it != map->end();) {
            t_satData* s = it.value();
            // The line of sight split into north, east and up: the horizontal share of its length
            // is the cosine of the elevation. Components of 3, 4 and 5 give 5 / 7.07 = 0.707, thus
            // 45 degrees. A zero distance counts as horizontal and falls below the mask.
            Eigen::Vector3d d = s->satPos - bancroftPos.head<3>();
            double r = d.norm();
            double neu[3];
            xyz2neu(bancroftEll.data(), d.data(), neu);
            // Capped so that rounding never makes the elevation a non-number.
            double horizontal = r > 0.0 ? std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]) / r : 1.0;
            // Written as a negation so that a non-number is caught as well as a value above 1.
            if (!(horizontal <= 1.0))
                horizontal = 1.0;
            s->elevation = std::acos(horizontal);
            // The arc cosine of a share between 0 and 1 cannot be negative, so the sign comes from
            // the up component.
            if (neu[2] < 0.0)
                s->elevation = -s->elevation;
            s->azimuth = std::atan2(neu[1], neu[0]);
            // The negated test also removes a non-number. The record is owned through the map, so
            // it is deleted before its entry is erased, and erase supplies the next iterator.
            if (!(s->elevation >= elevationMask_rad)) {
                delete s;
                it = map->erase(it);
            } else {
                ++it;
            }
        }
    }
    return 0;
}

double orvModel::aprioriTropo(const Eigen::Vector3d& satPos) const
{
    // Without the model's delay the closed-form solution sits some 10 m
    // high, and with the carried covariance it would pull every estimate.
    // Seen from the previous estimate; nothing before there is one.
    const Eigen::Vector3d prior(x(), y(), z());
    // Exact zeros are the constructor's start values and mean that no epoch has been predicted
    // yet. In a repeated pass for a moving receiver, predict has already put the last closed-form
    // position here.
    if (prior.isZero(0.0) || !prior.allFinite())
        return 0.0;
    double ell[3];
    xyz2ell(prior.data(), ell);
    // The height comes from the prior position, not from bancroftEll, which cmpBancroft is about
    // to replace. A non-number fails this test too.
    if (!(ell[2] >= minTropoHeight_m && ell[2] <= maxTropoHeight_m))
        return 0.0;
    const Eigen::Vector3d d = satPos - prior;
    double neu[3];
    xyz2neu(ell, d.data(), neu);
    const double r = d.norm();
    if (!(r > 0.0))
        return 0.0;
    // Clamped because rounding can push the quotient just past 1, where the arc sine is undefined.
    const double elevation = std::asin(std::clamp(neu[2] / r, -1.0, 1.0));
    // At or below the horizon the mapping by the zenith angle breaks down, so no correction is
    // made.
    if (!(elevation > 0.0))
        return 0.0;
    const double delay = saastamoinen(ell[2], elevation);
    return std::isfinite(delay) && delay > 0.0 ? delay : 0.0;
}

// Predicts the code observation in metres from the current parameter values; for a phase the
// caller adds the ambiguity. The elevation must already be set by cmpBancroft, and the distance
// found is stored in the record as rho.
double orvModel::cmpValue(t_satData* satData)
{
    Eigen::Vector3d R(x(), y(), z());
    double rho0 = (satData->satPos - R).norm();
    // The Earth turns while the signal travels.
    double phi = t_CST::omega * rho0 / t_CST::c; // rad
    // The receiver is turned instead of the satellite. A travel time of 0.07 s gives about 5.1e-6
    // rad, some 33 m at the equator, far more than the residual limits allow.
    Eigen::Vector3d R2(R(0) * std::cos(phi) - R(1) * std::sin(phi),
                       R(1) * std::cos(phi) + R(0) * std::sin(phi), R(2));
    satData->rho = (satData->satPos - R2).norm();
    // trp() is a correction in the zenith direction, stretched by 1 / sin(elevation): a factor of
    // 2 at 30 degrees and 5.8 at the 10 degree mask, which keeps the divisor away from zero.
    double tropo = delay_saast(satData->elevation) + trp() / std::sin(satData->elevation);
    return clk() + satData->rho - satData->satClk + tropo;
}

double orvModel::delay_saast(double elevation_rad) const
{
    return saastamoinen(bancroftEll(2), elevation_rad);
}

double orvModel::saastamoinen(double height_m, double elevation_rad)
{
    static const double tableB[6] = {1.156, 1.006, 0.874, 0.757, 0.654, 0.563}; // at 0..5 km
    const double h = height_m;

    // At sea level this gives 1013.25 hPa, 291.15 K and 50 % humidity, from which e becomes about
    // 10.4 hPa.
    double p = 1013.25 * std::pow(1.0 - 2.26e-5 * h, 5.225);                               // hPa
    double T = 18.0 - 0.0065 * h + 273.15;                                                 // K
    double humidity = 50.0 * std::exp(-6.396e-4 * h);                                      // %
    double e = humidity / 100.0 * std::exp(-37.2465 + 0.213166 * T - 0.000256908 * T * T); // hPa

    double hkm = h / 1000.0;
    // Limits the height to the table's range; a non-number becomes 0, so the conversion to int
    // below stays defined.
    if (!(hkm > 0.0))
        hkm = 0.0;
    if (hkm > 5.0)
        hkm = 5.0;
    int k = int(hkm);
    // Linear between whole kilometres: at 1500 m, k is 1 and B = 1.006 + (0.874 - 1.006) * 0.5 =
    // 0.940. At 5 km there is no next entry, so the last one is taken.
    double B = (k >= 5) ? tableB[5] : tableB[k] + (tableB[k + 1] - tableB[k]) * (hkm - k);

    double zenith = halfPi - elevation_rad;
    double tz = std::tan(zenith);
    // In the zenith the tangent term vanishes, and sea level gives about 2.41 m. The delay grows
    // without bound towards the horizon, so callers need an elevation above zero.
    return 0.002277 / std::cos(zenith) * (p + (1255.0 / T + 0.05) * e - B * tz * tz);
}

void orvModel::predict(t_epoData* epoData)
{
    // Taken before the loop, which overwrites the coordinates that it tests.
    const bool firstEpoch = x() == 0.0 && y() == 0.0 && z() == 0.0;
    const int n0 = int(parameters.size());

    for (int i = 0; i < n0; ++i) {
        orvParam* p = parameters[i];
        switch (p->type) {
        case orvParam::PAR_X:
        case orvParam::PAR_Y:
        case orvParam::PAR_Z:
            // A static receiver does not move: after its first epoch its
            // coordinates take neither a new start nor process noise.
            if (firstEpoch || !staticMode) {
                // The type value serves as the index into bancroftPos, so PAR_X, PAR_Y and PAR_Z
                // must equal 0, 1 and 2.
                p->value = bancroftPos(int(p->type));
                covariance(i, i) += crdNoise;
            }
            break;
        case orvParam::PAR_RCV_CLK:
            // The receiver clock is estimated afresh every epoch.
            p->value = bancroftPos(3);
            // Clearing the row and column removes the correlations with the other parameters, so
            // the old clock has no influence on the new one.
            covariance.row(i).setZero();
            covariance.col(i).setZero();
            covariance(i, i) = clkStartVar;
            break;
        case orvParam::PAR_TROP:
            covariance(i, i) += trpNoise;
            break;
        case orvParam::PAR_AMB_IF:
            break;
        }
    }

    if (!usePhase)
        return;

    // The old covariance, still in the old numbering, is kept while previousIndex remembers where
    // each parameter stood. As indices start at 1, 0 is free to mark a parameter that is new.
    const Eigen::MatrixXd C = covariance;
    for (orvParam* p : std::as_const(parameters)) {
        p->previousIndex = p->index;
        p->index = 0;
    }

    // Drop the ambiguities of satellites that are gone; renumber the rest.
    int counter = 0;
    for (auto it = parameters.begin(); it != parameters.end();) {
        orvParam* p = *it;
        if (p->type == orvParam::PAR_AMB_IF && !epoData->satDataGPS.contains(p->prn) &&
            !epoData->satDataGlo.contains(p->prn)) {
            delete p;
            it = parameters.erase(it);
        } else {
            // Closes the gaps left by dropped ambiguities, so that index again equals list
            // position plus one.
            p->index = ++counter;
            ++it;
        }
    }

    // One new ambiguity per satellite that has none.
    for (const QMap<QString, t_satData*>* map : {&epoData->satDataGPS, &epoData->satDataGlo}) {
        for (t_satData* s : *map) {
            bool found = false;
            for (const orvParam* p : std::as_const(parameters))
                if (p->type == orvParam::PAR_AMB_IF && p->prn == s->prn) {
                    found = true;
                    break;
                }
            if (found)
                continue;
            auto* amb = new orvParam(orvParam::PAR_AMB_IF, int(parameters.size()) + 1, s->prn);
            parameters.append(amb);
            // Chosen so that the phase residual is zero before the update. cmpValue needs the
            // coordinates and clock set in the loop above, which is why ambiguities are added
            // after it.
            amb->value = s->L3 - cmpValue(s);
        }
    }

    const int n = int(parameters.size());
    covariance = Eigen::MatrixXd::Zero(n, n);
    for (const orvParam* p : std::as_const(parameters)) {
        if (p->previousIndex == 0)
            continue;
        // Moves each surviving variance and covariance to its new place. With ambiguities at 5, 6
        // and 7, losing the one at 6 moves the last from 7 to 6, so element (5, 5) comes from C(6,
        // 6). Pairs with a new parameter stay zero.
        for (const orvParam* q : std::as_const(parameters))
            if (q->previousIndex != 0)
                covariance(p->index - 1, q->index - 1) = C(p->previousIndex - 1, q->previousIndex - 1);
    }
    for (orvParam* p : std::as_const(parameters)) {
        if (p->previousIndex == 0)
            covariance(p->index - 1, p->index - 1) = p->prn.startsWith('R') ? ambStartVarGlo : ambStartVarGPS;
        p->previousIndex = p->index;
    }
}

// With R the inverse of P, triangularising M yields the factor of R + A Q A^T, the gain and the
// new covariance in one step. The covariance is formed as a product of a factor with its own
// transpose and not as a difference, which could lose positive definiteness through rounding.
int orvModel::kalman(const Eigen::MatrixXd& A, const Eigen::VectorXd& l, const Eigen::VectorXd& P,
                     Eigen::MatrixXd& Q, Eigen::VectorXd& dx)
{
    const Eigen::Index m = A.rows();
    const Eigen::Index n = A.cols();
    if (l.size() != m || P.size() != m || Q.rows() != n || Q.cols() != n)
        return -1;
    // The weights must be positive because their inverse square roots fill the top of M.
    if (!A.allFinite() || !l.allFinite() || !P.allFinite() || !Q.allFinite() || !(P.array() > 0.0).all())
        return -1;

    // Q = S^T S with S upper triangular.
    Eigen::LLT<Eigen::MatrixXd> llt(Q);
    if (llt.info() != Eigen::Success)
        return -1;
    Eigen::MatrixXd S = llt.matrixU();

    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(m + n, m + n);
    // M has the blocks [R^1/2, 0; S A^T, S], so M^T M holds R + A Q A^T, A Q and Q, the three
    // quantities the update needs.
    for (Eigen::Index i = 0; i < m; ++i)
        M(i, i) = 1.0 / std::sqrt(P(i));
    M.block(m, 0, n, m) = S * A.transpose();
    M.block(m, m, n, n) = S;

    // Householder triangularisation: U^T U = M^T M.
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(M);
    // Eigen keeps the Householder vectors below the diagonal of matrixQR, so only the upper
    // triangle is taken. The orthogonal factor is not needed.
    Eigen::MatrixXd U = qr.matrixQR().triangularView<Eigen::Upper>();

    Eigen::MatrixXd U11 = U.block(0, 0, m, m);
    Eigen::MatrixXd U12 = U.block(0, m, m, n);
    Eigen::MatrixXd U22 = U.block(m, m, n, n);

    // The factor of R + A Q A^T must be regular before it is inverted.
    Eigen::VectorXd diag = U11.diagonal().cwiseAbs();
    // Absolute values, because the diagonal of U may be negative. The check on m keeps minCoeff
    // away from an empty vector.
    if (m > 0 && !(diag.minCoeff() > diag.maxCoeff() * 1e-14))
        return -1;

    Eigen::MatrixXd G = U11.triangularView<Eigen::Upper>().solve(U12);
    // The transpose of G is the gain. For one parameter with Q = 4, A = 1 and P = 0.25, R is 4,
    // the gain 4 / 8 = 0.5 and the new Q 2; l = 3 then gives dx = 1.5.
    Eigen::VectorXd newDx = G.transpose() * l;
    // Kept exactly symmetric, as a stored triangle would be.
    Eigen::MatrixXd newQ = (U22.transpose() * U22).selfadjointView<Eigen::Upper>();
    if (!newDx.allFinite() || !newQ.allFinite())
        return -1;
    // Written only after both results passed the check, so a failure leaves the caller's Q and dx
    // untouched.
    Q = newQ;
    dx = newDx;
    return 0;
}

int orvModel::outlierDetection(const Eigen::MatrixXd& priorCov, const Eigen::VectorXd& residuals,
                               QMap<QString, t_satData*>& satDataGPS, QMap<QString, t_satData*>& satDataGlo)
{
    double maxCode = 0.0, maxPhase = 0.0, maxGlo = 0.0;
    QString satCode, satPhase, satGlo;

    auto track = [](double res, const QString& prn, double& maximum, QString& sat) {
        double a = std::fabs(res);
        // The test for zero lets the first satellite be named even if its residual is exactly 0.
        if (maximum == 0.0 || a > maximum) {
            maximum = a;
            sat = prn;
        }
    };

    // Must walk the residuals in the order in which update filled the rows: code and phase of each
    // GPS satellite, then the GLONASS phases. Both follow the key order of the maps.
    Eigen::Index k = 0;
    for (auto it = satDataGPS.cbegin(); it != satDataGPS.cend(); ++it) {
        track(residuals(k++), it.key(), maxCode, satCode);
        if (usePhase)
            track(residuals(k++), it.key(), maxPhase, satPhase);
    }
    if (usePhase)
        for (auto it = satDataGlo.cbegin(); it != satDataGlo.cend(); ++it)
            track(residuals(k++), it.key(), maxGlo, satGlo);

    QMap<QString, t_satData*>* map = nullptr;
    QString prn;
    const char* kind = nullptr;
    double value = 0.0;
    // At most one satellite goes per call, because a bad one also distorts the residuals of the
    // others. GLONASS phases come first, then GPS codes, then GPS phases: a 12 m code is removed
    // before a 0.3 m phase is looked at.
    if (maxGlo > maxResGloPhase) {
        map = &satDataGlo, prn = satGlo, kind = "\nOutlier Phase ", value = maxGlo;
    } else if (maxCode > maxResGPSCode) {
        map = &satDataGPS, prn = satCode, kind = "\nOutlier Code ", value = maxCode;
    } else if (maxPhase > maxResGPSPhase) {
        map = &satDataGPS, prn = satPhase, kind = "\nOutlier Phase ", value = maxPhase;
    } else {
        return 0;
    }

    // Taking a GPS record removes its code and phase together, and the next predict then drops its
    // ambiguity.
    delete map->take(prn);
    // Undoes the measurement update made with the rejected record; the parameter values need no
    // undoing, as dx has not been added yet.
    covariance = priorCov;
    logText += kind + prn.toLatin1() + " " + fixed3(value);
    return 1;
}

void orvModel::appendResiduals(const t_epoData* epoData, const Eigen::VectorXd& v)
{
    const int nGPS = epoData->sizeGPS();
    QByteArray code = "\nresiduals code  ";
    QByteArray phase = "residuals phase ";
    QByteArray glo = "residuals glo   ";
    for (int i = 0; i < nGPS; ++i) {
        // With phases, each GPS satellite has two rows: of five, the third has its code in v(4)
        // and its phase in v(5), and GLONASS starts at v(10). The epoch must still hold the
        // records the rows were built from, so this runs before outlierDetection.
        code += fixed3(usePhase ? v(2 * i) : v(i)) + " ";
        if (usePhase)
            phase += fixed3(v(2 * i + 1)) + " ";
    }
    if (usePhase)
        for (int i = 0; i < epoData->sizeGlo(); ++i)
            glo += fixed3(v(2 * nGPS + i)) + " ";
    logText += code + "\n";
    if (usePhase)
        logText += phase + "\n";
    // This flag governs only the log line; GLONASS records in the epoch are used whenever phases
    // are.
    if (useGlonass)
        logText += glo + "\n";
}

// Hands back -1 so that update can return the call itself. The text doubles as the key under which
// failures of one cause are counted.
int orvModel::fail(const char* text)
{
    logText += text;
    // An epoch without a solution usually has a lasting cause (no
    // corrections, too few satellites): one line a minute, with the count.
    const QByteArray tail = " PPP epoch(s) without a solution, the latest " +
                            QByteArray::fromStdString(epochTime.timestr(1, ':')) + logText;
    const QByteArray line = failLog.count(text, 1, staID + ": ", tail);
    // An empty line means that the limiter has only counted this failure.
    if (!line.isEmpty())
        emit newMessage(line, false);
    return -1;
}

int orvModel::update(t_epoData* epoData)
{
    // A fresh buffer: the last epoch's text may still be shared with a
    // queued message on its way to the main thread.
    logText = QByteArray();
    epochTime = epoData->time;
    // Failures held back whose minute has passed, also once epochs are solved again.
    for (const QByteArray& line : failLog.overdue())
        emit newMessage(line, false);

    // No non-number enters the filter: such a record is left out.
    for (QMap<QString, t_satData*>* map : {&epoData->satDataGPS, &epoData->satDataGlo}) {
        for (auto it = map->begin(); it != map->end();) {
            const t_satData* s = it.value();
            if (!std::isfinite(s->P3) || !std::isfinite(s->L3) || !std::isfinite(s->satClk) ||
                !s->satPos.allFinite()) {
                delete s;
                it = map->erase(it);
            } else {
                ++it;
            }
        }
    }

    Eigen::VectorXd dx;
    // Each repeat follows the removal of one record, so the loop ends with an accepted pass or
    // with a failure.
    for (;;) {
        if (cmpBancroft(epoData) != 0)
            return fail("\nBancroft failed");
        // The elevation mask may have removed records since cmpBancroft made its own count.
        if (epoData->sizeGPS() < 4)
            return fail("\nNot enough data");

        predict(epoData);

        // Read only after predict, which adds and removes ambiguities and so changes the number of
        // columns.
        const int n = int(parameters.size());
        const int nGPS = epoData->sizeGPS();
        const int m = usePhase ? 2 * nGPS + epoData->sizeGlo() : nGPS;
        Eigen::MatrixXd A = Eigen::MatrixXd::Zero(m, n);
        Eigen::VectorXd l = Eigen::VectorXd::Zero(m);
        Eigen::VectorXd P = Eigen::VectorXd::Zero(m);

        auto ambValue = [this](const QString& prn) {
            for (const orvParam* p : std::as_const(parameters))
                if (p->type == orvParam::PAR_AMB_IF && p->prn == prn)
                    return p->value;
            return 0.0;
        };
        auto fillRow = [&](int row, t_satData* s, bool phase, double omc, double weight) {
            l(row) = omc;
            P(row) = weight;
            for (const orvParam* p : std::as_const(parameters))
                A(row, p->index - 1) = p->partial(s, phase);
        };

        int row = 0;
        for (t_satData* s : std::as_const(epoData->satDataGPS)) {
            // Computed before the rows are filled, because cmpValue refreshes rho in the record
            // passed to fillRow.
            double computed = cmpValue(s);
            fillRow(row++, s, false, s->P3 - computed, weightCode);
            if (usePhase)
                fillRow(row++, s, true, s->L3 - computed - ambValue(s->prn), weightPhase);
        }
        if (usePhase)
            for (t_satData* s : std::as_const(epoData->satDataGlo)) {
                double computed = cmpValue(s);
                fillRow(row++, s, true, s->L3 - computed - ambValue(s->prn), weightPhase);
            }

        const Eigen::MatrixXd C = covariance;
        Eigen::VectorXd v;
        // No non-number may reach the state: a failed step leaves the
        // covariance as the time update made it.
        if (kalman(A, l, P, covariance, dx) != 0 || !(v = A * dx - l).allFinite()) {
            // kalman may have succeeded and replaced the covariance before v turned out not to be
            // finite.
            covariance = C;
            return fail("\nKalman failed");
        }
        // Logged for every pass, so a repeated epoch shows the residuals that led to each
        // rejection.
        appendResiduals(epoData, v);
        if (outlierDetection(C, v, epoData->satDataGPS, epoData->satDataGlo) == 0)
            break;
    }

    // Up to here the values were those of the time update; dx belongs to the last, accepted pass.
    for (orvParam* p : std::as_const(parameters))
        p->value += dx(p->index - 1);

    writeOutput(epoData);
    return 0;
}

void orvModel::writeOutput(const t_epoData* epoData)
{
    auto sigma = [this](const orvParam* p) { return std::sqrt(covariance(p->index - 1, p->index - 1)); };

    for (const orvParam* p : std::as_const(parameters)) {
        switch (p->type) {
        case orvParam::PAR_RCV_CLK:
            logText += QString::asprintf("\n    clk = %6.3f +- %6.3f", p->value, sigma(p)).toLatin1();
            break;
        case orvParam::PAR_TROP:
            // Three figures: the modelled zenith delay, the estimated correction to it with its
            // sign, and the standard deviation of that correction.
            logText += QString::asprintf("\n    trp = %7.3f %+6.3f +- %6.3f", delay_saast(halfPi), p->value,
                                         sigma(p))
                           .toLatin1();
            break;
        case orvParam::PAR_AMB_IF:
            logText += "\n    amb " + p->prn.toLatin1() +
                       QString::asprintf(" = %6.3f +- %6.3f", p->value, sigma(p)).toLatin1();
            break;
        default:
            break;
        }
    }
    logText += "\n";

    // Counted after the mask and the outlier test have removed their records.
    const int nSat = epoData->sizeAll();
    QByteArray line = staID + ": PPP " + QByteArray::fromStdString(epochTime.timestr(1, ':')) + " " +
                      QByteArray::number(nSat) +
                      QString::asprintf(" %14.3f +- %6.3f %14.3f +- %6.3f %14.3f +- %6.3f", x(),
                                        std::sqrt(covariance(0, 0)), y(), std::sqrt(covariance(1, 1)), z(),
                                        std::sqrt(covariance(2, 2)))
                          .toLatin1();
    emit newMessage(line, true);
    emit newMessage(staID + ": " + (logText.startsWith('\n') ? logText.mid(1) : logText), false);

    // The sentence uses the filtered position; bancroftEll belongs to the closed-form start only.
    double xyz[3] = {x(), y(), z()};
    double ell[3];
    xyz2ell(xyz, ell);
    writeNMEAstr(ggaBody(epochTime, ell[0], ell[1], ell[2], nSat));
}

QString orvModel::ggaBody(const orvTime& gpsTime, double lat_rad, double lon_rad, double height_m, int nSat)
{
    double lat_deg = lat_rad * 180.0 / t_CST::pi;
    double lon_deg = lon_rad * 180.0 / t_CST::pi;
    char ns = 'N', ew = 'E';
    if (lat_deg < 0.0) {
        ns = 'S';
        lat_deg = -lat_deg;
    }
    if (lon_deg < 0.0) {
        ew = 'W';
        lon_deg = -lon_deg;
    }
    // Degrees and minutes from one rounded count of 1e-7 minutes, so minutes
    // that round to 60 carry into the degrees.
    auto degMin = [](double deg, int degDigits) {
        const long long perDeg = 600000000LL; // 1e-7 min per degree
        // 48.5 degrees give 29100000000 counts, thus 48 and 30.0000000 minutes, written
        // 4830.0000000. 47.99999999999 degrees round up to 4800.0000000 instead of showing 60
        // minutes.
        long long count = std::llround(deg * 60.0 * 1e7);
        return QString::asprintf("%0*lld%010.7f", degDigits, count / perDeg, double(count % perDeg) / 1e7);
    };

    // NMEA time is UTC: the epoch's GPS time less the leap seconds.
    QDate date = dateAndTimeFromGPSweek(gpsTime.gpsw(), gpsTime.gpssec()).date();
    orvTime utc = gpsTime - double(gnumleap(date.year(), date.month(), date.day()));

    // Fix quality 1, dilution 2.0 and geoid separation 0.0 are constants, so the height field
    // holds the ellipsoidal height.
    return "GPGGA," + QString::fromStdString(utc.timestr(0, 0)) + "," + degMin(lat_deg, 2) + "," + QChar(ns) +
           "," + degMin(lon_deg, 3) + "," + QChar(ew) + ",1," + QString::asprintf("%02d", nSat) + ",2.0," +
           QString::asprintf("%.3f", height_m) + ",M,0.0,M,,,";
}

void orvModel::writeNMEAstr(const QString& body)
{
    QByteArray bytes = body.toLatin1();
    // NMEA's checksum is the exclusive or of the characters between "$" and "*", as two hex
    // digits. The body "AB" gives 41 xor 42 = 03, padded with a zero to "$AB*03".
    unsigned char checksum = 0;
    for (char ch : std::as_const(bytes))
        checksum ^= static_cast<unsigned char>(ch);
    QByteArray sentence =
        "$" + bytes + "*" + QByteArray::number(checksum, 16).toUpper().rightJustified(2, '0') + "\n";
    // The stream is null when no file was set, and exists with a closed device when opening
    // failed.
    if (nmeaStream && nmeaDevice->isOpen()) {
        *nmeaStream << QString::fromLatin1(sentence);
        // Flushed per sentence, so that the file does not lag behind the epochs.
        nmeaStream->flush();
    }
    emit newNMEAstr(sentence);
}
