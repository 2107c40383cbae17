#include "core/orvsettings.h"

#include "core/orvapp.h"

#include <QRegularExpression>

namespace {
QString confName()
{
    orvApp* app = qobject_cast<orvApp*>(QCoreApplication::instance());
    return app ? app->confFileName() : QString();
}
} // namespace

orvSettings::orvSettings(bool noInit) : QSettings(confName(), QSettings::IniFormat)
{
    Q_UNUSED(noInit);
}

orvSettings::~orvSettings() = default;

QString expandEnvVar(const QString& str)
{
    QString result = str;
    static const QRegularExpression var("\\$\\{([^}]*)\\}");
    QRegularExpressionMatch m;
    int from = 0;
    while ((m = var.match(result, from)).hasMatch()) {
        QString value = QString::fromLocal8Bit(qgetenv(m.captured(1).toLocal8Bit().constData()));
        result.replace(m.capturedStart(), m.capturedLength(), value);
        from = m.capturedStart() + value.length();
    }
    return result;
}
