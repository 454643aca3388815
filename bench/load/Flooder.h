#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Floods a UDP port on 127.0.0.1 with a fixed mix of OSC datagrams: valid
/// commands ("/powermate/led" with one float, "/powermate/rotation/reset"),
/// commands with wrong arguments, and malformed datagrams, sent in batches
/// with sendmmsg as fast as loopback takes them.
///
/// Threading: one Flooder per thread; run() blocks the caller.
class Flooder {
public:
    /// How many datagrams of each kind went out.
    struct Counts {
        unsigned long led = 0;          ///< "/powermate/led" f
        unsigned long reset = 0;        ///< "/powermate/rotation/reset"
        unsigned long badArguments = 0; ///< well-formed OSC that the listener rejects
        unsigned long malformed = 0;    ///< not OSC at all, or cut short
        unsigned long failed = 0;       ///< refused by the kernel (nothing listening, buffer full)
        unsigned long total() const { return led + reset + badArguments + malformed; }
        Counts& operator+=(Counts const& other);
    };

    /// Connects a socket to 127.0.0.1:`port`; without `withLed` the mix leaves
    /// out the LED commands. Throws std::runtime_error.
    explicit Flooder(unsigned short port, bool withLed = true);
    ~Flooder();
    Flooder(Flooder const&) = delete;
    Flooder& operator=(Flooder const&) = delete;

    /// Sends for `seconds`; returns what went out.
    Counts run(double seconds);

private:
    enum Kind { kLed, kReset, kBadArguments, kMalformed };
    struct Datagram {
        Kind kind;
        std::string bytes;
    };
    static std::vector<Datagram> mix(bool withLed);

    int _fd = -1;
    std::vector<Datagram> _mix;
};
