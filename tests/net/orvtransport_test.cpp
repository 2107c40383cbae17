// The transport factory: every transport code of a stream entry gets its class.
#include "net/orvnetquery.h"
#include "net/orvtransport.h"

#include <gtest/gtest.h>

#include <memory>

TEST(orvTransportTest, EveryCodeGetsItsTransport)
{
    struct Row {
        QByteArray code;
        const char* className;
    };
    // The empty code and the lower-case "u" both get orvNetQueryV1: codes without a match fall
    // back to it, and case counts, since "U" gives orvNetQueryUdp.
    const Row rows[] = {
        {"1", "orvNetQueryV1"},  {"2", "orvNetQueryV2"},    {"R", "orvNetQueryRtp"},
        {"U", "orvNetQueryUdp"}, {"UN", "orvNetQueryUdp0"}, {"N", "orvNetQueryV0"},
        {"S", "orvNetQueryS"},   {"", "orvNetQueryV1"},     {"u", "orvNetQueryV1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code.toStdString());
        std::unique_ptr<orvNetQuery> q(newTransport(r.code));
        ASSERT_TRUE(q);
        // Compares the object's run-time class, which the base pointer alone would not show.
        EXPECT_STREQ(q->metaObject()->className(), r.className);
    }
}
