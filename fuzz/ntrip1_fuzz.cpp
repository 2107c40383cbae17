// What an NTRIP 1 caster can send, over loopback: the answer header, the
// stream after it, or a whole reply (a source table), in pieces the input
// chooses; then the caster closes. No crash, no spin (each read either gets
// bytes or ends the request), no secret in a log line.
#include "loopbackpeer.h"
#include "net/orvnetqueryv1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzpeer::application();
    static fuzzpeer::server peer;
    const uint8_t mode = data[0];
    peer.serve({std::string(reinterpret_cast<const char*>(data) + 1, size - 1)}, 1 + (mode >> 1) * 41);
    {
        orvNetQueryV1 query;
        query.setTimeout(2000);
        QObject::connect(&query, &orvNetQuery::newMessage,
                         [](const QByteArray& msg, bool) { fuzzpeer::checkNoSecret(msg); });
        const QUrl url = fuzzpeer::url("http", peer.port(), "MNT");
        if (mode & 1) {
            QByteArray out;
            query.waitForRequestResult(url, out);
        } else {
            query.startRequest(url, "$GPGGA,1*00");
            int idle = 0;
            while (query.status() == orvNetQuery::running) {
                QByteArray chunk;
                query.waitForReadyRead(chunk);
                if (chunk.isEmpty() && ++idle > 100)
                    abort(); // a read that neither gets bytes nor ends
            }
        }
    }
    peer.join();
    return 0;
}
