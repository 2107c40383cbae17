// Closing the window while streams run, as a user does it: the program runs
// under an X server of its own, the close request comes as from a window
// manager and the question is answered by key. Whatever the answer, the
// program ends with exit code 0 and the streams' RINEX files are complete:
// every epoch received, the last one too, read back by RTKLIB's convbin and
// compared with convbin's own decoding of the bytes sent.
#include "common/convbinobs.h"
#include "common/guitestutil.h"
#include "common/orvrun.h"
#include "common/retimedcaster.h"
#include "common/rinexreader.h"
#include "common/testdata.h"
#include "common/xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cmath>

namespace
{

constexpr int epochsSent = 10;

struct closeCase {
    const char* name;
    const char* key;  // the answer to "Save Options?"
    bool cancelFirst; // Escape first: the window stays, the streams run on
    int windowsOpen;  // of the Help menu's windows, from the first: help, flow chart, About
    bool rinex3;
};

// The station's observation files in dir (two when a day ends meanwhile).
QStringList rinexFiles(const QString& dir, const QString& station)
{
    QStringList files;
    for (const QString& name : QDir(dir).entryList({station + "*"}, QDir::Files))
        files << QDir(dir).filePath(name);
    return files;
}

int epochsIn(const QStringList& files)
{
    int n = 0;
    for (const QString& f : files)
        n += int(readRinexObs(f).epochs.size());
    return n;
}

int convbin(const QStringList& args, const QString& dir, QString* err = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(requireProgram("convbin"), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitCode();
}

// Our files, read back by convbin, hold what convbin itself decodes from the
// bytes the caster sent: every epoch, every GPS and GLONASS satellite, the
// same values.
void expectSameAsConvbin(const QStringList& ours, const retimedCaster& peer, const QString& work)
{
    QFile sent(QDir(work).filePath("sent.rtcm3"));
    ASSERT_TRUE(sent.open(QIODevice::WriteOnly));
    sent.write(peer.sent());
    sent.close();
    const QDateTime first = peer.firstEpoch();
    ASSERT_EQ(convbin({"sent.rtcm3", "-r", "rtcm3", "-tr", first.toString("yyyy/MM/dd"),
                       first.toString("hh:mm:ss"), "-v", "2.11", "-o", "ref.obs"},
                      work),
              0);
    QFile refFile(QDir(work).filePath("ref.obs"));
    ASSERT_TRUE(refFile.open(QIODevice::ReadOnly));
    const ConvbinObs ref = readConvbinObs(refFile.readAll());
    ASSERT_EQ(ref.epochs, epochsSent);

    ConvbinObs back;
    for (const QString& file : ours) {
        QString err;
        ASSERT_EQ(convbin({file, "-r", "rinex", "-v", "2.11", "-o", "back.obs"}, work, &err), 0);
        EXPECT_FALSE(err.contains("error", Qt::CaseInsensitive)) << err.toStdString();
        QFile backFile(QDir(work).filePath("back.obs"));
        ASSERT_TRUE(backFile.open(QIODevice::ReadOnly));
        const ConvbinObs part = readConvbinObs(backFile.readAll());
        back.types = part.types;
        back.values.insert(part.values.begin(), part.values.end());
        back.epochs += part.epochs;
    }
    EXPECT_EQ(back.epochs, epochsSent);

    int compared = 0;
    for (const auto& [key, refValues] : ref.values) {
        if (key.second[0] != 'G' && key.second[0] != 'R')
            continue; // convbin drops what it does not know of SBAS
        const auto it = back.values.find(key);
        ASSERT_NE(it, back.values.end()) << key.first << " " << key.second;
        for (size_t r = 0; r < ref.types.size(); ++r)
            for (size_t b = 0; b < back.types.size(); ++b)
                if (ref.types[r] == back.types[b] && refValues[r] && it->second[b]) {
                    EXPECT_NEAR(*it->second[b], *refValues[r], 0.001)
                        << key.first << " " << key.second << " " << ref.types[r];
                    ++compared;
                }
    }
    EXPECT_GT(compared, 10 * epochsSent);
}

class orvWindowCloseTest : public orvGuiTest, public ::testing::WithParamInterface<closeCase>
{
  protected:
    void TearDown() override
    {
        if (orv.state() != QProcess::NotRunning) {
            orv.kill();
            orv.waitForFinished(5000);
        }
        orvGuiTest::TearDown();
    }
    QProcess orv;
};

TEST_P(orvWindowCloseTest, EndsWithExitZeroAndCompleteRinexFiles)
{
    const closeCase& c = GetParam();
    requireProgram("convbin");
    const QByteArray data = readTestData("rtklib/testglo.rtcm3");
    retimedCaster ntrip(data, epochsSent, retimedCaster::ntrip1, "CLS1", 500);
    retimedCaster tcp(data, epochsSent, retimedCaster::plainTcp, "CLS2", 500);
    const QString rnxDir = home.filePath("rinex");
    ASSERT_TRUE(QDir().mkpath(rnxDir));
    writeConfig(
        {{"autoStart", "2"},
         {"mountPoints", QStringList{QString("//127.0.0.1:%1/CLS1 RTCM_3 0.00 0.00 no 1").arg(ntrip.port()),
                                     QString("//127.0.0.1:%1/CLS2 RTCM_3 0.00 0.00 no N").arg(tcp.port())}},
         {"rnxPath", rnxDir},
         {"rnxIntr", "1 day"},
         {"rnxV3", c.rinex3 ? "2" : "0"},
         {"logFile", home.filePath("orv.log")},
         {"outFile", home.filePath("out.txt")},
         // Room for a loaded machine: an epoch later than this is left out of
         // the synchronized file by design.
         {"waitTime", "10"}});

    xvfbDisplay x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not come up";
    orv.setProcessEnvironment(x.clientEnvironment(home.path()));
    orv.setProcessChannelMode(QProcess::ForwardedChannels);
    orv.start(ORV_TEST_BINARY, {"-conf", confFile()});
    ASSERT_TRUE(orv.waitForStarted(5000));
    const QString window = x.findWindow("^ORV", 15000);
    ASSERT_FALSE(window.isEmpty()) << "no ORV window appeared";

    // The writer holds an epoch until the next one begins: all but the last
    // are in the files while the streams run.
    QElapsedTimer clock;
    clock.start();
    auto written = [&] {
        return ntrip.served() && tcp.served() && epochsIn(rinexFiles(rnxDir, "CLS1")) == epochsSent - 1 &&
               epochsIn(rinexFiles(rnxDir, "CLS2")) == epochsSent - 1;
    };
    while (!written() && clock.elapsed() < 30000)
        QThread::msleep(100);
    ASSERT_TRUE(written()) << "CLS1 " << epochsIn(rinexFiles(rnxDir, "CLS1")) << ", CLS2 "
                           << epochsIn(rinexFiles(rnxDir, "CLS2")) << " epochs written";

    // Windows without a parent, which must not keep the program running.
    const std::pair<const char*, const char*> helpWindows[] = {
        {"h", "^Help Contents$"}, {"f", "^Flow Chart$"}, {"a", "^About ORV$"}};
    for (int k = 0; k < c.windowsOpen; ++k) {
        x.type(window, {"alt+h", helpWindows[k].first});
        ASSERT_FALSE(x.findWindow(helpWindows[k].second, 10000).isEmpty()) << helpWindows[k].second;
    }

    if (c.cancelFirst) {
        ASSERT_TRUE(x.requestClose(window));
        const QString question = x.findWindow("^Close$", 10000);
        ASSERT_FALSE(question.isEmpty()) << "no close question";
        x.type(question, {"Escape"});
        ASSERT_TRUE(x.waitGone("^Close$", 10000));
        EXPECT_EQ(orv.state(), QProcess::Running);
        EXPECT_FALSE(x.findWindow("^ORV", 1000).isEmpty());
        EXPECT_EQ(ntrip.openConnections(), 1);
        EXPECT_EQ(tcp.openConnections(), 1);
    }

    ASSERT_TRUE(x.requestClose(window)) << "the close request could not be sent";
    const QString question = x.findWindow("^Close$", 10000);
    ASSERT_FALSE(question.isEmpty()) << "no close question";
    EXPECT_EQ(orv.state(), QProcess::Running);
    EXPECT_FALSE(x.screenshot(QString("window-close-%1").arg(c.name)).isEmpty());
    x.type(question, {c.key});

    ASSERT_TRUE(orv.waitForFinished(20000)) << "orv kept running after the window closed";
    EXPECT_EQ(orv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(orv.exitCode(), 0);
    // Start read the stream list; Yes saved and read it again before the
    // window went. The end of the streams is no outage.
    QByteArray log;
    for (const QString& name : QDir(home.path()).entryList({"orv.log_*"}, QDir::Files, QDir::Name)) {
        QFile f(home.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            log += f.readAll();
    }
    EXPECT_EQ(log.count("Configuration read:"), QString(c.key) == "y" ? 2 : 1) << log.toStdString();
    EXPECT_FALSE(log.contains("Failure threshold exceeded")) << log.toStdString();

    for (const auto& [station, peer] : {std::pair{"CLS1", &ntrip}, std::pair{"CLS2", &tcp}}) {
        SCOPED_TRACE(station);
        const QStringList files = rinexFiles(rnxDir, station);
        ASSERT_FALSE(files.isEmpty());
        const t_rnxFile last = readRinexObs(files.last());
        ASSERT_TRUE(last.error.isEmpty()) << last.error.toStdString();
        ASSERT_FALSE(last.epochs.empty());
        const t_rnxEpoch& e = last.epochs.back();
        EXPECT_EQ(QDateTime(QDate(e.year, e.month, e.day),
                            QTime(e.hour, e.minute, int(std::lround(e.second))), Qt::UTC),
                  peer->lastEpoch());
        // A version 3 file ends with its end-of-file event.
        EXPECT_EQ(last.eventFlags, c.rinex3 ? std::vector<int>{4} : std::vector<int>{});
        QTemporaryDir work;
        expectSameAsConvbin(files, *peer, work.path());

        // The synchronized output file got every epoch too, the last one
        // released when the hub ended.
        const orvOutFile out = orvReadOutFile(home.filePath("out.txt"), station);
        EXPECT_EQ(out.badLines, 0);
        std::vector<int> seconds, expected;
        for (const auto& epoch : out.epochs)
            seconds.push_back(epoch.first);
        const qint64 firstSow = (peer->firstEpoch().toSecsSinceEpoch() - 315964800) % 604800;
        for (int k = 0; k < epochsSent; ++k)
            expected.push_back(int(firstSow + k));
        EXPECT_EQ(seconds, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, orvWindowCloseTest,
    ::testing::Values(closeCase{"Yes", "y", false, 0, false}, closeCase{"CancelThenNo", "n", true, 0, true},
                      closeCase{"NoWithHelpOpen", "n", false, 1, false},
                      closeCase{"YesWithHelpAboutAndFlowChartOpen", "y", false, 3, true}),
    [](const ::testing::TestParamInfo<closeCase>& info) { return info.param.name; });

} // namespace
