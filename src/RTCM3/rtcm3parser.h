#ifndef ORV_RTCM3PARSER_H
#define ORV_RTCM3PARSER_H

// RTCM 3 transport layer and message parser (C-style, one state record per stream).

// CRC-24Q of size bytes: polynomial 0x1864CFB, initial 0, MSB first, no reflection.
int CRC24(long size, const unsigned char* buf);

#endif
