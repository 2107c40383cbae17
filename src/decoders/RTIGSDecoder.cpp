/*
 * Cuts a byte stream into RTIGS records and turns them into the program's observation and
 * ephemeris records. Decode() gathers chunks in a buffer, finds a record start by its type field,
 * waits until the whole record is there and hands it to one of two handlers. Both let the
 * CGPS_Transform member unpack the bytes; observations then go to obsList, while ephemerides leave
 * through the ephSender signal. An incomplete record stays buffered for the next call.
 */
#include "decoders/RTIGSDecoder.h"

#include "core/orvapp.h"
#include "core/orvconst.h"

#include <cmath>
#include <cstring>

namespace
{

// Signal strength mapped to 1..9 (0 unknown), clamped to the indicator's range.
int snrIndicator(double snr)
{
    // Rounds up, so a small positive strength still gives 1: 45 gives ceil(6.75) = 7, while 70
    // gives 11 and is cut to 9.
    int value = int(std::ceil(snr / 60.0 * 9.0));
    return value < 0 ? 0 : (value > 9 ? 9 : value);
}

} // namespace

ephSenderRTIGS::ephSenderRTIGS()
{
    // hasReceiver later decides who frees an ephemeris: without a connection decodeEphemeris()
    // deletes it itself.
    if (auto* app = orvApp::instance())
        hasReceiver = bool(connect(this, &ephSenderRTIGS::newGPSEph, app, &orvApp::slotNewGPSEph));
}

RTIGSDecoder::RTIGSDecoder() = default;

RTIGSDecoder::~RTIGSDecoder() = default;

// Returns 0 when this call saw a possible record start, even if that record is still incomplete,
// and -1 when it saw none.
int RTIGSDecoder::Decode(char* chunk, int size, std::vector<std::string>& errmsg)
{
    errmsg.clear();
    buffer.append(chunk, size);
    if (buffer.size() > maxBufferBytes) {
        buffer.remove(0, buffer.size() - maxBufferBytes);
        errmsg.push_back("RTIGS buffer overflow: oldest bytes dropped");
    }

    bool startFound = false;
    // Every complete record in the buffer, one after the other.
    for (;;) {
        const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.constData());
        int len = int(buffer.size());
        int start = -1;
        for (int i = 0; i + 1 < len; ++i) {
            unsigned short type = (unsigned short)((data[i] << 8) | data[i + 1]);
            if (type != 200 && type != 300)
                continue;
            // Bytes 8 and 9 hold the record length. Refusing a length below the 12 header bytes
            // weeds out chance matches and makes sure that the removal at the loop's end advances.
            // With fewer bytes buffered the test is left to the next call, which scans again.
            if (i + 9 < len && ((data[i + 8] << 8) | data[i + 9]) < rtigsHeaderBytes)
                continue;
            start = i;
            break;
        }
        if (start < 0) {
            // Keep a last byte that may begin the next record's type field.
            buffer = buffer.right(len > 0 && data[len - 1] <= 1 ? 1 : 0);
            return startFound ? 0 : -1;
        }
        startFound = true;
        buffer.remove(0, start);

        if (buffer.size() < rtigsHeaderBytes)
            return 0;
        // Points into buffer, so the record's bytes may be removed only after its handler has
        // returned.
        unsigned char* record = reinterpret_cast<unsigned char*>(buffer.data());
        unsigned short type = GetRTIGSHdrRecType(record);
        unsigned short recLen = GetRTIGSHdrRecBytes(record);
        if (buffer.size() < recLen)
            return 0;

        if (type == 200)
            decodeObservations(record, recLen);
        else
            decodeEphemeris(record, recLen);
        buffer.remove(0, recLen);
    }
}

void RTIGSDecoder::decodeObservations(unsigned char* record, unsigned short length)
{
    rtigs_obs header;
    short n = transform.Decode_RTIGS_Obs(record, length, header);
    // A refused record gives n = -1, and the loop does not run.
    for (short i = 0; i < n; ++i) {
        const CMEAS& m = transform.CMeas_Array[i];
        t_obs* obs = new t_obs();
        obs->record.satSys = 'G';
        obs->record.satNum = m.prn;
        // GPS second 1300000000 gives week 2149 and second 284800.
        obs->record.GPSWeek = int32_t(m.GPSTime / unsigned(t_CST::secPerWeek));
        obs->record.GPSWeeks = double(m.GPSTime % unsigned(t_CST::secPerWeek));
        obs->record.C1 = m.CA_Pseudorange;
        obs->record.P1 = m.P1_Pseudorange;
        obs->record.P2 = m.P2_Pseudorange;
        obs->record.L1 = m.L1_Phase;
        obs->record.L2 = m.L2_Phase;
        obs->record.S1 = m.CA_Snr;
        obs->record.S2 = m.P2_Snr;
        obs->record.SNR1 = snrIndicator(m.CA_Snr);
        obs->record.SNR2 = snrIndicator(m.P2_Snr);
        obsList.push_back(p_obs(obs));
    }
}

void RTIGSDecoder::decodeEphemeris(unsigned char* record, unsigned short length)
{
    rtigs_ephemeris header;
    short prn = 0;
    if (transform.Decode_RTIGS_Eph(record, length, header, prn) != 1)
        return;
    broadcast b;
    // The call above succeeds only for PRN 1 to 32, which keeps the index within the table.
    if (transform.TNAV_To_BEPH(&transform.TNAV_Eph[prn - 1], &b) != 1)
        return;

    gpsephemeris* ep = new gpsephemeris;
    std::memset(ep, 0, sizeof(*ep));
    ep->flags = b.L2Pdata != 0.0 ? GPSEPHF_L2PCODEDATA : 0;
    ep->PRN = int32_t(std::lround(b.prn));
    ep->IODE = int32_t(std::lround(b.IODE));
    ep->URAindex = int32_t(std::lround(b.URAindex));
    ep->SVhealth = int32_t(std::lround(b.health));
    // Must be set before TOW, which counts from the start of this week: toe 0 of week 2200, sent
    // 18 s earlier, gives -18.
    ep->GPSweek = int32_t(std::lround(b.GPSWeek));
    ep->IODC = int32_t(std::lround(b.IODC));
    // Seconds of the record's own week, as RINEX counts them: negative when
    // the message was sent in the week before that of toe.
    ep->TOW =
        int32_t(std::llround(b.transmissionTime) - static_cast<long long>(t_CST::secPerWeek) * ep->GPSweek);
    ep->TOC = int32_t(std::lround(b.toc));
    ep->TOE = int32_t(std::lround(b.toe));
    ep->af0 = b.af0;
    ep->af1 = b.af1;
    ep->af2 = b.af2;
    ep->Crs = b.Crs;
    ep->DeltaN = b.DeltaN;
    ep->M0 = b.M0;
    ep->Cuc = b.Cuc;
    ep->e = b.e;
    ep->Cus = b.Cus;
    ep->sqrtA = b.sqrtA;
    ep->Cic = b.Cic;
    ep->OMEGA0 = b.OMEGA0;
    ep->Cis = b.Cis;
    ep->i0 = b.i0;
    ep->Crc = b.Crc;
    ep->omega = b.omega;
    ep->OMEGADOT = b.OMEGADOT;
    ep->IDOT = b.IDOT;
    ep->TGD = b.TGD;
    if (ephSender.hasReceiver)
        emit ephSender.newGPSEph(ep);
    else
        delete ep; // no application object to own it
}
