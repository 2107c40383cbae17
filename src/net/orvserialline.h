#ifndef ORV_ORVSERIALLINE_H
#define ORV_ORVSERIALLINE_H

// The settings of a serial line as the configuration, the window, the serial
// stream dialog and a serial stream's address write them, and what each
// means to QSerialPort. Each choice list is the whole vocabulary: a text
// outside it leaves the port's own default.

#include <QSerialPort>
#include <QString>

namespace orvSerialLine
{
// The choices, in the order the window and the dialog offer them.
constexpr char baudRateChoices[] = "110,300,600,1200,2400,4800,9600,19200,38400,57600,115200";
constexpr char dataBitsChoices[] = "5,6,7,8";
constexpr char parityChoices[] = "NONE,ODD,EVEN,SPACE";
constexpr char stopBitsChoices[] = "1,2";
constexpr char flowControlChoices[] = "OFF,XONXOFF,HARDWARE";

// True for the text of one of the baud rates, exactly as listed.
bool isBaudRate(const QString& text);
// False (out unchanged) for a text outside the choices; exact match.
bool parity(const QString& text, QSerialPort::Parity& out);
bool dataBits(const QString& text, QSerialPort::DataBits& out);
bool stopBits(const QString& text, QSerialPort::StopBits& out);
// "XONXOFF" and "HARDWARE"; any other text (the "OFF" among them) is none.
QSerialPort::FlowControl flowControl(const QString& text);

// The host of a serial stream's address: the port name with "/" as "-"
// (without a leading one), then data bits, parity, stop bits, flow control
// and baud rate, each after a "-". "/dev/ttyS0" becomes "dev-ttyS0-...".
QString host(const QString& portName, const QString& dataBits, const QString& parity, const QString& stopBits,
             const QString& flowControl, const QString& baudRate);
} // namespace orvSerialLine

#endif
