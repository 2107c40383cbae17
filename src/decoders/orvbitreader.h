#ifndef ORV_ORVBITREADER_H
#define ORV_ORVBITREADER_H

// Bounded MSB-first bit reader over one message payload. A read past the
// end, or a width outside 1..64, sets a sticky failure and gives 0; the
// reader advances itself. Header-only: it sits on the decoders' hot path.

#include <cstdint>

class orvBitReader
{
  public:
    orvBitReader(const uint8_t* data, int bytes) : p(data), left(int64_t(bytes) * 8) {}

    uint64_t u(int n)
    {
        if (n < 1 || n > 64 || n > left) {
            failed = true;
            left = 0;
            return 0;
        }
        if (n > 56) {
            uint64_t hi = u(n - 32);
            return (hi << 32) | u(32);
        }
        while (have < n) {
            acc = (acc << 8) | *p++;
            have += 8;
        }
        have -= n;
        left -= n;
        return (acc >> have) & ((uint64_t(1) << n) - 1);
    }
    // Two's complement.
    int64_t s(int n)
    {
        uint64_t v = u(n);
        if (n < 64 && n > 0 && ((v >> (n - 1)) & 1))
            v |= ~uint64_t(0) << n;
        return int64_t(v);
    }
    // Sign bit, then magnitude (GLONASS); a set sign with magnitude 0 gives -0.0.
    double sm(int n)
    {
        bool negative = u(1) != 0;
        double magnitude = n > 1 ? double(u(n - 1)) : 0.0;
        return negative ? -magnitude : magnitude;
    }
    void skip(int n)
    {
        if (n < 0 || n > left) {
            failed = true;
            left = 0;
            return;
        }
        left -= n;
        if (n <= have) {
            have -= n;
            return;
        }
        n -= have;
        have = 0;
        p += n / 8;
        n %= 8;
        if (n) {
            acc = *p++;
            have = 8 - n;
        }
    }
    bool ok() const { return !failed; }
    int64_t bitsLeft() const { return left; }

  private:
    const uint8_t* p;
    int64_t left; // bits not yet read
    uint64_t acc = 0;
    int have = 0; // bits of acc not yet read (the low ones)
    bool failed = false;
};

#endif
