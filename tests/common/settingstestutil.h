#ifndef ORV_TEST_SETTINGSTESTUTIL_H
#define ORV_TEST_SETTINGSTESTUTIL_H

// The application's settings as a test sets them up.

#include <QString>
#include <QVariant>

#include <initializer_list>
#include <map>
#include <utility>

// Writes these keys into the configuration file name (INI), keeping the
// others it holds.
void orvWriteConf(const QString& name, const std::map<QString, QVariant>& values);

// Clears every setting, then writes these.
void setSettings(std::initializer_list<std::pair<const char*, QVariant>> values);

// Writes one setting, the others stay.
void writeSetting(const char* key, const QVariant& value);

#endif
