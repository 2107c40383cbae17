#include "core/orvsettings.h"

#include "core/orvapp.h"
#include "core/orvtransportcode.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString confName()
{
    orvApp* app = orvApp::instance();
    return app ? app->confFileName() : QString();
}

// A configuration file that cannot be read or written is named once (per
// file and kind) on standard error and in the log; the log itself opens a store,
// so the log line is queued rather than written from here.
void reportOnce(const QString& text)
{
    static QMutex mutex;
    static QSet<QString> reported;
    {
        QMutexLocker locker(&mutex);
        if (reported.contains(text))
            return;
        reported.insert(text);
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    orvApp::log(text.toLocal8Bit(), true, orvApp::logQueued);
}

// Owner-only mode, as the file holds passwords; a file of another owner is
// left as it is.
void keepPrivate(const QString& fileName)
{
    struct stat st;
    QByteArray path = QFile::encodeName(fileName);
    if (::stat(path.constData(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 0777) != 0600)
        ::chmod(path.constData(), S_IRUSR | S_IWUSR);
}

// Creates a missing file empty with mode 0600 (and a missing directory
// 0700), so that QSettings, which writes through QSaveFile and keeps the
// mode of an existing file, never leaves the passwords readable by others.
void createPrivately(const QString& fileName)
{
    if (fileName.isEmpty() || QFileInfo::exists(fileName))
        return;
    QStringList missing; // directories to create, innermost first
    for (QString dir = QFileInfo(fileName).absolutePath(); !QFileInfo::exists(dir);) {
        missing.append(dir);
        QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    for (auto it = missing.crbegin(); it != missing.crend(); ++it)
        ::mkdir(QFile::encodeName(*it).constData(), S_IRWXU);
    int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

const std::vector<std::pair<QString, QVariant>>& orvSettings::defaults()
{
    static const std::vector<std::pair<QString, QVariant>> table = {
        {"adviseFail", "15"},
        {"adviseReco", "5"},
        {"adviseScript", ""},
        {"autoStart", "0"},
        {"binSampl", "0"},
        {"casterUrlList",
         QStringList{"http://user:pass@www.euref-ip.net:2101", "http://user:pass@www.igs-ip.net:2101"}},
        {"corrIntr", "1 day"},
        {"corrPath", ""},
        {"corrPort", ""},
        {"corrTime", "5"},
        {"ephIntr", "1 day"},
        {"ephPath", ""},
        {"ephV3", "0"},
        {"logFile", ""},
        {"miscMount", ""},
        // An empty list, so that readers see no stream rather than one empty entry.
        {"mountPoints", QStringList()},
        {"ntripVersion", orvTransportCode::ntrip1},
        {"obsRate", ""},
        {"onTheFlyInterval", "1 day"},
        {"outEphPort", ""},
        {"outFile", ""},
        {"outPort", ""},
        {"outUPort", ""},
        {"perfIntr", ""},
        {"proxyHost", ""},
        {"proxyPort", ""},
        {"rnxAppend", "0"},
        {"rnxIntr", "1 day"},
        {"rnxPath", ""},
        {"rnxSampl", "0"},
        {"rnxScript", ""},
        {"rnxSkel", "SKL"},
        {"rnxV3", "0"},
        {"scanRTCM", "0"},
        {"serialAutoNMEA", "Auto"},
        {"serialBaudRate", "9600"},
        {"serialDataBits", "8"},
        {"serialFileNMEA", ""},
        {"serialHeightNMEA", ""},
        {"serialMountPoint", ""},
        {"serialParity", "NONE"},
        {"serialPortName", ""},
        {"serialStopBits", "1"},
        {"serialFlowControl", "OFF"},
        {"startTab", "0"},
        {"statusTab", "0"},
        {"waitTime", "5"},
        {"pppMount", ""},
        {"pppStatic", ""},
        {"pppUsePhase", ""},
        {"pppEstTropo", ""},
        {"pppGLONASS", ""},
        {"pppOrigin", ""},
        {"pppRefCrdX", ""},
        {"pppRefCrdY", ""},
        {"pppRefCrdZ", ""},
        {"nmeaFile", ""},
        {"nmeaPort", ""},
    };
    return table;
}

orvSettings::orvSettings(bool noInit) : QSettings(confName(), QSettings::IniFormat)
{
    if (noInit)
        return;

    const QString name = fileName();
    QFileInfo info(name);
    if (info.exists() && (!info.isFile() || !info.isReadable())) {
        // Writing defaults here would replace the unreadable file.
        reportOnce("Cannot read configuration file " + name);
        return;
    }
    // Only a new or empty file is filled in: any other, even one that holds
    // no setting (notes, a file of another program), stays as it is.
    if (info.exists() && info.size() > 0)
        return;

    createPrivately(name);
    for (const auto& entry : defaults())
        setValue(entry.first, entry.second);
    sync();
    if (status() != QSettings::NoError)
        reportOnce("Cannot write configuration file " + name);
    keepPrivate(name);
}

orvSettings::~orvSettings()
{
    const QString name = fileName();
    if (!QFileInfo::exists(name) && !allKeys().isEmpty())
        createPrivately(name);
    const bool readFailed = status() != QSettings::NoError;
    sync();
    if (!readFailed && status() != QSettings::NoError)
        reportOnce("Cannot write configuration file " + name);
    keepPrivate(name);
}

int orvSettingWatch::intValue()
{
    constexpr qint64 maxAgeMs = 1000;
    const QString name = confName();
    const QByteArray path = QFile::encodeName(name);
    struct stat st;
    long long now[5] = {};
    const bool known = !path.isEmpty() && ::stat(path.constData(), &st) == 0;
    if (known) {
        now[0] = static_cast<long long>(st.st_dev);
        now[1] = static_cast<long long>(st.st_ino);
        now[2] = static_cast<long long>(st.st_size);
        now[3] = static_cast<long long>(st.st_mtim.tv_sec);
        now[4] = static_cast<long long>(st.st_mtim.tv_nsec);
    }
    const qint64 clockMs = QDeadlineTimer::current().deadline();
    if (valid && known && path == fileName && std::equal(now, now + 5, signature) &&
        clockMs - readAtMs < maxAgeMs)
        return value;

    value = orvSettings().value(key).toInt();
    // A file that is missing or cannot be examined is opened on every use.
    valid = known;
    fileName = path;
    std::copy(now, now + 5, signature);
    readAtMs = clockMs;
    return value;
}

namespace
{
const QHash<QString, QVariant>& defaultTable()
{
    static const QHash<QString, QVariant> table = [] {
        QHash<QString, QVariant> t;
        for (const auto& entry : orvSettings::defaults())
            t.insert(entry.first, entry.second);
        return t;
    }();
    return table;
}

// Keys without a default: the font, the caster list's host, and the keys of
// earlier versions that the source-table dialog removes.
const QStringList& otherKeys()
{
    static const QStringList keys = {"font",       "casterListHost", "casterHostList", "casterHost",
                                     "casterPort", "casterUser",     "casterPassword"};
    return keys;
}

int editDistance(const QString& a, const QString& b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            const int cost = a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1;
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}
} // namespace

QVariant orvSettings::defaultValue(const QString& key) { return defaultTable().value(key); }

bool orvSettings::knownKey(const QString& key)
{
    return defaultTable().contains(key) || otherKeys().contains(key);
}

QString orvSettings::closestKey(const QString& key)
{
    QStringList known;
    for (const auto& entry : defaults())
        known.append(entry.first);
    known += otherKeys();
    QString best;
    int bestDistance = key.size() >= 5 ? 2 : 1; // the most that still counts as close
    for (const QString& candidate : known) {
        const int d = editDistance(key, candidate);
        if (d <= bestDistance && (best.isEmpty() || d < bestDistance)) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

QVariant orvSettings::value(const QString& key) const
{
    const QVariant fallback = defaultValue(key);
    if (!contains(key))
        return fallback;
    QVariant stored = QSettings::value(key);
    if (fallback.typeId() == QMetaType::QStringList && stored.typeId() == QMetaType::QString &&
        stored.toString().isEmpty())
        return QStringList();
    return stored;
}

void orvSettings::setValue(const QString& key, const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList && value.toStringList().isEmpty())
        QSettings::setValue(key, QString());
    else
        QSettings::setValue(key, value);
}

bool orvSettings::isChecked(const QString& key) const { return value(key).toInt() == Qt::Checked; }

QString orvSettings::path(const QString& key) const
{
    const QString text = value(key).toString();
    const QStringList unset = unsetVariables(text);
    if (!unset.isEmpty()) {
        reportOnce(unsetVariableText(key, text, unset));
        return QString();
    }
    return expandEnvVar(text);
}

QString unsetVariableText(const QString& key, const QString& text, const QStringList& unset)
{
    return QString("Setting \"%1\" is %2, but ${%3} is not set: \"%1\" not used")
        .arg(key, text, unset.join("}, ${"));
}

QString orvSettings::directory(const QString& key) const
{
    QString path = this->path(key);
    if (!path.isEmpty() && !path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path;
}

QString safeFileName(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                          u == '.' || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    return out;
}

QString expandEnvVar(const QString& str)
{
    // Non-greedy: every reference is expanded on its own, ${A}/x/${B} gives a/x/b.
    QString result = str;
    static const QRegularExpression var("\\$\\{([^}]*)\\}");
    QRegularExpressionMatch m;
    int from = 0;
    while ((m = var.match(result, from)).hasMatch()) {
        QString value = QString::fromLocal8Bit(qgetenv(m.captured(1).toLatin1().constData()));
        result.replace(m.capturedStart(), m.capturedLength(), value);
        from = m.capturedStart() + value.length();
    }
    return result;
}

QStringList unsetVariables(const QString& str)
{
    QStringList names;
    static const QRegularExpression var("\\$\\{([^}]*)\\}");
    for (QRegularExpressionMatchIterator it = var.globalMatch(str); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (qgetenv(name.toLatin1().constData()).isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

namespace
{
// A line of the file as it may be shown: printable, and not too long.
QString shown(const QString& text)
{
    QString out;
    for (QChar c : text.left(80))
        out += c.isPrint() ? c : QChar('?');
    if (text.size() > 80)
        out += "...";
    return out;
}

QString closeTo(const QString& key)
{
    const QString close = orvSettings::closestKey(key);
    return close.isEmpty() || close == key ? QString() : QString(" (did you mean \"%1\"?)").arg(close);
}
} // namespace

orvConfScan scanConfFile(const QString& fileName)
{
    orvConfScan scan;
    QFile file(fileName);
    if (QFileInfo(fileName).isDir() || !file.open(QIODevice::ReadOnly)) {
        scan.readable = false;
        return scan;
    }
    const QByteArray bytes = file.readAll();
    scan.empty = bytes.isEmpty();
    QString section = "General";
    QSet<QString> named;
    int lineNumber = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        ++lineNumber;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            section = line.mid(1, line.indexOf(']') > 0 ? line.indexOf(']') - 1 : -1).trimmed();
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq < 0) {
            const QString first = line.section(' ', 0, 0);
            scan.unknown.append(QString("line %1: unknown setting \"%2\" ignored: a line without \"=\"%3")
                                    .arg(lineNumber)
                                    .arg(shown(line), orvSettings::knownKey(first)
                                                          ? QString(" (write \"%1=...\")").arg(first)
                                                          : closeTo(first)));
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const bool general = section.compare("General", Qt::CaseInsensitive) == 0;
        if (general && orvSettings::knownKey(key)) {
            ++scan.knownKeys;
            continue;
        }
        const QString id = section + "/" + key;
        if (named.contains(id))
            continue;
        named.insert(id);
        QString text;
        if (general)
            text = (QString("line %1: unknown setting \"%2\" ignored%3")
                        .arg(lineNumber)
                        .arg(shown(key), closeTo(key)));
        else
            text =
                QString("line %1: unknown setting \"%2\" in [%3] ignored: settings belong in [General]%4")
                    .arg(lineNumber)
                    .arg(shown(key), shown(section), orvSettings::knownKey(key) ? QString() : closeTo(key));
        scan.unknown.append(text);
        static const QRegularExpression keyLike("^[A-Za-z][A-Za-z0-9_]*$");
        if (keyLike.match(key).hasMatch())
            scan.unknownKeys.append(text);
    }
    return scan;
}
