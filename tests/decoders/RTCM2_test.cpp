/*
 * Checks the RTCM 2 decoder from the bottom up: word parity, cutting packets from a bit stream,
 * reading bit fields, single messages, whole observation epochs, and finally recorded streams
 * against gpsd's decodes. The synthetic tests share one path: Rtcm2Encoder makes bytes, bitsOf()
 * turns each into six bits, getPacket() cuts a packet from the front of that string, and a message
 * class extracts its fields. The encoder keeps the last two parity bits between words, so messages
 * must be encoded in the order in which they are sent. Observation tests depend on message order
 * too, since RTCM2_Obs gathers an epoch over several extract() calls.
 */
#include "decoders/RTCM2.h"

#include "common/rtcm2encoder.h"
#include "common/testdata.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using rtcm2::RTCM2packet;
using rtcm2::ThirtyBitWord;

namespace
{

std::string dataFile(const char* rel)
{
    // The size is passed explicitly because the logs are binary and a zero byte would otherwise
    // end the string.
    const QByteArray b = readTestData(rel);
    return std::string(b.constData(), size_t(b.size()));
}

std::vector<QJsonObject> chkRecords(const char* rel)
{
    std::vector<QJsonObject> out;
    for (const QByteArray& line : readTestData(rel).split('\n')) {
        // A line that is not JSON parses to an empty object, whose class is an empty string, so
        // blank lines and other text drop out here without a separate check.
        QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("class").toString() == "RTCM2")
            out.push_back(o);
    }
    return out;
}

std::string bitsOf(const std::string& bytes)
{
    std::string bits;
    RTCM2packet::appendBytes(bits, bytes.data(), bytes.size());
    return bits;
}

// Every packet of a bit string, as the decoder cuts them.
std::vector<RTCM2packet> packetsOfBits(std::string buf)
{
    std::vector<RTCM2packet> out;
    RTCM2packet p;
    for (;;) {
        // getPacket() removes what it has used from the front of buf. An invalid packet with a
        // shorter buffer means the search moved on, so the loop tries again; an invalid packet
        // with an unchanged buffer means more input is needed, and only then does it stop.
        size_t before = buf.size();
        p.getPacket(buf);
        if (p.valid())
            out.push_back(p);
        else if (buf.size() == before)
            break;
    }
    return out;
}

std::vector<RTCM2packet> packetsOf(const std::string& bytes) { return packetsOfBits(bitsOf(bytes)); }

RTCM2packet onePacket(const std::string& bytes)
{
    // Makes a single attempt and returns the packet even if it is invalid, so a caller that
    // depends on the framing has to check valid() itself.
    std::string buf = bitsOf(bytes);
    RTCM2packet p;
    p.getPacket(buf);
    return p;
}

// A message preceded by a word, as a stream would have it.
std::string framed(Rtcm2Encoder& enc, int type, const BitWriter& data, int modZ = 100)
{
    // Encoded before the message, in a separate statement, because the header's parity continues
    // from this word's last two bits. In a single expression the order of the two calls would not
    // be fixed.
    std::string lead = enc.word(0x123456);
    return lead + enc.message(type, modZ, data);
}

BitWriter bits(std::initializer_list<uint32_t> words24)
{
    BitWriter w;
    for (uint32_t v : words24)
        w.putBits(v, 24);
    return w;
}

std::string thrownText(const std::function<void()>& f)
{
    // The bit readers throw string literals, so the handler takes const char*. An empty result
    // means nothing was thrown; an exception of another type passes through and fails the test.
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

} // namespace

// Words made with the parity equations of IS-GPS-200, after either state of
// D29*/D30*, pass the check and give back their data; every single-bit error fails.
TEST(ThirtyBitWordTest, ParityAndComplement)
{
    std::mt19937 rng(7);
    for (int prev = 0; prev < 4; ++prev) {
        for (int trial = 0; trial < 50; ++trial) {
            Rtcm2Encoder enc;
            // prev runs through the four combinations of the preceding word's last two parity
            // bits: 2 sets D29 alone, 1 sets D30 alone.
            enc.D29 = prev >> 1;
            enc.D30 = prev & 1;
            uint32_t data = rng() & 0xFFFFFF;
            // One 6-bit group whose last two bits (sent last) are D29*, D30*.
            unsigned char lead = (unsigned char)(0x40 | (enc.D29 ? 16 : 0) | (enc.D30 ? 32 : 0));
            std::string bytes = enc.word(data);
            ThirtyBitWord w;
            // Two 6-bit groups carry D29*, D30* into bits 31 and 30.
            w.append(lead);
            for (unsigned char c : bytes)
                w.append(c);
            ASSERT_TRUE(w.validParity()) << prev << " " << data;
            EXPECT_EQ(w.value() >> 6, data);
            // The errors cover the six parity bits as well as the 24 data bits. A byte carries six
            // bits, lowest first, so bit 13 is mask 0x02 in byte 2.
            for (int bit = 0; bit < 30; ++bit) {
                std::string bad = bytes;
                bad[size_t(bit / 6)] ^= char(1 << (bit % 6));
                ThirtyBitWord wb;
                wb.append(lead);
                for (unsigned char c : bad)
                    wb.append(c);
                EXPECT_FALSE(wb.validParity()) << "bit " << bit;
                // A word that fails parity reads as zero, so damaged data cannot be taken from it
                // by a caller that skips the check.
                EXPECT_EQ(wb.value(), 0u);
            }
        }
    }
}

TEST(RTCM2packetTest, Framing)
{
    Rtcm2Encoder enc;
    std::string first = bitsOf(framed(enc, 3, rtcm2Msg03(1, 2, 3)));                    // 30 + 60 + 120 bits
    std::string second = bitsOf(enc.message(24, 200, rtcm2Msg24(4, 5, 6, 0, nullptr))); // 60 + 180 bits
    // Seven words of 30 bits: one lead, two header and four data words. The offsets below rely on
    // this.
    ASSERT_EQ(first.size(), 210u);

    // Fewer than 32 bits: nothing happens.
    {
        std::string buf = first.substr(0, 31);
        RTCM2packet p;
        p.getPacket(buf);
        EXPECT_FALSE(p.valid());
        EXPECT_EQ(buf, first.substr(0, 31));
    }
    // An incomplete message is kept from the two bits before its header on,
    // until it is complete.
    {
        RTCM2packet p;
        // The header starts at bit 30, and its parity needs bits 28 and 29 of the lead word. The
        // decoder therefore drops the first 28 bits and keeps the rest, and calling it again with
        // more input finds the same header at the front.
        for (size_t n = 60; n < first.size(); ++n) {
            std::string buf = first.substr(0, n);
            p.getPacket(buf);
            EXPECT_FALSE(p.valid()) << n;
            EXPECT_EQ(buf, first.substr(28, n - 28)) << n;
        }
        std::string buf = first;
        p.getPacket(buf);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.msgType(), 3);
        EXPECT_EQ(p.modZCount(), 100);
        EXPECT_EQ(p.nDataWords(), 4);
        // The message's last two bits stay in front for the next header's parity.
        EXPECT_EQ(buf, first.substr(first.size() - 2));
    }
    // Back to back: the second header follows the first message directly.
    {
        std::vector<RTCM2packet> ps = packetsOfBits(first + second);
        ASSERT_EQ(ps.size(), 2u);
        EXPECT_EQ(ps[0].msgType(), 3);
        EXPECT_EQ(ps[1].msgType(), 24);
        EXPECT_EQ(ps[1].modZCount(), 200);
    }
    // Words need not start at a byte: 1 to 5 stray bits before the stream.
    for (int shift = 1; shift < 6; ++shift) {
        // In these strings one char stands for one bit, with the values 0 and 1 rather than the
        // digits, hence '\1'.
        std::vector<RTCM2packet> ps = packetsOfBits(std::string(size_t(shift), '\1') + first + second);
        ASSERT_EQ(ps.size(), 2u) << shift;
        EXPECT_EQ(ps[1].modZCount(), 200);
    }
}

TEST(RTCM2packetTest, Resynchronisation)
{
    struct Row {
        const char* name;
        size_t at; // byte offset in the first message: 5 lead, 10 header, data from 15
        int how;   // 0 flip a bit, 1 insert a byte without data bits, 2 insert a data byte
        bool lost; // the first message is lost
    };
    // Only bytes with bit 6 set and bit 7 clear carry data. 0x20 and 0xD5 break that rule and are
    // skipped, so the message around them survives. 0x55 obeys it and pushes six extra bits into
    // the stream, which shifts the words behind it and breaks their parity.
    const Row rows[] = {{"flippedDataBit", 17, 0, true},
                        {"flippedHeader2Bit", 11, 0, true},
                        {"byteWithBit6Clear", 21, 1, false},
                        {"byteWithBit7Set", 8, 1, false},
                        {"extraDataByte", 21, 2, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rtcm2Encoder enc;
        std::string first = framed(enc, 3, rtcm2Msg03(1, 2, 3));
        std::string second = enc.message(3, 200, rtcm2Msg03(7, 8, 9));
        std::string third = enc.message(3, 300, rtcm2Msg03(4, 5, 6));
        std::string buf = first;
        if (row.how == 0)
            buf[row.at] ^= 0x04;
        else
            buf.insert(row.at, 1, row.how == 2 ? '\x55' : (row.at == 8 ? '\xD5' : '\x20'));
        std::vector<RTCM2packet> ps = packetsOf(buf + second + third);
        // Damage may cost the first message but not its successors: the decoder has to find the
        // second header in spite of the bits left over from the broken message.
        ASSERT_EQ(ps.size(), row.lost ? 2u : 3u);
        EXPECT_EQ(ps.front().modZCount(), row.lost ? 200 : 100);
        EXPECT_EQ(ps.back().modZCount(), 300);
    }

    // A parity failure in a data word costs exactly one bit.
    Rtcm2Encoder enc;
    std::string msg = framed(enc, 3, rtcm2Msg03(1, 2, 3));
    msg[20] ^= 0x01;
    std::string buf = bitsOf(msg);
    RTCM2packet p;
    p.getPacket(buf);
    EXPECT_FALSE(p.valid());
    // 28 bits go when the header is found, as in the framing test, and one more when the data word
    // fails: 210 - 29 = 181. Dropping just one bit lets the search restart right behind the false
    // or damaged header instead of jumping over a good one.
    EXPECT_EQ(buf.size(), bitsOf(msg).size() - 28 - 1);
}

TEST(RTCM2packetTest, BitReader)
{
    Rtcm2Encoder enc;
    RTCM2packet one = onePacket(framed(enc, 23, bits({0xFF1234})));
    ASSERT_TRUE(one.valid());
    EXPECT_EQ(one.getUnsignedBits(0, 24), 0xFF1234u);
    // Bit 0 is the highest bit of the first data word. getBits() extends the sign from the top bit
    // of the field, so 0xFF in eight bits is -1, while 0x12 stays positive.
    EXPECT_EQ(one.getBits(0, 8), -1);
    EXPECT_EQ(one.getBits(8, 8), 0x12);
    EXPECT_EQ(one.getBits(0, 24), int(0xFF1234u | 0xFF000000u));
    EXPECT_EQ(thrownText([&] { one.getUnsignedBits(1, 24); }),
              "Error: Packet too short in RTCM2packet::getUnsignedBits");
    EXPECT_EQ(thrownText([&] { one.getBits(20, 5); }), "Error: Packet too short in RTCM2packet::getBits");
    EXPECT_EQ(thrownText([&] { one.getUnsignedBits(0, 33); }),
              "Error: can't handle >32 bits in RTCM2packet::getUnsignedBits");
    EXPECT_EQ(thrownText([&] { one.getBits(0, 33); }),
              "Error: can't handle >32 bits in RTCM2packet::getBits");
    EXPECT_FALSE(thrownText([&] { one.getUnsignedBits(0, 0); }).empty());
    EXPECT_FALSE(thrownText([&] { one.getBits(3, 0); }).empty());
    // In 32 bits 0xFFFFFFF0 + 20 wraps to 4, which would pass a plain check of start plus length
    // against the 24 bits available.
    EXPECT_FALSE(thrownText([&] { one.getBits(0xFFFFFFF0u, 20); }).empty()); // no wrap-around

    // A 32-bit field can touch three data words, so the reader has to join a tail, a whole word
    // and a head.
    RTCM2packet three = onePacket(framed(enc, 23, bits({0x00000A, 0xBCDEF1, 0x200000})));
    ASSERT_TRUE(three.valid());
    // 4 bits of word 1, all 24 of word 2, 4 of word 3.
    EXPECT_EQ(three.getUnsignedBits(20, 32), 0xABCDEF12u);
    EXPECT_EQ(three.getBits(20, 32), int(0xABCDEF12u));
}

TEST(RTCM2MessagesTest, Station)
{
    Rtcm2Encoder enc;
    rtcm2::RTCM2_03 m3;
    // The coordinates are sent as whole centimetres: -238659278 becomes -2386592.78 m.
    m3.extract(onePacket(framed(enc, 3, rtcm2Msg03(-238659278, -392291535, 441341998))));
    ASSERT_TRUE(m3.validMsg);
    EXPECT_DOUBLE_EQ(m3.x, -2386592.78);
    EXPECT_DOUBLE_EQ(m3.z, 4413419.98);
    // Wrong length: not a message 3.
    BitWriter five = rtcm2Msg03(1, 2, 3);
    // Four data words are the only length accepted here. The object still holds the good message
    // from above, so this also shows that a bad one of its own type clears validMsg.
    five.putBits(0, 24);
    m3.extract(onePacket(framed(enc, 3, five)));
    EXPECT_FALSE(m3.validMsg);

    rtcm2::RTCM2_22 m22;
    m22.extract(onePacket(framed(enc, 22, rtcm2Msg22(99, -2, 56))));
    ASSERT_TRUE(m22.validMsg);
    // The offsets are sent in 1/256 cm and stored in metres, hence the divisor 256 x 100 = 25600.
    EXPECT_DOUBLE_EQ(m22.dL1[0], 99 / 25600.0);
    EXPECT_DOUBLE_EQ(m22.dL1[1], -2 / 25600.0);
    // Without data words it says nothing.
    RTCM2packet empty22 = onePacket(enc.leadAndCount(22, 5, 0, {}));
    ASSERT_TRUE(empty22.valid());
    m22.extract(empty22);
    EXPECT_FALSE(m22.validMsg);
    // Other types leave it alone.
    m22.validMsg = true;
    // A message of a foreign type must not touch the flag, so that a caller can offer one object a
    // mixed stream and keep the last result.
    m22.extract(onePacket(framed(enc, 3, rtcm2Msg03(1, 2, 3))));
    EXPECT_TRUE(m22.validMsg);
}

TEST(RTCM2MessagesTest, AntennaDescriptor)
{
    Rtcm2Encoder enc;
    std::string serial = "SN42";
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
        std::string antType;
        std::string antSN;
    };
    // The first data byte holds the descriptor length. The last two rows are well-framed packets
    // whose contents are too short, so the rejection has to come from extract() and not from
    // getPacket().
    const Row rows[] = {
        {"descriptorOnly", framed(enc, 23, rtcm2Msg23("GPPNULLANTENNA", 0, nullptr)), true, "GPPNULLANTENNA",
         ""},
        {"withSerial", framed(enc, 23, rtcm2Msg23("TRM29659.00", 3, &serial)), true, "TRM29659.00", "SN42"},
        // N = 20 but a single data word.
        {"tooShortForN", enc.leadAndCount(23, 5, 1, {0x140000 | 0x4142}), false, "", ""},
        {"noDataWords", enc.leadAndCount(23, 5, 0, {}), false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rtcm2::RTCM2_23 m;
        RTCM2packet p = onePacket(row.bytes);
        ASSERT_TRUE(p.valid());
        m.extract(p);
        EXPECT_EQ(m.validMsg, row.valid);
        EXPECT_EQ(m.antType, row.antType);
        EXPECT_EQ(m.antSN, row.antSN);
    }
}

TEST(RTCM2MessagesTest, AntennaReferencePoint)
{
    Rtcm2Encoder enc;
    struct Row {
        const char* name;
        int64_t x;  // 0.1 mm
        int system; // 1 GLONASS
        bool height;
        double xExpected_m;
    };
    // A coordinate is split into a signed high part and six unsigned low bits. -1 is sent as high
    // -1 and low 63, since -1 x 64 + 63 = -1, and 65 as 1 x 64 + 1. Taking the low part as signed
    // would break the first row; the last row does not fit in 32 bits.
    const Row rows[] = {{"highMinusOneLow63", -1, 0, true, -0.0001},
                        {"highOneLowOne", 65, 1, false, 0.0065},
                        {"large", -23865927822LL, 0, true, -2386592.7822}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rtcm2::RTCM2_24 m;
        // Preset to a value the message does not contain: without a height field h must keep it,
        // with one it becomes 12345 x 0.0001 m = 1.2345 m.
        m.h = 9.0;
        int64_t h = 12345;
        m.extract(onePacket(
            framed(enc, 24, rtcm2Msg24(row.x, 3, 44134199822LL, row.system, row.height ? &h : nullptr))));
        ASSERT_TRUE(m.validMsg);
        EXPECT_NEAR(m.x, row.xExpected_m, 1e-9);
        EXPECT_NEAR(m.y, 0.0003, 1e-12);
        EXPECT_NEAR(m.z, 4413419.9822, 1e-6);
        EXPECT_EQ(m.isGPS, row.system == 0);
        EXPECT_EQ(m.isGLONASS, row.system == 1);
        EXPECT_DOUBLE_EQ(m.h, row.height ? 1.2345 : 9.0);
    }
}

namespace
{

// One observation message before encoding. F is 0 for L1 and 2 for L2; modZ counts steps of 0.6 s
// within the hour, and tom_us adds microseconds to that.
struct ObsMsg {
    int type;
    int F;
    int modZ;
    uint32_t tom_us;
    std::vector<Rtcm2Sat> sats;
};

Rtcm2Sat sat(int id, int64_t value, bool glonass = false, int loss = 0)
{
    Rtcm2Sat s;
    s.id = id;
    s.value = value;
    s.glonass = glonass;
    s.loss = loss;
    return s;
}

void feed(rtcm2::RTCM2_Obs& obs, const std::vector<ObsMsg>& msgs)
{
    // Shared by the messages so that the parity state runs on as in a real stream, although each
    // message is cut from a buffer of its own.
    Rtcm2Encoder enc;
    for (const ObsMsg& m : msgs)
        obs.extract(onePacket(framed(enc, m.type, rtcm2ObsData(m.type, m.F, m.tom_us, m.sats), m.modZ)));
}

} // namespace

TEST(RTCM2ObsTest, EpochCompletion)
{
    const int L1 = 0, L2 = 2;
    const int64_t rng = 1000000000; // 20000 km in 0.02 m
    // Phase and range on both frequencies: a GPS epoch is complete only once these four messages
    // have arrived.
    auto gps = [&](int t, uint32_t tom = 0) {
        return std::vector<ObsMsg>{{18, L1, t, tom, {sat(5, 256)}},
                                   {19, L1, t, tom, {sat(5, rng)}},
                                   {18, L2, t, tom, {sat(5, 512)}},
                                   {19, L2, t, tom, {sat(5, rng)}}};
    };
    auto glo = [&](int t) {
        return std::vector<ObsMsg>{{18, L1, t, 0, {sat(7, 256, true)}},
                                   {19, L1, t, 0, {sat(7, rng, true)}},
                                   {18, L2, t, 0, {sat(7, 256, true)}},
                                   {19, L2, t, 0, {sat(7, rng, true)}}};
    };
    struct Row {
        const char* name;
        std::vector<ObsMsg> msgs;
        bool valid;
        int nSat;
    };
    std::vector<ObsMsg> l1Only = {{18, L1, 2000, 0, {sat(5, 256)}}, {19, L1, 2000, 0, {sat(5, rng)}}};
    std::vector<ObsMsg> restart = {{18, L1, 2000, 0, {sat(9, 256)}}};
    for (const ObsMsg& m : gps(2001, 400000))
        restart.push_back(m); // 1200.0 s, then 1201.0 s: the first epoch is dropped
    std::vector<ObsMsg> gloFirst = glo(2000);
    for (const ObsMsg& m : gps(2000))
        gloFirst.push_back(m);
    std::vector<ObsMsg> gpsThenGlo = gps(2000);
    // The last GPS message is held back until the GLONASS ones are in. Left in place, it would
    // complete the epoch with GPS alone before GLONASS had begun.
    gpsThenGlo.pop_back();
    for (const ObsMsg& m : glo(2000))
        gpsThenGlo.push_back(m);
    gpsThenGlo.push_back(gps(2000).back());
    std::vector<ObsMsg> reservedF = gps(2000);
    // The L2 range message is ignored because of its frequency code, so the epoch lacks one of its
    // four parts.
    reservedF.back().F = 3;
    // GPS complete, but its last message announces more of the epoch: the
    // GLONASS messages that follow belong to it.
    std::vector<ObsMsg> announced = gps(2000);
    for (ObsMsg& m : announced)
        m.sats[0].multiple = true;
    // The GLONASS messages do not set the flag, so the last of them closes the epoch that GPS left
    // open.
    std::vector<ObsMsg> announcedThenGlo = announced;
    for (const ObsMsg& m : glo(2000))
        announcedThenGlo.push_back(m);

    const Row rows[] = {{"gpsComplete", gps(2000), true, 1},
                        {"l1Only", l1Only, false, 1},
                        {"newTimeRestarts", restart, true, 1},
                        // The GLONASS messages are ignored but have cleared gpsOnly.
                        {"glonassBeforeGps", gloFirst, false, 1},
                        {"gpsAndGlonass", gpsThenGlo, true, 2},
                        {"reservedFrequency", reservedF, false, 1},
                        {"moreAnnounced", announced, false, 1},
                        {"moreAnnouncedThenGlonass", announcedThenGlo, true, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rtcm2::RTCM2_Obs obs;
        feed(obs, row.msgs);
        EXPECT_EQ(obs.valid(), row.valid);
        EXPECT_EQ(obs.nSat, row.nSat);
    }

    rtcm2::RTCM2_Obs obs;
    feed(obs, restart);
    // The row above checks just the count, which would be 1 for either epoch; this shows that
    // satellite 5 of the new epoch replaced satellite 9 of the old one.
    EXPECT_EQ(obs.satNumbers[0], 5);
    EXPECT_DOUBLE_EQ(obs.epochTime, 1201.0);
}

TEST(RTCM2ObsTest, FieldsAndPhaseResolution)
{
    const int L1 = 0, L2 = 2;
    const double lambda1 = 299792458.0 / 1575.42e6;
    const double lambda2 = 299792458.0 / 1227.60e6;
    const int64_t rngRaw = 1100000000; // 22000 km in 0.02 m
    Rtcm2Sat ca = sat(0, rngRaw);      // ID 0 is satellite 32
    // 50 steps make this range 1 m longer than the other, so values stored under the wrong
    // satellite would be noticed.
    Rtcm2Sat p1 = sat(3, rngRaw + 50);
    p1.pcode = true;
    std::vector<ObsMsg> msgs = {
        {18, L1, 3000, 123456, {sat(0, -2560, false, 7)}}, // phase -(-2560)/256 = 10 cycles
        {19, L1, 3000, 123456, {ca, p1}},
        {18, L2, 3000, 123456, {sat(0, 256 * 1000, false, 9)}},
        {19, L2, 3000, 123456, {sat(0, rngRaw + 1), p1}},
    };
    rtcm2::RTCM2_Obs obs;
    feed(obs, msgs);
    ASSERT_TRUE(obs.valid());
    ASSERT_EQ(obs.nSat, 2);
    EXPECT_EQ(obs.satNumbers[0], 32);
    EXPECT_EQ(obs.satNumbers[1], 3);
    EXPECT_DOUBLE_EQ(obs.epochTime, 1800.12); // 3000 x 0.6 s + 0.123456 s to the hundredth
    EXPECT_DOUBLE_EQ(obs.rng_C1[0], rngRaw * 0.02);
    EXPECT_DOUBLE_EQ(obs.rng_P1[1], (rngRaw + 50) * 0.02);
    // On L2 both kinds of range go to rng_P2: this satellite was sent without the P-code flag,
    // satellite 3 with it.
    EXPECT_DOUBLE_EQ(obs.rng_P2[0], (rngRaw + 1) * 0.02);
    EXPECT_DOUBLE_EQ(obs.cph_L1[0], 10.0);
    // The stored phase has the opposite sign to the transmitted one: 256000 / 256 = 1000 cycles
    // becomes -1000.
    EXPECT_DOUBLE_EQ(obs.cph_L2[0], -1000.0);
    EXPECT_EQ(obs.slip_L1[0], 7);
    EXPECT_EQ(obs.slip_L2[0], 9);
    // -1 marks a satellite for which no phase message has set an indicator.
    EXPECT_EQ(obs.slip_L1[1], -1);

    // The multiple of 2^23 cycles nearest to the range, plus the fraction.
    const double two23 = 8388608.0;
    double r = rngRaw * 0.02;
    // On L1 the range is about 115610780 cycles. Less the 10 cycles of phase that is 13.78
    // multiples of 2^23, which rounds to 14, so the resolved phase is 14 x 8388608 + 10 =
    // 117440522. Rounding to the nearest multiple keeps the result within half a step of the
    // range.
    double k1 = std::floor((r / lambda1 - 10.0) / two23 + 0.5);
    double k2 = std::floor((r / lambda2 + 1000.0) / two23 + 0.5);
    EXPECT_DOUBLE_EQ(obs.resolvedPhase_L1(0), k1 * two23 + 10.0);
    EXPECT_DOUBLE_EQ(obs.resolvedPhase_L2(0), k2 * two23 - 1000.0);
    EXPECT_LT(std::fabs(obs.resolvedPhase_L1(0) - r / lambda1), two23 / 2);
    // Satellite 3 has ranges but no phase: no phase is made up for it.
    EXPECT_EQ(obs.resolvedPhase_L1(1), 0.0);
    EXPECT_EQ(obs.resolvedPhase_L2(1), 0.0);
    // Index 2 lies past the two satellites held, and gives 0.0 like a missing phase.
    EXPECT_EQ(obs.resolvedPhase_L1(2), 0.0);

    // GLONASS ID 0 is 232.
    std::vector<ObsMsg> both = msgs;
    // Placed after the first GPS message, because GLONASS data that comes before GPS is ignored,
    // and before the ranges, so the satellite takes index 1 ahead of satellite 3.
    both.insert(both.begin() + 1, ObsMsg{18, L1, 3000, 123456, {sat(0, 256, true)}});
    rtcm2::RTCM2_Obs obs2;
    feed(obs2, both);
    EXPECT_EQ(obs2.satNumbers[1], 232);
}

TEST(RTCM2ObsTest, ResolveEpoch)
{
    struct Row {
        const char* name;
        double epochTime; // s in hour
        int refWeek;
        double refSecs;
        int week;
        double secs;
    };
    // The hour is chosen so that the epoch falls nearest to the reference time. With 3500 s and a
    // reference of 10 s, the same hour would be 3490 s away and the hour before only 110 s, so the
    // result is -100 s, which is 604700 s of the week before.
    const Row rows[] = {{"sameHour", 1200.0, 1562, 515000.0, 1562, 516000.0},
                        {"nextHour", 100.0, 1562, 518350.0, 1562, 518500.0},
                        {"previousWeek", 3500.0, 1562, 10.0, 1561, 604700.0},
                        {"nextWeek", 10.0, 1562, 604790.0, 1563, 10.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rtcm2::RTCM2_Obs obs;
        obs.epochTime = row.epochTime;
        int week;
        double secs;
        obs.resolveEpoch(row.refWeek, row.refSecs, week, secs);
        EXPECT_EQ(week, row.week);
        EXPECT_DOUBLE_EQ(secs, row.secs);
    }
}

// gpsd's expected decodes of real RTCM 2 streams, for the fields ORV reads.
TEST(RTCM2RealDataTest, GpsdHeadersAndStationMessages)
{
    struct Row {
        const char* name;
        const char* log;
        const char* chk;
    };
    const Row rows[] = {{"sample", "gpsd/sample.rtcm2", "gpsd/sample.rtcm2.chk"},
                        {"naujoks", "gpsd/daemon/naujoks-rtcm2.log", "gpsd/daemon/naujoks-rtcm2.log.chk"},
                        {"bend", "gpsd/daemon/rtcm2.bend.log", "gpsd/daemon/rtcm2.bend.log.chk"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes = dataFile(row.log);
        std::vector<QJsonObject> chk = chkRecords(row.chk);
        ASSERT_FALSE(bytes.empty() || chk.empty());
        std::vector<RTCM2packet> ps = packetsOf(bytes);
        // The daemon's check file may lack the first packets (it was still syncing).
        ASSERT_GE(ps.size(), chk.size());
        // gpsdecode itself finds three more at the start of naujoks, we six.
        ASSERT_LE(ps.size(), chk.size() + 6);
        // Extra packets are expected at the start only, so the two lists are aligned at their ends
        // and chk[i] belongs to ps[i + offset].
        size_t offset = ps.size() - chk.size();
        // Counts of the comparisons made, so that a stream without the wanted messages cannot pass
        // unnoticed.
        int checked3 = 0, checked22 = 0, checked23 = 0, checked1819 = 0;
        for (size_t i = 0; i < chk.size(); ++i) {
            const RTCM2packet& p = ps[i + offset];
            const QJsonObject& o = chk[i];
            SCOPED_TRACE(i);
            // Stops at the first mismatch of types: after that the lists are out of step and the
            // field checks would only add noise.
            ASSERT_EQ(p.msgType(), o.value("type").toInt());
            EXPECT_EQ(p.stationID(), o.value("station_id").toInt());
            EXPECT_NEAR(p.modZCount() * 0.6, o.value("zcount").toDouble(), 1e-6);
            EXPECT_EQ(p.seqNumber(), o.value("seqnum").toInt());
            EXPECT_EQ(p.nDataWords(), o.value("length").toInt());
            EXPECT_EQ(p.stationHealth(), o.value("station_health").toInt());
            switch (p.msgType()) {
            case 3: {
                rtcm2::RTCM2_03 m;
                m.extract(p);
                ASSERT_TRUE(m.validMsg);
                EXPECT_NEAR(m.x, o.value("x").toDouble(), 0.005);
                EXPECT_NEAR(m.y, o.value("y").toDouble(), 0.005);
                EXPECT_NEAR(m.z, o.value("z").toDouble(), 0.005);
                ++checked3;
                break;
            }
            case 22: {
                rtcm2::RTCM2_22 m;
                m.extract(p);
                ASSERT_TRUE(m.validMsg);
                // gpsd prints centimetres.
                EXPECT_NEAR(m.dL1[0] * 100.0, o.value("dx").toDouble(), 1e-6);
                EXPECT_NEAR(m.dL1[1] * 100.0, o.value("dy").toDouble(), 1e-6);
                EXPECT_NEAR(m.dL1[2] * 100.0, o.value("dz").toDouble(), 1e-6);
                ++checked22;
                break;
            }
            case 23: {
                rtcm2::RTCM2_23 m;
                m.extract(p);
                ASSERT_TRUE(m.validMsg);
                EXPECT_EQ(m.antType, o.value("ad").toString().toStdString());
                ++checked23;
                break;
            }
            case 18:
            case 19: {
                // One message alone: the record holds just its values.
                rtcm2::RTCM2_Obs m;
                m.extract(p);
                QJsonArray sats = o.value("satellites").toArray();
                bool isL1 = (o.value("f").toInt() & 2) == 0;
                // A phase message whose first satellite is GLONASS is left out, since this new
                // object has seen no GPS data before it. An empty satellite list counts as GPS
                // here and must give nSat = 0.
                if (p.msgType() == 19 || sats.at(0).toObject().value("g").toInt() == 0) {
                    ASSERT_EQ(m.nSat, sats.size());
                    // gpsd lists the satellites of a message in its own order.
                    for (const QJsonValue& v : sats) {
                        QJsonObject s = v.toObject();
                        int id = s.value("ident").toInt();
                        // Rebuilds the decoder's numbering from gpsd's fields: ident 0 stands for
                        // 32, and GLONASS adds 200, so GLONASS ident 0 is 232.
                        int number = (id == 0 ? 32 : id) + (s.value("g").toInt() ? 200 : 0);
                        size_t k = 0;
                        while (k < m.satNumbers.size() && m.satNumbers[k] != number)
                            ++k;
                        ASSERT_LT(k, m.satNumbers.size()) << number;
                        if (p.msgType() == 18) {
                            // The value can be listed as an unsigned 32-bit number, so it goes
                            // through uint32_t to get its sign back: 4294967040 becomes -256, a
                            // phase of +1 cycle. Converting such a double straight to int32_t
                            // would be undefined.
                            double raw = double(int32_t(uint32_t(s.value("carrierphase").toDouble())));
                            EXPECT_DOUBLE_EQ((isL1 ? m.cph_L1 : m.cph_L2)[k], -raw / 256.0);
                            EXPECT_EQ((isL1 ? m.slip_L1 : m.slip_L2)[k], s.value("clc").toInt());
                        } else {
                            double range = s.value("pseudorange").toDouble() * 0.02;
                            // The P-code flag selects the field on L1 only; L2 ranges share
                            // rng_P2.
                            double got =
                                !isL1 ? m.rng_P2[k] : (s.value("pc").toInt() ? m.rng_P1[k] : m.rng_C1[k]);
                            EXPECT_DOUBLE_EQ(got, range);
                        }
                    }
                    ++checked1819;
                }
                break;
            }
            default:
                break;
            }
        }
        if (std::strcmp(row.name, "bend") == 0) { // the stream with station messages
            EXPECT_GT(checked3, 0);
            EXPECT_GT(checked22, 0);
            EXPECT_GT(checked23, 0);
            EXPECT_GT(checked1819, 100);
        }
        if (std::strcmp(row.name, "naujoks") == 0) {
            EXPECT_GT(checked3, 0);
        }
    }
}

// gpsd's own type-24 decode of this stream is wrong; the reference point
// must lie at the message-3 position within the antenna offsets.
TEST(RTCM2RealDataTest, BendReferencePoint)
{
    std::string bytes = dataFile("gpsd/daemon/rtcm2.bend.log");
    ASSERT_FALSE(bytes.empty());
    rtcm2::RTCM2_03 m3;
    rtcm2::RTCM2_24 m24;
    // Later messages overwrite earlier ones, so the last message of each type is compared, and
    // validMsg tells whether that last one was good.
    for (const RTCM2packet& p : packetsOf(bytes)) {
        if (p.msgType() == 3)
            m3.extract(p);
        if (p.msgType() == 24)
            m24.extract(p);
    }
    ASSERT_TRUE(m3.validMsg);
    ASSERT_TRUE(m24.validMsg);
    EXPECT_TRUE(m24.isGPS);
    EXPECT_NEAR(m24.x, m3.x, 0.5);
    EXPECT_NEAR(m24.y, m3.y, 0.5);
    EXPECT_NEAR(m24.z, m3.z, 0.5);
}
