#ifndef ORV_GPSDECODER_H
#define ORV_GPSDECODER_H

// The interface all stream decoders share. The worker reads and clears the
// public lists after every chunk.

#include "core/orvobs.h"

#include <QList>
#include <QString>

#include <string>
#include <vector>

class GPSDecoder
{
  public:
    struct t_antInfo {
        double xx = 0.0; // m, Earth-fixed
        double yy = 0.0;
        double zz = 0.0;
        int type = 0;        // 0 antenna reference point ("ARP"), 1 phase centre ("APC")
        double height = 0.0; // m above the marker
        bool heightSet = false;
        int msgType = 0;
    };

    GPSDecoder();
    // Returns 0 when the chunk was decoded with success, -1 when it gave nothing.
    virtual int Decode(char* buffer, int size, std::vector<std::string>& errmsg) = 0;
    virtual ~GPSDecoder();
    // GPS time (whole seconds) of the newest correction epoch, or -1.
    virtual int corrGPSEpochTime() const { return -1; }
    // The stream has ended: an epoch that waits for a message announced but
    // never sent goes to obsList.
    virtual void handOnPending() {}

    QList<p_obs> obsList;
    QList<int> typeList;
    QList<int> undecodedTypes; // received message types this decoder does not read
    QList<QString> antTypeList;
    QList<t_antInfo> antList;
};

#endif
