#include "decoders/orvzerodecoder.h"

#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QDir>

namespace
{
constexpr int appendChecked = 2; // check state of "rnxAppend"

// The station identifier comes from the caster; it must not lead the file
// out of its directory.
QString safeFileName(const QString& staID)
{
    QString name = staID;
    for (QChar& c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok)
            c = '_';
    }
    if (name.startsWith('.'))
        name[0] = '_';
    return name;
}

} // namespace

orvZeroDecoder::orvZeroDecoder(const QString& staID) : staID(staID.toLocal8Bit())
{
    orvSettings settings;
    QString path = expandEnvVar(settings.value("rnxPath").toString());
    if (!path.isEmpty() && !path.endsWith(QDir::separator()))
        path += QDir::separator();
    fileStem = path + safeFileName(staID);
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
    mode |= settings.value("rnxAppend").toInt() == appendChecked ? std::ios::app : std::ios::trunc;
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
    if (rawFile->is_open() && size > 0) {
        rawFile->write(buffer, size);
        rawFile->flush();
    }
    return 0;
}
