// The stream entry and the transport codes: how each reader splits an entry,
// which entries each one takes, and the text the dialogs write.
#include "core/orvstreamentry.h"
#include "core/orvtransportcode.h"

#include <gtest/gtest.h>

TEST(orvStreamEntryTest, EachReaderTakesTheEntriesOfItsRule)
{
    struct Row {
        const char* entry;
        int fields;
        bool hub;    // the hub runs a worker, the start-up counts it
        bool window; // the window shows a row
        const char* chartKey;
        const char* transport;
        bool hasTransport;
    };
    const Row rows[] = {
        {"//u:p@host:2101/MOUNT RTCM_3 47.0 8.0 no 2", 6, true, true, "MOUNT", "2", true},
        {"//host:2101/MOUNT RTCM_3 47.0 8.0 yes", 5, true, true, "MOUNT", "", false},
        {"//host:2101/MOUNT RTCM_3 47.0 8.0", 4, true, false, "MOUNT", "", false},
        {"//host:2101/MOUNT RTCM_3", 2, true, false, "MOUNT", "", false},
        {"//host:2101/MOUNT", 1, false, false, "MOUNT", "", false},
        {"", 1, false, false, "", "", false},
        // Single blanks split: two blanks make an empty field, which shifts
        // the fields behind it.
        {"//host:2101/MOUNT  RTCM_3 47.0 8.0 no", 6, true, true, "MOUNT", "no", true},
        {"//host:2101/MOUNT RTCM_3 47.0 8.0 no N ", 7, true, true, "MOUNT", "N", true},
        // The chart keys by the path alone: the account and port do not count.
        {"//u:p@other:80/A/B RTCM_2 0 0 no 1", 6, true, true, "A/B", "1", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        const orvStreamEntry e{QString(r.entry)};
        EXPECT_EQ(e.fieldCount(), r.fields);
        EXPECT_EQ(e.runsInHub(), r.hub);
        EXPECT_EQ(e.showsInWindow(), r.window);
        EXPECT_EQ(e.chartKey(), QByteArray(r.chartKey));
        EXPECT_EQ(e.transport(), QString(r.transport));
        EXPECT_EQ(e.hasTransport(), r.hasTransport);
    }
    const orvStreamEntry e(QString("//u:p@host:2101/MOUNT RTCM_3 47.0 8.0 no 2"));
    EXPECT_EQ(e.address(), "//u:p@host:2101/MOUNT");
    EXPECT_EQ(e.url().host(), "host");
    EXPECT_EQ(e.format(), "RTCM_3");
    EXPECT_EQ(e.lat(), "47.0");
    EXPECT_EQ(e.lon(), "8.0");
    EXPECT_EQ(e.nmea(), "no");
    EXPECT_EQ(e.value(orvStreamEntry::transportField + 1), QString());
}

TEST(orvStreamEntryTest, MadeEntriesReadBackFieldForField)
{
    const QString address = orvStreamEntry::hostAddress("10.0.0.1", "2101", "MOUNT");
    EXPECT_EQ(address, "//10.0.0.1:2101/MOUNT");
    const QString entry =
        orvStreamEntry::make(address, "RTCM_3", "47.0", "8.0", orvStreamEntry::nmeaNo, orvTransportCode::tcp);
    EXPECT_EQ(entry, "//10.0.0.1:2101/MOUNT RTCM_3 47.0 8.0 no N");
    const orvStreamEntry e(entry);
    EXPECT_EQ(e.address(), address);
    EXPECT_EQ(e.transport(), "N");
    // Empty fields are written as such and keep their places.
    EXPECT_EQ(orvStreamEntry::make("//h:1/M", "", "", "", "yes", "1"), "//h:1/M    yes 1");
    EXPECT_EQ(orvStreamEntry(orvStreamEntry::make("//h:1/M", "", "", "", "yes", "1")).nmea(), "yes");
    // The RINEX namer's count looks for the characters anywhere.
    EXPECT_TRUE(orvStreamEntry::mentions(entry, "MOUN"));
    EXPECT_TRUE(orvStreamEntry::mentions(entry, "RTCM"));
    EXPECT_FALSE(orvStreamEntry::mentions(entry, "WTZR"));
}

TEST(orvTransportCodeTest, CodesAndWhichHaveNoCaster)
{
    struct Row {
        const char* code;
        bool withoutCaster;
        bool serial;
    };
    const Row rows[] = {
        {orvTransportCode::ntrip1, false, false},
        {orvTransportCode::ntrip2, false, false},
        {orvTransportCode::rtp, false, false},
        {orvTransportCode::udp, false, false},
        {orvTransportCode::tcp, true, false},
        {orvTransportCode::plainUdp, true, false},
        {orvTransportCode::serial, true, true},
        {"", false, false},
        {"s", false, false},
        {"n", false, false},
        {"UN ", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(orvTransportCode::withoutCaster(QByteArray(r.code)), r.withoutCaster);
        EXPECT_EQ(orvTransportCode::withoutCaster(QString(r.code)), r.withoutCaster);
        EXPECT_EQ(orvTransportCode::isSerial(QByteArray(r.code)), r.serial);
        EXPECT_EQ(orvTransportCode::isSerial(QString(r.code)), r.serial);
    }
    // The texts a configuration holds.
    const QStringList codes = {orvTransportCode::ntrip1, orvTransportCode::ntrip2, orvTransportCode::rtp,
                               orvTransportCode::udp,    orvTransportCode::tcp,    orvTransportCode::plainUdp,
                               orvTransportCode::serial};
    EXPECT_EQ(codes.join(','), "1,2,R,U,N,UN,S");
    EXPECT_STREQ(orvTransportCode::casterChoices, "1,2,R,U");
}

TEST(orvStreamEntryTest, AFieldWithABlankOrControlCharacterWouldSplitTheEntry)
{
    for (const char* text : {"", "WTZR0", "RTCM_3", "47.0", "-8.5", "a/b:c@d", "\xc3\xa9"})
        EXPECT_FALSE(orvStreamEntry::splitsField(QString::fromUtf8(text))) << text;
    for (const char* text : {" ", "RTCM 3", "a\tb", "a\nb", "a\rb", "\x01", "a\x7f", "x\xc2\xa0y"})
        EXPECT_TRUE(orvStreamEntry::splitsField(QString::fromUtf8(text))) << text;
    // What the check lets through keeps its place when read back.
    const QString entry = orvStreamEntry::make("//h:1/M", "RTCM_3", "47.0", "8.0", "no", "1");
    EXPECT_EQ(orvStreamEntry(entry).fieldCount(), orvStreamEntry::transportField + 1);
}
