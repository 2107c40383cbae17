// The serial-line vocabulary: each setting's texts and what they mean to
// QSerialPort, and the host part of a serial stream's address.
#include "net/orvserialline.h"

#include "net/orvnetquerys.h"

#include <gtest/gtest.h>

TEST(orvSerialLineTest, EveryTextOfEverySetting)
{
    for (const char* rate :
         {"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        EXPECT_TRUE(orvSerialLine::isBaudRate(rate)) << rate;
    // The check is on the exact text and not on its numeric value: "019200", "+19200" and " 19200"
    // could all be read as the number 19200, yet each is refused.
    for (const char* rate : {"", "0", "19201", "019200", "+19200", " 19200", "230400", "110,300"})
        EXPECT_FALSE(orvSerialLine::isBaudRate(rate)) << rate;

    struct ParityRow {
        const char* text;
        bool known;
        QSerialPort::Parity value;
    };
    // MARK is a parity QSerialPort has but this vocabulary does not, and "none" shows that case
    // matters. For these unknown texts the value column repeats the start value of p.
    for (const ParityRow& r : std::initializer_list<ParityRow>{{"NONE", true, QSerialPort::NoParity},
                                                               {"ODD", true, QSerialPort::OddParity},
                                                               {"EVEN", true, QSerialPort::EvenParity},
                                                               {"SPACE", true, QSerialPort::SpaceParity},
                                                               {"MARK", false, QSerialPort::MarkParity},
                                                               {"none", false, QSerialPort::MarkParity},
                                                               {"", false, QSerialPort::MarkParity}}) {
        // No known text yields MarkParity, so finding it afterwards proves that nothing was
        // written.
        QSerialPort::Parity p = QSerialPort::MarkParity; // left as it is when unknown
        EXPECT_EQ(orvSerialLine::parity(r.text, p), r.known) << r.text;
        EXPECT_EQ(p, r.value) << r.text;
    }

    // Indexed by the digit less 5: i = 2 asks for "7" and expects Data7.
    const QSerialPort::DataBits bits[] = {QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7,
                                          QSerialPort::Data8};
    for (int i = 0; i < 4; ++i) {
        QSerialPort::DataBits b = QSerialPort::Data8;
        EXPECT_TRUE(orvSerialLine::dataBits(QString::number(5 + i), b));
        EXPECT_EQ(b, bits[i]);
    }
    // "08" is refused although its number is 8.
    for (const char* text : {"4", "9", "08", ""}) {
        QSerialPort::DataBits b = QSerialPort::Data7;
        EXPECT_FALSE(orvSerialLine::dataBits(text, b)) << text;
        EXPECT_EQ(b, QSerialPort::Data7);
    }

    // One variable runs through all three calls, so their order matters: the refused "1.5" must
    // leave the TwoStop stored by the call before it.
    QSerialPort::StopBits s = QSerialPort::OneAndHalfStop;
    EXPECT_TRUE(orvSerialLine::stopBits("1", s));
    EXPECT_EQ(s, QSerialPort::OneStop);
    EXPECT_TRUE(orvSerialLine::stopBits("2", s));
    EXPECT_EQ(s, QSerialPort::TwoStop);
    EXPECT_FALSE(orvSerialLine::stopBits("1.5", s));
    EXPECT_EQ(s, QSerialPort::TwoStop);

    // There is no failure result here: an unknown text, a lower-case one or an empty one gives
    // NoFlowControl, just as "OFF" does.
    EXPECT_EQ(orvSerialLine::flowControl("OFF"), QSerialPort::NoFlowControl);
    EXPECT_EQ(orvSerialLine::flowControl("XONXOFF"), QSerialPort::SoftwareControl);
    EXPECT_EQ(orvSerialLine::flowControl("HARDWARE"), QSerialPort::HardwareControl);
    EXPECT_EQ(orvSerialLine::flowControl("hardware"), QSerialPort::NoFlowControl);
    EXPECT_EQ(orvSerialLine::flowControl(""), QSerialPort::NoFlowControl);
}

TEST(orvSerialLineTest, TheAddressHostReadsBackInTheTransport)
{
    struct Row {
        const char* portName;
        const char* host;
        const char* device; // as the serial transport reads the host
    };
    // The slashes of a device path cannot stand in a URL host, so the leading one is dropped and
    // the inner one becomes a hyphen. On the way back "dev-ttys0" regains its capital S and "com1"
    // its capitals, while "ttyusb1" stays in lower case.
    const Row rows[] = {
        {"/dev/ttyS0", "dev-ttyS0-8-NONE-1-OFF-19200", "/dev/ttyS0"},
        {"dev/ttyUSB1", "dev-ttyUSB1-8-NONE-1-OFF-19200", "/dev/ttyusb1"}, // found again by its device
        {"COM1", "COM1-8-NONE-1-OFF-19200", "COM1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.portName);
        const QString host = orvSerialLine::host(r.portName, "8", "NONE", "1", "OFF", "19200");
        EXPECT_EQ(host, r.host);
        // The URL folds the host to lower case; the transport reads it so.
        const orvNetQueryS::portSettings s = orvNetQueryS::parseHost(host.toLower());
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.portName, r.device);
        EXPECT_EQ(s.baudRate, 19200);
        EXPECT_EQ(s.dataBits, 8);
        // The parsed settings are compared as int, hence the casts of the enum values.
        EXPECT_EQ(s.parity, int(QSerialPort::NoParity));
        EXPECT_EQ(s.stopBits, int(QSerialPort::OneStop));
        EXPECT_EQ(s.flowControl, int(QSerialPort::NoFlowControl));
    }
    // Every line setting differs from the rows above, so a default or a swapped field would show.
    // The parser gets "dev-ttys1-7-even-2-xonxoff-115200" and must know the lower-case words that
    // orvSerialLine's own lookups refuse.
    const orvNetQueryS::portSettings s = orvNetQueryS::parseHost(
        orvSerialLine::host("/dev/ttyS1", "7", "EVEN", "2", "XONXOFF", "115200").toLower());
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.baudRate, 115200);
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.parity, int(QSerialPort::EvenParity));
    EXPECT_EQ(s.stopBits, int(QSerialPort::TwoStop));
    EXPECT_EQ(s.flowControl, int(QSerialPort::SoftwareControl));
}
