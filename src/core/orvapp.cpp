#include "core/orvapp.h"

#include "core/ephcheck.h"
#include "core/fileperiod.h"
#include "core/gpstime.h"
#include "core/orvclientport.h"
#include "core/orvconst.h"
#include "core/orvobs.h"
#include "core/orvoutputfile.h"
#include "core/orvsettings.h"
#include "core/orvtime.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>
#include <QMetaType>
#include <QStringConverter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

namespace
{
const int headerFieldWidth = 20; // characters of a RINEX header field

const long secPerWeek = t_CST::secPerWeek;
// A correction line further than this from the current GPS time is dropped:
// one far epoch would otherwise hold back or discard every later line.
const double maxCorrAge_s = 600.0;
// Bound on sending the ports' last bytes when the program ends.
const int endOfRunWait_ms = 5000;

// Every message is one line of the log, whatever text it carries: no part
// of it can pass for a line of its own.
QByteArray oneLogLine(QByteArray msg)
{
    while (msg.endsWith('\n') || msg.endsWith('\r'))
        msg.chop(1);
    if (!msg.contains('\n') && !msg.contains('\r') &&
        std::none_of(msg.cbegin(), msg.cend(), [](char c) { return c >= 0 && c < 0x20 && c != '\t'; }))
        return msg;
    QByteArray out;
    for (qsizetype i = 0; i < msg.size(); ++i) {
        const char c = msg[i];
        if (c == '\r' || c == '\n') {
            while (i + 1 < msg.size() && (msg[i + 1] == '\r' || msg[i + 1] == '\n'))
                ++i;
            out += " | ";
        } else {
            out += c >= 0 && c < 0x20 && c != '\t' ? '?' : c;
        }
    }
    return out;
}

} // namespace

orvApp::orvApp(int& argc, char* argv[], bool GUIenabled) : QApplication(argc, argv)
{
    // Without a window the caller has chosen the offscreen platform already.
    Q_UNUSED(GUIenabled);

    // Types that cross threads in queued signals.
    qRegisterMetaType<p_obs>("p_obs");
    qRegisterMetaType<orvTime>("orvTime");
    qRegisterMetaType<gpsephemeris>("gpsephemeris");
    qRegisterMetaType<glonassephemeris>("glonassephemeris");

    corrBuffer = new QMultiMap<long, QString>;
    // Their lines are logged at once: they are written under dataMutex,
    // which is always taken before the log's.
    auto navLog = [this](const QByteArray& line) { slotMessage(line, true); };
    navFileGPS = std::make_unique<orvOutputFile>("orvApp: ", "navigation file", navLog);
    navFileGlonass = std::make_unique<orvOutputFile>("orvApp: ", "navigation file", navLog);

    pgmField = QString("ORV 2.0").leftJustified(headerFieldWidth, ' ');
    runByField = expandEnvVar("${USER}").leftJustified(headerFieldWidth, ' ', true);
}

orvApp::~orvApp()
{
    {
        QDeadlineTimer deadline(endOfRunWait_ms);
        if (ephServer)
            ephServer->awaitAll(deadline);
        if (corrServer)
            corrServer->awaitAll(deadline);
    }
    // Closed while the log still takes their lines.
    navFileGPS.reset();
    navFileGlonass.reset();
    delete logStream;
    delete logDevice;
    delete ephServer;
    delete corrServer;
    for (auto*& eph : gpsEph)
        delete eph;
    for (auto*& eph : glonassEph)
        delete eph;
    delete corrBuffer;
}

void orvApp::setConfFileName(const QString& confFileName)
{
    if (confFileName.isEmpty()) {
        // The XDG base directory rule: an absolute XDG_CONFIG_HOME replaces ~/.config.
        QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (!QDir::isAbsolutePath(configHome))
            configHome = QDir::homePath() + QDir::separator() + ".config";
        confFile = configHome + QDir::separator() + organizationName() + QDir::separator() +
                   applicationName() + ".ini";
    } else {
        confFile = confFileName;
    }
}

void orvApp::setStatusLine(const QByteArray& line)
{
    QMutexLocker locker(&messageMutex);
    if (line.isEmpty() && statusLine.isEmpty())
        return;
    statusLine = line;
    std::fprintf(stderr, "\r%s\033[K", line.constData());
    std::fflush(stderr);
}

orvApp* orvApp::instance() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

void orvApp::log(const QByteArray& msg, bool showOnScreen, logDelivery delivery)
{
    orvApp* app = instance();
    if (!app)
        return;
    if (delivery == logAtOnce && QThread::currentThread() == app->thread())
        app->slotMessage(msg, showOnScreen);
    else
        QMetaObject::invokeMethod(
            app, [app, msg, showOnScreen] { app->slotMessage(msg, showOnScreen); }, Qt::QueuedConnection);
}

void orvApp::slotMessage(QByteArray msg, bool showOnScreen)
{
    QMutexLocker locker(&messageMutex);
    messagePrivate(msg);
    emit newMessage(msg, showOnScreen);
    if (!logFailure.isEmpty()) {
        QByteArray failure = logFailure;
        logFailure.clear();
        emit newMessage(failure, true);
    }
}

void orvApp::messagePrivate(const QByteArray& msg)
{
    // One reading of the GPS clock serves both the file choice and the
    // stamp, so a line written across midnight lands in the file of its stamp.
    const QDateTime now = currentDateAndTimeGPS();
    const QDate gpsDate = now.date();

    if (logChecked == 0 || gpsDate != logDate)
        openLogFile(gpsDate);

    int nul = msg.indexOf('\0');
    const QByteArray text = oneLogLine(nul < 0 ? msg : msg.left(nul));
    if (!logStream) {
        // Without a log file the lines go to the terminal: nothing is lost unseen.
        const QByteArray stamp = now.toString("yy-MM-dd hh:mm:ss ").toLatin1();
        if (statusLine.isEmpty())
            std::fprintf(stderr, "%s%s\n", stamp.constData(), text.constData());
        else
            std::fprintf(stderr, "\r\033[K%s%s\n%s", stamp.constData(), text.constData(),
                         statusLine.constData());
        std::fflush(stderr);
        return;
    }

    *logStream << now.toString("yy-MM-dd hh:mm:ss ") << QString::fromLatin1(text) << '\n';
    logStream->flush();
}

void orvApp::openLogFile(const QDate& gpsDate)
{
    delete logStream;
    logStream = nullptr;
    delete logDevice;
    logDevice = nullptr;
    logChecked = 1;

    orvSettings settings;
    QString logFileName = settings.value("logFile").toString();
    if (logFileName.isEmpty())
        return; // looked for again with the next message
    const QStringList unset = unsetVariables(logFileName);
    if (!unset.isEmpty()) {
        // Such a stem leads elsewhere, often to the root: the lines stay on standard error.
        if (logFailName != logFileName) {
            logFailName = logFileName;
            logFailure = unsetVariableText("logFile", logFileName, unset).toLocal8Bit();
            std::fprintf(stderr, "%s\n", logFailure.constData());
        }
        return;
    }
    logFileName = expandEnvVar(logFileName) + "_" + gpsDate.toString("yyMMdd");
    logDate = gpsDate;

    logDevice = new QFile(logFileName);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text;
    if (settings.isChecked("rnxAppend"))
        mode |= QIODevice::Append;
    else
        mode |= QIODevice::Truncate;
    // Like the configuration, the log is the user's alone (0600 when created).
    if (!logDevice->open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Said once per file on standard error: the log cannot carry it.
        if (logFailName != logFileName) {
            logFailName = logFileName;
            logFailure = "Cannot open log file " + QFile::encodeName(logFileName) + ": " +
                         logDevice->errorString().toLocal8Bit();
            std::fprintf(stderr, "%s\n", logFailure.constData());
        }
        delete logDevice;
        logDevice = nullptr;
        return; // the next GPS date tries again
    }
    logStream = new QTextStream(logDevice);
    // Log messages are 8-bit text: written byte for byte.
    logStream->setEncoding(QStringConverter::Latin1);
}

namespace
{
const int secPerDay = t_CST::secPerDay;
// The application object's navigation file members, by reference.
struct navFiles {
    int& version;
    QString& path;
    QString& fileName;
    orvOutputFile& gps;     // version 3: the one mixed file
    orvOutputFile& glonass; // version 2 only
};

QString headerLine(const QString& content, const char* label)
{
    return content.leftJustified(60, ' ', true) + label + "\n";
}

// Orbit lines: four "%18.11e" values each, indented as the navigation version asks.
QByteArray orbitLines(int version, const std::vector<std::vector<double>>& lines)
{
    const char* indent = version == 2 ? "    " : "     ";
    QByteArray out;
    for (const std::vector<double>& values : lines) {
        QString line = indent;
        for (size_t i = 0; i < values.size(); ++i)
            line += QString::asprintf(i == 0 ? "%18.11e" : " %18.11e", values[i]);
        out += line.toLatin1() + "\n";
    }
    return out;
}

// IS-GPS-200 20.3.3.3.1.3: URA index to metres, rounded up to 0.1 m.
double uraMetres(int index)
{
    double x = index <= 6 ? std::pow(2.0, 1.0 + index / 2.0) : std::pow(2.0, index - 2.0);
    return std::ceil(10.0 * x) / 10.0;
}

// Writes one record to the navigation file (newer records) and to every
// client of the ephemeris port (in the version 3 form of the first line).
void printOutput(bool printFile, orvOutputFile* file, int version, const QString& firstLineV2,
                 const QString& firstLineV3, const QByteArray& otherLines, orvClientPort* clients)
{
    if (printFile && file && file->isOpen()) {
        file->write((version == 2 ? firstLineV2 : firstLineV3).toLatin1() + otherLines);
        file->flush();
    }
    if (clients) {
        clients->send(firstLineV3.toLatin1());
        clients->send(otherLines);
    }
}

// The header of a navigation file: 'M' the version 3 mixed file, 'N' the
// version 2 GPS file, 'G' the version 2 GLONASS file.
QByteArray navHeader(char kind, const QString& pgmField, const QString& runByField)
{
    // Header dates are UTC.
    const QDateTime now = currentDateAndTimeGPS();
    const QDate gpsDate = now.date();
    const QDateTime utc = now.addSecs(-gnumleap(gpsDate.year(), gpsDate.month(), gpsDate.day()));
    QString text;
    if (kind == 'M') {
        text = headerLine(QString::asprintf("%9.2f%11sN: GNSS NAV DATA    M: Mixed", 3.0, ""),
                          "RINEX VERSION / TYPE") +
               headerLine(pgmField + runByField + utc.toString("yyyyMMdd hhmmss") + " UTC",
                          "PGM / RUN BY / DATE");
    } else {
        text = headerLine(kind == 'N' ? QString::asprintf("%9.2f%11sN: GPS NAV DATA", 2.11, "")
                                      : QString::asprintf("%9.2f%11sG: GLONASS NAV DATA", 2.11, ""),
                          "RINEX VERSION / TYPE") +
               headerLine(pgmField + runByField + QLocale::c().toString(utc.date(), "dd-MMM-yyyy"),
                          "PGM / RUN BY / DATE");
    }
    return (text + headerLine(QString(), "END OF HEADER")).toLatin1();
}

void writeNavHeader(orvOutputFile& file, char kind, const QString& pgmField, const QString& runByField)
{
    file.write(navHeader(kind, pgmField, runByField));
    file.flush();
}

// Opens or switches the navigation files of the current period and writes
// the headers of files not continued. Returns true on a switch: the stored
// records are then dropped, so the new file gets each satellite again.
bool printEphHeader(navFiles nav, const QString& pgmField, const QString& runByField)
{
    orvSettings settings;
    if (nav.version == 0) {
        nav.version = settings.isChecked("ephV3") ? 3 : 2;
        nav.path = settings.directory("ephPath");
    }
    if (nav.path.isEmpty())
        return false;

    const QDateTime now = currentDateAndTimeGPS();
    const QString stem = nav.path + "BRDC" +
                         QString("%1").arg(now.date().dayOfYear(), 3, 10, QLatin1Char('0')) +
                         filePeriodCode(now, settings.value("ephIntr").toString()) + "." + now.toString("yy");
    const QString name = stem + (nav.version == 3 ? "P" : "N");
    if (name == nav.fileName)
        return false;

    nav.fileName = name;
    const bool append = settings.isChecked("rnxAppend");
    if (nav.gps.open(name, append) == orvOutputFile::openedNew)
        writeNavHeader(nav.gps, nav.version == 3 ? 'M' : 'N', pgmField, runByField);
    if (nav.version == 2 && nav.glonass.open(stem + "G", append) == orvOutputFile::openedNew)
        writeNavHeader(nav.glonass, 'G', pgmField, runByField);
    return true;
}

// True when a record would reach a file or a client of the ephemeris port.
bool anyOutput(bool printFile, orvOutputFile* file, orvClientPort* clients)
{
    return (printFile && file && file->isOpen()) || (clients && clients->clientCount() > 0);
}

void printGPSEph(const gpsephemeris& ep, bool printFile, orvOutputFile* file, int version,
                 orvClientPort* clients)
{
    if (!anyOutput(printFile, file, clients))
        return; // a repeated record with nobody on the port: nothing to format
    calendarTime cal;
    converttime(&cal, ep.GPSweek, ep.TOC);
    const QString firstV3 =
        QString::asprintf("G%02d %04d %02d %02d %02d %02d %02d %18.11e %18.11e %18.11e\n", ep.PRN, cal.year,
                          cal.month, cal.day, cal.hour, cal.minute, cal.second, ep.af0, ep.af1, ep.af2);
    const QString firstV2 = QString::asprintf("%02d %02d %02d %02d %02d %02d%5.1f %18.11e %18.11e %18.11e\n",
                                              ep.PRN, cal.year % 100, cal.month, cal.day, cal.hour,
                                              cal.minute, double(cal.second), ep.af0, ep.af1, ep.af2);
    const double codesOnL2 =
        (ep.flags & GPSEPHF_L2CACODE ? 2.0 : 0.0) + (ep.flags & GPSEPHF_L2PCODE ? 1.0 : 0.0);
    const double l2PData = ep.flags & GPSEPHF_L2PCODEDATA ? 1.0 : 0.0;
    const QByteArray lines =
        orbitLines(version, {{double(ep.IODE), ep.Crs, ep.DeltaN, ep.M0},
                             {ep.Cuc, ep.e, ep.Cus, ep.sqrtA},
                             {double(ep.TOE), ep.Cic, ep.OMEGA0, ep.Cis},
                             {ep.i0, ep.Crc, ep.omega, ep.OMEGADOT},
                             {ep.IDOT, codesOnL2, double(ep.GPSweek), l2PData},
                             {uraMetres(ep.URAindex), double(ep.SVhealth), ep.TGD, double(ep.IODC)},
                             {double(ep.TOW), 0.0}});
    printOutput(printFile, file, version, firstV2, firstV3, lines, clients);
}

void printGlonassEph(const glonassephemeris& ep, bool printFile, orvOutputFile* file, int version,
                     orvClientPort* clients)
{
    if (!anyOutput(printFile, file, clients))
        return;
    // Epoch of tb in UTC.
    int week, secOfWeek;
    glonassEphemerisEpoch(ep.GPSweek, ep.TOW, ep.tb, 1, week, secOfWeek);
    calendarTime cal;
    converttime(&cal, week, secOfWeek);

    // Message frame time in UTC: RINEX 2.11 counts seconds of the day,
    // RINEX 3.00 seconds of the week; the frame starts on the day nearest the epoch.
    int frameOfDay_s = ep.tk - t_CST::glonassMinusUtc_s;
    if (frameOfDay_s < 0)
        frameOfDay_s += secPerDay;
    const int epochOfDay_s = secOfWeek % secPerDay;
    int frameOfWeek_s = secOfWeek - epochOfDay_s + frameOfDay_s;
    if (frameOfDay_s - epochOfDay_s > secPerDay / 2)
        frameOfWeek_s -= secPerDay;
    else if (epochOfDay_s - frameOfDay_s > secPerDay / 2)
        frameOfWeek_s += secPerDay;
    if (frameOfWeek_s < 0)
        frameOfWeek_s += secPerWeek;
    else if (frameOfWeek_s >= secPerWeek)
        frameOfWeek_s -= secPerWeek;

    const QString firstV3 = QString::asprintf(
        "R%02d %04d %02d %02d %02d %02d %02d %18.11e %18.11e %18.11e\n", ep.slotNumber, cal.year, cal.month,
        cal.day, cal.hour, cal.minute, cal.second, -ep.tau, ep.gamma, double(frameOfWeek_s));
    const QString firstV2 =
        QString::asprintf("%02d %02d %02d %02d %02d %02d%5.1f %18.11e %18.11e %18.11e\n", ep.slotNumber,
                          cal.year % 100, cal.month, cal.day, cal.hour, cal.minute, double(cal.second),
                          -ep.tau, ep.gamma, double(frameOfDay_s));
    const double health = ep.flags & GLOEPHF_UNHEALTHY ? 1.0 : 0.0;
    const QByteArray lines = orbitLines(version, {{ep.x, ep.vx, ep.ax, health},
                                                  {ep.y, ep.vy, ep.ay, double(ep.frequencyNumber)},
                                                  {ep.z, ep.vz, ep.az, double(ep.E)}});
    printOutput(printFile, file, version, firstV2, firstV3, lines, clients);
}
} // namespace

// Opens the navigation file of the current period; a new file starts with
// an empty store, so that every satellite's record is written into it again.
void orvApp::switchNavFile()
{
    // The files change only with the clock's periods, and a check reads the
    // settings: many streams deliver the same ephemerides within one second.
    const qint64 second = currentDateAndTimeGPS().toSecsSinceEpoch();
    if (navVersion != 0 && second == navCheckedSecond)
        return;
    navCheckedSecond = second;
    navFiles nav{navVersion, ephPath, navFileName, *navFileGPS, *navFileGlonass};
    if (printEphHeader(nav, pgmField, runByField)) {
        for (auto*& stored : gpsEph) {
            delete stored;
            stored = nullptr;
        }
        for (auto*& stored : glonassEph) {
            delete stored;
            stored = nullptr;
        }
    }
}

orvOutputFile* orvApp::glonassNavFile() const
{
    return navVersion == 3 ? navFileGPS.get() : navFileGlonass.get();
}

void orvApp::remakeRemovedNavFiles()
{
    if (navFileName.isEmpty())
        return;
    // A file made again holds at once the newest record of each of its
    // satellites, as a file of a new period gets them.
    if (navFileGPS->remadeAfterRemoval()) {
        writeNavHeader(*navFileGPS, navVersion == 3 ? 'M' : 'N', pgmField, runByField);
        for (gpsephemeris* stored : gpsEph)
            if (stored)
                printGPSEph(*stored, true, navFileGPS.get(), navVersion, nullptr);
        if (navVersion == 3)
            for (glonassephemeris* stored : glonassEph)
                if (stored)
                    printGlonassEph(*stored, true, navFileGPS.get(), navVersion, nullptr);
    }
    if (navVersion == 2 && navFileGlonass->remadeAfterRemoval()) {
        writeNavHeader(*navFileGlonass, 'G', pgmField, runByField);
        for (glonassephemeris* stored : glonassEph)
            if (stored)
                printGlonassEph(*stored, true, navFileGlonass.get(), navVersion, nullptr);
    }
}

void orvApp::slotNewGPSEph(gpsephemeris* gpseph)
{
    QMutexLocker locker(&dataMutex);
    std::unique_ptr<gpsephemeris> ep(gpseph);
    if (!ep)
        return;
    // Bad input is never used as an index, nor written, nor handed on.
    const QString reason = gpsDropReason(*ep);
    if (!reason.isEmpty()) {
        slotMessage(QString::asprintf("orvApp: GPS ephemeris of PRN %d dropped: ", ep->PRN).toLatin1() +
                        reason.toLatin1(),
                    false);
        return;
    }

    emit newEphGPS(*ep);

    switchNavFile();
    remakeRemovedNavFiles();

    gpsephemeris*& stored = gpsEph[ep->PRN - 1];
    const bool newer =
        !stored || ep->GPSweek > stored->GPSweek || (ep->GPSweek == stored->GPSweek && ep->TOC > stored->TOC);
    if (newer) {
        delete stored;
        stored = ep.release();
        printGPSEph(*stored, true, navFileGPS.get(), navVersion, ephServer);
    } else {
        printGPSEph(*ep, false, navFileGPS.get(), navVersion, ephServer);
    }
}

void orvApp::slotNewGlonassEph(glonassephemeris* glonasseph)
{
    QMutexLocker locker(&dataMutex);
    std::unique_ptr<glonassephemeris> ep(glonasseph);
    if (!ep)
        return;
    const QString reason = glonassDropReason(*ep);
    if (!reason.isEmpty()) {
        slotMessage(
            QString::asprintf("orvApp: GLONASS ephemeris of slot %d dropped: ", ep->slotNumber).toLatin1() +
                reason.toLatin1(),
            false);
        return;
    }

    emit newEphGlonass(*ep);

    switchNavFile();
    remakeRemovedNavFiles();

    // Reference epochs: tb resolved against the time each record was made.
    auto reference = [](const glonassephemeris& e, int& week, int& secOfWeek) {
        glonassEphemerisEpoch(e.GPSweek, e.TOW, e.tb, 0, week, secOfWeek);
    };
    glonassephemeris*& stored = glonassEph[ep->slotNumber - 1];
    bool newer = !stored;
    if (stored) {
        int newWeek, newSec, oldWeek, oldSec;
        reference(*ep, newWeek, newSec);
        reference(*stored, oldWeek, oldSec);
        newer = newWeek > oldWeek || (newWeek == oldWeek && newSec > oldSec);
    }
    if (newer) {
        delete stored;
        stored = ep.release();
        printGlonassEph(*stored, true, glonassNavFile(), navVersion, ephServer);
    } else {
        printGlonassEph(*ep, false, glonassNavFile(), navVersion, ephServer);
    }
}

void orvApp::slotNewCorrLine(QString line, QString staID, long coTime)
{
    QMutexLocker locker(&dataMutex);

    {
        orvSettings settings;
        corrWait = settings.value("corrTime").toInt();
    }
    if (corrWait < 1)
        corrWait = 1;

    if (!corrEpochPlausible(coTime)) {
        slotMessage((staID + ": Wrong correction epoch(s)").toLatin1(), false);
        return;
    }

    if (lastCorrDump == 0)
        lastCorrDump = coTime - 1;

    if (coTime <= lastCorrDump) {
        slotMessage((staID + ": Correction for one sat neglected because overaged by " +
                     QString::asprintf(" %ld sec", lastCorrDump + corrWait - coTime))
                        .toLatin1(),
                    true);
        return;
    }

    corrBuffer->insert(coTime, line + " " + staID);
    const long releaseTo = coTime - corrWait;
    if (releaseTo <= lastCorrDump)
        return;

    releaseCorrections(releaseTo);
}

bool orvApp::corrEpochPlausible(long coTime)
{
    int week = 0;
    double secOfWeek = 0.0;
    currentGPSWeeks(week, secOfWeek);
    double now = double(week) * secPerWeek + secOfWeek;
    // The replay clock stands still: the replay's own time is the newest
    // correction epoch it has brought, once that has passed the clock, so
    // a recording longer than the window is not cut off after its first minutes.
    const bool replay = replayDateTime().isValid();
    if (replay)
        now = std::max(now, double(newestReplayCorr));
    if (std::fabs(double(coTime) - now) > maxCorrAge_s)
        return false;
    if (replay)
        newestReplayCorr = std::max(newestReplayCorr, coTime);
    return true;
}

void orvApp::releaseCorrections(long releaseTo)
{
    // Only seconds that hold lines are visited: a jump of the epochs costs
    // nothing, and an empty second would change nothing for the receivers.
    for (auto it = corrBuffer->lowerBound(lastCorrDump + 1); it != corrBuffer->end() && it.key() <= releaseTo;
         it = corrBuffer->lowerBound(lastCorrDump + 1)) {
        const long epoch = it.key();
        const QList<QString> lines = corrBuffer->values(epoch); // most recently inserted first
        emit newCorrections(lines);
        for (const QString& value : lines)
            if (corrServer)
                corrServer->send((value + "\n").toLatin1());
        corrBuffer->remove(epoch);
        lastCorrDump = epoch;
    }
    lastCorrDump = std::max(lastCorrDump, releaseTo);
}

void orvApp::releaseWaitingCorrections()
{
    QMutexLocker locker(&dataMutex);
    if (!corrBuffer->isEmpty())
        releaseCorrections(corrBuffer->lastKey());
}

void orvApp::setPort(int port)
{
    QMutexLocker locker(&dataMutex);
    ephPortNumber = port;
    delete ephServer; // with its clients
    ephServer = nullptr;
    if (port == 0)
        return;
    ephServer = new orvClientPort("ephemeris port", QString());
    connect(ephServer, &orvClientPort::newMessage, this, &orvApp::slotMessage);
    connect(ephServer, &orvClientPort::clientsWaiting, this, &orvApp::slotNewConnection);
    ephServer->open(port, "outEphPort", "orvApp: Cannot listen on ephemeris port");
}

void orvApp::setPortCorr(int port)
{
    QMutexLocker locker(&dataMutex);
    corrPortNumber = port;
    delete corrServer; // with its clients
    corrServer = nullptr;
    if (port == 0)
        return;
    corrServer = new orvClientPort("correction port", QString());
    connect(corrServer, &orvClientPort::newMessage, this, &orvApp::slotMessage);
    connect(corrServer, &orvClientPort::clientsWaiting, this, &orvApp::slotNewConnectionCorr);
    corrServer->open(port, "corrPort", "orvApp: Cannot listen on correction port");
}

bool orvApp::portFailed() const
{
    return (ephServer && ephServer->listenFailed()) || (corrServer && corrServer->listenFailed());
}

bool orvApp::logsToFile()
{
    QMutexLocker locker(&messageMutex);
    const QDate gpsDate = currentDateAndTimeGPS().date();
    if (logChecked == 0 || gpsDate != logDate)
        openLogFile(gpsDate);
    return logStream != nullptr;
}

void orvApp::slotNewConnection()
{
    QMutexLocker locker(&dataMutex);
    if (ephServer)
        ephServer->acceptClients();
}

void orvApp::slotNewConnectionCorr()
{
    QMutexLocker locker(&dataMutex);
    if (corrServer)
        corrServer->acceptClients();
}

void orvApp::slotQuit()
{
    std::printf("orvApp::slotQuit\n");
    std::fflush(stdout);
    // Ends the event loop only: the start-up then deletes the hub, whose
    // destructor ends every worker.
    quit();
}
