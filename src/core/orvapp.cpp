#include "core/orvapp.h"

#include "core/gpstime.h"
#include "core/orvobs.h"
#include "core/orvsettings.h"
#include "core/orvtime.h"

#include <QDir>
#include <QMetaType>
#include <QStringConverter>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace
{
const int headerFieldWidth = 20; // characters of a RINEX header field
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

    pgmField = QString("ORV 2.0").leftJustified(headerFieldWidth, ' ');
    runByField = expandEnvVar("${USER}").leftJustified(headerFieldWidth, ' ', true);
}

orvApp::~orvApp()
{
    delete logStream;
    delete logDevice;
    delete navStreamGPS;
    delete navFileGPS;
    delete ephServer;
    delete ephSockets;
    delete corrServer;
    delete corrSockets;
    if (navVersion == 2) {
        delete navStreamGlonass;
        delete navFileGlonass;
    }
    for (auto*& eph : gpsEph)
        delete eph;
    for (auto*& eph : glonassEph)
        delete eph;
    delete corrBuffer;
}

void orvApp::setConfFileName(const QString& confFileName)
{
    if (confFileName.isEmpty())
        confFile = QDir::homePath() + QDir::separator() + ".config" + QDir::separator() + organizationName() +
                   QDir::separator() + applicationName() + ".ini";
    else
        confFile = confFileName;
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

    if (!logStream)
        return;

    int nul = msg.indexOf('\0');
    *logStream << now.toString("yy-MM-dd hh:mm:ss ") << QString::fromLatin1(nul < 0 ? msg : msg.left(nul))
               << '\n';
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
    logFileName = expandEnvVar(logFileName) + "_" + gpsDate.toString("yyMMdd");
    logDate = gpsDate;

    logDevice = new QFile(logFileName);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text;
    if (settings.value("rnxAppend").toInt() == Qt::Checked)
        mode |= QIODevice::Append;
    else
        mode |= QIODevice::Truncate;
    if (!logDevice->open(mode)) {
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

void orvApp::slotNewGPSEph(gpsephemeris* gpseph)
{
    emit newEphGPS(*gpseph);
    delete gpseph;
}

void orvApp::slotNewGlonassEph(glonassephemeris* glonasseph)
{
    emit newEphGlonass(*glonasseph);
    delete glonasseph;
}

void orvApp::slotNewCorrLine(QString line, QString staID, long coTime)
{
    Q_UNUSED(line);
    Q_UNUSED(staID);
    Q_UNUSED(coTime);
}

void orvApp::setPort(int port) { ephPortNumber = port; }

void orvApp::setPortCorr(int port) { corrPortNumber = port; }

void orvApp::slotNewConnection() {}

void orvApp::slotNewConnectionCorr() {}

void orvApp::slotQuit()
{
    std::printf("orvApp::slotQuit\n");
    std::fflush(stdout);
    // The hub, once it exists, is deleted here: its destructor ends every worker.
    quit();
}
