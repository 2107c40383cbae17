#ifndef ORV_TEST_SETTINGSTESTUTIL_H
#define ORV_TEST_SETTINGSTESTUTIL_H

// The application's settings as a test sets them up.

#include <QVariant>

#include <initializer_list>
#include <utility>

// Clears every setting, then writes these.
void setSettings(std::initializer_list<std::pair<const char*, QVariant>> values);

// Writes one setting, the others stay.
void writeSetting(const char* key, const QVariant& value);

#endif
