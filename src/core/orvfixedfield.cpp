#include "core/orvfixedfield.h"

#include <QString>

void appendFixedTiesEven(QByteArray& out, double value, int width, int decimals)
{
    constexpr int maxPad = 48; // wider fields (none of the files has one) get their blanks apart
    char field[fixedFieldMaxBytes + maxPad];
    if (width > maxPad) {
        const int len = int(putFixedTiesEven(field, value, 0, decimals) - field);
        if (len < width)
            out.append(width - len, ' ');
        out.append(field, len);
        return;
    }
    out.append(field, putFixedTiesEven(field, value, width, decimals) - field);
}

QByteArray fixedTiesEven(double value, int width, int decimals)
{
    QByteArray out;
    appendFixedTiesEven(out, value, width, decimals);
    return out;
}

// std::to_chars rounds the exact binary value as the toolkit does except at
// an exact tie (the toolkit rounds away from zero), and the toolkit
// writes every NaN as "nan" and -0 as 0.
void appendFixedToolkitTies(QByteArray& out, double value, int width, int decimals)
{
    char digits[64];
    int n = 0;
    // Exactly halfway at the last decimal: value * 2^(decimals+1) is odd
    // (the factor 5^decimals is odd and cannot make it whole).
    const double scaled = std::ldexp(value, decimals + 1);
    const bool tie = std::fabs(scaled) < 0x1p53 && scaled == std::floor(scaled) &&
                     scaled * 0.5 != std::floor(scaled * 0.5); // beyond 2^53 every double is even
    if (std::isnan(value)) {
        std::memcpy(digits, "nan", 3);
        n = 3;
    } else if (!tie) {
        const auto r = std::to_chars(digits, digits + sizeof(digits), value == 0.0 ? 0.0 : value,
                                     std::chars_format::fixed, decimals);
        n = r.ec == std::errc() ? int(r.ptr - digits) : -1;
    }
    if (tie || n < 0) { // rare: the toolkit's own formatting
        out += QString::asprintf("%*.*f", width, decimals, value).toLatin1();
        return;
    }
    if (n < width)
        out.append(width - n, ' ');
    out.append(digits, n);
}

void appendPaddedInt(QByteArray& out, int value, int width, char fill)
{
    char digits[16];
    const int n = int(std::to_chars(digits, digits + sizeof(digits), value).ptr - digits);
    if (n < width)
        out.append(width - n, fill);
    out.append(digits, n);
}
