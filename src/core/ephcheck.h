#ifndef ORV_EPHCHECK_H
#define ORV_EPHCHECK_H

// Checks of broadcast ephemeris records from outside: a record that fails
// is never used as an index, written, or computed with.

#include "core/ephrecords.h"

#include <QString>

// Empty when the record can be used, else why it is dropped.
QString gpsDropReason(const gpsephemeris& e);
QString glonassDropReason(const glonassephemeris& e);

#endif
