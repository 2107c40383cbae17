// The PPP position plot: origin rules, the 300 s window, the dots at the
// points the scale gives, and its labels.
#include "gui/orvfigureppp.h"

#include "common/guitestutil.h"
#include "common/textrecorder.h"
#include "core/orvutils.h"

#include <QImage>

#include <cmath>

namespace
{
const double ref[3] = {-3976219.188, 3382371.606, 3652511.143}; // m

// The point n, e, u metres from ref.
void offset(double n, double e, double u, double out[3])
{
    double ell[3];
    xyz2ell(ref, ell);
    const double sp = std::sin(ell[0]), cp = std::cos(ell[0]), sl = std::sin(ell[1]), cl = std::cos(ell[1]);
    out[0] = ref[0] - sp * cl * n - sl * e + cp * cl * u;
    out[1] = ref[1] - sp * sl * n + cl * e + cp * sl * u;
    out[2] = ref[2] + cp * n + sp * u;
}

class orvFigurePPPTest : public orvGuiTest
{
  protected:
    void feed(orvFigurePPP& fig, const orvTime& t, double n, double e, double u)
    {
        double x[3];
        offset(n, e, u, x);
        fig.slotNewPosition(t, x[0], x[1], x[2]);
    }
};
} // namespace

TEST_F(orvFigurePPPTest, DotsLabelsAndWindow)
{
    writeConfig({{"pppOrigin", "X Y Z"},
                 {"pppRefCrdX", QString::number(ref[0], 'f', 3)},
                 {"pppRefCrdY", QString::number(ref[1], 'f', 3)},
                 {"pppRefCrdZ", QString::number(ref[2], 'f', 3)}});
    orvFigurePPP fig(nullptr);
    fig.resize(800, 400);
    const orvTime t0(1316, 518400.0 + 12 * 3600 + 33 * 60 + 30); // 12:33:30 GPS
    feed(fig, t0, 0.12, 0.05, -0.10);
    EXPECT_TRUE(recordTexts(&fig).isEmpty()); // one position: nothing drawn
    for (int k = 1; k <= 60; ++k)
        feed(fig, t0 + double(k), 0.12, 0.05, -0.10);

    const QImage img = fig.grab().toImage();
    saveScreenshot(&fig, "pppplot");
    // Dots in red, green and blue at the points the scale gives.
    const double tMin = t0.gpssec();
    struct Probe {
        double v;
        QColor colour;
    } probes[] = {{0.12, Qt::red}, {0.05, Qt::green}, {-0.10, Qt::blue}};
    for (const Probe& p : probes)
        for (int k : {5, 30, 59}) {
            const QPoint at = fig.pltPoint(tMin + k, p.v);
            EXPECT_EQ(img.pixelColor(at), p.colour) << p.v << " at " << k;
        }
    // The scale: R = 0.151 m (all offsets smaller), 300 s over 0.9 of the width.
    EXPECT_EQ(fig.pltPoint(tMin, 0.151).y(), int((0.151 / 10) * 0.9 * 400 / 0.302));
    EXPECT_EQ(fig.pltPoint(tMin + 300, 0).x(), int((300 + 300 / 13.0) * 0.9 * 800 / 300));

    QStringList shown;
    for (const recordedText& t : recordTexts(&fig))
        shown << t.text.trimmed();
    for (const char* label : {"0.10 m", "-0.10 m", "0.00 m", "N", "E", "U", "Start 12:33:30", "12:34"})
        EXPECT_TRUE(shown.contains(label)) << label << " in " << shown.join('|').toStdString();

    // A gap of more than 300 s empties the window; the start stays.
    feed(fig, t0 + 400.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(fig.size(), 1);
    EXPECT_TRUE(recordTexts(&fig).isEmpty());
    feed(fig, t0 + 401.0, 1.234, 0.0, 0.0);
    shown.clear();
    for (const recordedText& t : recordTexts(&fig))
        shown << t.text.trimmed();
    EXPECT_TRUE(shown.contains("1.15 m")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("Start 12:33:30"));

    // After a reset the first position starts anew.
    fig.reset();
    EXPECT_EQ(fig.size(), 0);
}

TEST_F(orvFigurePPPTest, StartPositionOriginAndPositionsAtTheOrigin)
{
    writeConfig({{"pppOrigin", "Start position"}});
    orvFigurePPP fig(nullptr);
    fig.resize(600, 300);
    const orvTime t0(1316, 518400.0);
    for (int k = 0; k < 5; ++k)
        fig.slotNewPosition(t0 + double(k), ref[0], ref[1], ref[2]);
    EXPECT_TRUE(recordTexts(&fig).isEmpty()); // every offset exactly 0
}
