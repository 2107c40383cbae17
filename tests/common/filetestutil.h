#ifndef ORV_TEST_FILETESTUTIL_H
#define ORV_TEST_FILETESTUTIL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& name);

// The file's lines without their line ends; empty when it cannot be read.
QStringList fileLines(const QString& name);

#endif
