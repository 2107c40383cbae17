// A configuration file as bytes: read through the store as the program
// reads it at start (every key of the default table, check boxes, path
// settings, the stream list split into its fields and addresses). No crash,
// no hang.
#include "core/orvapp.h"
#include "core/orvsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace
{
orvApp* application()
{
    static int argc = 1;
    static char name[] = "config_fuzz";
    static char* argv[] = {name, nullptr};
    static orvApp* app = new orvApp(argc, argv, false);
    return app;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvApp* app = application();
    static QTemporaryDir dir;
    const QString name = dir.filePath("fuzz.conf");
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    app->setConfFileName(name);
    {
        orvSettings settings;
        for (const auto& entry : orvSettings::defaults()) {
            const QVariant v = settings.value(entry.first);
            (void)v.toString();
            (void)v.toInt();
            (void)v.toStringList();
            (void)settings.isChecked(entry.first);
            (void)settings.directory(entry.first);
        }
        for (const QString& entry : settings.value("mountPoints").toStringList()) {
            const QStringList fields = entry.split(' ');
            const QUrl url(fields.value(0));
            (void)url.port();
            (void)url.path();
            (void)url.userName(QUrl::FullyEncoded);
            (void)expandEnvVar(entry);
        }
        (void)settings.allKeys();
    }
    return 0;
}
