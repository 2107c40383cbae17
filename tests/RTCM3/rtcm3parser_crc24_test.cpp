#include "RTCM3/rtcm3parser.h"

#include <gtest/gtest.h>

// CRC-24Q check value of the ASCII digits 1..9.
TEST(rtcm3ParserCrc24Test, CheckValue)
{
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(CRC24(9, digits), 0xCDE703);
}
