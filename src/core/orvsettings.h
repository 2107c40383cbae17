#ifndef ORV_ORVSETTINGS_H
#define ORV_ORVSETTINGS_H

// The configuration store: opened on the stack wherever an option is read
// or written; nothing is cached between uses. The file holds caster
// passwords, so it is created with mode 0600 (its directory, when created
// here, 0700) and set back to 0600 after every write.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

class orvSettings : public QSettings
{
  public:
    // Unless noInit is true, a file that does not exist or is empty receives
    // every default. Any other file is never filled in.
    explicit orvSettings(bool noInit = false);
    ~orvSettings() override;

    // The keys written into a new file, in the order written.
    static const std::vector<std::pair<QString, QVariant>>& defaults();
    // The default of a key (invalid for a key without one).
    static QVariant defaultValue(const QString& key);
    // Every key ORV reads or writes, also those without a default.
    static bool knownKey(const QString& key);
    // The known key a misspelt one most resembles; empty when none is close.
    static QString closestKey(const QString& key);

    // A key missing from the file reads as its default, so a hand-written
    // file that names only its streams runs as a new one would. A list
    // stored as empty text reads as the empty list.
    QVariant value(const QString& key) const;
    QVariant value(const QString& key, const QVariant& fallback) const
    {
        return QSettings::value(key, fallback);
    }
    // An empty list is stored as empty text, which a person can read and write.
    void setValue(const QString& key, const QVariant& value);

    // A check box's setting: true when it holds the checked state (2).
    bool isChecked(const QString& key) const;
    // The path a setting names, variables expanded; empty (no file) when
    // the setting is empty or names a variable that is not set, which is
    // said once: such a path leads elsewhere, often to the root.
    QString path(const QString& key) const;
    // The directory that a path setting names: path() with a separator
    // appended; empty when path() is (no files then).
    QString directory(const QString& key) const;
};

// An integer setting read anew for every use, at the cost of one file
// status: the store is opened again only when the file changed (another
// inode, size or modification time) or a second has passed since. For
// settings that every chunk of every stream reads.
class orvSettingWatch
{
  public:
    explicit orvSettingWatch(const QString& key) : key(key) {}
    int intValue();

  private:
    QString key;
    QByteArray fileName; // of the last reading
    int value = 0;
    bool valid = false;
    qint64 readAtMs = 0;         // monotonic clock of the last reading
    long long signature[5] = {}; // device, inode, size, mtime s and ns
};

// Replaces every ${NAME} in the text by the variable's value; an unset
// variable gives empty text. $NAME without braces is left alone.
QString expandEnvVar(const QString& str);

// The names of the ${NAME} references in the text whose variable is unset or
// empty. A path that holds one must not be used: it would lead elsewhere,
// often to the file system's root.
QStringList unsetVariables(const QString& str);
// The line that names such a setting: "Setting "<key>" is <text>, but
// ${NAME} is not set: "<key>" not used".
QString unsetVariableText(const QString& key, const QString& text, const QStringList& unset);

// What a configuration file holds, read line by line as the INI reader does.
struct orvConfScan {
    bool readable = true; // false: missing, a directory, or not readable
    bool empty = false;   // a file of no bytes
    int knownKeys = 0;    // keys of [General] that ORV knows
    // One text per line that ORV does not use: an unknown key, a line
    // without "=", a key outside [General].
    QStringList unknown;
    QStringList unknownKeys; // of them, lines "name=..." whose name looks like a key
};
orvConfScan scanConfFile(const QString& fileName);

// A station identifier (it comes from a caster) as part of a file name: only
// [A-Za-z0-9._-] survives, others become '_', and a leading '.' becomes '_',
// so no name leads out of its directory or hides itself.
QString safeFileName(const QString& text);

#endif
