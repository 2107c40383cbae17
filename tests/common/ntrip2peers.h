#ifndef ORV_TEST_NTRIP2PEERS_H
#define ORV_TEST_NTRIP2PEERS_H

// Scripted NTRIP 2 casters on 127.0.0.1 for end-to-end runs: one over RTSP
// with RTP packets, one over UDP. Each runs in its own thread on plain POSIX
// sockets. Session i (the i-th accepted request) sends the payloads of
// sessions[i] (the last list again for later sessions), one packet every
// gap_ms, then stays silent. Every wait is bounded; each caster stops by
// itself after its lifetime, at the latest when destroyed.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using casterSessions = std::vector<std::vector<std::string>>;

// Splits bytes into payloads of at most n bytes.
std::vector<std::string> splitPayloads(const std::string& bytes, size_t n);

class rtspCaster
{
  public:
    rtspCaster(casterSessions sessions, int gap_ms, int lifetime_ms);
    ~rtspCaster();
    rtspCaster(const rtspCaster&) = delete;
    rtspCaster& operator=(const rtspCaster&) = delete;

    int port() const { return controlPort; }
    int sessions() const { return setups.load(); } // SETUP requests answered
    // Everything received on every control connection, in arrival order.
    std::string controlText() const;
    // The session identifier given to session i.
    static std::string sessionName(int i) { return std::to_string(4000000 + i); }

  private:
    void run(int lifetime_ms);

    casterSessions scripts;
    int gap_ms;
    int listenFd = -1, udpFd = -1, controlPort = 0;
    std::atomic<int> setups{0};
    std::atomic<bool> stopFlag{false};
    mutable std::mutex mutex;
    std::string received;
    std::thread worker;
};

class udpCaster
{
  public:
    udpCaster(casterSessions sessions, int gap_ms, int lifetime_ms);
    ~udpCaster();
    udpCaster(const udpCaster&) = delete;
    udpCaster& operator=(const udpCaster&) = delete;

    int port() const { return _port; }
    int sessions() const { return requests.load(); }  // requests answered
    int keepAlives() const { return headers.load(); } // bare 12-byte datagrams received
    static unsigned sessionNumber(int i) { return 3000000000u + unsigned(i); }

  private:
    void run(int lifetime_ms);

    casterSessions scripts;
    int gap_ms;
    int fd = -1, _port = 0;
    std::atomic<int> requests{0}, headers{0};
    std::atomic<bool> stopFlag{false};
    std::thread worker;
};

#endif
