#ifndef ORV_DAXTDECODER_H
#define ORV_DAXTDECODER_H

#include "core/ephrecords.h"
#include "decoders/GPSDecoder.h"

#include <QByteArray>
#include <QObject>

// Decoder of DAXT frames: observation records and GPS ephemerides already in
// the program's own record images, each frame closed by a CRC-16/KERMIT.
class daxtDecoder : public QObject, public GPSDecoder
{
    Q_OBJECT
  public:
    daxtDecoder();
    ~daxtDecoder() override;
    int Decode(char* buffer, int size, std::vector<std::string>& errmsg) override;

    static int cal_crc(unsigned char* data, int len);

    // Records per observation frame accepted at most; a larger count is no frame.
    static const int maxObsPerFrame = 1024;

  signals:
    void newGPSEph(gpsephemeris* gpseph);

  private:
    QByteArray buffer;
    bool hasReceiver = false;
};

#endif
