/*
 * Prepares the inputs of the PPP end-to-end tests and reads back what the program prints. One
 * frame walker serves both the splitting of a recording into epochs and the search for the moment
 * its ephemerides are complete. The chunks then feed a scripted caster, which holds them until the
 * test raises a flag. Parsers of output lines return a result whose ok stays false unless the line
 * has the expected layout.
 */
#include "common/e2epppsupport.h"

#include "common/filetestutil.h"
#include "common/rawpeer.h"

#include "common/ssrencoder.h"
#include "common/testdata.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <set>

namespace
{

// Bit 0 is the top bit of the first byte, so for bytes 0x3E 0xC0 the first 12 bits read 0x3EC =
// 1004. The caller must keep pos + n within the payload.
uint64_t bitsAt(const QByteArray& payload, int pos, int n)
{
    uint64_t v = 0;
    for (int i = pos; i < pos + n; ++i)
        v = (v << 1) | ((uchar(payload[i >> 3]) >> (7 - (i & 7))) & 1);
    return v;
}

// Calls f(start, length, payload) for every whole frame of the file.
template <typename F> void forEachFrame(const QByteArray& file, F f)
{
    int i = 0;
    // Six bytes is the smallest frame: three of header and three of CRC. A frame cut off by the
    // end of the file ends the walk.
    while (i + 6 <= file.size()) {
        if (uchar(file[i]) != 0xD3) {
            ++i;
            continue;
        }
        const int len = ((uchar(file[i + 1]) & 3) << 8) | uchar(file[i + 2]);
        if (i + 6 + len > file.size())
            break;
        f(i, 6 + len, file.mid(i + 3, len));
        i += 6 + len;
    }
}

// A payload too short for the 12-bit number yields 0, which matches none of the types looked for.
int messageType(const QByteArray& payload) { return payload.size() >= 2 ? int(bitsAt(payload, 0, 12)) : 0; }
} // namespace

QByteArray e2eReadFile(const QString& name) { return readFile(name); }

std::map<int, int> e2eGpsIodes()
{
    std::map<int, int> out;
    const QList<QByteArray> lines = e2eReadFile(testReference("testglo_rtcm3.211.nav")).split('\n');
    int body = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains("END OF HEADER"))
            body = i + 1;
    if (body < 0)
        return out;
    // A GPS record takes eight lines, with IODE in the first value field of its second line.
    // Fortran's D exponent must become E before Qt can convert it. A later record of the same PRN
    // replaces the earlier one.
    for (int i = body; i + 1 < lines.size(); i += 8) {
        const int prn = lines[i].left(2).trimmed().toInt();
        const double iode = QByteArray(lines[i + 1].mid(3, 19)).replace('D', 'E').trimmed().toDouble();
        if (prn > 0)
            out[prn] = int(std::lround(iode));
    }
    return out;
}

QByteArray e2eZeroCorrectionFrame(int sow)
{
    SsrTestMessage m;
    m.type = 1060;
    m.epoch = sow;
    for (const auto& [prn, iode] : e2eGpsIodes()) {
        SsrTestSat s;
        s.satId = prn;
        s.iod = iode;
        m.sats.push_back(s);
    }
    const std::string frame = ssrFrame(m);
    return QByteArray(frame.data(), int(frame.size()));
}

QList<QByteArray> e2eEpochChunks(const QByteArray& file)
{
    QList<QByteArray> out;
    int from = 0;
    forEachFrame(file, [&](int start, int, const QByteArray& payload) {
        // Without start > from, a file that opens with a 1004 would yield an empty first chunk.
        if (messageType(payload) == 1004 && start > from) {
            out.append(file.mid(from, start - from));
            from = start;
        }
    });
    out.append(file.mid(from));
    return out;
}

int e2eAllEphemeridesArrived_sod(const QByteArray& file)
{
    std::set<int> seen;
    int lastEpoch_sod = 0, complete_sod = 0;
    // The epoch is in milliseconds of the week: 515220000 becomes 515220 s, and modulo 86400 gives
    // 83220, or 23:07:00. Only the first 1019 of a PRN moves the result, so repeats don't delay
    // it.
    forEachFrame(file, [&](int, int, const QByteArray& payload) {
        const int type = messageType(payload);
        if (type == 1004)
            lastEpoch_sod = int(bitsAt(payload, 24, 30) / 1000) % 86400;
        else if (type == 1019 && seen.insert(int(bitsAt(payload, 12, 6))).second)
            complete_sod = lastEpoch_sod;
    });
    return complete_sod;
}

e2eXyz e2eReferencePoint()
{
    e2eXyz out;
    // Lines that aren't JSON objects give type 0 and are passed over; with no 1005 the point stays
    // at the origin.
    for (const QByteArray& line : e2eReadFile(testReference("testglo.rtcm3.gpsdecode.json")).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("type").toInt() == 1005) {
            out.v[0] = o.value("x").toDouble();
            out.v[1] = o.value("y").toDouble();
            out.v[2] = o.value("z").toDouble();
            break;
        }
    }
    return out;
}

double e2eDistance(const e2eXyz& a, const e2eXyz& b)
{
    return std::sqrt(std::pow(a.v[0] - b.v[0], 2) + std::pow(a.v[1] - b.v[1], 2) +
                     std::pow(a.v[2] - b.v[2], 2));
}

bool e2eChecksumOk(const QByteArray& sentence)
{
    const int star = sentence.lastIndexOf('*');
    // Exactly two characters must follow the star, so a trailing line ending fails too.
    if (!sentence.startsWith('$') || star < 0 || sentence.size() != star + 3)
        return false;
    uchar sum = 0;
    for (int i = 1; i < star; ++i)
        sum ^= uchar(sentence[i]);
    // Padding and upper case matter: a sum of 10 must read "0A".
    return sentence.mid(star + 1) == QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}

e2eGga e2eParseGga(const QByteArray& sentence)
{
    e2eGga g;
    const QList<QByteArray> f = sentence.left(sentence.lastIndexOf('*')).split(',');
    // The fixed widths guard the slicing below, which takes two digits of degrees for latitude and
    // three for longitude.
    if (f.size() != 16 || f[0] != "$GPGGA" || f[1].size() != 6 || f[2].size() != 12 || f[4].size() != 13)
        return g;
    g.utcSod = f[1].left(2).toInt() * 3600 + f[1].mid(2, 2).toInt() * 60 + f[1].mid(4, 2).toInt();
    // Degrees and minutes share one field: "4807.0380000" is 48 + 7.038 / 60 = 48.1173 degrees.
    g.latDeg = f[2].left(2).toInt() + f[2].mid(2).toDouble() / 60.0;
    if (f[3] == "S")
        g.latDeg = -g.latDeg;
    g.lonDeg = f[4].left(3).toInt() + f[4].mid(3).toDouble() / 60.0;
    if (f[5] == "W")
        g.lonDeg = -g.lonDeg;
    g.sats = f[7].toInt();
    g.h = f[9].toDouble();
    // The numbers are filled in even when these fixed fields differ, so check ok before using
    // them.
    g.ok = f[6] == "1" && f[8] == "2.0" && f[10] == "M" && f[11] == "0.0" && f[12] == "M";
    return g;
}

e2ePositionLine e2eParsePositionLine(const QByteArray& line)
{
    // Anchored at both ends with exactly three decimals, so a change in the output format makes
    // parsing fail.
    static const QRegularExpression re(
        R"(^\S+: PPP (\d\d):(\d\d):(\d\d\.\d) (\d+) +(-?\d+\.\d{3}) \+- +(\d+\.\d{3}) +(-?\d+\.\d{3}) \+- +)"
        R"((\d+\.\d{3}) +(-?\d+\.\d{3}) \+- +(\d+\.\d{3})$)");
    e2ePositionLine p;
    p.text = line;
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        return p;
    p.hms = m.captured(1) + ":" + m.captured(2) + ":" + m.captured(3).left(2);
    p.sod = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble();
    p.sats = m.captured(4).toInt();
    for (int k = 0; k < 3; ++k) {
        // Values and sigmas alternate in the captures: 5, 7, 9 are coordinates and 6, 8, 10 their
        // sigmas.
        p.xyz.v[k] = m.captured(5 + 2 * k).toDouble();
        p.sigma.v[k] = m.captured(6 + 2 * k).toDouble();
    }
    p.ok = true;
    return p;
}

std::function<void(int fd)> e2eEpochFeed(const QList<QByteArray>& epochs, int gap_ms,
                                         const std::atomic<bool>& go, const std::atomic<bool>& stop)
{
    // The epochs are copied, but go and stop are held by reference and must outlive the returned
    // function.
    return [epochs, gap_ms, &go, &stop](int fd) {
        using namespace std::chrono;
        rawpeer::readUntil(fd, "\r\n\r\n", 5000);
        rawpeer::sendAll(fd, "ICY 200 OK\r\n\r\n");
        const auto until = steady_clock::now() + milliseconds(30000);
        // After 30 s without go, sending starts anyway; a raised stop is caught before the first
        // chunk.
        while (!go && !stop && steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
        for (const QByteArray& epoch : epochs) {
            if (stop || !rawpeer::sendWhile(fd, epoch.toStdString(), stop))
                return;
            std::this_thread::sleep_for(milliseconds(gap_ms));
        }
        // Keeps the connection up after the last epoch, so the client doesn't see a disconnect
        // while still working on the data.
        rawpeer::holdOpen(fd, stop, 30000);
    };
}
