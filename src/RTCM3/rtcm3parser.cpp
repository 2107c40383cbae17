#include "RTCM3/rtcm3parser.h"

int CRC24(long size, const unsigned char* buf)
{
    unsigned int crc = 0;
    while (size--) {
        crc ^= unsigned(*buf++) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x01864cfb;
        }
    }
    return int(crc & 0xffffff);
}
