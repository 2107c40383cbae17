#ifndef ORV_ORVNETQUERYS_H
#define ORV_ORVNETQUERYS_H

#include "net/orvnetquery.h"

class QSerialPort;

// Serial port: the host of the URL names the device and its line settings.
class orvNetQueryS : public orvNetQuery
{
    Q_OBJECT
  public:
    orvNetQueryS();
    ~orvNetQueryS() override;

    void stop() override;
    void waitForRequestResult(const QUrl& url, QByteArray& outData) override;
    void startRequest(const QUrl& url, const QByteArray& gga) override;
    void waitForReadyRead(QByteArray& outData) override;

    int readWait_ms = 20000; // a silent port yields an empty chunk after this

    // Port name and line settings decoded from a URL host ("dev-ttys0-8-none-1-off-9600").
    struct portSettings {
        bool valid = false;
        QString portName;
        int baudRate = 0; // 0: library default
        int dataBits = 0;
        int parity = -1; // QSerialPort::Parity, -1: default
        int stopBits = 0;
        int flowControl = -1; // QSerialPort::FlowControl, -1: default
    };
    static portSettings parseHost(const QString& host);
    // The existing device whose name matches, ignoring case; else the name itself.
    static QString resolveDevice(const QString& portName);

  private:
    QSerialPort* serialPort = nullptr;
};

#endif
