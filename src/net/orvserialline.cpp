/*
 * Maps the setting texts of a serial line to QSerialPort values by position: the index of a text
 * in its comma-separated choice list picks the entry of an array kept in the same order. A text
 * that is not listed gives index -1, which is caught before the array is read. The address host is
 * joined from the texts as they come, without a check against the lists.
 */
#include "net/orvserialline.h"

#include <QStringList>

namespace orvSerialLine
{
namespace
{
// The position of text in a choice list, -1 when not in it.
int choice(const char* choices, const QString& text)
{
    // Whole items are compared, case included: "EVEN" gives 2 in the parity list, "even" or an
    // empty text -1.
    return int(QString(choices).split(',').indexOf(text));
}
} // namespace

bool isBaudRate(const QString& text) { return choice(baudRateChoices, text) >= 0; }

bool parity(const QString& text, QSerialPort::Parity& out)
{
    // Must keep the order and length of parityChoices, since the index found there is used here
    // unchecked against the array's size.
    static const QSerialPort::Parity values[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                 QSerialPort::EvenParity, QSerialPort::SpaceParity};
    const int i = choice(parityChoices, text);
    if (i < 0)
        return false;
    out = values[i];
    return true;
}

bool dataBits(const QString& text, QSerialPort::DataBits& out)
{
    static const QSerialPort::DataBits values[] = {QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7,
                                                   QSerialPort::Data8};
    const int i = choice(dataBitsChoices, text);
    if (i < 0)
        return false;
    out = values[i];
    return true;
}

bool stopBits(const QString& text, QSerialPort::StopBits& out)
{
    static const QSerialPort::StopBits values[] = {QSerialPort::OneStop, QSerialPort::TwoStop};
    const int i = choice(stopBitsChoices, text);
    if (i < 0)
        return false;
    out = values[i];
    return true;
}

QSerialPort::FlowControl flowControl(const QString& text)
{
    static const QSerialPort::FlowControl values[] = {
        QSerialPort::NoFlowControl, QSerialPort::SoftwareControl, QSerialPort::HardwareControl};
    const int i = choice(flowControlChoices, text);
    return i < 0 ? QSerialPort::NoFlowControl : values[i];
}

QString host(const QString& portName, const QString& dataBits, const QString& parity, const QString& stopBits,
             const QString& flowControl, const QString& baudRate)
{
    // Works on a copy, as replace() changes the string in place: "/dev/ttyS0" becomes "-dev-ttyS0"
    // before the first "-" goes.
    QString port = QString(portName).replace('/', '-');
    if (port.startsWith('-'))
        port.remove(0, 1);
    return port + "-" + dataBits + "-" + parity + "-" + stopBits + "-" + flowControl + "-" + baudRate;
}
} // namespace orvSerialLine
