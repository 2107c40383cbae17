#ifndef ORV_ORVPPPCLIENT_H
#define ORV_ORVPPPCLIENT_H

// Front end of the precise point positioning of one stream: observation
// intake, ephemeris and correction store, satellite states at transmission
// time and epoch processing. Lives in the main thread, where the ephemeris
// and correction slots run; putNewObs runs on the stream's worker thread.
// One mutex serialises both, so a whole epoch is processed under it.

#include "core/ephrecords.h"
#include "core/orvobs.h"
#include "core/orvtime.h"
#include "ppp/ppprecords.h"

#include <Eigen/Core>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

class orvModel;
class t_eph;

class orvPPPclient : public QObject
{
    Q_OBJECT
  public:
    explicit orvPPPclient(QByteArray staID);
    ~orvPPPclient() override;

    // One observation; the object stays the caller's. An observation of a
    // new epoch first processes the epoch collected so far.
    void putNewObs(p_obs obs);

    // Satellite state at GPS time tt: posClk X, Y, Z (m) and clock (s),
    // vel (m/s). 0, or -1 when the satellite cannot be used at tt (no
    // ephemeris, no matching fresh correction, failed evaluation).
    int getSatPos(const orvTime& tt, const QString& prn, Eigen::Vector4d& posClk, Eigen::Vector3d& vel);
    // Applies corr to the broadcast state at tt. relativity: subtract the
    // periodic relativistic clock term (GLONASS; the GPS broadcast clock
    // already holds it).
    static void applyCorr(const orvTime& tt, const t_corr* corr, bool relativity, Eigen::Vector4d& posClk,
                          const Eigen::Vector3d& vel);
    // Transmission time of one satellite of the current epoch: fills satPos,
    // satVel, satClk; 0, or -1 with the record unchanged.
    int cmpToT(t_satData* satData);

    // Read access for the tests; callers hold no lock, so use them only
    // while nothing else drives the client.
    const t_epoData* epoch() const { return currentEpoch; }
    const QMap<QString, t_corr*>& corrStore() const { return corrections; }
    const QMap<QString, t_bias*>& biasStore() const { return biases; }
    const t_eph* ephemeris(const QString& prn) const { return ephemerides.value(prn, nullptr); }
    orvModel* estimator() const { return model; }

  public slots:
    void slotNewEphGPS(gpsephemeris gpseph);
    void slotNewEphGlonass(glonassephemeris gloeph);
    void slotNewCorrections(QList<QString> corrList);

  signals:
    void newPosition(orvTime time, double x, double y, double z); // m, Earth-fixed
    void newNMEAstr(QByteArray str);
    void newMessage(QByteArray msg, bool showOnScreen);

  private:
    enum noCorrectionCause { noneReceived, noneUsable };
    void processEpoch();
    void noCorrections(noCorrectionCause cause);

    QMutex mutex;
    QMap<QString, t_eph*> ephemerides;  // owned
    QMap<QString, t_corr*> corrections; // owned
    QMap<QString, t_bias*> biases;      // owned, never removed
    t_epoData* currentEpoch = nullptr;  // owned
    orvModel* model = nullptr;          // owned
    bool useGlonass = false;
    QByteArray staID;
    bool causeLogged[2] = {false, false};
    bool sinceSet[2] = {false, false};
    orvTime withoutCorrectionsSince[2]; // first epoch of the cause's current run
};

#endif
