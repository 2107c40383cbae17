/*
 * Values go through a settings object that lives only for the call and is synced before it ends,
 * so they are handed to storage at once instead of waiting for the event loop.
 */
#include "common/settingstestutil.h"

#include "core/orvsettings.h"

#include <QSettings>

void setSettings(std::initializer_list<std::pair<const char*, QVariant>> values)
{
    orvSettings settings;
    settings.clear();
    for (const auto& kv : values)
        settings.setValue(kv.first, kv.second);
    settings.sync();
}

void writeSetting(const char* key, const QVariant& value)
{
    orvSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

void orvWriteConf(const QString& name, const std::map<QString, QVariant>& values)
{
    QSettings s(name, QSettings::IniFormat);
    for (const auto& kv : values)
        s.setValue(kv.first, kv.second);
    s.sync();
}
