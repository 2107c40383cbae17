#ifndef ORV_RTCM3DECODER_H
#define ORV_RTCM3DECODER_H

// The decoder of one RTCM 3 stream. A stream carries either observations
// (with antenna data and broadcast ephemerides) or state-space corrections;
// whichever decodes first decides, and from then on only that side is fed.

#include "RTCM3/rtcm3parser.h"
#include "core/ephrecords.h"
#include "core/orvloglimit.h"
#include "decoders/GPSDecoder.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

class RTCM3coDecoder;

class RTCM3Decoder : public QObject, public GPSDecoder
{
    Q_OBJECT
  public:
    // Reads "miscMount", seeds the parser with the current GPS time, connects
    // the ephemeris signals to the application object (when it is an orvApp).
    explicit RTCM3Decoder(const QString& staID);
    ~RTCM3Decoder() override;
    // 0 when this chunk completed an observation epoch, a 1019 or 1020, or a
    // correction set; -1 otherwise (antenna data and message numbers alone do not count).
    int Decode(char* buffer, int size, std::vector<std::string>& errmsg) override;
    // The correction decoder's epoch in a correction stream, else -1.
    int corrGPSEpochTime() const override;
    void handOnPending() override;

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);
    // Heap copies; the receiver owns and deletes them.
    void newGPSEph(gpsephemeris* gpseph);
    void newGlonassEph(glonassephemeris* glonasseph);

  private:
    bool parse(const char* buffer, int size);
    bool handleResult(int result);
    void epochCompleted(int result);
    void epochToObservations();
    static bool isObservationSide(int type);
    void otherKindSeen(int type);

    QString staID;
    QString checkMountPoint;   // "miscMount": a station, "ALL" or empty
    Rtcm3ParserState parser;   // the frame parser's state
    RTCM3coDecoder* coDecoder; // owned (child object)
    int mode;                  // 0 not yet known, 1 observation stream, 2 correction stream
    QSet<int> reportedSlots;   // GLONASS slots out of range that have been logged
    bool otherKindLogged = false;
    int stationChangesLogged = 0; // the parser's count at the last report
    orvLogLimit stationChangeLog;
};

#endif
