// The throughput and latency bar charts: scales and labels by the unit
// tables, bars and label colours probed on the grabbed pictures.
#include "gui/orvfigure.h"

#include "common/guitestutil.h"
#include "common/textrecorder.h"
#include "gui/orvbarchart.h"
#include "gui/orvfigurelate.h"

#include <QImage>

namespace
{
// The chart's fixed frame: base line at 84, bars 74 pixels high at most,
// bar i from x = 67 + 12 i, 9 pixels wide.
const int baseLine = 84, barRange = 74;
int barLeft(int i) { return 80 + 12 * i - 13; }

class orvFigureTest : public orvGuiTest
{
  protected:
    void SetUp() override
    {
        orvGuiTest::SetUp();
        writeConfig({{"mountPoints", QStringList{"//u:p@127.0.0.1:2101/AAAA RTCM_3 0 0 no 1",
                                                 "//127.0.0.1:2102/BBBB RTCM_3 0 0 no 1",
                                                 "//other:2101/AAAA RTCM_3 0 0 no 1"}}});
    }
    // Colour of the picture at (x, y), and whether it is the background.
    static QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, y); }
    static bool plain(const QImage& img, int x, int y, const QColor& bg) { return at(img, x, y) == bg; }
    static bool reddish(const QImage& img, QRect r)
    {
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                    return true;
            }
        return false;
    }
    static bool dark(const QImage& img, QRect r)
    {
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (img.pixelColor(x, y).lightness() < 80)
                    return true;
        return false;
    }
};
} // namespace

TEST(orvBarChartTest, UnitTables)
{
    struct Row {
        double m;
        bool latency;
        double top;
        const char* topLabel;
        const char* zeroLabel;
    } rows[] = {
        {450, false, 700, "600 bps  ", "0 bps  "},    {999, false, 1100, "1000 bps  ", "0 bps  "},
        {4500, false, 5500, "5 kbps  ", "0 kbps  "},  {2.3e6, false, 3.5e6, "3 Mbps  ", "0 Mbps  "},
        {0, false, 300, "200 bps  ", "0 bps  "},      {850, true, 1100, "1000 ms  ", "0 ms  "},
        {1000, true, 2500, "2 sec  ", "0 sec  "},     {2500, true, 3500, "3 sec  ", "0 sec  "},
        {130000, true, 210000, "3 min  ", "0 min  "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.m);
        const orvBarChart::scale s = r.latency ? orvBarChart::latencyScale(r.m) : orvBarChart::rateScale(r.m);
        EXPECT_EQ(s.top, r.top);
        EXPECT_EQ(s.topLabel, r.topLabel);
        EXPECT_EQ(s.zeroLabel, r.zeroLabel);
    }
    EXPECT_EQ(orvBarChart::streamKey("//u:p@caster:2101/MOUNT1 RTCM_3 0 0 no 1"), "MOUNT1");
}

TEST_F(orvFigureTest, ThroughputMeansBarsAndLabels)
{
    orvFigure fig(nullptr);
    fig.resize(640, 160);
    const QColor bg = fig.grab().toImage().pixelColor(300, 40);

    // Nothing yet: the axes and the zero label only.
    QVector<recordedText> texts = recordTexts(&fig);
    QStringList shown;
    for (const recordedText& t : texts)
        shown << t.text.trimmed();
    EXPECT_TRUE(shown.contains("0 bps")) << shown.join('|').toStdString();
    EXPECT_FALSE(shown.contains("600 bps"));

    // Ten frames: AAAA (both entries, one bar) brought 4500 bits, BBBB none,
    // an unknown stream is dropped.
    fig.slotNewData("AAAA", 300);
    fig.slotNewData("AAAA", 262.5);
    fig.slotNewData("ZZZZ", 1e6);
    for (int i = 0; i < 9; ++i) // the constructor ran the first frame
        fig.slotNextAnimationFrame();
    EXPECT_EQ(fig.mean("AAAA"), 450.0);
    EXPECT_EQ(fig.maximum(), 450.0);
    EXPECT_EQ(fig.mean("BBBB"), 0.0);

    const QImage img = fig.grab().toImage();
    saveScreenshot(&fig, "throughput");
    EXPECT_EQ(img.devicePixelRatio(), 1.0);
    const int h = int(450.0 / 700.0 * barRange); // 47
    EXPECT_FALSE(plain(img, barLeft(0) + 4, baseLine - h + 1, bg));
    EXPECT_FALSE(plain(img, barLeft(0) + 4, baseLine - 1, bg));
    EXPECT_TRUE(plain(img, barLeft(0) + 4, baseLine - h - 2, bg));
    EXPECT_TRUE(plain(img, barLeft(1) + 4, baseLine - 5, bg)); // no bar for the silent stream
    // Labels under the bars: the silent stream's in red, the other's in black.
    EXPECT_TRUE(reddish(img, QRect(barLeft(1), baseLine + 2, 12, 60)));
    EXPECT_FALSE(reddish(img, QRect(barLeft(0), baseLine + 2, 12, 60)));
    EXPECT_TRUE(dark(img, QRect(barLeft(0), baseLine + 2, 12, 60)));
    // The axes.
    EXPECT_TRUE(dark(img, QRect(60, 20, 1, 60)));
    EXPECT_TRUE(dark(img, QRect(100, baseLine, 400, 1)));

    shown.clear();
    for (const recordedText& t : recordTexts(&fig))
        shown << t.text.trimmed();
    EXPECT_TRUE(shown.contains("600 bps")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("0 bps"));
    EXPECT_TRUE(shown.contains("AAAA") && shown.contains("BBBB"));

    // The next window without data: the bar falls to 0.
    for (int i = 0; i < 10; ++i)
        fig.slotNextAnimationFrame();
    EXPECT_EQ(fig.mean("AAAA"), 0.0);
    EXPECT_EQ(fig.maximum(), 0.0);
}

TEST_F(orvFigureTest, LatencyBarsAndScale)
{
    orvFigureLate fig(nullptr);
    fig.resize(640, 160);
    const QColor bg = fig.grab().toImage().pixelColor(300, 40);
    fig.slotNewLatency("AAAA", -2.5); // seconds, shown as its size
    fig.slotNewLatency("ZZZZ", 100.0);
    EXPECT_EQ(fig.latency("AAAA"), 2500.0);
    EXPECT_EQ(fig.latency("ZZZZ"), 0.0);

    const QImage img = fig.grab().toImage();
    saveScreenshot(&fig, "latency");
    const int h = int(2500.0 / 3500.0 * barRange); // 52
    const QColor bar = img.pixelColor(barLeft(0) + 4, baseLine - h / 2);
    EXPECT_FALSE(bar == bg);
    EXPECT_LT(bar.red(), bar.green()); // a shade of cyan
    EXPECT_NEAR(bar.green(), bar.blue(), 2);
    EXPECT_TRUE(plain(img, barLeft(0) + 4, baseLine - h - 2, bg));
    EXPECT_TRUE(reddish(img, QRect(barLeft(1), baseLine + 2, 12, 60))); // no latency yet

    QStringList shown;
    for (const recordedText& t : recordTexts(&fig))
        shown << t.text.trimmed();
    EXPECT_TRUE(shown.contains("3 sec")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("0 sec"));

    fig.updateMountPoints();
    EXPECT_EQ(fig.latency("AAAA"), 0.0);
}
