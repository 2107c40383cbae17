#ifndef ORV_RTIGSDECODER_H
#define ORV_RTIGSDECODER_H

#include "core/ephrecords.h"
#include "decoders/GPSDecoder.h"
#include "decoders/cgps_transform.h"

#include <QByteArray>
#include <QObject>

// Carries the RTIGS decoder's ephemerides to the application object.
class ephSenderRTIGS : public QObject
{
    Q_OBJECT
  public:
    ephSenderRTIGS();
    bool hasReceiver = false;
  signals:
    void newGPSEph(gpsephemeris* gpseph);
};

// Decoder of RTIGS streams: observation records (200) and GPS ephemeris records (300).
class RTIGSDecoder : public GPSDecoder
{
  public:
    RTIGSDecoder();
    ~RTIGSDecoder() override;
    int Decode(char* buffer, int size, std::vector<std::string>& errmsg) override;

    // Bytes kept at most while waiting for a record's end.
    static const int maxBufferBytes = 1 << 20;

  private:
    void decodeObservations(unsigned char* record, unsigned short length);
    void decodeEphemeris(unsigned char* record, unsigned short length);

    CGPS_Transform transform;
    QByteArray buffer;
    ephSenderRTIGS ephSender;
};

#endif
