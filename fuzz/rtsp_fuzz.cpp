// What an RTSP caster can answer on its control connection, over loopback:
// the replies to SETUP, PLAY and the keep-alive, in slices the input
// chooses. No crash, no spin, a bounded reply, no secret in a log line.
#include "loopbackpeer.h"
#include "net/orvnetqueryrtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzpeer::application();
    static fuzzpeer::server peer;
    const uint8_t mode = data[0];
    peer.serve(fuzzpeer::parts(data + 1, size - 1), 1 + mode * 17);
    {
        orvNetQueryRtp query;
        query.connectWait_ms = 300; // a reply that stops short fails soon
        query.readWait_ms = 20;
        QObject::connect(&query, &orvNetQuery::newMessage,
                         [](const QByteArray& msg, bool) { fuzzpeer::checkNoSecret(msg); });
        query.startRequest(fuzzpeer::url("rtsp", peer.port(), "MNT"), QByteArray());
        if (query.status() == orvNetQuery::running) {
            QByteArray chunk;
            query.waitForReadyRead(chunk);
        }
        query.stop();
    }
    peer.join();
    return 0;
}
