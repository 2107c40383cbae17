/*
 * Turns the bytes of an RTCM 3 correction stream into text lines, one per satellite and record,
 * which go out as a signal and, when a directory is set, into a file per period. Decode collects
 * bytes and lets GetClockOrbitBias fill two records until a set is complete; then reopen picks the
 * file, printSet dates and prints the set, and emptyRecords makes room for the next. Records and
 * byte buffer persist between calls, so a set may arrive spread over several chunks.
 */
#include "RTCM3/RTCM3coDecoder.h"

#include "core/fileperiod.h"
#include "core/gpstime.h"
#include "core/orvapp.h"
#include "core/orvconst.h"
#include "core/orvobs.h"
#include "core/orvsettings.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace
{

// An epoch further than this from the clock's second of day is taken to lie in the neighbouring
// day.
const int dayChangeMargin_s = 3600;

// Tail of a correction line for the orbit/clock record's message type; a
// null string for a type that prints no line.
QString correctionTail(int messageType, const SsrSatCorrection& s)
{
    switch (messageType) {
    case 1057:
    case 1063:
        return QString::asprintf("   %3d   %8.3f %8.3f %8.3f   %10.5f %10.5f %10.5f   %10.5f %10.5f %10.5f",
                                 s.iod, s.radial, s.along, s.cross, s.radialRate, s.alongRate, s.crossRate,
                                 s.radialAccel, s.alongAccel, s.crossAccel);
    case 1058:
    case 1064:
        return QString::asprintf("   %3d   %8.3f   %10.5f   %10.5f", s.iod, s.clockC0, s.clockC1, s.clockC2);
    // Combined records print offsets, then rates, then accelerations, with the clock term leading
    // each group.
    case 1060:
    case 1066:
        return QString::asprintf(
            "   %3d   %8.3f %8.3f %8.3f %8.3f   %10.5f %10.5f %10.5f %10.5f   %10.5f %10.5f "
            "%10.5f %10.5f",
            s.iod, s.clockC0, s.radial, s.along, s.cross, s.clockC1, s.radialRate, s.alongRate, s.crossRate,
            s.clockC2, s.radialAccel, s.alongAccel, s.crossAccel);
    case 1061:
    case 1067:
        return QString::asprintf("   %3d   %d", s.iod, s.ura);
    case 1062:
    case 1068:
        return QString::asprintf("   %3d   %8.3f", s.iod, s.hrClock);
    default:
        return QString();
    }
}

// System letter of entry k of a record, or 0 for an entry not in use.
char systemLetter(int k, int gpsCount)
{
    // GPS entries fill the array from 0 and GLONASS entries start at a fixed offset, so the gap
    // between them is unused. The upper end is not checked here; the loops in printSet stop at the
    // last GLONASS entry.
    if (k < gpsCount)
        return 'G';
    if (k >= SSR_GLONASS_OFFSET)
        return 'R';
    return 0;
}

} // namespace

RTCM3coDecoder::RTCM3coDecoder(const QString& staID)
    : staID(staID), outFile(staID.toLatin1() + ": ", "correction file",
                            [this](const QByteArray& line) { emit newMessage(line, true); }),
      lastEpochSeconds(-1.0)
{
    orvSettings settings;
    const QString path = settings.directory("corrPath");
    // Without a directory the stem stays empty, and reopen then never opens a file.
    if (!path.isEmpty())
        fileStem = path + safeFileName(staID);
    if (orvApp* app = orvApp::instance()) {
        connect(this, &RTCM3coDecoder::newCorrLine, app, &orvApp::slotNewCorrLine);
        connect(this, &RTCM3coDecoder::newMessage, app, &orvApp::slotMessage);
    }
    emptyRecords();
}

RTCM3coDecoder::~RTCM3coDecoder() = default;

void RTCM3coDecoder::emptyRecords()
{
    clockOrbit = SsrClockOrbit{};
    codeBias = SsrCodeBias{};
    // Lets Decode skip clearing both records again for every junk byte it steps over.
    recordsEmpty = true;
}

// Returns 0 when the chunk completed at least one set, else -1. typeList and undecodedTypes are
// only appended to here; RTCM3Decoder clears them after each call.
int RTCM3coDecoder::Decode(char* bytes, int length, std::vector<std::string>& errmsg)
{
    errmsg.clear();
    if (bytes && length > 0)
        buffer.append(bytes, length);
    int result = -1;

    // Consumed bytes are removed once at the end, so dropping junk byte by
    // byte stays linear in the chunk size.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.constData());
    const int size = int(buffer.size());
    int pos = 0;
    while (pos < size) {
        int bytesUsed = 0;
        SsrResult r = GetClockOrbitBias(&clockOrbit, &codeBias, data + pos, unsigned(size - pos), &bytesUsed);
        // The unfinished tail stays in the buffer and is tried again with the next chunk.
        if (r == BufferTooShort || r == FrameIncomplete)
            break;
        if (r == UnknownType && size - pos >= 5) {
            // The message number is the first 12 bits after the three header bytes: 0x42 and 0x1?
            // give 0x421, which is 1057. The size test above keeps both reads inside the buffer.
            const int type = (data[pos + 3] << 4) | (data[pos + 4] >> 4);
            typeList.push_back(type);
            if (bytesUsed >= 8) // a frame with a message number, not a keep-alive
                undecodedTypes.push_back(type);
        }
        if (r < 0) {
            // Another frame, a bad byte or a broken message: the set in progress is lost.
            if (!recordsEmpty || r == MessageTooShort || r == EpochMismatch || r == TooManySatellites)
                emptyRecords();
            // At least one byte must go, or the loop would never end on input that reports no
            // length.
            pos += bytesUsed > 0 ? bytesUsed : 1;
            continue;
        }
        recordsEmpty = false;
        pos += bytesUsed;
        if (r == MoreFollow)
            continue;
        // The file is chosen before the lines are written, and the records are emptied only after
        // printSet has read them.
        reopen();
        printSet();
        result = 0;
        emptyRecords();
    }
    buffer.remove(0, pos);

    // corrGPSEpochTime thus answers -1 after a chunk without a complete set; after several sets it
    // gives the last one's epoch.
    if (result == -1)
        lastEpochSeconds = -1.0;
    return result;
}

int RTCM3coDecoder::corrGPSEpochTime() const { return int(lastEpochSeconds); }

// Week and seconds of week of the completed set, resolved against the current
// GPS time; a set of code biases alone takes the bias record's own epoch.
void RTCM3coDecoder::setEpoch(int& week, double& seconds) const
{
    double now_s;
    currentGPSWeeks(week, now_s);

    auto fromGps = [&](int gpsEpoch) {
        // Near the week change clock and epoch can lie in different weeks: at 604790 s an epoch of
        // 5 belongs to the next week.
        if (now_s > gpsEpoch + t_CST::secPerDay)
            ++week;
        else if (now_s < gpsEpoch - t_CST::secPerDay)
            --week;
        return double(gpsEpoch);
    };
    auto fromGlonass = [&](int glonassEpoch) {
        QDate date = dateAndTimeFromGPSweek(week, now_s).date();
        int leap_s = gnumleap(date.year(), date.month(), date.day());
        int t = leap_s + glonassEpoch - t_CST::glonassMinusUtc_s; // GPS s of day, may leave 0..86399
        int day = int(now_s / t_CST::secPerDay);
        int secOfDay = int(now_s) - day * t_CST::secPerDay;
        // Also puts a negative t right. With 15 leap seconds and an offset of 10800 s, epoch 7200
        // gives t = -3585; at second of day 82815 the day moves on by one, and the sum lands on
        // 82815 of the current day.
        if (t < secOfDay - dayChangeMargin_s) {
            if (++day > 6) {
                day = 0;
                ++week;
            }
        } else if (t > secOfDay + dayChangeMargin_s) {
            if (--day < 0) {
                day = 6;
                --week;
            }
        }
        return double(day * t_CST::secPerDay + t);
    };

    // One epoch dates the whole set, so GLONASS lines carry the GPS epoch when both systems are
    // present.
    if (clockOrbit.gpsCount >= 1)
        seconds = fromGps(clockOrbit.gpsEpoch);
    else if (clockOrbit.glonassCount >= 1)
        seconds = fromGlonass(clockOrbit.glonassEpoch);
    else if (codeBias.gpsCount >= 1)
        seconds = fromGps(codeBias.gpsEpoch);
    else if (codeBias.glonassCount >= 1)
        seconds = fromGlonass(codeBias.glonassEpoch);
    else
        seconds = lastEpochSeconds; // a set without satellites prints nothing
}

void RTCM3coDecoder::printSet()
{
    int week = 0;
    double seconds = 0.0;
    setEpoch(week, seconds);
    lastEpochSeconds = seconds;
    const long epoch = epochKey(week, seconds);

    for (int k = 0; k < SSR_GLONASS_OFFSET + clockOrbit.glonassCount; ++k) {
        char letter = systemLetter(k, clockOrbit.gpsCount);
        if (!letter)
            continue;
        const SsrSatCorrection& sat = clockOrbit.sats[k];
        QString tail = correctionTail(clockOrbit.messageType, sat);
        if (tail.isNull())
            continue;
        // Satellite numbers are padded to two digits, as in G05.
        printLine(QString::asprintf("%d %d %d %.1f %c%2.2d", clockOrbit.messageType,
                                    clockOrbit.updateInterval, week, seconds, letter, sat.satId) +
                      tail,
                  epoch);
    }

    for (int k = 0; k < SSR_GLONASS_OFFSET + codeBias.glonassCount; ++k) {
        char letter = systemLetter(k, codeBias.gpsCount);
        if (!letter)
            continue;
        const SsrSatBiases& sat = codeBias.sats[k];
        QString line =
            QString::asprintf("%d %d %d %.1f %c%2.2d %d", codeBias.messageType, codeBias.updateInterval, week,
                              seconds, letter, sat.satId, sat.biasCount);
        // The second bound keeps the read inside the bias array.
        for (int i = 0; i < sat.biasCount && i < SSR_MAXBIASES; ++i)
            line += QString::asprintf(" %d %8.3f", sat.biases[i].signalType, double(sat.biases[i].value));
        printLine(line, epoch);
    }
}

void RTCM3coDecoder::reopen()
{
    if (fileStem.isEmpty())
        return;

    QDateTime now = currentDateAndTimeGPS();
    orvSettings settings;
    // The name holds the three-digit day of year, the period code and the year: 18 December 2009
    // gives 352, the code, then .09C. It follows the current GPS time, not the epoch of the set.
    QString name = fileStem + QString("%1").arg(now.date().dayOfYear(), 3, 10, QLatin1Char('0')) +
                   filePeriodCode(now, settings.value("corrIntr").toString()) + "." + now.toString("yy") +
                   "C";
    if (name == currentFileName)
        return;

    // A file that cannot be opened is reported once: the name is kept, so
    // the next sets of this period try no more.
    currentFileName = name;
    outFile.open(name, settings.isChecked("rnxAppend"));
}

void RTCM3coDecoder::printLine(const QString& line, long epoch)
{
    if (outFile.isOpen()) {
        outFile.remadeAfterRemoval();
        outFile.write(line.toLatin1() + '\n');
        // Flushed line by line, so a reader of the file sees each correction without waiting for a
        // full buffer.
        outFile.flush();
    }
    emit newCorrLine(line, staID, epoch);
}
