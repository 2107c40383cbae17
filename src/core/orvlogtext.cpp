/*
 * Turns text into one line of printable ASCII; line ends become a separator only once another
 * character follows, so leading and trailing ones vanish.
 */
#include "core/orvlogtext.h"

QByteArray orvOneLine(const QByteArray& text, int maxLength)
{
    QByteArray out;
    out.reserve(qMin<qsizetype>(text.size(), maxLength));
    bool lineEnd = false; // a run of line ends not yet written
    for (char c : text) {
        if (out.size() >= maxLength)
            break;
        if (c == '\r' || c == '\n') {
            lineEnd = true;
            continue;
        }
        if (lineEnd && !out.isEmpty())
            out += " | ";
        lineEnd = false;
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u > 0x7e ? '?' : c;
    }
    // The last pass may add separator and character, up to three bytes too many.
    return out.left(maxLength);
}
