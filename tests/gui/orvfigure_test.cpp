#include "gui/orvfigure.h"

#include "common/guitestutil.h"
#include "core/orvtime.h"
#include "gui/orvfigurelate.h"
#include "gui/orvfigureppp.h"

#include <QImage>
#include <QSettings>

namespace
{

class orvFigureTest : public orvGuiTest
{
  protected:
    void SetUp() override
    {
        orvGuiTest::SetUp();
        writeConfig({{"mountPoints", QStringList{"//127.0.0.1:2101/AAAA RTCM_3 50 8 no 1",
                                                 "//127.0.0.1:2101/BBBB RTCM_3 50 8 no 1",
                                                 "//u:p@127.0.0.1:2102/AAAA RTCM_3 50 8 no 1"}}});
    }
    static QImage picture(QWidget& w)
    {
        w.resize(640, 200);
        return w.grab().toImage();
    }
    // A bar pixel differs from the background, which shows left of the axis.
    static bool painted(const QImage& img, int x, int y) { return img.pixel(x, y) != img.pixel(30, 60); }
};

TEST_F(orvFigureTest, ScaleTopAndLabelsFollowTheUnitTables)
{
    const char* const bits[3] = {"bps", "kbps", "Mbps"};
    const char* const times[3] = {"ms", "sec", "min"};
    struct t_case {
        bool latency;
        double m, T;
        const char* top;
        const char* zero;
    };
    const t_case cases[] = {
        {false, 0, 300, "200 bps  ", "0 bps  "},       {false, 450, 700, "600 bps  ", "0 bps  "},
        {false, 999, 1100, "1000 bps  ", "0 bps  "},   {false, 4500, 5500, "5 kbps  ", "0 kbps  "},
        {false, 2.3e6, 3.5e6, "3 Mbps  ", "0 Mbps  "}, {true, 850, 1100, "1000 ms  ", "0 ms  "},
        {true, 1000, 2500, "2 sec  ", "0 sec  "},      {true, 2500, 3500, "3 sec  ", "0 sec  "},
        {true, 130000, 210000, "3 min  ", "0 min  "},
    };
    for (const t_case& c : cases) {
        double T;
        QString top, zero;
        orvBarScale(c.m, c.latency ? times : bits, 1000, c.latency ? 60000 : 1000000, &T, &top, &zero);
        EXPECT_EQ(T, c.T) << c.m;
        EXPECT_EQ(top, c.top) << c.m;
        EXPECT_EQ(zero, c.zero) << c.m;
    }
}

TEST_F(orvFigureTest, ThroughputBarsAreMeansOverTenFrames)
{
    orvFigure figure(nullptr);
    // Two entries share the key AAAA: one bar, two streams' bits.
    figure.slotNewData("AAAA", 281.25);
    figure.slotNewData("AAAA", 281.25); // 4500 bits in the window: mean 450 bps
    figure.slotNewData("ZZZZ", 1e6);    // not configured: dropped
    QImage before = picture(figure);
    EXPECT_FALSE(painted(before, 70, 80)); // no mean before the tenth frame
    for (int i = 0; i < 9; ++i)
        figure.slotNextAnimationFrame();
    const QImage img = picture(figure);
    // AAAA at position 0: x 67..75; h = trunc(450 / 700 * 74) = 47, from y 37 to 83.
    EXPECT_TRUE(painted(img, 70, 82));
    EXPECT_TRUE(painted(img, 70, 38));
    EXPECT_FALSE(painted(img, 70, 35));
    // BBBB at position 1 is silent: no bar.
    EXPECT_FALSE(painted(img, 82, 80));
    // Axes: value axis at x 60 from y 10 to 84, base line at y 84.
    EXPECT_TRUE(painted(img, 60, 50));
    EXPECT_TRUE(painted(img, 300, 84));
    saveScreenshot(&figure, "throughput");
}

TEST_F(orvFigureTest, LatencyBarsShowTheLatestAbsoluteLatency)
{
    orvFigureLate figure(nullptr);
    figure.slotNewLatency("BBBB", -2.5); // 2500 ms: T 3500
    const QImage img = picture(figure);
    // BBBB at position 1: x 79..87; h = trunc(2500 / 3500 * 74) = 52, from y 32 to 83.
    EXPECT_TRUE(painted(img, 83, 82));
    EXPECT_TRUE(painted(img, 83, 33));
    EXPECT_FALSE(painted(img, 83, 30));
    EXPECT_FALSE(painted(img, 70, 80)); // AAAA still 0
    const QColor bar = img.pixelColor(83, 60);
    EXPECT_NEAR(bar.hsvHue(), 180, 3);
    saveScreenshot(&figure, "latency");
}

TEST_F(orvFigureTest, PositionPlotNeedsTwoPositionsAndDrawsNorthEastUp)
{
    writeConfig({{"pppOrigin", "X Y Z"},
                 {"pppRefCrdX", "4027894.0"},
                 {"pppRefCrdY", "307046.0"},
                 {"pppRefCrdZ", "4919473.0"}});
    orvFigurePPP plot(nullptr);
    plot.reset();
    const QImage empty = picture(plot);
    plot.slotNewPosition(orvTime(2000, 3600), 4027894.1, 307046.0, 4919473.0);
    const QImage one = picture(plot);
    EXPECT_EQ(one, empty);
    for (int i = 1; i < 30; ++i)
        plot.slotNewPosition(orvTime(2000, 3600 + i), 4027894.0 + 0.1 * (i % 3), 307046.05, 4919473.0 - 0.05);
    const QImage img = picture(plot);
    EXPECT_NE(img, empty);
    bool red = false, green = false, blue = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            red = red || c == QColor(Qt::red);
            green = green || c == QColor(Qt::green);
            blue = blue || c == QColor(Qt::blue);
        }
    EXPECT_TRUE(red && green && blue);
    saveScreenshot(&plot, "pppplot");

    // More than 300 s later every older position goes: one left, empty page.
    plot.slotNewPosition(orvTime(2000, 3600 + 400), 4027894.0, 307046.0, 4919473.0);
    EXPECT_EQ(picture(plot), empty);
}

} // namespace
