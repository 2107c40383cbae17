#ifndef ORV_ORVZERODECODER_H
#define ORV_ORVZERODECODER_H

// Raw stream saver: every chunk of the stream, byte for byte, into one file
// per stream and GPS day ("rnxPath"/<station>_yyMMdd). Decodes nothing.

#include "decoders/GPSDecoder.h"

#include <QDate>
#include <QString>

#include <fstream>
#include <memory>

class orvZeroDecoder : public GPSDecoder
{
  public:
    explicit orvZeroDecoder(const QString& staID);
    ~orvZeroDecoder() override;

    // Always 0: a raw chunk cannot fail to "decode", even when it cannot be saved.
    int Decode(char* buffer, int size, std::vector<std::string>& errmsg) override;

  private:
    // Opens the file of the current GPS day when the open one is of another day.
    void reopen();

    QByteArray staID;
    QString fileStem; // directory and sanitised station part of the file name
    std::unique_ptr<std::ofstream> rawFile;
    QDate rawFileDate;  // GPS date of rawFile; null until the first chunk
    QString failedName; // last file that could not be opened, reported once
};

#endif
