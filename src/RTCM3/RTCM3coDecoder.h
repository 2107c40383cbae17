#ifndef ORV_RTCM3CODECODER_H
#define ORV_RTCM3CODECODER_H

// The correction decoder of one stream: frames SSR messages 1057-1068,
// collects the messages of one epoch into a set and turns every completed
// set into correction lines, written to the stream's correction file and
// emitted to the application object.

#include "RTCM3/clock_orbit_rtcm.h"
#include "core/orvoutputfile.h"
#include "decoders/GPSDecoder.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class RTCM3coDecoder : public QObject, public GPSDecoder
{
    Q_OBJECT
  public:
    // Reads "corrPath"; connects newCorrLine to orvApp::slotNewCorrLine and
    // newMessage to orvApp::slotMessage when the application object is an orvApp.
    explicit RTCM3coDecoder(const QString& staID);
    ~RTCM3coDecoder() override;
    // 0 when at least one set was completed during this call, -1 otherwise.
    // errmsg is cleared and stays empty. The numbers of whole frames of other
    // messages are appended to typeList.
    int Decode(char* buffer, int bufLen, std::vector<std::string>& errmsg) override;
    // GPS seconds of week of the set completed by the last Decode call, or -1.
    int corrGPSEpochTime() const override;

  signals:
    // epoch: GPS week * 604800 + the set's seconds of week rounded to whole seconds.
    void newCorrLine(QString line, QString staID, long epoch);
    void newMessage(QByteArray msg, bool showOnScreen);

  private:
    void reopen();
    void printLine(const QString& line, long epoch);
    void printSet();
    void setEpoch(int& week, double& seconds) const;
    void emptyRecords();

    QString staID;
    QString fileStem; // directory and station part of the file name; empty: no files
    QString currentFileName;
    orvOutputFile outFile; // the correction file of the current period, when open
    QByteArray buffer;     // received bytes not yet consumed, at most one frame
    SsrClockOrbit clockOrbit;
    SsrCodeBias codeBias;
    bool recordsEmpty = true; // both records all zero: emptying them again can be skipped
    double lastEpochSeconds;  // s of GPS week of the last completed set; -1.0 when none
};

#endif
