#ifndef ORV_TEST_SSRENCODER_H
#define ORV_TEST_SSRENCODER_H

// Test-side encoder for the state-space correction messages 1057-1068 in the
// early layout ORV reads (no SSR issue of data, provider or solution fields;
// 5 reserved header bits). Written from the message layout, independently of
// the decoder's tables. Values are given in physical units and rounded to
// the field's resolution.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SsrTestSat {
    int satId = 0;                                                // GPS PRN (6 bits) or GLONASS slot (5 bits)
    int iod = 0;                                                  // orbit and combined messages
    double radial = 0.0, along = 0.0, cross = 0.0;                // m
    double radialRate = 0.0, alongRate = 0.0, crossRate = 0.0;    // m/s
    double radialAccel = 0.0, alongAccel = 0.0, crossAccel = 0.0; // m/s^2
    double clockC0 = 0.0;                                         // m
    double clockC1 = 0.0;                                         // m/s
    double clockC2 = 0.0;                                         // m/s^2
    int ura = 0;                                                  // URA messages
    double hrClock = 0.0;                                         // m, high-rate clock messages
    std::vector<std::pair<int, double>> biases;                   // signal type, m (code-bias messages)
};

struct SsrTestMessage {
    int type = 1057;         // 1057-1068
    int epoch = 0;           // GPS s of week (20 bits) or GLONASS s of day (17 bits)
    int updateInterval = 0;  // not sent in 1061 and 1067
    bool moreFollow = false; // multiple-message bit
    int reserved = 0;        // the 5 reserved header bits
    std::vector<SsrTestSat> sats;
};

// The message payload, padded with zero bits to a whole byte.
std::vector<uint8_t> ssrPayload(const SsrTestMessage& msg);
// The whole RTCM 3 frame of the message.
std::string ssrFrame(const SsrTestMessage& msg);

#endif
