/*
 * Writes received bytes unchanged to one raw file per station and GPS day and decodes nothing.
 * Decode first calls reopen, which keeps the current file or starts another when the day changes,
 * then writes the chunk.
 */
#include "decoders/orvzerodecoder.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

orvZeroDecoder::orvZeroDecoder(const QString& staID) : staID(staID.toLocal8Bit())
{
    orvSettings settings;
    fileStem = settings.directory("rnxPath") + safeFileName(staID);
}

orvZeroDecoder::~orvZeroDecoder() = default;

void orvZeroDecoder::reopen()
{
    const QDate today = currentDateAndTimeGPS().date();
    if (rawFile && rawFileDate == today)
        return;
    rawFile.reset();

    const QString name = fileStem + "_" + today.toString("yyMMdd");
    orvSettings settings;
    std::ios::openmode mode = std::ios::out | std::ios::binary;
    // Decides whether a file already there for this day is continued or emptied.
    mode |= settings.isChecked("rnxAppend") ? std::ios::app : std::ios::trunc;
    rawFile = std::make_unique<std::ofstream>(name.toLocal8Bit().constData(), mode);
    rawFileDate = today;
    if (!rawFile->is_open()) {
        if (failedName != name)
            orvApp::log(staID + ": Cannot open raw file " + name.toLocal8Bit());
        failedName = name;
    } else {
        failedName.clear();
    }
}

int orvZeroDecoder::Decode(char* buffer, int size, std::vector<std::string>& errmsg)
{
    errmsg.clear();
    reopen();
    // reopen leaves rawFile set even if opening failed, so testing is_open is enough.
    if (rawFile->is_open() && size > 0) {
        rawFile->write(buffer, size);
        rawFile->flush();
    }
    return 0;
}
