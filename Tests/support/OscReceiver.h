#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

/// One received datagram, decoded with oscpack. Messages read like oscdump's
/// lines without the time tag: "/powermate/rotation f 0.010000", "/powermate/button T #T".
struct Datagram {
    bool bundle = false;
    std::uint64_t timeTag = 0; // of the bundle
    std::vector<std::string> messages;
    /// When the receiving thread got it off the socket.
    std::chrono::steady_clock::time_point receivedAt;
};

/// A UDP socket bound to 127.0.0.1:`port` (or, with `anyAddress`, to every
/// address, so that it also gets broadcasts) whose datagrams a thread collects.
class OscReceiver {
public:
    explicit OscReceiver(unsigned short port, bool anyAddress = false);
    ~OscReceiver();
    OscReceiver(OscReceiver const&) = delete;
    OscReceiver& operator=(OscReceiver const&) = delete;

    /// Waits until at least `count` datagrams arrived; returns all of them.
    std::vector<Datagram> waitFor(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Datagram> received() const;

private:
    void run();

    int _fd = -1;
    int _stop = -1;
    mutable std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<Datagram> _datagrams;
    std::thread _thread;
};

} // namespace e2e
