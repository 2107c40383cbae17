// Outside text made fit for one log line: no line end, no control byte, a
// bounded length, so that no peer can start a log line of its own.
#include "core/orvlogtext.h"

#include <gtest/gtest.h>

TEST(orvLogTextTest, OutsideTextBecomesOneBoundedPrintableLine)
{
    struct Row {
        const char* name;
        QByteArray text;
        int maxLength;
        QByteArray line;
    };
    const Row rows[] = {
        {"plain", "ICY 401 Unauthorized", 512, "ICY 401 Unauthorized"},
        {"trailingLineEnds", "HTTP/1.0 404 Not Found\r\n\r\n", 512, "HTTP/1.0 404 Not Found"},
        {"forgedLine", "404 Not Found\r\n26-12-28 10:00:00 FORGED\r\n", 512,
         "404 Not Found | 26-12-28 10:00:00 FORGED"},
        {"bareCrAndLf", "a\rb\nc", 512, "a | b | c"},
        {"controlAndHighBytes", QByteArray("a\x1b[31mb\x00\xff", 9), 512, "a?[31mb??"},
        {"cut", QByteArray(1000, 'x'), 512, QByteArray(512, 'x')},
        {"cutAtASeparator", "abc\r\ndef", 5, "abc |"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray line = orvOneLine(r.text, r.maxLength);
        EXPECT_EQ(line, r.line);
        EXPECT_LE(line.size(), r.maxLength);
        EXPECT_FALSE(line.contains('\n') || line.contains('\r'));
    }
}
