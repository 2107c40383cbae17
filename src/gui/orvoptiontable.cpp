/*
 * Drives the option pages from static tables: a row names a setting, its widget kind, its place
 * and the rule that enables it. The constructor walks the rows page by page, builds a widget from
 * the stored value and registers it under the option's key, which also becomes its object name.
 * applyRules finds the widgets through these keys to enable or grey them, and save writes their
 * values back under the same keys. A key therefore has to be unique in the table and has to match
 * the name used in the settings.
 */
#include "gui/orvoptiontable.h"

#include "core/orvsettings.h"
#include "net/orvserialline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSpinBox>

namespace
{

using o = orvOptionTable;

// Texts are translated in the window's context.
QString translated(const char* text) { return QCoreApplication::translate("orvWindow", text); }

// Shared by the interval choices of the observation, ephemeris and correction files. The entry's
// text itself is what gets stored and later matched, so rewording an entry makes settings saved
// with the old text unrecognised. makeWidget splits at the commas, so an entry can't contain one.
constexpr char fileIntervals[] = "1 min,2 min,5 min,10 min,15 min,30 min,1 hour,1 day";

constexpr Qt::Alignment left = Qt::AlignLeft;
constexpr Qt::Alignment right = Qt::AlignRight;

o::t_values list(const char* choices) { return {choices}; }
// Both limits are inclusive. The suffix is display text and is translated when the spin box is
// built; the stored value is the bare number. The choices stay null because a number row doesn't
// read them.
o::t_values range(int min, int max, int step, const char* suffix)
{
    return {nullptr, min, max, step, suffix};
}

// Enabled when one of the options is set.
o::t_rule whenSet(o::look how, const char* on, const char* orOn = nullptr)
{
    // With orOn left null the second slot is ignored. With both given, either one is enough:
    // ephIntr is enabled by a text in ephPath or in outEphPort.
    o::t_rule rule;
    rule.how = how;
    rule.on[0] = on;
    rule.on[1] = orOn;
    return rule;
}
// ... and another option's text is (or is not) the one given.
o::t_rule whenSetIf(o::look how, const char* on, const char* ifKey, const char* ifText, bool ifEqual)
{
    // The comparison is an additional condition: the "on" option must be set as well. With ifEqual
    // false it is inverted, so "Auto" with false holds for any text of that option other than
    // "Auto".
    o::t_rule rule = whenSet(how, on);
    rule.ifKey = ifKey;
    rule.ifText = ifText;
    rule.ifEqual = ifEqual;
    return rule;
}

// The values index both pages() and the page widgets handed to the constructor, so a new page goes
// at the same position in this enum, in pages() and in the caller's array, and pageCount has to
// follow.
enum pageIndex { proxy, general, rnx, eph, corr, feed, serial, outages, misc, ppp };

// Shared by the three coordinate fields X, Y and Z.
const char refCrdHelp[] =
    "<p>You may enter reference coordinates of the receiver position if known. The time series plots "
    "shown in the 'PPP Plot' tab will then be referred to these values.</p>";

// Fills the option by position, so the order in the braces has to follow the order of the members
// of t_option. Going through a function makes a row with a missing argument fail to compile
// instead of leaving members at their defaults.
o::t_option row(const char* key, o::kind what, int page, o::t_place place, o::t_caption caption,
                o::t_values values, int width, o::t_rule rule, const char* help)
{
    return {key, what, page, place, caption, values, width, rule, help};
}

o::t_page pageRow(const char* title, int captionWidth, const char* summary, o::t_place summaryPlace)
{
    return {title, captionWidth, summary, summaryPlace};
}

// Each row: key, kind, page, place, caption, choices or range, width, rule, help.
const std::vector<o::t_option>& optionRows()
{
    // The table is built on the first call and then shared, so references and pointers to its rows
    // stay valid for the rest of the run. A place reads row, column, column span, alignment: {0,
    // 1, 10} is the first grid row, second column, ten columns wide. A caption reads text, column,
    // alignment, and sits in the same grid row as its widget. Within a page the rows are kept in
    // reading order, which the constructor relies on when it slots in the loose labels.
    static const o::look style = o::byStyle;
    static const o::look palette = o::byPalette;
    static const std::vector<o::t_option> rows = {
        row("proxyHost", o::text, proxy, {0, 1, 10}, {"Proxy host"}, {}, 0, {},
            "<p>You may need to run ORV inside a protected Local Area Network (LAN). Then a proxy server may "
            "be needed to reach the Internet. Enter the IP address and port number of the proxy server if "
            "one is operated in front of ORV. Take them from the proxy settings of your Internet browser or "
            "ask your network administrator.</p><p>Note that IP streaming is sometimes not allowed in a LAN. "
            "In this case you need to ask your network administrator for a change of the security policy, "
            "for a TCP relay to the NTRIP broadcasters, or you run ORV outside the LAN.</p>"),
        row("proxyPort", o::text, proxy, {1, 1}, {"Proxy port"}, {}, 9, whenSet(style, "proxyHost"),
            "<p>Enter your proxy server port number in case a proxy is operated in front of ORV.</p>"),

        row("logFile", o::text, general, {0, 1, 30}, {"Logfile (full path)"}, {}, 0, {},
            "<p>Records of ORV activities are shown in the 'Log' tab. They can be saved into a file when a "
            "valid path is specified in the 'Logfile (full path)' field.</p><p>The logfile name is extended "
            "by '_YYMMDD' with the current date.</p>"),
        row("rnxAppend", o::tick, general, {1, 1}, {"Append files"}, {}, 0, {},
            "<p>When ORV is started, new files are created by default and existing files of the same name "
            "are overwritten. Tick 'Append files' to continue existing files after a restart of ORV or a "
            "crash, so that what was already recorded is kept.</p>"),
        row("onTheFlyInterval", o::choice, general, {2, 1}, {"Reread configuration"},
            list("1 day,1 hour,1 min"), 9, {},
            "<p>In 'no window' mode ORV rereads parts of its configuration at fixed intervals. Select '1 "
            "min', '1 hour' or '1 day' to reread every full minute, hour or day, so that edited options take "
            "effect without ending threads that are not concerned.</p><p>In window mode edited options take "
            "effect through 'Save & Reread Configuration'.</p>"),
        row("autoStart", o::tick, general, {3, 1}, {"Auto start"}, {}, 0, {},
            "<p>Tick 'Auto start' for auto-start of ORV at startup time in window mode with preassigned "
            "processing options.</p>"),

        row("rnxPath", o::text, rnx, {0, 1, 24}, {"Directory"}, {}, 0, {},
            "Here you specify the path to where the RINEX Observation files will be stored. If the specified "
            "directory does not exist, ORV will not create RINEX Observation files."),
        row("rnxIntr", o::choice, rnx, {1, 1}, {"Interval"}, list(fileIntervals), 9,
            whenSet(style, "rnxPath"), "<p>Select the length of the RINEX Observation file.</p>"),
        row("rnxSampl", o::number, rnx, {1, 3, 1, left}, {"  Sampling", 2, right}, range(0, 60, 5, " sec"), 9,
            whenSet(style, "rnxPath"),
            "<p>Select the RINEX Observation sampling interval in seconds. A value of zero '0' tells ORV to "
            "store all received epochs into RINEX.</p>"),
        row("rnxSkel", o::text, rnx, {2, 1, 1, left}, {"Skeleton extension"}, {}, 5,
            whenSet(style, "rnxPath"),
            "<p>Whatever is specified in a personal skeleton file is included in the RINEX header. Skeleton "
            "files can be derived from an up-to-date site log.</p><p>A file in the RINEX Observations "
            "'Directory' named after the stream with the 'Skeleton extension' suffix is taken as the "
            "skeleton of that stream.</p>"),
        row("rnxScript", o::text, rnx, {3, 1, 24}, {"Script (full path)"}, {}, 0, whenSet(style, "rnxPath"),
            "<p>Whenever a RINEX Observation file is saved, you may want to compress, copy or upload it "
            "immediately, for example to an FTP server. Enter the full path of a script or batch file that "
            "does this.</p><p>The script receives the full path of the saved file as its command-line "
            "parameter (%1 on Windows, $1 on Unix and Linux).</p>"),
        row("rnxV3", o::tick, rnx, {4, 1}, {"Version 3"}, {}, 0, whenSet(palette, "rnxPath"),
            "The default format for RINEX Observation files is RINEX Version 2.11. Select 'Version 3' if you "
            "want to save the observations in RINEX Version 3 format."),

        row("ephPath", o::text, eph, {0, 1, 30}, {"Directory"}, {}, 0, {},
            "Specify the path for saving Broadcast Ephemeris data as RINEX Navigation files. If the "
            "specified directory does not exist, ORV will not create RINEX Navigation files."),
        row("ephIntr", o::choice, eph, {1, 1}, {"Interval"}, list(fileIntervals), 9,
            whenSet(style, "ephPath", "outEphPort"),
            "<p>Select the length of the RINEX Navigation file.</p>"),
        row("outEphPort", o::text, eph, {2, 1}, {"Port"}, {}, 9, {},
            "ORV can produce ephemeris data in RINEX ASCII format on your local host through an IP port. "
            "Specify a port number here to activate this function."),
        row("ephV3", o::tick, eph, {3, 1}, {"Version 3"}, {}, 0, whenSet(palette, "ephPath", "outEphPort"),
            "The default format for output of RINEX Navigation data containing Broadcast Ephemeris is RINEX "
            "Version 2.11. Select 'Version 3' if you want to output the ephemeris in RINEX Version 3 "
            "format."),

        row("corrPath", o::text, corr, {0, 1, 20}, {"Directory"}, {}, 0, {},
            "Specify a directory for saving Broadcast Ephemeris Correction files. If the specified directory "
            "does not exist, ORV will not create the files."),
        row("corrIntr", o::choice, corr, {1, 1}, {"Interval"}, list(fileIntervals), 9,
            whenSet(style, "corrPath", "corrPort"),
            "<p>Select the length of the Broadcast Ephemeris Correction files.</p>"),
        row("corrPort", o::text, corr, {2, 1}, {"Port"}, {}, 9, {},
            "ORV can produce Broadcast Ephemeris Corrections on your local host through an IP port. Specify "
            "a port number here to activate this function."),
        row("corrTime", o::number, corr, {2, 3, 1, left}, {"  Wait for full epoch", 2, right},
            range(1, 30, 1, " sec"), 9, {},
            "<p>Corrections for output through the IP port that arrive later than 'Wait for full epoch' "
            "seconds are dropped.</p><p>2 to 5 seconds are recommended, depending on the latency of the "
            "correction streams and the delay acceptable to your application.</p>"),

        row("outPort", o::text, feed, {0, 1}, {"Port"}, {}, 9, {},
            "ORV can produce synchronized observations in binary format on your local host through an IP "
            "port. Specify a port number here to activate this function."),
        row("waitTime", o::number, feed, {0, 3, 1, left}, {"Wait for full epoch", 2, right},
            range(1, 30, 1, " sec"), 9, whenSet(style, "outPort", "outFile"),
            "<p>When feeding a real-time GNSS network engine that waits for synchronized input epoch by "
            "epoch, ORV drops whatever arrives later than 'Wait for full epoch' seconds.</p><p>3 to 5 "
            "seconds are recommended, depending on the latency of the incoming streams and the delay "
            "acceptable to the engine.</p>"),
        row("binSampl", o::number, feed, {1, 1, 1, left}, {"Sampling"}, range(0, 60, 5, " sec"), 9,
            whenSet(style, "outPort", "outFile"),
            "<p>Select the synchronized observation sampling interval in seconds. A value of zero '0' tells "
            "ORV to send/store all received epochs.</p>"),
        row("outFile", o::text, feed, {2, 1, 20}, {"File (full path)"}, {}, 0, {},
            "Specify the full path to a file where synchronized observations are saved in plain ASCII "
            "format. Beware that the size of this file can rapidly increase depending on the number of "
            "incoming streams."),
        row("outUPort", o::text, feed, {3, 1}, {"Port (unsynchronized)"}, {}, 9, {},
            "ORV can produce unsynchronized observations in binary format on your local host through an IP "
            "port. Specify a port number here to activate this function."),

        row("serialMountPoint", o::text, serial, {0, 1, 2}, {"Mountpoint", 0, left}, {}, 0, {},
            "<p>Enter a 'Mountpoint' to forward the corresponding stream to a serial connected "
            "receiver.</p>"),
        row("serialPortName", o::text, serial, {1, 1, 2}, {"Port name", 0, left}, {}, 0,
            whenSet(style, "serialMountPoint"),
            "<p>Enter the serial 'Port name' selected for communication with your serial connected receiver. "
            "Valid port names are</p><pre>Windows:       COM1, COM2\nLinux:         /dev/ttyS0, "
            "/dev/ttyS1\nFreeBSD:       /dev/ttyd0, /dev/ttyd1\nDigital Unix:  /dev/tty01, "
            "/dev/tty02\nHP-UX:         /dev/tty1p0, /dev/tty2p0\nSGI/IRIX:      /dev/ttyf1, "
            "/dev/ttyf2\nSunOS/Solaris: /dev/ttya, /dev/ttyb</pre><p>Note that you must plug a serial cable "
            "in the port defined here before you start ORV.</p>"),
        row("serialBaudRate", o::choice, serial, {2, 1}, {"Baud rate", 0, left},
            list(orvSerialLine::baudRateChoices), 9, whenSet(style, "serialMountPoint"),
            "<p>Select a 'Baud rate' for the serial output link.</p><p>Note that your selection must equal "
            "the baud rate configured to the serial connected receiver. Using a high baud rate is "
            "recommended.</p>"),
        row("serialFlowControl", o::choice, serial, {2, 3}, {"Flow control", 2, right},
            list(orvSerialLine::flowControlChoices), 11, whenSet(style, "serialMountPoint"),
            "<p>Select a 'Flow control' for the serial output link.</p><p>Note that your selection must "
            "equal the flow control configured to the serial connected receiver. Select 'OFF' if you don't "
            "know better.</p>"),
        row("serialDataBits", o::choice, serial, {3, 1}, {"Data bits", 0, left},
            list(orvSerialLine::dataBitsChoices), 5, whenSet(style, "serialMountPoint"),
            "<p>Select the number of 'Data bits' for the serial output link.</p><p>Note that your selection "
            "must equal the number of data bits configured to the serial connected receiver. Note further "
            "that often 8 data bits are used.</p>"),
        row("serialParity", o::choice, serial, {3, 3}, {"Parity", 2, right},
            list(orvSerialLine::parityChoices), 9, whenSet(style, "serialMountPoint"),
            "<p>Select the 'Parity' for the serial output link.</p><p>Note that your selection must equal "
            "the parity selection configured to the serial connected receiver. Note further that parity is "
            "often set to 'NONE'.</p>"),
        row("serialStopBits", o::choice, serial, {3, 5}, {"   Stop bits", 4, right},
            list(orvSerialLine::stopBitsChoices), 5, whenSet(style, "serialMountPoint"),
            "<p>Select the number of 'Stop bits' for the serial output link.</p><p>Note that your selection "
            "must equal the number of stop bits configured to the serial connected receiver. Note further "
            "that often 1 stop bit is used.</p>"),
        row("serialAutoNMEA", o::choice, serial, {4, 1}, {"NMEA"}, list("Auto,Manual"), 9,
            whenSet(style, "serialMountPoint"),
            "<p>Select 'Auto' to forward NMEA-GGA messages coming from your serial connected receiver to the "
            "NTRIP broadcaster and/or save them in a file.</p><p>Select 'Manual' only when handling a VRS "
            "stream and your serial connected receiver doesn't generate NMEA-GGA messages.</p>"),
        // The file takes the receiver's own GGA sentences (Auto); the height
        // makes one when the receiver sends none (Manual).
        row("serialFileNMEA", o::text, serial, {4, 3, 15}, {"   File (full path)", 2, right}, {}, 0,
            whenSetIf(style, "serialMountPoint", "serialAutoNMEA", "Auto", true),
            "<p>Specify the full path to a file where NMEA messages coming from your serial connected "
            "receiver are saved.</p>"),
        row("serialHeightNMEA", o::text, serial, {4, 21, 11}, {"Height", 20, right}, {}, 8,
            whenSetIf(style, "serialMountPoint", "serialAutoNMEA", "Auto", false),
            "<p>Specify an approximate 'Height' above mean sea level in meter for your VRS to simulate an "
            "inital NMEA-GGA message.</p><p>The setting of this option is ignored in case of streams coming "
            "from physical reference stations.</p>"),

        row("obsRate", o::choice, outages, {0, 1}, {"Observation rate"},
            list(",0.1 Hz,0.2 Hz,0.5 Hz,1 Hz,5 Hz"), 9, {},
            "<p>ORV collects the decoder results (success or failure) over a short time span to decide "
            "whether a stream has an outage or its content is corrupted. This needs a rough estimate of the "
            "expected 'Observation rate' of the incoming streams.</p><p>A lasting outage or corruption can "
            "be reported through an advisory note.</p>"),
        row("adviseFail", o::number, outages, {1, 1}, {"Failure threshold"}, range(0, 60, 1, " min"), 9,
            whenSet(style, "obsRate"),
            "<p>An advisory note is generated when no (or only corrupted) observations are seen throughout "
            "the 'Failure threshold' time span. A value of 15 min is recommended.</p><p>A value of zero '0' "
            "means that for any stream failure, however short, a note is generated.</p>"),
        row("adviseReco", o::number, outages, {2, 1}, {"Recovery threshold"}, range(0, 60, 1, " min"), 9,
            whenSet(style, "obsRate"),
            "<p>Following a stream outage or a longer series of bad observations, an advisory note is "
            "generated when valid observations are received again throughout the 'Recovery threshold' time "
            "span. A value of about 5 min is recommended.</p><p>A value of zero '0' means that for any "
            "stream recovery, however short, a note is generated.</p>"),
        row("adviseScript", o::text, outages, {3, 1, 30}, {"Script (full path)"}, {}, 0,
            whenSet(style, "obsRate"),
            "<p>Specify the full path to a script or batch file to handle advisory notes generated in case "
            "of corrupted streams or stream outages. The affected mountpoint and one of the comments "
            "'Begin_Outage', 'End_Outage', 'Begin_Corrupted' or 'End_Corrupted' are passed on to the script "
            "as command line parameters.</p><p>The script may for instance send the notes by mail to the "
            "operator or the stream provider. An empty option field or an invalid path means that no script "
            "is called.</p>"),

        row("miscMount", o::text, misc, {0, 1, 7}, {"Mountpoint"}, {}, 0, {},
            "<p>Specify a mountpoint to apply the options below to one stream. Enter 'ALL' to apply them to "
            "all configured streams. An empty option field means that they apply to no stream.</p>"),
        row("perfIntr", o::choice, misc, {1, 1}, {"Log latency"},
            list(",2 sec, 10 sec,1 min,5 min,15 min,1 hour,6 hours,1 day"), 9, whenSet(style, "miscMount"),
            "<p>ORV averages latencies per stream over a span of GPS time and logs them in the 'Log' tab at "
            "the end of each 'Log latency' interval, together with statistics (approximate number of covered "
            "epochs, data gaps).</p><p>Select the empty entry to switch latency logging off.</p>"),
        row("scanRTCM", o::tick, misc, {2, 1}, {"Scan RTCM"}, {}, 0, whenSet(palette, "miscMount"),
            "<p>Tick 'Scan RTCM' to log the numbers of incomming message types as well as contained antenna "
            "coordinates, antenna heigt, and antenna descriptor.</p>"),

        // Tick boxes left of their captions.
        row("pppMount", o::text, ppp, {0, 1, 3}, {"Mountpoint"}, {}, 0, {},
            "<p>Specify the mountpoint of the stream whose receiver position is estimated by Precise Point "
            "Positioning (PPP).</p><p>PPP also needs a stream of RTCM Version 3 orbit and clock corrections "
            "to Broadcast Ephemeris referring to the satellites' antenna phase centres, for example stream "
            "'CLK10' on caster 'products.example.org'.</p><p>When the receiver sends Broadcast Ephemeris "
            "rarely or not at all, a third stream carrying them at a high repetition rate is suggested.</p>"),
        row("pppStatic", o::tick, ppp, {1, 1}, {"Static                ", 2}, {}, 0,
            whenSet(palette, "pppMount"),
            "<p>By default ORV considers the rover receiver as mobile.</p><p>Tick 'Static' to consider a "
            "static observation sitatuion and adapt appropriate filter characteristics for that.</p>"),
        row("pppUsePhase", o::tick, ppp, {1, 3}, {"Use phase obs         ", 4}, {}, 0,
            whenSet(palette, "pppMount"),
            "<p>By default ORV uses the ionosphere-free P3 combination of code observations for the PPP "
            "solution.</p><p>Tick 'Use phase obs' for the ionosphere-free L3 combination of phase "
            "observations.</p>"),
        row("pppEstTropo", o::tick, ppp, {1, 5}, {"Estimate tropo        ", 6}, {}, 0,
            whenSet(palette, "pppMount"),
            "<p>By default ORV does not introduce troposphere parameters when estimating "
            "coordinates.</p><p>Tick 'Estimate tropo' to introduce troposphere parameters when estimating "
            "coordinates.</p>"),
        row("pppGLONASS", o::tick, ppp, {1, 7}, {"Use GLONASS", 8}, {}, 0, whenSet(palette, "pppMount"),
            "<p>By default ORV does not use GLONASS observations in PPP mode.</p><p>Tick 'Use GLONASS' for a "
            "combined processing of both, GPS and GLONASS observations in PPP mode.</p>"),
        row("pppOrigin", o::choice, ppp, {2, 1, 2}, {"Plot origin"}, list("No plot,Start position,X Y Z"), 14,
            whenSet(palette, "pppMount"),
            "<p>Select an origin for North/East/Up time series plots in the 'PPP Plot' tab. This option "
            "makes only sense for a stationary receiver.</p>"),
        // The reference coordinates count only for the origin "X Y Z".
        row("pppRefCrdX", o::text, ppp, {2, 4}, {"  ", 3}, {}, 14,
            whenSetIf(palette, "pppMount", "pppOrigin", "X Y Z", true), refCrdHelp),
        row("pppRefCrdY", o::text, ppp, {2, 6}, {"  ", 5}, {}, 14,
            whenSetIf(palette, "pppMount", "pppOrigin", "X Y Z", true), refCrdHelp),
        row("pppRefCrdZ", o::text, ppp, {2, 8}, {"  ", 7}, {}, 14,
            whenSetIf(palette, "pppMount", "pppOrigin", "X Y Z", true), refCrdHelp),
        row("nmeaFile", o::text, ppp, {3, 1, 6}, {"NMEA File (full path)"}, {}, 0,
            whenSet(palette, "pppMount"),
            "<p>Specify the full path to a file where PPP results are saved as NMEA messages.</p>"),
        row("nmeaPort", o::text, ppp, {3, 8}, {"Port", 7}, {}, 14, whenSet(palette, "pppMount"),
            "<p>Specify an IP port number to output PPP results as NMEA messages through an IP port.</p>"),

    };
    return rows;
}

// Stored integers other than 0 and 1 show as ticked.
Qt::CheckState checkStateOf(int stored)
{
    // The numbers are those of Qt::CheckState, which save writes: 0, 1 and 2 come back as the
    // state they were saved from. A missing or non-numeric setting is read as 0 and shows
    // unticked, while a stored 5 shows ticked and is written back as 2.
    if (stored == 0)
        return Qt::Unchecked;
    if (stored == 1)
        return Qt::PartiallyChecked;
    return Qt::Checked;
}

// Builds the widget for one option and loads it with the stored value. The kind alone decides the
// widget class, and save later recognises the kind by that class. The pointer is used unchecked
// after the switch, so a new kind needs a case here as well as a branch in save. The widget has no
// parent yet; it gets one when the page's layout is set.
QWidget* makeWidget(const o::t_option& row, orvSettings& settings)
{
    const QString key = row.key;
    QWidget* made = nullptr;
    switch (row.what) {
    case o::text:
        made = new QLineEdit(settings.value(key).toString());
        break;
    case o::tick: {
        auto* w = new QCheckBox();
        w->setCheckState(checkStateOf(settings.value(key).toInt()));
        made = w;
        break;
    }
    case o::choice: {
        auto* w = new QComboBox();
        w->setEditable(false);
        // A list that starts with a comma yields an empty first entry. That is how obsRate and
        // perfIntr offer "off", and valueText then returns an empty text, which the rules take as
        // not set.
        w->addItems(QString(row.values.choices).split(","));
        const int index =
            w->findText(settings.value(key).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Without a match the box stays on its first entry, which became current when the entries
        // were added. A stored "45 min" for rnxIntr thus shows "1 min", and the next save stores
        // that.
        if (index != -1)
            w->setCurrentIndex(index);
        made = w;
        break;
    }
    case o::number: {
        auto* w = new QSpinBox();
        // The limits come before the value because setValue clamps to the range in force, which is
        // 0 to 99 in a new spin box. A missing setting is read as 0 and lifted to the minimum:
        // corrTime, with 1 to 30, starts at 1. The step affects the arrows only; a stored 7 with a
        // step of 5 stays 7.
        w->setMinimum(row.values.min);
        w->setMaximum(row.values.max);
        w->setSingleStep(row.values.step);
        w->setSuffix(translated(row.values.suffix));
        w->setValue(settings.value(key).toInt());
        made = w;
        break;
    }
    }
    // applyRules identifies the widget that changed by this name, so it has to equal the option's
    // key.
    made->setObjectName(key);
    return made;
}

// The text an enabling rule tests.
QString valueText(const QWidget* w)
{
    // Just text fields and choices can drive a rule. For a tick box, a spin box or a null pointer
    // the result is empty, so a rule whose "on" option is one of these would never enable
    // anything.
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return line->text();
    if (auto* box = qobject_cast<const QComboBox*>(w))
        return box->currentText();
    return QString();
}

// Unused slots are null and are skipped before the comparison. The ifKey option counts too, so a
// change of serialAutoNMEA reaches the rules of the NMEA file and height fields even though it
// isn't their "on" option.
bool reads(const o::t_rule& rule, const QString& key)
{
    return (rule.on[0] && key == rule.on[0]) || (rule.on[1] && key == rule.on[1]) ||
           (rule.ifKey && key == rule.ifKey);
}

// The label is created without a parent and passes to the page widget together with the grid. It
// takes one grid row; the span applies to columns.
void addLabel(QGridLayout* grid, const QString& text, const o::t_place& place)
{
    grid->addWidget(new QLabel(text), place.row, place.col, 1, place.colSpan, place.align);
}

// Reading order: the grid row decides first, the column breaks a tie. {0, 8} comes before {1, 0},
// and {1, 0} before {1, 1}. Equal places are not before each other.
bool before(const o::t_place& a, const o::t_place& b)
{
    return a.row < b.row || (a.row == b.row && a.col < b.col);
}

} // namespace

const std::vector<orvOptionTable::t_option>& orvOptionTable::options() { return optionRows(); }

const std::vector<orvOptionTable::t_page>& orvOptionTable::pages()
{
    // One row per page, in the order of pageIndex. The summary stands in the first grid row below
    // the page's options, so adding an option row to a page means moving its summary down by one.
    // As a page has six grid rows, 0 to 5, the summary can't go lower than row 5, where the RINEX
    // Observations and Serial Output pages already have it.
    static const std::vector<t_page> rows = {
        pageRow("Proxy", 13, "Settings for proxy in protected networks, leave boxes blank if none.",
                {2, 0, 50, left}),
        pageRow("General", 14,
                "General settings for logfile, file handling, configuration on-the-fly, and auto-start.",
                {4, 0, 50, left}),
        pageRow("RINEX Observations", 14, "Saving RINEX observation files.", {5, 0, 50, left}),
        pageRow("RINEX Ephemeris", 14, "Saving RINEX ephemeris files and ephemeris output through IP port.",
                {4, 0, 50, left}),
        pageRow("Broadcast Corrections", 14,
                "Saving Broadcast Ephemeris correction files and correction output through IP port.",
                {3, 0, 50}),
        pageRow("Feed Engine", 14,
                "Output decoded observations in a binary format to feed a real-time GNSS network engine.",
                {4, 0, 50}),
        pageRow("Serial Output", 14, "Port settings to feed a serial connected receiver.", {5, 0, 30}),
        pageRow("Outages", 14, "Failure and recovery reports, advisory notes.", {4, 0, 50, left}),
        pageRow("Miscellaneous", 14,
                "Log latencies or scan RTCM streams for numbers of message types and antenna information.",
                {3, 0, 30}),
        pageRow("PPP Client", 14, "Coordinates from Precise Point Positioning (PPP).", {4, 0, 15}),
    };
    return rows;
}

const std::vector<orvOptionTable::t_label>& orvOptionTable::labels()
{
    // The tick boxes in this grid row have their captions to the right, which leaves column 0 free
    // for a common heading.
    static const std::vector<t_label> rows = {{ppp, "Options", {1, 0}}};
    return rows;
}

// Lays out the pages and fills them from the settings, which are read but not written here.
// pageWidgets must point to at least pageCount widgets that have no layout yet, since Qt refuses
// to set a second one. The unit is the factor that turns the widths of the table into pixels: with
// a unit of 10, a width of 9 limits the widget to 90.
orvOptionTable::orvOptionTable(QWidget* const* pageWidgets, int unit, orvSettings& settings)
{
    const int lastRow = 5; // pages hold six rows
    for (int p = 0; p < pageCount; ++p) {
        const t_page& page = pages()[p];
        auto* grid = new QGridLayout();
        grid->setColumnMinimumWidth(0, page.captionWidth * unit);

        // A label of no option goes in reading order among the options.
        std::vector<const t_label*> loose;
        // Collects pointers into the static label table, which outlives this loop. The labels of a
        // page have to be listed in reading order, because the merge below moves through them once
        // and doesn't go back.
        for (const t_label& l : labels())
            if (l.page == p)
                loose.push_back(&l);
        size_t nextFree = 0;
        for (const t_option& row : options()) {
            if (row.page != p)
                continue;
            // Adds the labels that come ahead of this option. On the PPP page "Options" at {1, 0}
            // is held back for pppMount at {0, 1}, then added just before pppStatic at {1, 1}.
            while (nextFree < loose.size() && before(loose[nextFree]->place, row.place)) {
                addLabel(grid, translated(loose[nextFree]->text), loose[nextFree]->place);
                ++nextFree;
            }
            QWidget* w = makeWidget(row, settings);
            w->setWhatsThis(translated(row.help));
            // A width of 0 stands for no limit: the field then fills the columns it spans.
            if (row.width > 0)
                w->setMaximumWidth(row.width * unit);
            // The map is how the other methods reach the widgets. It doesn't own them; the pages
            // do once their layout is set, so the table must not be used for them after the pages
            // are gone.
            widgets.insert(row.key, w);

            const t_place caption = {row.place.row, row.caption.col, 1, row.caption.align};
            // Caption and widget are added from left to right. rnxPath has its caption in column 0
            // and the field in column 1, so the caption goes first; pppStatic has its box in
            // column 1 and the caption in column 2, so the box does. The position on the page
            // comes from the column numbers, not from this order.
            const bool captionFirst = row.caption.col < row.place.col;
            if (captionFirst)
                addLabel(grid, translated(row.caption.text), caption);
            grid->addWidget(w, row.place.row, row.place.col, 1, row.place.colSpan, row.place.align);
            if (!captionFirst)
                addLabel(grid, translated(row.caption.text), caption);
        }
        // Labels placed after the page's last option were not reached by the merge and are added
        // here; without this loop they would not appear.
        for (; nextFree < loose.size(); ++nextFree)
            addLabel(grid, translated(loose[nextFree]->text), loose[nextFree]->place);

        addLabel(grid, translated(page.summary), page.summaryPlace);
        // Blank labels occupy the grid rows under the summary, so that pages with few options have
        // six rows as well. With the summary in row 3, rows 4 and 5 are filled; with the summary
        // in row 5 the loop does nothing.
        for (int r = page.summaryPlace.row + 1; r <= lastRow; ++r)
            addLabel(grid, "    ", {r, 0});
        // Comes last: setting the layout makes the page widget the parent of everything added to
        // the grid, and thereby its owner.
        pageWidgets[p]->setLayout(grid);
    }
}

// Gives null when the key belongs to an option of another kind, so a caller has to ask with the
// accessor that fits the kind in the table. spinBox works the same way.
QLineEdit* orvOptionTable::lineEdit(const QString& key) const
{
    return qobject_cast<QLineEdit*>(widget(key));
}

QSpinBox* orvOptionTable::spinBox(const QString& key) const { return qobject_cast<QSpinBox*>(widget(key)); }

// Lists the widgets whose change can alter the state of another option, that is, those that
// applyRules accepts as "from" with an effect. An option read by several rules is listed once, in
// table order: serialMountPoint appears a single time although all other serial options depend on
// it.
std::vector<QWidget*> orvOptionTable::ruleInputs() const
{
    std::vector<QWidget*> inputs;
    for (const t_option& row : options()) {
        bool read = false;
        // Rules without an "on" option are left out, as applyRules skips them too.
        for (const t_option& other : options())
            read = read || (other.rule.on[0] && reads(other.rule, row.key));
        if (read)
            inputs.push_back(widget(row.key));
    }
    return inputs;
}

// Brings the options in line with their rules. With "from" null all rules are evaluated, which
// suits the first display; otherwise just those that read the option named by the object name of
// "from". An object whose name no rule reads changes nothing.
void orvOptionTable::applyRules(const QObject* from) const
{
    // The two looks of a greyed option.
    const QPalette enabled{QColor(255, 255, 255)};
    const QPalette greyed{QColor(230, 230, 230)};
    const QString fromKey = from ? from->objectName() : QString();
    for (const t_option& row : options()) {
        const t_rule& rule = row.rule;
        // Options without a rule are passed over and keep the state and look they were built with.
        if (!rule.on[0] || (from && !reads(rule, fromKey)))
            continue;
        // Any non-empty text counts as set, a single blank included, because the text is not
        // trimmed. Whether the option read here is itself enabled plays no part.
        bool on = !valueText(widget(rule.on[0])).isEmpty() ||
                  (rule.on[1] && !valueText(widget(rule.on[1])).isEmpty());
        // Compares first, then checks the outcome against the wanted one. With serialAutoNMEA on
        // "Manual" the text differs from "Auto", giving false: serialFileNMEA wants true and goes
        // off, serialHeightNMEA wants false and comes on, provided serialMountPoint is set.
        if (rule.ifKey)
            on = on && ((valueText(widget(rule.ifKey)) == rule.ifText) == rule.ifEqual);
        QWidget* w = widget(row.key);
        if (rule.how == byStyle)
            w->setStyleSheet(on ? "background-color: white" : "background-color: lightGray");
        else
            w->setPalette(on ? enabled : greyed);
        // Disabling doesn't clear the widget: its value is still there when the option is enabled
        // again, and save writes it in the meantime.
        w->setEnabled(on);
    }
}

// Writes all options back, disabled ones included, so that what was typed survives while its "on"
// option is empty. The widgets are the source here; nothing is compared with the stored values,
// and an unchanged option is written again.
void orvOptionTable::save(orvSettings& settings) const
{
    // Kind by kind, each in page order.
    for (kind k : {text, tick, choice, number})
        for (const t_option& row : options()) {
            // The table is walked once per kind, so all text fields are written first, then the
            // tick boxes, the choices and the numbers. A kind missing from the outer list would
            // not be saved.
            if (row.what != k)
                continue;
            QWidget* w = widget(row.key);
            // What is stored has to be what makeWidget reads: the text of a field, the check state
            // as 0, 1 or 2, the text of the chosen entry and not its index, and the number without
            // its suffix, so "30 sec" is stored as 30. Keeping the text of a choice lets entries
            // be reordered without changing the meaning of stored settings.
            if (auto* line = qobject_cast<QLineEdit*>(w))
                settings.setValue(row.key, line->text());
            else if (auto* box = qobject_cast<QCheckBox*>(w))
                settings.setValue(row.key, int(box->checkState()));
            else if (auto* list = qobject_cast<QComboBox*>(w))
                settings.setValue(row.key, list->currentText());
            else if (auto* spin = qobject_cast<QSpinBox*>(w))
                settings.setValue(row.key, spin->value());
        }
}
