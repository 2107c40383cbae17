// The built program's synchronized port under a lowered descriptor limit and
// a flood of idle clients on 127.0.0.1: the port stops accepting before the
// descriptors run out and says so once, the program does not spin meanwhile,
// new clients are served again once the crowd has gone, and a stream beside
// it keeps every epoch.
#include "core/orvclientport.h"

#include "common/orvrun.h"
#include "common/str2strcaster.h"
#include "common/testdata.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{
const QString fakeStart = "2009-12-18 23:10:00"; // UTC, after the last epoch of the recording
constexpr int headroom = 48;                     // descriptors free beyond those orv holds
constexpr int floodClients = 200;                // far more than fit into the headroom
constexpr int cpuWindowMs = 3000;

int openDescriptors(qint64 pid)
{
    return int(QDir(QString("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// utime + stime of a process, in clock ticks; -1 when it cannot be read.
long long cpuTicks(qint64 pid)
{
    const QByteArray stat = orvReadFile(QString("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')'); // the command name may hold spaces
    if (end < 0)
        return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// A client that connects to 127.0.0.1:port and then only holds its end.
int idleClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd != -1)
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)); // completes in the background
    return fd;
}

int linesWith(const QByteArray& logs, const QByteArray& text) { return int(logs.count(text)); }
} // namespace

TEST(orvClientPortEndToEndTest, FloodUnderALowDescriptorLimitStopsAcceptingOnceWithoutSpinning)
{
    requireProgram("faketime");
    str2strCaster::require();
    const orvEpochs ref = orvTestgloReference();
    ASSERT_FALSE(ref.empty());
    // About 45 s of stream: it runs through the whole flood.
    str2strCaster good(testData("rtklib/testglo.rtcm3"), "2009-12-18 23:07:00", 4, 120);
    ASSERT_TRUE(good.ok());

    QTemporaryDir dir;
    orvRun orv(dir.path());
    const QString outFile = dir.filePath("out.txt");
    const quint16 syncPort = orvFreeTcpPort();
    orv.writeConf(
        {{"outFile", outFile},
         {"waitTime", 2},
         {"outPort", syncPort},
         {"mountPoints",
          QStringList{
              QString("http://user:pass@127.0.0.1:%1/MNT1 RTCM_3 0.00 0.00 no 1").arg(good.port())}}});
    ASSERT_TRUE(orv.start({}, fakeStart));
    ASSERT_TRUE(orvWaitFor([&] { return !orvReadOutFile(outFile).epochs.empty(); }, 20000))
        << orv.logs().toStdString();
    const qint64 pid = orv.pid(); // orv itself by now, not faketime

    // The limit now: what orv holds and a little more.
    const int before = openDescriptors(pid);
    ASSERT_GT(before, 0);
    const rlimit low{rlim_t(before + headroom), rlim_t(before + headroom)};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &low, nullptr), 0);

    std::vector<int> flood;
    for (int i = 0; i < floodClients; ++i)
        flood.push_back(idleClient(syncPort));
    const QByteArray stopLine = "sync port: not accepting clients: ";
    EXPECT_TRUE(orv.waitForLog(stopLine, 15000)) << orv.logs().toStdString();
    const int held = openDescriptors(pid);
    RecordProperty("descriptorsBefore", before);
    RecordProperty("descriptorsInFlood", held);
    EXPECT_LT(held, before + headroom) << "some stay free for streams and files";

    // No spinning while the crowd waits.
    const long long ticks0 = cpuTicks(pid);
    orvWaitFor([] { return false; }, cpuWindowMs);
    const long long ticks1 = cpuTicks(pid);
    ASSERT_GE(ticks0, 0);
    ASSERT_GE(ticks1, ticks0);
    const double cores = double(ticks1 - ticks0) / double(::sysconf(_SC_CLK_TCK)) / (cpuWindowMs / 1000.0);
    RecordProperty("coresWhileStopped", QString::number(cores, 'f', 3).toStdString());
    EXPECT_LT(cores, 0.5) << "share of a core orv used while it did not accept";

    // The crowd goes; a newcomer is served again.
    for (int fd : flood)
        if (fd != -1)
            ::close(fd);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, syncPort);
    EXPECT_TRUE(late.waitForConnected(5000));
    QByteArray got;
    EXPECT_TRUE(orvWaitFor(
        [&] {
            got += late.readAll();
            return !got.isEmpty();
        },
        15000))
        << "a client after the flood gets the port's data";
    EXPECT_TRUE(orv.waitForLog("sync port: accepting clients again", 15000));

    // The last epochs leave the hub at the end: the stream is through first.
    auto complete = [&] {
        const orvEpochs epochs = orvReadOutFile(outFile).epochs;
        return !epochs.empty() && epochs.rbegin()->first >= ref.rbegin()->first - 2; // "waitTime"
    };
    EXPECT_TRUE(orvWaitFor(complete, 60000));
    orv.waitForInputRead(10000); // the rest of the last epoch
    EXPECT_TRUE(orv.ctrlC(15000));
    const QByteArray logs = orv.logs();
    EXPECT_EQ(linesWith(logs, stopLine), 1) << logs.toStdString();
    EXPECT_EQ(linesWith(logs, "sync port: accepting clients again"), 1) << logs.toStdString();
    // The caster sends from its start, whether orv is connected yet or not,
    // and orv may come in halfway through an epoch: every epoch after the
    // first that orv got, the flood's included.
    orvOutFile mnt1 = orvReadOutFile(outFile, "MNT1");
    ASSERT_GE(mnt1.epochs.size(), size_t(2));
    const int firstGot = mnt1.epochs.begin()->first;
    mnt1.lines -= int(mnt1.epochs.begin()->second.size());
    mnt1.epochs.erase(mnt1.epochs.begin());
    const orvEpochs sent(ref.upper_bound(firstGot), ref.end());
    RecordProperty("epochsNotCompared", int(ref.size() - sent.size()));
    EXPECT_TRUE(orvSameObservations(mnt1, sent)) << logs.toStdString();
}
