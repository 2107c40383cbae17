#include "core/orvapp.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

// Minimal application object; the log file, the ephemeris store and the
// correction synchronisation are filled in by their own changes.

orvApp::orvApp(int& argc, char* argv[], bool GUIenabled) : QApplication(argc, argv)
{
    Q_UNUSED(GUIenabled);
    corrBuffer = new QMultiMap<long, QString>;
}

orvApp::~orvApp()
{
    delete corrBuffer;
    for (auto*& eph : gpsEph)
        delete eph;
    for (auto*& eph : glonassEph)
        delete eph;
}

void orvApp::setConfFileName(const QString& confFileName)
{
    if (confFileName.isEmpty())
        confFile = QDir::homePath() + QDir::separator() + ".config" + QDir::separator() +
                   organizationName() + QDir::separator() + applicationName() + ".ini";
    else
        confFile = confFileName;
}

void orvApp::slotMessage(QByteArray msg, bool showOnScreen)
{
    QMutexLocker locker(&messageMutex);
    messagePrivate(msg);
    emit newMessage(msg, showOnScreen);
}

void orvApp::messagePrivate(const QByteArray& msg) { Q_UNUSED(msg); }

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

void orvApp::slotQuit() { quit(); }
