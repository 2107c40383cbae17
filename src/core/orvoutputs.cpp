#include "core/orvoutputs.h"

#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace
{
struct outputSetting {
    const char* key;
    bool isDirectory; // else a file name (or a file stem) whose directory counts
    bool isOutput;    // counted among the outputs a replay may write
};
const outputSetting outputSettings[] = {{"logFile", false, false},       {"rnxPath", true, true},
                                        {"ephPath", true, true},         {"corrPath", true, true},
                                        {"outFile", false, true},        {"nmeaFile", false, true},
                                        {"serialFileNMEA", false, false}};
} // namespace

orvOutputPlaces prepareOutputPlaces(const orvSettings& settings)
{
    orvOutputPlaces places;
    for (const outputSetting& out : outputSettings) {
        const QString value = settings.value(out.key).toString();
        if (value.isEmpty())
            continue;
        const QStringList unset = unsetVariables(value);
        if (!unset.isEmpty()) {
            places.unsetVariable = true;
            places.problems.append(unsetVariableText(out.key, value, unset));
            continue;
        }
        const QString path = expandEnvVar(value);
        if (path == "~" || path.startsWith("~/")) {
            places.problems.append(
                QString("Setting \"%1\" is %2: ORV does not expand \"~\", write ${HOME} instead")
                    .arg(out.key, value));
            continue;
        }
        const QString dir = QDir::cleanPath(out.isDirectory ? QFileInfo(path).absoluteFilePath()
                                                            : QFileInfo(path).absolutePath());
        const QFileInfo info(dir);
        if (info.exists() && !info.isDir()) {
            places.problems.append(QString("Cannot use %1 for \"%2\": not a directory").arg(dir, out.key));
            continue;
        }
        if (!info.exists()) {
            if (!QDir().mkpath(dir)) {
                places.problems.append(QString("Cannot create directory %1 for \"%2\"").arg(dir, out.key));
                continue;
            }
            orvApp::log(QString("Created directory %1 for \"%2\"").arg(dir, out.key).toLocal8Bit(), true);
        }
        if (out.isOutput) {
            places.outputs.append(out.isDirectory ? dir : QFileInfo(path).absoluteFilePath());
            if (::access(QFile::encodeName(dir).constData(), W_OK) == 0)
                ++places.writable;
        }
    }
    return places;
}
