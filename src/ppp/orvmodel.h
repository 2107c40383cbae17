#ifndef ORV_ORVMODEL_H
#define ORV_ORVMODEL_H

// The PPP estimator: Bancroft start, observation model with Saastamoinen
// troposphere, time update, square-root Kalman measurement update with
// outlier rejection, epoch log and NMEA output. Built on the main thread,
// afterwards used only under the PPP client's lock on the stream thread.

#include "core/orvloglimit.h"
#include "core/orvtime.h"
#include "ppp/orvparam.h"
#include "ppp/ppprecords.h"

#include <Eigen/Core>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

class QFile;
class QTextStream;

class orvModel : public QObject
{
    Q_OBJECT
  public:
    explicit orvModel(QByteArray staID);
    ~orvModel() override;

    // One epoch: 0 when solved, -1 when not. Removes the records of
    // satellites that the elevation mask or the outlier test reject.
    int update(t_epoData* epoData);

    orvTime time() const { return epochTime; }
    double x() const { return parameters[0]->value; }   // m
    double y() const { return parameters[1]->value; }   // m
    double z() const { return parameters[2]->value; }   // m
    double clk() const { return parameters[3]->value; } // m
    double trp() const;                                 // m, 0 when not estimated

    // Square-root measurement update: Q (n x n) is replaced by the updated
    // covariance and dx set, for design A (m x n), observed-minus-computed l
    // and the diagonal P of the weight matrix. 0, or -1 when the Cholesky
    // factor or the triangular solve fails or a result is not finite (Q and
    // dx are then unchanged).
    static int kalman(const Eigen::MatrixXd& A, const Eigen::VectorXd& l, const Eigen::VectorXd& P,
                      Eigen::MatrixXd& Q, Eigen::VectorXd& dx);

    // The steps of update, open for the tests.
    // Closed-form start from the GPS codes less the a-priori troposphere.
    int cmpBancroft(t_epoData* epoData);
    // Troposphere delay (m) of a satellite seen from the previous estimate,
    // 0 before there is one or where the model does not hold.
    double aprioriTropo(const Eigen::Vector3d& satPos) const;
    double cmpValue(t_satData* satData);
    double delay_saast(double elevation_rad) const; // m, at the Bancroft height
    // Saastamoinen slant delay (m) with a standard atmosphere at height_m.
    static double saastamoinen(double height_m, double elevation_rad);
    // Body of the GGA sentence (no "$", no checksum): time in UTC from the
    // GPS epoch time, latitude and longitude in rad, ellipsoidal height.
    static QString ggaBody(const orvTime& gpsTime, double lat_rad, double lon_rad, double height_m, int nSat);
    void predict(t_epoData* epoData);
    int outlierDetection(const Eigen::MatrixXd& priorCov, const Eigen::VectorXd& residuals,
                         QMap<QString, t_satData*>& satDataGPS, QMap<QString, t_satData*>& satDataGlo);
    void writeNMEAstr(const QString& body);

    const QVector<orvParam*>& params() const { return parameters; }
    const Eigen::MatrixXd& cov() const { return covariance; }
    const Eigen::VectorXd& bancroftPosition() const { return bancroftPos; }
    const QByteArray& log() const { return logText; }
    bool phaseUsed() const { return usePhase; }
    bool glonassUsed() const { return useGlonass; }
    bool isStatic() const { return staticMode; }

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);
    void newNMEAstr(QByteArray str); // one framed sentence with its line feed

  private:
    void appendResiduals(const t_epoData* epoData, const Eigen::VectorXd& v);
    void writeOutput(const t_epoData* epoData);
    int fail(const char* text);

    orvTime epochTime;
    QByteArray staID;
    QVector<orvParam*> parameters; // owned, in index order
    Eigen::MatrixXd covariance;    // m^2, in index order
    Eigen::VectorXd bancroftPos;   // m: X, Y, Z, receiver clock
    Eigen::Vector3d bancroftEll;   // rad, rad, m
    bool staticMode = false;
    bool usePhase = false;
    bool estimateTropo = false;
    QByteArray logText;
    orvLogLimit failLog; // epochs without a solution, by cause
    QFile* nmeaDevice = nullptr;
    QTextStream* nmeaStream = nullptr;
    bool useGlonass = false;
};

#endif
