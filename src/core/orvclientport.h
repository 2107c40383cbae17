#ifndef ORV_ORVCLIENTPORT_H
#define ORV_ORVCLIENTPORT_H

// One output port: a TCP listener on every IPv4 interface and its clients,
// served by the one policy of every output port. A client still connecting
// is skipped; one whose write fails, that is in any other state or whose
// unsent bytes pass maxUnsentBytes is closed and forgotten; nothing is read
// from clients. At most maxClients are served at once; further ones are
// closed as they come. New clients are logged once per burst, not one line
// each. While the process's file descriptors run short the port takes no
// new client at all (a reserve stays for streams and files), says so once
// and accepts again when enough are free. Used in the main thread only.

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;
class QTcpSocket;

class orvClientPort : public QObject
{
    Q_OBJECT
  public:
    static constexpr int maxClients = 64;
    // A client that lets more pile up does not read: it cannot grow the
    // program's memory without bound.
    static constexpr qint64 maxUnsentBytes = 4 * 1024 * 1024;

    // name ("sync port") begins the port's own log lines; newClientText, when
    // not empty, is the line logged for new clients, %1 the number served.
    orvClientPort(const QString& name, const QString& newClientText);
    ~orvClientPort() override;

    static bool validPortNumber(int port) { return port >= 1 && port <= 65535; }
    // The number a port setting's text names; empty text is 0 (no port).
    // Text that is no whole number is 0 as well, and problem then holds the
    // line that says so, as for a number outside 1..65535.
    static int portNumber(const QString& text, const QString& settingKey, const QString& portName,
                          QByteArray& problem);

    // Listens on port. A number outside 1..65535 is refused with a line
    // naming settingKey, never wrapped; a failed listen logs listenFailure
    // with the port and the system's reason. False in both cases, and the
    // port then never has a client.
    bool open(int port, const QString& settingKey, const QByteArray& listenFailure);
    // The last open() found the port valid but could not listen on it.
    bool listenFailed() const { return failedListen; }
    int clientCount() const { return int(clients.size()); }

    // Takes the clients waiting to be accepted; the owner's slot for
    // clientsWaiting calls it.
    void acceptClients();

    // Queues the bytes for every client.
    void send(const char* data, qint64 length);
    void send(const QByteArray& data) { send(data.constData(), data.size()); }
    // Waits until each client has taken what is queued, at most 10 x 10 ms
    // each; a client that takes nothing within them is dropped.
    void awaitWritten();
    // At the end of the run: what the clients have not yet been sent leaves
    // before the sockets go, within one deadline for all ports; a client
    // that takes nothing within a wait is given up.
    void awaitAll(const QDeadlineTimer& deadline);

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);
    // Clients wait to be accepted.
    void clientsWaiting();

  private:
    void closeListener();
    void stopAccepting(const QString& why);
    void tryResume();
    void confirmResume();
    void reportBurst();
    void drop(QTcpSocket* socket);

    QString name;
    QString newClientText;
    int listener = -1; // listening socket
    bool failedListen = false;
    QSocketNotifier* waiting = nullptr; // clients wait on the listener; off while stopped
    QList<QTcpSocket*> clients;         // children of this object
    QTimer burstTimer;                  // a burst of new clients ends with a quiet interval
    QTimer resumeTimer;                 // while stopped: are enough descriptors free again?
    QTimer confirmTimer;                // accepting again, and no stop since
    QElapsedTimer stoppedFor;           // since accepting stopped
    QElapsedTimer acceptingFor;         // since accepting resumed
    QElapsedTimer countedAt;            // when the free descriptors were last counted
    int room = 0;                       // clients that may be served before the reserve, as counted
    int holdMs = 0;                     // shortest stop; grows when stops follow each other
    int acceptedInBurst = 0;
    int refusedInBurst = 0;
    bool stopped = false;      // no client is accepted
    bool stopReported = false; // said so; not yet said that clients are accepted again
};

#endif
