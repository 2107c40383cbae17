// The three add-stream dialogs for ports: what each turns the typed input
// into, the refusal of unusable input, Cancel, and their initial state.
#include "gui/orvportframe.h"

#include "common/guitestutil.h"
#include "gui/orvipport.h"
#include "gui/orvserialport.h"
#include "gui/orvudpport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWhatsThis>

#include <map>
#include <memory>

namespace
{

enum class kind { ip, udp, serial };

// A dialog of one kind with a receiver that keeps what it was sent.
struct openDialog {
    QWidget parent;
    QDialog* dialog = nullptr;
    int emissions = 0;
    QStringList received;

    explicit openDialog(kind k)
    {
        auto take = [this](QStringList* list) {
            ++emissions;
            received = *list;
            delete list; // the receiver owns it
        };
        if (k == kind::ip) {
            auto* d = new orvIpPort(&parent);
            QObject::connect(d, &orvIpPort::newMountPoints, take);
            dialog = d;
        } else if (k == kind::udp) {
            auto* d = new orvUdpPort(&parent);
            QObject::connect(d, &orvUdpPort::newMountPoints, take);
            dialog = d;
        } else {
            auto* d = new orvSerialPort(&parent);
            QObject::connect(d, &orvSerialPort::newMountPoints, take);
            dialog = d;
        }
        dialog->show();
    }
    void fill(const std::map<QString, QString>& texts)
    {
        for (const auto& [name, text] : texts) {
            if (auto* field = dialog->findChild<QLineEdit*>(name)) {
                field->setText(text);
            } else {
                auto* box = dialog->findChild<QComboBox*>(name);
                ASSERT_NE(box, nullptr) << name.toStdString();
                ASSERT_GE(box->findText(text), 0) << text.toStdString();
                box->setCurrentIndex(box->findText(text));
            }
        }
    }
    QPushButton* button(const QString& text)
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
};

const std::map<QString, QString> tcp = {{"hostLineEdit", "192.168.1.20"}, {"portLineEdit", "2101"},
                                        {"mountPointLineEdit", "MNT1"},   {"formatLineEdit", "RTCM_3"},
                                        {"latLineEdit", "45.32"},         {"lonLineEdit", "-15.20"}};
const std::map<QString, QString> udp = {{"portLineEdit", "5000"},
                                        {"mountPointLineEdit", "MNT1"},
                                        {"formatLineEdit", "RTCM_3"},
                                        {"latLineEdit", "45.32"},
                                        {"lonLineEdit", "-15.20"}};
const std::map<QString, QString> serial = {{"portNameLineEdit", "/dev/ttyS0"},
                                           {"mountPointLineEdit", "SER1"},
                                           {"formatLineEdit", "RTCM_3"},
                                           {"latLineEdit", "45.32"},
                                           {"lonLineEdit", "-15.20"}};

std::map<QString, QString> with(std::map<QString, QString> base, const std::map<QString, QString>& changes)
{
    for (const auto& [name, text] : changes)
        base[name] = text;
    return base;
}

const char incomplete[] = "Incomplete settings";

struct entryCase {
    const char* name;
    kind k;
    std::map<QString, QString> input;
    QString entry;   // the one line emitted; empty: an empty list
    QString warning; // the warning's text (empty: none), or the start of it
};

const entryCase entryCases[] = {
    {"tcpip", kind::ip, tcp, "//192.168.1.20:2101/MNT1 RTCM_3 45.32 -15.20 no N", ""},
    {"udpAnyHostInMind", kind::udp, udp, "//127.0.0.1:5000/MNT1 RTCM_3 45.32 -15.20 no UN", ""},
    {"serialInitialSettings", kind::serial, serial,
     "//dev-ttyS0-8-NONE-1-OFF-19200/SER1 RTCM_3 45.32 -15.20 no S", ""},
    {"serialEverySetting", kind::serial,
     with(serial, {{"portNameLineEdit", "COM1"},
                   {"baudRateComboBox", "115200"},
                   {"dataBitsComboBox", "7"},
                   {"parityComboBox", "EVEN"},
                   {"stopBitsComboBox", "2"},
                   {"flowControlComboBox", "HARDWARE"}}),
     "//COM1-7-EVEN-2-HARDWARE-115200/SER1 RTCM_3 45.32 -15.20 no S", ""},
    {"serialRelativePath", kind::serial, with(serial, {{"portNameLineEdit", "dev/ttyS0"}}),
     "//dev-ttyS0-8-NONE-1-OFF-19200/SER1 RTCM_3 45.32 -15.20 no S", ""},
    {"serialOnlyOneDashRemoved", kind::serial, with(serial, {{"portNameLineEdit", "//dev/ttyS0"}}),
     "//-dev-ttyS0-8-NONE-1-OFF-19200/SER1 RTCM_3 45.32 -15.20 no S", ""},
    {"serialCaseKept", kind::serial, with(serial, {{"portNameLineEdit", "/dev/ttyUSB0"}}),
     "//dev-ttyUSB0-8-NONE-1-OFF-19200/SER1 RTCM_3 45.32 -15.20 no S", ""},
    // Only emptiness and blanks are checked: the workers report the rest.
    {"portNoNumberAsTyped", kind::ip, with(tcp, {{"portLineEdit", "abc"}, {"formatLineEdit", "NOSUCH"}}),
     "//192.168.1.20:abc/MNT1 NOSUCH 45.32 -15.20 no N", ""},

    {"tcpipAllEmpty", kind::ip, {}, "", incomplete},
    {"tcpipLongitudeEmpty", kind::ip, with(tcp, {{"lonLineEdit", ""}}), "", incomplete},
    {"udpPortEmpty", kind::udp, with(udp, {{"portLineEdit", ""}}), "", incomplete},
    {"serialOnlyChoicesTouched",
     kind::serial,
     {{"baudRateComboBox", "9600"}, {"parityComboBox", "ODD"}},
     "",
     incomplete},
    {"serialPortNameEmpty", kind::serial, with(serial, {{"portNameLineEdit", ""}}), "", incomplete},
    {"emptyWinsOverBlank", kind::ip, with(tcp, {{"hostLineEdit", ""}, {"lonLineEdit", " "}}), "", incomplete},

    // A blank would split the entry and shift the fields behind it.
    {"tcpipBlankInMountPoint", kind::ip, with(tcp, {{"mountPointLineEdit", "MNT 1"}}), "",
     "Invalid settings: \"Mountpoint\""},
    {"udpLatitudeOneBlank", kind::udp, with(udp, {{"latLineEdit", " "}}), "",
     "Invalid settings: \"Latitude\""},
    {"serialBlankInPortName", kind::serial, with(serial, {{"portNameLineEdit", "/dev/tty S0"}}), "",
     "Invalid settings: \"Port name\""},
    {"tabInFormat", kind::ip, with(tcp, {{"formatLineEdit", "RTCM_3\t"}}), "",
     "Invalid settings: \"Format\""},
};

class orvPortFrameTest : public orvGuiTest
{
};

TEST_F(orvPortFrameTest, OkEmitsOneListWithTheEntryOrNone)
{
    for (const entryCase& c : entryCases) {
        SCOPED_TRACE(c.name);
        openDialog d(c.k);
        d.fill(c.input);
        orvModalAnswer answer(clickButton(QMessageBox::Ok));
        QPushButton* ok = d.button("OK");
        ASSERT_NE(ok, nullptr);
        ok->click();
        EXPECT_EQ(d.emissions, 1);
        ASSERT_EQ(d.received.size(), c.entry.isEmpty() ? 0 : 1);
        if (!c.entry.isEmpty()) {
            EXPECT_EQ(d.received.first().toStdString(), c.entry.toStdString());
        }
        EXPECT_EQ(answer.answered(), !c.warning.isEmpty());
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(answer.seenTitle(), "Warning");
            EXPECT_TRUE(answer.seenText().startsWith(c.warning)) << answer.seenText().toStdString();
        }
        // Closed as accepted either way; the user opens it again to retry.
        EXPECT_FALSE(d.dialog->isVisible());
        EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
    }
}

TEST_F(orvPortFrameTest, HelpReturnCancelAndEscape)
{
    const kind kinds[] = {kind::ip, kind::udp, kind::serial};
    const std::map<QString, QString> inputs[] = {tcp, udp, serial};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        {
            openDialog d(kinds[i]);
            d.button("Help=Shift+F1")->click();
            EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
            QWhatsThis::leaveWhatsThisMode();
            EXPECT_TRUE(d.dialog->isVisible());
            EXPECT_EQ(d.emissions, 0);
            d.fill(inputs[i]);
            QTest::keyClick(d.dialog->findChild<QLineEdit*>("latLineEdit"), Qt::Key_Return);
            EXPECT_EQ(d.emissions, 1);
            EXPECT_EQ(d.received.size(), 1);
        }
        {
            openDialog d(kinds[i]);
            d.fill(inputs[i]);
            d.button("Cancel")->click();
            EXPECT_EQ(d.emissions, 0);
            EXPECT_EQ(d.dialog->result(), QDialog::Rejected);
            EXPECT_FALSE(d.dialog->isVisible());
        }
        {
            openDialog d(kinds[i]);
            d.fill(inputs[i]);
            QTest::keyClick(d.dialog, Qt::Key_Escape);
            EXPECT_EQ(d.emissions, 0);
            EXPECT_FALSE(d.dialog->isVisible());
        }
    }
}

// Every opening starts from nothing: empty fields, the serial line at
// 19200 baud, 8 data bits, no parity, 1 stop bit, no flow control.
TEST_F(orvPortFrameTest, EveryOpeningStartsEmpty)
{
    struct shape {
        const char* screenshot;
        kind k;
        QString title;
        QStringList fields;
    };
    const shape shapes[] = {
        {"add-stream-tcpip",
         kind::ip,
         "Add Stream from TCP/IP Port",
         {"hostLineEdit", "portLineEdit", "mountPointLineEdit", "formatLineEdit", "latLineEdit",
          "lonLineEdit"}},
        {"add-stream-udp",
         kind::udp,
         "Add Stream from UDP Port",
         {"portLineEdit", "mountPointLineEdit", "formatLineEdit", "latLineEdit", "lonLineEdit"}},
        {"add-stream-serial",
         kind::serial,
         "Add Stream from Serial Port",
         {"mountPointLineEdit", "portNameLineEdit", "formatLineEdit", "latLineEdit", "lonLineEdit"}},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.screenshot);
        {
            // A first use that leaves something behind, if anything could.
            openDialog first(s.k);
            first.fill(s.k == kind::ip ? tcp : s.k == kind::udp ? udp : serial);
            first.fill(s.k == kind::serial ? std::map<QString, QString>{{"baudRateComboBox", "9600"}}
                                           : std::map<QString, QString>{});
            first.button("OK")->click();
            ASSERT_EQ(first.received.size(), 1);
        }
        openDialog d(s.k);
        EXPECT_EQ(d.dialog->windowTitle(), s.title);
        EXPECT_GE(d.dialog->minimumWidth(), 400);
        EXPECT_GE(d.dialog->minimumHeight(), 150);
        QStringList names;
        for (QLineEdit* field : d.dialog->findChildren<QLineEdit*>()) {
            names << field->objectName();
            EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
            EXPECT_FALSE(field->whatsThis().isEmpty());
        }
        names.sort();
        QStringList expected = s.fields;
        expected.sort();
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(d.button("OK")->isDefault());
        EXPECT_NE(d.button("Help=Shift+F1"), nullptr);
        if (s.k == kind::serial) {
            const std::pair<const char*, const char*> initial[] = {{"baudRateComboBox", "19200"},
                                                                   {"dataBitsComboBox", "8"},
                                                                   {"parityComboBox", "NONE"},
                                                                   {"stopBitsComboBox", "1"},
                                                                   {"flowControlComboBox", "OFF"}};
            for (const auto& [name, text] : initial) {
                auto* box = d.dialog->findChild<QComboBox*>(name);
                ASSERT_NE(box, nullptr) << name;
                EXPECT_EQ(box->currentText(), text) << name;
                EXPECT_FALSE(box->isEditable());
            }
            EXPECT_EQ(d.dialog->findChild<QComboBox*>("baudRateComboBox")->count(), 11);
        }
        d.dialog->adjustSize();
        saveScreenshot(d.dialog, s.screenshot);
    }
}

} // namespace
