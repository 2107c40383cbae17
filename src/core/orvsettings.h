#ifndef ORV_ORVSETTINGS_H
#define ORV_ORVSETTINGS_H

// The configuration store: opened on the stack wherever an option is read
// or written; nothing is cached between uses.

#include <QSettings>
#include <QString>

class orvSettings : public QSettings {
  public:
    explicit orvSettings(bool noInit = false);
    ~orvSettings() override;
};

// Replaces every ${NAME} in the text by the variable's value.
QString expandEnvVar(const QString& str);

#endif
