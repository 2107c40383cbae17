#ifndef ORV_ORVFIXEDFIELD_H
#define ORV_ORVFIXEDFIELD_H

// Fixed-width number fields of the output files and ports, written without
// the cost of printf. The two tie rules differ at an exact halfway value:
// - ...TiesEven: the text of printf's "%*.*f", which rounds the exact binary
//   value and an exact tie to even (RINEX observation files);
// - ...ToolkitTies: the text of QString::asprintf's "%*.*f", which rounds
//   ties away from zero and writes -0 as 0 (the synchronized file).
// A field wider than its width is written whole, as printf does. The fast
// paths are inline with internal linkage, so that every file that uses them
// gets its own optimised copy: they sit on the replay's hot path.

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvFixedField
{
// a * scale (a >= 0) rounded to the nearest integer, ties to even, for a
// product below 2^52. Adding and taking away 2^52 rounds the computed
// product; only when that lies exactly halfway does the exact rounding error
// of the product (from a fused multiply-add) decide.
static inline long long roundedProduct(double a, double scale)
{
    const double p = a * scale;
    double r = (p + 0x1p52) - 0x1p52;
    const double h = p - r; // exact
    if (h == 0.5 || h == -0.5) {
        const double err = std::fma(a, scale, -p);
        if (h == 0.5 && err > 0.0)
            r += 1.0;
        else if (h == -0.5 && err < 0.0)
            r -= 1.0;
    }
    return static_cast<long long>(r);
}
} // namespace orvFixedField

// Room needed at p for one field of putFixedTiesEven, beyond its width.
constexpr int fixedFieldMaxBytes = 352; // the longest double in fixed notation with a few decimals

// printf's "%*.*f" (ties to even), right-justified, written at p (room for
// fixedFieldMaxBytes + width bytes); returns the end.
static inline char* putFixedTiesEven(char* p, double value, int width, int decimals)
{
    char buf[fixedFieldMaxBytes];
    int len = 0;
    // Up to three decimals (every observation value): the value times
    // 10^decimals rounded to an integer, ties to even, gives printf's digits.
    static const double scale[] = {1.0, 10.0, 100.0, 1000.0};
    static const long long unit[] = {1, 10, 100, 1000};
    if (decimals >= 0 && decimals <= 3 && std::fabs(value) * scale[3] < 0x1p52) {
        const long long n = orvFixedField::roundedProduct(std::fabs(value), scale[decimals]);
        char* q = buf;
        if (std::signbit(value))
            *q++ = '-';
        q = std::to_chars(q, buf + sizeof(buf), n / unit[decimals]).ptr;
        if (decimals > 0) {
            *q++ = '.';
            long long frac = n % unit[decimals];
            for (int i = decimals - 1; i >= 0; --i, frac /= 10)
                q[i] = char('0' + frac % 10);
            q += decimals;
        }
        len = int(q - buf);
    } else {
        auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, decimals);
        len = res.ec == std::errc() ? int(res.ptr - buf)
                                    : std::snprintf(buf, sizeof(buf), "%.*f", decimals, value);
    }
    if (len < width) {
        std::memset(p, ' ', size_t(width - len));
        p += width - len;
    }
    std::memcpy(p, buf, size_t(len));
    return p + len;
}

// printf's "%*.*f" (ties to even), appended.
void appendFixedTiesEven(QByteArray& out, double value, int width, int decimals);
QByteArray fixedTiesEven(double value, int width, int decimals);

// QString::asprintf's "%*.*f" (the toolkit's ties), appended.
void appendFixedToolkitTies(QByteArray& out, double value, int width, int decimals);

// printf's "%02d", written at p (at most 11 bytes); returns the end.
static inline char* putTwoDigits(char* p, int value)
{
    if (value >= 0 && value <= 99) {
        *p++ = char('0' + value / 10);
        *p++ = char('0' + value % 10);
        return p;
    }
    char buf[16];
    const int len = std::snprintf(buf, sizeof(buf), "%02d", value);
    std::memcpy(p, buf, size_t(len));
    return p + len;
}

// The decimal integer right-justified to width with fill in front (for a
// negative value the fill comes before the sign); appended.
void appendPaddedInt(QByteArray& out, int value, int width, char fill);

#endif
