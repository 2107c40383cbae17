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

#include <cmath>
#include <cstdio>

namespace
{
const int headerFieldWidth = 20; // characters of a RINEX header field

const long secPerWeek = 604800;
// A correction line further than this from the current GPS time is dropped:
// one far epoch would otherwise hold back or discard every later line.
const double maxCorrAge_s = 600.0;
// A port client holding more unsent bytes than this does not read: it is
// closed, so it cannot grow the program's memory without bound.
const qint64 maxUnsentToClient_bytes = 4 * 1024 * 1024;

// Writes to every client of an output port: first, and then more when the
// first write did not fail. A client still connecting is skipped; one whose
// write fails, that is in any other state or that does not read is closed
// and forgotten.
void sendToClients(QList<QTcpSocket*>* clients, const QByteArray& first,
                   const QByteArray& more = QByteArray())
{
    if (!clients)
        return;
    for (auto it = clients->begin(); it != clients->end();) {
        QTcpSocket* client = *it;
        bool keep = true;
        switch (client->state()) {
        case QAbstractSocket::ConnectedState:
            if (client->write(first) == -1 || (!more.isEmpty() && client->write(more) == -1))
                keep = false;
            else if (client->bytesToWrite() > maxUnsentToClient_bytes)
                keep = false;
            break;
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            break;
        default:
            keep = false;
            break;
        }
        if (keep) {
            ++it;
        } else {
            client->abort();
            client->deleteLater();
            it = clients->erase(it);
        }
    }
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
    QMutexLocker locker(&dataMutex);

    {
        orvSettings settings;
        corrWait = settings.value("corrTime").toInt();
    }
    if (corrWait < 1)
        corrWait = 1;

    int week = 0;
    double secOfWeek = 0.0;
    currentGPSWeeks(week, secOfWeek);
    if (std::fabs(double(coTime) - (double(week) * secPerWeek + secOfWeek)) > maxCorrAge_s) {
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

    // Only seconds that hold lines are visited: a jump of the epochs costs
    // nothing, and an empty second would change nothing for the receivers.
    for (auto it = corrBuffer->lowerBound(lastCorrDump + 1); it != corrBuffer->end() && it.key() <= releaseTo;
         it = corrBuffer->lowerBound(lastCorrDump + 1)) {
        const long epoch = it.key();
        const QList<QString> lines = corrBuffer->values(epoch); // most recently inserted first
        emit newCorrections(lines);
        for (const QString& value : lines)
            sendToClients(corrSockets, (value + "\n").toLatin1());
        corrBuffer->remove(epoch);
        lastCorrDump = epoch;
    }
    lastCorrDump = releaseTo;
}

void orvApp::setPort(int port) { ephPortNumber = port; }

void orvApp::setPortCorr(int port)
{
    QMutexLocker locker(&dataMutex);
    corrPortNumber = port;
    if (port == 0)
        return;
    delete corrServer; // its client sockets go with it
    corrServer = new QTcpServer;
    if (!corrServer->listen(QHostAddress::AnyIPv4, quint16(port)))
        slotMessage("orvApp: Cannot listen on correction port", true);
    connect(corrServer, &QTcpServer::newConnection, this, &orvApp::slotNewConnectionCorr);
    delete corrSockets;
    corrSockets = new QList<QTcpSocket*>;
}

void orvApp::slotNewConnection() {}

void orvApp::slotNewConnectionCorr()
{
    QMutexLocker locker(&dataMutex);
    if (!corrServer || !corrSockets)
        return;
    while (QTcpSocket* client = corrServer->nextPendingConnection())
        corrSockets->append(client);
}

void orvApp::slotQuit()
{
    std::printf("orvApp::slotQuit\n");
    std::fflush(stdout);
    // The hub, once it exists, is deleted here: its destructor ends every worker.
    quit();
}
