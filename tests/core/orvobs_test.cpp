/*
 * Pins down the byte layout and start values of the observation record, the rounding of epoch keys
 * and the guarded pointer p_obs. The layout tests copy a record into an Image and decode it at
 * fixed offsets, so a moved or resized member fails here even though the code that fills it by
 * name still compiles.
 */
#include "core/orvobs.h"

#include <QMetaType>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace
{

// The published record layout, read back byte by byte (little-endian),
// independently of the structure's declaration.
struct Image {
    unsigned char b[136];
    // The bytes are widened to unsigned before shifting, so a high top byte never shifts into a
    // sign bit. Bytes 04 03 02 01 give 0x01020304.
    int32_t i32(int off) const
    {
        uint32_t v = uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
                     uint32_t(b[off + 3]) << 24;
        return int32_t(v);
    }
    double f64(int off) const
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b[off + i];
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
};

// The assertion stops the build if the record changes size, so the copy below can neither overrun
// it nor miss its tail.
Image imageOf(const t_obsInternal& rec)
{
    static_assert(sizeof(rec) == 136, "wire image");
    Image img;
    std::memcpy(img.b, &rec, 136);
    return img;
}

} // namespace

TEST(t_obsTest, ImageLayout)
{
    t_obsInternal rec;
    rec.flags = 0x01020304;
    // The 20 characters and the NUL occupy bytes 4 to 24, right up to satSys at 25, so this is the
    // longest text that fits.
    std::strcpy(rec.StatID, "ABCDEFGHIJKLMNOPQRST"); // 20 characters
    rec.satSys = 'R';
    rec.satNum = 17;
    rec.slot = -7;
    rec.GPSWeek = 1563;
    // The fractions used here are sums of powers of two, which a double holds exactly; the
    // comparisons below can therefore demand equality.
    rec.GPSWeeks = 432000.5;
    rec.C1 = 20000000.125;
    rec.C2 = 20000001.25;
    rec.P1 = 20000002.5;
    rec.P2 = 20000003.75;
    rec.L1 = 105000000.5;
    rec.L2 = -81000000.25;
    rec.slip_cnt_L1 = 3;
    rec.slip_cnt_L2 = 4;
    rec.lock_timei_L1 = 127;
    rec.lock_timei_L2 = 0x7fffffff;
    rec.S1 = 45.5;
    rec.S2 = 38.25;
    rec.SNR1 = 8;
    rec.SNR2 = 6;

    const Image img = imageOf(rec);
    EXPECT_EQ(img.i32(0), 0x01020304);
    EXPECT_EQ(std::memcmp(img.b + 4, "ABCDEFGHIJKLMNOPQRST", 20), 0);
    EXPECT_EQ(img.b[24], 0); // the terminating NUL
    EXPECT_EQ(img.b[25], 'R');
    EXPECT_EQ(img.b[26], 0); // alignment gap, zero-filled
    EXPECT_EQ(img.b[27], 0);
    struct Field {
        int off;
        int32_t value;
    };
    for (const Field& f : {Field{28, 17}, Field{32, -7}, Field{36, 1563}, Field{96, 3}, Field{100, 4},
                           Field{104, 127}, Field{108, 0x7fffffff}, Field{128, 8}, Field{132, 6}}) {
        SCOPED_TRACE(f.off);
        EXPECT_EQ(img.i32(f.off), f.value);
    }
    struct Real {
        int off;
        double value;
    };
    for (const Real& f : {Real{40, 432000.5}, Real{48, 20000000.125}, Real{56, 20000001.25},
                          Real{64, 20000002.5}, Real{72, 20000003.75}, Real{80, 105000000.5},
                          Real{88, -81000000.25}, Real{112, 45.5}, Real{120, 38.25}}) {
        SCOPED_TRACE(f.off);
        EXPECT_EQ(img.f64(f.off), f.value);
    }
}

TEST(t_obsTest, FreshRecordsAndZeroFill)
{
    // Built over dirty memory: no byte of it may survive into the image.
    alignas(t_obsInternal) unsigned char raw[sizeof(t_obsInternal)];
    std::memset(raw, 0xAA, sizeof(raw));
    // Placement new runs the constructor on the 0xAA bytes, so an untouched byte, padding
    // included, would show up as 0xAA. Such an object is not deleted, so its destructor is called
    // by hand.
    t_obsInternal* rec = new (raw) t_obsInternal;
    const Image img = imageOf(*rec);
    for (int i = 0; i < 136; ++i) {
        SCOPED_TRACE(i);
        if (i == 25)
            EXPECT_EQ(img.b[i], ' ');
        else if (i >= 96 && i < 112)
            EXPECT_EQ(img.b[i], 0xFF); // the four indicators, -1
        else
            EXPECT_EQ(img.b[i], 0);
    }
    rec->~t_obsInternal();

    // A t_obs replaces the blank satellite system of the bare record with 'G'.
    t_obs obs;
    EXPECT_EQ(obs.record.satSys, 'G');
    EXPECT_EQ(obs.handoverState, 0);
    EXPECT_EQ(obs.record.StatID[0], '\0');
    EXPECT_EQ(obs.record.C1, 0.0);
    EXPECT_EQ(obs.record.SNR1, 0);
    EXPECT_EQ(obs.record.SNR2, 0);
    EXPECT_EQ(obs.record.slip_cnt_L1, -1);
    EXPECT_EQ(obs.record.lock_timei_L2, -1);
    EXPECT_EQ(obs.parent(), nullptr);
}

// The key is week times 604800 plus the seconds rounded to the nearest whole one. 604799.6 rounds
// to 604800, so the sum for week 1563 equals the start of week 1564 without any special case.
TEST(t_obsTest, EpochKey)
{
    struct Row {
        const char* name;
        int week;
        double sow;
        long key;
    };
    const Row rows[] = {
        {"half rounds up", 1563, 3599.5, 1563L * 604800 + 3600},
        {"just below half", 1563, 3599.4999, 1563L * 604800 + 3599},
        {"end of week", 1563, 604799.6, 1564L * 604800},
        {"origin", 0, 0.0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(epochKey(r.week, r.sow), r.key);
    }
    EXPECT_STREQ(begEpoch, "BEGEPOCH");
    EXPECT_STREQ(endEpoch, "ENDEPOCH");
}

// Both pointers watch the same object without owning it, and deleting it clears them both.
TEST(t_obsTest, GuardedPointer)
{
    auto* obs = new t_obs;
    p_obs guarded(obs);
    p_obs copy = guarded;
    EXPECT_FALSE(copy.isNull());
    delete obs;
    EXPECT_TRUE(guarded.isNull());
    EXPECT_TRUE(copy.isNull());
    // The lookup by name succeeds only if the type is registered under exactly this spelling.
    EXPECT_TRUE(QMetaType::fromName("p_obs").isValid());
}
