// The one policy of the five output ports (synchronized, unsynchronized and
// NMEA ports of the hub, ephemeris and correction ports of the application
// object): numbers outside 1..65535 refused, never wrapped; at most 64
// clients, further ones closed at once; one log line per burst of clients; a
// client that leaves frees its place; a client that never reads is dropped;
// a crowd that keeps coming back while descriptors run short stops the port
// once, not over and over.
#include "core/orvclientport.h"

#include "common/nettestutil.h"
#include "common/settingstestutil.h"
#include "common/testdata.h"
#include "common/waitfor.h"
#include "core/orvapp.h"
#include "core/orvsettings.h"
#include "net/orvcaster.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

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

TEST_F(orvClientPortTest, ACrowdThatKeepsComingBackStopsThePortOnceNotOverAndOver)
{
    // Clients of another process that connect, stay up to 2 s, leave and
    // come again: places keep coming free, and the port must not say
    // "stop" and "again" with each of them.
    const QString python = requireProgram("python3");
    const int open =
        int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = rlim_t(open + 48); // room for about 30 clients beyond the port's reserve
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    QList<QByteArray> lines;
    int acceptedAfterStop = 0;
    {
        orvClientPort port("test port", "New client: # %1");
        QObject::connect(&port, &orvClientPort::clientsWaiting, [&] { port.acceptClients(); });
        QObject::connect(&port, &orvClientPort::newMessage, [&](const QByteArray& line, bool) {
            const bool stopped = std::any_of(lines.begin(), lines.end(),
                                             [](const QByteArray& l) { return l.contains("not accepting"); });
            acceptedAfterStop += stopped && line.startsWith("New client");
            lines << line;
        });
        const quint16 number = orvFreeTcpPort();
        ASSERT_TRUE(port.open(number, "testPort", "cannot listen"));
        QProcess crowd;
        crowd.start(python, {"-c", QString(R"(
import random, socket, threading, time
def client():
    end = time.time() + 15
    while time.time() < end:
        s = socket.socket()
        s.settimeout(2)
        try:
            s.connect(("127.0.0.1", %1))
            time.sleep(random.uniform(0, 2))
        except OSError:
            pass
        s.close()
threads = [threading.Thread(target=client) for i in range(100)]
for t in threads: t.start()
for t in threads: t.join()
)")
                                       .arg(number)});
        ASSERT_TRUE(crowd.waitForStarted(5000));
        EXPECT_TRUE(waitFor([&] { return crowd.state() == QProcess::NotRunning; }, 30000));
        crowd.kill();
        crowd.waitForFinished(5000);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    const int stops = int(std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) {
        return l.startsWith("test port: not accepting clients: ");
    }));
    EXPECT_EQ(stops, 1) << lines.join('\n').toStdString();
    EXPECT_LE(lines.count("test port: accepting clients again"), 1);
    // Stopped, not shut: it took clients again while the crowd went on.
    EXPECT_GE(acceptedAfterStop, 1) << lines.join('\n').toStdString();
}
