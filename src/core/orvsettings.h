#ifndef ORV_ORVSETTINGS_H
#define ORV_ORVSETTINGS_H

// The configuration store: opened on the stack wherever an option is read
// or written; nothing is cached between uses. The file holds caster
// passwords, so it is created with mode 0600 (its directory, when created
// here, 0700) and set back to 0600 after every write.

#include <QSettings>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class orvSettings : public QSettings
{
  public:
    // Unless noInit is true, a file without any key receives every default.
    explicit orvSettings(bool noInit = false);
    ~orvSettings() override;

    // The keys written into a file without keys, in the order written.
    static const std::vector<std::pair<QString, QVariant>>& defaults();
};

// Replaces every ${NAME} in the text by the variable's value; an unset
// variable gives empty text. $NAME without braces is left alone.
QString expandEnvVar(const QString& str);

#endif
