#ifndef ORV_TEST_STR2STRCASTER_H
#define ORV_TEST_STR2STRCASTER_H

// RTKLIB's str2str as an independent NTRIP 1 caster on a free port. It serves
// a copy of an RTCM 3 file, paced by time tags at a chosen speed, as mount
// point "MNT1" for user "user" with password "pass". It binds every
// interface; tests connect to 127.0.0.1 only. The process ends by itself
// after its lifetime and is killed when the object is destroyed.

#include "common/nettestutil.h" // orvFreeTcpPort

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class str2strCaster
{
  public:
    // Throws, naming it, when str2str, python3 or timeout is missing.
    static void require();
    static bool available(); // require(), then true

    // rtcmFile is copied to a temporary directory and tagged from firstEpoch
    // ("YYYY-MM-DD HH:MM:SS").
    str2strCaster(const QString& rtcmFile, const QString& firstEpoch, int speed = 50, int lifetime_s = 60);
    ~str2strCaster();

    bool ok() const { return listening; } // started and accepting connections
    quint16 port() const { return _port; }
    QByteArray fileBytes() const { return bytes; }

  private:
    QTemporaryDir dir;
    QProcess process;
    QByteArray bytes;
    quint16 _port = 0;
    bool listening = false;
};

#endif
