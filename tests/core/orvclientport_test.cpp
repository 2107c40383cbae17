// The one policy of the five output ports (synchronized, unsynchronized and
// NMEA ports of the hub, ephemeris and correction ports of the application
// object): numbers outside 1..65535 refused, never wrapped; at most 64
// clients, further ones closed at once; one log line per burst of clients; a
// client that leaves frees its place; a client that never reads is dropped.
#include "core/orvclientport.h"

#include "common/nettestutil.h"
#include "common/settingstestutil.h"
#include "common/waitfor.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
orvApp* app() { return orvApp::instance(); }

// One port as its owner opens it; send() gives its clients some bytes, when
// the port's owner can be made to send without a stream.
struct portRow {
    const char* name;
    QByteArray settingKey;
    QByteArray newClientLine; // logged for a burst of new clients; empty: none
    // Opens the port on number (the owner is kept in holder) and returns the
    // spy on the owner's log.
    std::function<std::shared_ptr<QObject>(int number)> open;
    std::function<void(QObject* owner)> send; // null: not driven here
};

struct appPort : QObject {
    explicit appPort(bool corr) : corr(corr) {}
    ~appPort() override
    {
        if (corr)
            app()->setPortCorr(0);
        else
            app()->setPort(0);
    }
    bool corr;
};

std::vector<portRow> ports()
{
    auto hubWith = [](const char* key) {
        return [key](int number) -> std::shared_ptr<QObject> {
            if (QByteArray(key) == "outPort") {
                setSettings({{"waitTime", 1}});
                return std::make_shared<orvCaster>(QString(), number);
            }
            setSettings({{"waitTime", 1}, {key, number}});
            return std::make_shared<orvCaster>(QString(), 0);
        };
    };
    auto observations = [](QObject* owner) {
        auto* hub = static_cast<orvCaster*>(owner);
        static int second = 1000;
        for (int i = 0; i < 3; ++i, ++second) {
            auto* obs = new t_obs;
            obs->record.satSys = 'G';
            obs->record.satNum = 5;
            obs->record.GPSWeek = 1520;
            obs->record.GPSWeeks = second;
            hub->newObs("PORT", true, obs);
        }
    };
    auto appWith = [](bool corr) {
        return [corr](int number) -> std::shared_ptr<QObject> {
            if (corr)
                app()->setPortCorr(number);
            else
                app()->setPort(number);
            return std::make_shared<appPort>(corr);
        };
    };
    return {
        {"sync", "outPort", "New client connection on sync port: # ", hubWith("outPort"), observations},
        {"usync", "outUPort", "New client connection on usync port: # ", hubWith("outUPort"), observations},
        {"nmea", "nmeaPort", "New PPP client on port: # ", hubWith("nmeaPort"),
         [](QObject* owner) { static_cast<orvCaster*>(owner)->slotNewNMEAstr("$GPGGA,1*00\r\n"); }},
        {"ephemeris", "outEphPort", "", appWith(false), nullptr},
        {"correction", "corrPort", "", appWith(true), nullptr},
    };
}

QList<QByteArray> logged(const QSignalSpy& spy, const QByteArray& text)
{
    QList<QByteArray> out;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toByteArray().contains(text))
            out << args.at(0).toByteArray();
    return out;
}

class orvClientPortTest : public noProxyTest
{
};
} // namespace

TEST_F(orvClientPortTest, NumbersOutsideThePortRangeAreRefusedNeverWrapped)
{
    for (const portRow& row : ports()) {
        for (int number : {99999, -5, 65536}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(number));
            // Another program of the machine may hold the wrapped number: then
            // the probe below can tell nothing.
            QTcpSocket before;
            before.connectToHost(QHostAddress::LocalHost, quint16(number & 0xffff));
            const bool takenBefore = before.waitForConnected(500);
            before.abort();
            QSignalSpy log(app(), &orvApp::newMessage);
            auto owner = row.open(number);
            QCoreApplication::processEvents();
            const QList<QByteArray> lines = logged(log, row.settingKey + " " + QByteArray::number(number) +
                                                            " is not a port number in 1..65535");
            EXPECT_EQ(lines.size(), 1) << row.name;
            // 99999 once listened on 99999 & 0xffff.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(number & 0xffff));
            if (!takenBefore) {
                EXPECT_FALSE(probe.waitForConnected(500));
            }
        }
    }
}

TEST_F(orvClientPortTest, ClientsAreCappedLoggedPerBurstAndPlacesFreed)
{
    for (const portRow& row : ports()) {
        SCOPED_TRACE(row.name);
        const int number = orvFreeTcpPort();
        QSignalSpy log(app(), &orvApp::newMessage);
        auto owner = row.open(number);

        // A burst of more clients than the port serves.
        const int burst = orvClientPort::maxClients + 16;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < burst; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, quint16(number));
        }
        auto closed = [&] {
            int n = 0;
            for (auto& c : clients)
                n += c->state() == QAbstractSocket::UnconnectedState;
            return n;
        };
        // Those beyond the cap are closed by the port; the others stay.
        EXPECT_TRUE(waitFor([&] { return closed() == burst - orvClientPort::maxClients; }, 10000))
            << closed();
        waitFor([] { return false; }, 300);
        EXPECT_EQ(closed(), burst - orvClientPort::maxClients);
        // Not one line per client: a few for the whole burst, the last at
        // most a second after it.
        EXPECT_TRUE(waitFor([&] { return !logged(log, "client(s) refused").isEmpty(); }, 3000));
        waitFor([] { return false; }, 1200);
        const QList<QByteArray> refused = logged(log, "client(s) refused");
        EXPECT_GE(refused.size(), 1);
        EXPECT_LE(refused.size(), 3) << refused.join('|').toStdString();
        if (!row.newClientLine.isEmpty()) {
            const QList<QByteArray> accepted = logged(log, row.newClientLine);
            EXPECT_GE(accepted.size(), 1);
            EXPECT_LE(accepted.size(), 3) << accepted.join('|').toStdString();
        }

        // Clients that leave free their places for new ones.
        std::vector<std::unique_ptr<QTcpSocket>> served;
        for (auto& c : clients)
            if (c->state() == QAbstractSocket::ConnectedState)
                served.push_back(std::move(c));
        ASSERT_EQ(int(served.size()), orvClientPort::maxClients);
        for (int i = 0; i < 8; ++i)
            served[size_t(i)]->abort();
        waitFor([] { return false; }, 300);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(number));
        ASSERT_TRUE(late.waitForConnected(2000));
        waitFor([] { return false; }, 300);
        EXPECT_EQ(late.state(), QAbstractSocket::ConnectedState);

        if (row.send) {
            row.send(owner.get());
            QByteArray got;
            EXPECT_TRUE(waitFor([&] {
                got += late.readAll();
                return !got.isEmpty();
            })) << "a served client gets the port's data";
        }
    }
}
