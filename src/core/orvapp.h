#ifndef ORV_ORVAPP_H
#define ORV_ORVAPP_H

// The application object: central log, ephemeris store with navigation
// files and the ephemeris port, correction synchronisation with the
// correction port, the configuration file name and the replay clock.

#include "core/ephrecords.h"

#include <QApplication>
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMultiMap>
#include <QMutex>
#include <QString>
#include <QTextStream>

#include <memory>

class orvCaster;
class orvClientPort;
class orvOutputFile;

class orvApp : public QApplication
{
    Q_OBJECT
  public:
    orvApp(int& argc, char* argv[], bool GUIenabled);
    ~orvApp() override;

    // The running application object; null when the process has none (or
    // another kind, as in some tests).
    static orvApp* instance();

    // How log() hands a message to the application's thread.
    enum logDelivery {
        logAtOnce, // logged at once in the application's thread, queued from any other
        logQueued  // always queued: for code that the log itself runs (the settings store)
    };
    // The log of code that is not a toolkit object with a newMessage signal
    // of its own, from any thread. Nothing happens without an application object.
    static void log(const QByteArray& msg, bool showOnScreen = true, logDelivery delivery = logAtOnce);

    void setConfFileName(const QString& confFileName);
    QString confFileName() const { return confFile; }

    void setPort(int port);     // ephemeris port
    void setPortCorr(int port); // correction port
    // The ephemeris or the correction port was set but could not be listened on.
    bool portFailed() const;
    // True when log lines go to a file, false when they go to standard error.
    bool logsToFile();
    void setCaster(orvCaster* caster) { this->caster = caster; }
    // At the end of a run: the seconds still waiting for "corrTime" go to
    // the correction port (and the PPP clients) now, as nothing later comes.
    void releaseWaitingCorrections();

    // One line of progress kept at the foot of a terminal's standard error;
    // log lines written there go above it. Empty: none.
    void setStatusLine(const QByteArray& line);

  public slots:
    void slotMessage(QByteArray msg, bool showOnScreen);
    void slotNewGPSEph(gpsephemeris* gpseph);
    void slotNewGlonassEph(glonassephemeris* glonasseph);
    void slotNewCorrLine(QString line, QString staID, long coTime);
    void slotQuit();

  private slots:
    void slotNewConnection();
    void slotNewConnectionCorr();

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);
    void newEphGPS(gpsephemeris gpseph);
    void newEphGlonass(glonassephemeris glonasseph);
    void newCorrections(QList<QString> corrList);

  private:
    void messagePrivate(const QByteArray& msg);
    void switchNavFile(); // under dataMutex
    // Navigation files removed while they are written are made again, with
    // their header and the stored records. Under dataMutex.
    void remakeRemovedNavFiles();
    orvOutputFile* glonassNavFile() const; // the file GLONASS records go to
    void openLogFile(const QDate& gpsDate);
    // False when the epoch lies too far from now to be a correction of now.
    bool corrEpochPlausible(long coTime); // under dataMutex
    // Releases every buffered second up to releaseTo, in order.
    void releaseCorrections(long releaseTo); // under dataMutex

    QFile* logDevice = nullptr;
    QTextStream* logStream = nullptr;
    int logChecked = 0;
    QMutex dataMutex;    // ephemerides, navigation files, correction buffer, ports
    QMutex messageMutex; // log; always taken after dataMutex, never before
    QString ephPath;
    QString navFileName;
    int navVersion = 0;
    qint64 navCheckedSecond = 0;                   // GPS clock second of the last check of the files
    std::unique_ptr<orvOutputFile> navFileGPS;     // version 3: the one mixed file
    std::unique_ptr<orvOutputFile> navFileGlonass; // version 2 only
    gpsephemeris* gpsEph[32] = {};
    glonassephemeris* glonassEph[24] = {};
    QString runByField;
    QString pgmField;
    int ephPortNumber = 0;
    orvClientPort* ephServer = nullptr; // with its clients; null when not configured
    int corrPortNumber = 0;
    orvClientPort* corrServer = nullptr;
    orvCaster* caster = nullptr;
    long lastCorrDump = 0;
    long newestReplayCorr = 0; // epoch key of the newest correction a replay brought; 0 none
    int corrWait = 0;
    QMultiMap<long, QString>* corrBuffer = nullptr;
    QString confFile;
    QDate logDate;         // GPS date of the open log file
    QString logFailName;   // log file last reported as not openable
    QByteArray logFailure; // that report, still to be shown on screen
    QByteArray statusLine; // shown last on standard error
};

#endif
