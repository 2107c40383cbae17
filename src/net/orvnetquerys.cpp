/*
 * Reads a stream from a serial port whose device and line settings are packed into the host part
 * of the URL. startRequest splits the host with parseHost, finds the real device name with
 * resolveDevice and opens the port; waitForReadyRead then polls it in short slices. The port
 * pointer is null whenever no port is open, which makes a read return at once.
 */
#include "net/orvnetquerys.h"

#include "net/orvserialline.h"
#include "net/orvwait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStringList>

orvNetQueryS::orvNetQueryS() = default;

orvNetQueryS::~orvNetQueryS() { delete serialPort; }

// The port stays open here; the next startRequest or the destructor closes it.
void orvNetQueryS::stop() { state = finished; }

void orvNetQueryS::waitForRequestResult(const QUrl&, QByteArray&) {}

orvNetQueryS::portSettings orvNetQueryS::parseHost(const QString& host)
{
    portSettings s;
    // Fields are counted from the end. "dev-ttys0-8-none-1-off-9600" has seven and gives
    // /dev/ttyS0, 8 data bits, no parity, 1 stop bit, no flow control and 9600 baud.
    // "com1-8-none-1-off-9600" has six and gives COM1. Empty fields count as well.
    QStringList f = QString(host).replace('-', ' ').split(' ', Qt::KeepEmptyParts);
    int n = int(f.size());
    if (n < 6 || (n != 6 && n < 7))
        return s;
    if (n == 6)
        s.portName = QString(f[0]).replace("com", "COM");
    else
        s.portName = "/" + f[n - 7] + "/" + QString(f[n - 6]).replace("ttys", "ttyS");

    // The URL folds the host to lower case: the names are compared in upper
    // case, the data bits as a number.
    if (orvSerialLine::isBaudRate(f[n - 1]))
        s.baudRate = f[n - 1].toInt();
    s.flowControl = orvSerialLine::flowControl(f[n - 2].toUpper());
    QSerialPort::StopBits stopBits;
    if (orvSerialLine::stopBits(f[n - 3], stopBits))
        s.stopBits = stopBits;
    QSerialPort::Parity parity;
    if (orvSerialLine::parity(f[n - 4].toUpper(), parity))
        s.parity = parity;
    QSerialPort::DataBits bits;
    if (orvSerialLine::dataBits(QString::number(f[n - 5].toInt()), bits))
        s.dataBits = bits;
    s.valid = true;
    return s;
}

QString orvNetQueryS::resolveDevice(const QString& portName)
{
    // The URL folds the host to lower case: find the device it meant.
    QFileInfo info(portName);
    // A relative name such as COM1 is returned as it is, without a directory search.
    if (info.exists() || !info.isAbsolute())
        return portName;
    QDir dir = info.absoluteDir();
    // QDir::System is needed because device files are not regular files. "/dev/ttyusb0" can thus
    // find "/dev/ttyUSB0".
    const QStringList entries = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return portName;
}

void orvNetQueryS::startRequest(const QUrl& inUrl, const QByteArray&)
{
    url = inUrl;
    if (url.scheme().isEmpty())
        url.setScheme("http");
    if (url.path().isEmpty())
        url.setPath("/");
    // The old port is released first, as a restart through sendNMEA opens the same device again.
    delete serialPort;
    serialPort = nullptr;

    portSettings s = parseHost(url.host());
    if (!s.valid) {
        state = error;
        emit newMessage(mountPoint() + ": Cannot open serial port: no port named in " + url.host().toLatin1(),
                        true);
        return;
    }
    QString device = resolveDevice(s.portName);
    serialPort = new QSerialPort(device);
    if (s.baudRate)
        serialPort->setBaudRate(s.baudRate);
    if (s.parity >= 0)
        serialPort->setParity(QSerialPort::Parity(s.parity));
    if (s.dataBits)
        serialPort->setDataBits(QSerialPort::DataBits(s.dataBits));
    if (s.stopBits)
        serialPort->setStopBits(QSerialPort::StopBits(s.stopBits));
    if (s.flowControl >= 0)
        serialPort->setFlowControl(QSerialPort::FlowControl(s.flowControl));

    state = running;
    // Settings given before open() are applied by open().
    if (!serialPort->open(QIODevice::ReadWrite)) {
        delete serialPort;
        serialPort = nullptr;
        state = error;
        emit newMessage(mountPoint() + ": Cannot open serial port " + device.toLatin1(), true);
    }
}

void orvNetQueryS::waitForReadyRead(QByteArray& outData)
{
    if (!serialPort)
        return;
    QDeadlineTimer deadline(readWait_ms);
    while (serialPort->bytesAvailable() == 0) {
        if (orvEndRequested() || deadline.hasExpired())
            return;
        serialPort->waitForReadyRead(orvWaitSlice_ms);
        // Only a lost device ends the wait here. A slice without data also sets an error, a
        // timeout, and the loop goes on. The name is copied before the port is deleted, for the
        // message.
        if (serialPort->error() == QSerialPort::ResourceError) {
            const QByteArray name = serialPort->portName().toLatin1();
            delete serialPort;
            serialPort = nullptr;
            state = error;
            emit newMessage(mountPoint() + ": Serial port " + name + " lost", true);
            return;
        }
    }
    // Replaces the caller's content with all that has arrived. After plain silence outData is
    // untouched and the state stays running.
    outData = serialPort->readAll();
}
