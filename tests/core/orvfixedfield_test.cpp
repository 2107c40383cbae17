// Fixed-width number fields: printf's ties to even and the toolkit's ties,
// at ties, signs and widths the text overflows, against printf and
// QString::asprintf themselves.
#include "core/orvfixedfield.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

namespace
{
QByteArray printfText(double value, int width, int decimals)
{
    // snprintf returns the length of the full text even when it cuts it, so n is a valid size for
    // buf only while the text stays below 512 bytes. The widest field asked for here is 60 and the
    // longest number, 1e22, has 23 digits.
    char buf[512];
    const int n = std::snprintf(buf, sizeof(buf), "%*.*f", width, decimals, value);
    return QByteArray(buf, n);
}

QByteArray toolkitText(double value, int width, int decimals)
{
    return QString::asprintf("%*.*f", width, decimals, value).toLatin1();
}

// Runs the three ties-to-even entry points on one value and expects the same bytes from each, so a
// caller that compares the returned text with an oracle has checked them all.
QByteArray tiesEven(double value, int width, int decimals)
{
    char field[fixedFieldMaxBytes + 64];
    // The returned pointer stands just past the last byte written, so the difference is the length
    // and no terminating zero is needed.
    const QByteArray put(field, int(putFixedTiesEven(field, value, width, decimals) - field));
    const QByteArray made = fixedTiesEven(value, width, decimals);
    EXPECT_EQ(put, made);
    // Starts non-empty to show that the text is added behind what is there, not written over it.
    QByteArray appended = "x";
    appendFixedTiesEven(appended, value, width, decimals);
    EXPECT_EQ(appended, "x" + made);
    return made;
}

QByteArray toolkitTies(double value, int width, int decimals)
{
    QByteArray out;
    appendFixedToolkitTies(out, value, width, decimals);
    return out;
}
} // namespace

TEST(orvFixedFieldTest, TiesSignsAndOverflowingWidths)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        double value;
        int width, decimals;
        QByteArray tiesEven, toolkit;
    };
    // 0.125 is exact in binary, so two decimals are a true tie: 0.12 to even, 0.13 away from zero.
    // 1.0005 is stored just below its tie and gives 1.000 both ways. The toolkit drops the sign of
    // -0.0 but keeps it for -0.0001, which only rounds to zero. 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so the literal itself becomes ...992.
    const Row rows[] = {
        {"tieDown", 0.125, 6, 2, "  0.12", "  0.13"},
        {"tieUp", 0.375, 6, 2, "  0.38", "  0.38"},
        {"tieWhole", 2.5, 3, 0, "  2", "  3"},
        {"tieHalf", 0.5, 2, 0, " 0", " 1"},
        {"tieNegative", -0.125, 6, 2, " -0.12", " -0.13"},
        {"tieNegativeWhole", -2.5, 3, 0, " -2", " -3"},
        {"tieLarge", 1234567.0625, 10, 3, "1234567.062", "1234567.063"},
        {"belowTieInBinary", 1.0005, 8, 3, "   1.000", "   1.000"},
        {"aboveTieInBinary", 2.0005, 8, 3, "   2.001", "   2.001"},
        {"minusZero", -0.0, 6, 3, "-0.000", " 0.000"},
        {"minusTiny", -0.0001, 6, 3, "-0.000", "-0.000"},
        {"observation", 20123456.789, 14, 3, "  20123456.789", "  20123456.789"},
        {"negativeObservation", -1234.5678, 14, 3, "     -1234.568", "     -1234.568"},
        {"sevenDecimals", 345600.0000001, 14, 7, "345600.0000001", "345600.0000001"},
        {"overflowsWidth", 123456789012.5, 8, 3, "123456789012.500", "123456789012.500"},
        {"overflowsNegative", -99999.9996, 5, 3, "-100000.000", "-100000.000"},
        {"zeroWidth", 3.14159, 0, 4, "3.1416", "3.1416"},
        {"noDecimals", 7.0, 4, 0, "   7", "   7"},
        {"beyondFastPath", 9007199254740993.0, 20, 1, "  9007199254740992.0", "  9007199254740992.0"},
        {"huge", 1e22, 4, 0, "10000000000000000000000", "10000000000000000000000"},
        {"wideField", -1.5, 60, 1, QByteArray(56, ' ') + "-1.5", QByteArray(56, ' ') + "-1.5"},
        {"infinity", inf, 6, 3, "   inf", "   inf"},
        {"minusInfinity", -inf, 6, 3, "  -inf", "  -inf"},
    };
    // The oracles are held to the same expected texts, so a wrong row shows up apart from a wrong
    // formatter.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tiesEven(r.value, r.width, r.decimals), r.tiesEven);
        EXPECT_EQ(printfText(r.value, r.width, r.decimals), r.tiesEven);
        EXPECT_EQ(toolkitTies(r.value, r.width, r.decimals), r.toolkit);
        EXPECT_EQ(toolkitText(r.value, r.width, r.decimals), r.toolkit);
    }
    EXPECT_EQ(toolkitTies(std::numeric_limits<double>::quiet_NaN(), 5, 2), "  nan");
}

// Every tie k/16 and k/1024 around zero and around observation magnitudes,
// and random values of the files' ranges, give the texts of both oracles.
TEST(orvFixedFieldTest, AgreesWithPrintfAndToolkitOnTiesAndRandomValues)
{
    std::vector<double> values;
    // Sixteenths tie at 0 to 3 decimals (1/16 = 0.0625 at three); 4 and 7 decimals need the finer
    // step, as 32/1024 = 0.03125 and 4/1024 = 0.00390625. The sums stay exact even at 1e9, so the
    // ties survive adding the base.
    for (double base : {0.0, 1e3, 2e7, -2e7, 1e9})
        for (int k = -2048; k <= 2048; ++k) {
            values.push_back(base + k / 16.0);
            values.push_back(base + k / 1024.0);
        }
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 gen(20);
    std::uniform_real_distribution<double> range(-1e10, 1e10);
    std::uniform_int_distribution<int> digits(0, 999999);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(range(gen));
        values.push_back(digits(gen) / 1000.0 - 500.0); // decimal values: near ties, not at them
    }
    for (double v : values)
        for (int decimals : {0, 1, 2, 3, 4, 7}) {
            // Pads small values and is overflowed by large ones: 1e9 with 7 decimals takes 18
            // characters.
            const int width = 14;
            ASSERT_EQ(tiesEven(v, width, decimals), printfText(v, width, decimals)) << v << " " << decimals;
            ASSERT_EQ(toolkitTies(v, width, decimals), toolkitText(v, width, decimals))
                << v << " " << decimals;
        }
}

TEST(orvFixedFieldTest, IntegersAsPrintfWrites)
{
    struct Row {
        int value;
        QByteArray twoDigits, padded4, zeroPadded2, unpadded;
    };
    // The sign counts towards the width, so -5 fills two places and gets no zero; numbers too long
    // for the width keep all their digits.
    const Row rows[] = {
        {0, "00", "   0", "00", "0"},
        {7, "07", "   7", "07", "7"},
        {99, "99", "  99", "99", "99"},
        {100, "100", " 100", "100", "100"},
        {-5, "-5", "  -5", "-5", "-5"},
        {2370, "2370", "2370", "2370", "2370"},
        {12345, "12345", "12345", "12345", "12345"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        char buf[16];
        EXPECT_EQ(QByteArray(buf, int(putTwoDigits(buf, r.value) - buf)), r.twoDigits);
        // Checks the expected column against printf's %02d; the other columns rest on the literals
        // alone.
        EXPECT_EQ(r.twoDigits, QByteArray::fromStdString([&] {
                      char b[16];
                      std::snprintf(b, sizeof(b), "%02d", r.value);
                      return std::string(b);
                  }()));
        QByteArray out;
        appendPaddedInt(out, r.value, 4, ' ');
        EXPECT_EQ(out, r.padded4);
        out.clear();
        appendPaddedInt(out, r.value, 2, '0');
        EXPECT_EQ(out, r.zeroPadded2);
        out.clear();
        // Width 0 asks for no padding, so the fill character must not appear.
        appendPaddedInt(out, r.value, 0, ' ');
        EXPECT_EQ(out, r.unpadded);
    }
}
