#include "RTCM3/rtcm3parser.h"

#include <gtest/gtest.h>

// CRC-24Q check value of the ASCII digits 1..9.
TEST(Crc24, CheckValue)
{
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(CRC24(9, digits), 0xCDE703);
}
