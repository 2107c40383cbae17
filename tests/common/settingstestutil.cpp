/*
 * Puts stored settings into a known state for a test, syncing before return so that settings
 * objects opened later see the values.
 */
#include "common/settingstestutil.h"

#include "core/orvsettings.h"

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
