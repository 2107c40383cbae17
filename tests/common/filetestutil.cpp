/*
 * Reads whole files for tests; fileLines() builds on readFile(), so an unreadable file gives no
 * lines.
 */
#include "common/filetestutil.h"

#include <QFile>

QByteArray readFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList fileLines(const QString& name)
{
    QStringList lines = QString::fromLatin1(readFile(name)).split('\n');
    // "a\nb\n" splits into a, b and an empty piece, which is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
