#ifndef ORV_TEST_FILETESTUTIL_H
#define ORV_TEST_FILETESTUTIL_H

#include <QByteArray>
#include <QString>

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& name);

#endif
