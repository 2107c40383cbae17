#ifndef ORV_ORVNETQUERY_H
#define ORV_ORVNETQUERY_H

// The transport interface: one stream from its source, chunk by chunk.

#include <QByteArray>
#include <QObject>
#include <QUrl>

class orvNetQuery : public QObject {
    Q_OBJECT
  public:
    enum queryStatus { init = 0, running = 1, finished = 2, error = 3 };

    orvNetQuery();
    ~orvNetQuery() override;

    virtual void stop() = 0;
    virtual void waitForRequestResult(const QUrl& url, QByteArray& outData) = 0;
    virtual void startRequest(const QUrl& url, const QByteArray& gga) = 0;
    virtual void waitForReadyRead(QByteArray& outData) = 0;

    int status() const { return state; }
    // Restarts the stream so that the source gets the new GGA sentence.
    void sendNMEA(const QByteArray& gga);

  signals:
    void newMessage(QByteArray msg, bool showOnScreen);

  protected:
    // The stream's mount point: the URL path without its leading "/".
    QByteArray mountPoint() const { return url.path().mid(1).toLatin1(); }

    int state = init;
    int timeout = 0; // ms, limit of each blocking socket wait
    QUrl url;
};

#endif
