#ifndef ORV_RTCM2DECODER_H
#define ORV_RTCM2DECODER_H

// Decoder of RTCM 2.x streams: observations from messages 18/19, and from
// the corrections of messages 20/21 with stored GPS broadcast ephemerides;
// antenna positions (3, 22, 24) and descriptors (23).

#include "decoders/GPSDecoder.h"
#include "decoders/RTCM2.h"
#include "decoders/RTCM2_2021.h"

#include "RTCM3/ephemeris.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RTCM2Decoder : public GPSDecoder
{
  public:
    explicit RTCM2Decoder(const std::string& ID);
    ~RTCM2Decoder() override;

    // 0 when this call completed an observation epoch or a correction set,
    // else -1. errmsg is cleared, then gets the texts of dropped packets and
    // of corrections without a matching ephemeris.
    int Decode(char* buffer, int bufLen, std::vector<std::string>& errmsg) override;
    void handOnPending() override;

    // Keeps a copy of a GPS ephemeris for messages 20/21. True when it was
    // stored: storedPRN then names the satellite ("G05") and IODs holds the
    // IODs of its stored ephemerides, oldest first. False when rejected (an
    // IOD already stored, or older than all five kept); the outputs are then
    // untouched. Called from the main thread under the worker's mutex.
    bool storeEph(const gpsephemeris& gpseph, std::string& storedPRN, std::vector<int>& IODs);
    bool storeEph(const t_ephGPS& gpseph, std::string& storedPRN, std::vector<int>& IODs);

    // Reference station position (m): message 3 plus the message-22 L1
    // offsets when one was received. -1 without a valid message 3.
    int getStaCrd(double& xx, double& yy, double& zz);

    // At most five ephemerides of one satellite, oldest first, owned.
    class t_ephList
    {
      public:
        t_ephList() = default;
        t_ephList(const t_ephList&) = delete;
        t_ephList& operator=(const t_ephList&) = delete;
        ~t_ephList();

        // Takes ownership when true.
        bool store(t_eph* eph);
        void getIODs(std::vector<int>& IODs) const;
        // The oldest entry whose issue of data matches the 8-bit IOD of a
        // correction (for GPS the IODC & 0xFF, which equals the IODE), or nullptr.
        const t_eph* getEph(int IOD) const;

      private:
        static const size_t maxEntries = 5;
        std::deque<t_eph*> _eph;
    };

  private:
    // Cuts and handles every complete packet in buffer; true when an epoch
    // or a correction set was completed.
    bool decodePackets(std::vector<std::string>& errmsg);
    void translateCorr2Obs(std::vector<std::string>& errmsg);
    void emitObsEpoch();
    // GPS time against which an hour-of-epoch is resolved.
    void referenceTime(int& week, double& secs) const;
    void noteResolvedEpoch(int week, double secs);

    std::string staID;
    std::string buffer; // data bits not yet consumed, one char (0/1) per bit
    rtcm2::RTCM2packet packet;
    rtcm2::RTCM2_Obs obsBlock;
    rtcm2::RTCM2_03 msg03;
    rtcm2::RTCM2_22 msg22;
    rtcm2::RTCM2_23 msg23;
    rtcm2::RTCM2_24 msg24;
    rtcm2::RTCM2_2021 corrBlock;
    std::map<std::string, std::unique_ptr<t_ephList>> ephList; // key: prn text, "G05"

    // Replay: the clock stands at the start time, so after the first epoch
    // the hour is resolved against the last resolved epoch.
    bool haveResolvedEpoch = false;
    int lastWeek = 0;
    double lastSecs = 0.0; // s of week
};

#endif
