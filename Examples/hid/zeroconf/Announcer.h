#pragma once

#include <memory>
#include <string>

namespace dialwire::zeroconf {

/// Announces dialwire over Zeroconf (DNS-SD over multicast DNS): the OSCQuery
/// server as `_oscjson._tcp` and the OSC command port as `_osc._udp`, both
/// under one service name and with the TXT record "txtvers=1" (the command
/// port adds the OSC keys "version=1.1" and "types=ifTF").
///
/// A service is announced only where its socket can be reached: a socket
/// bound to the wildcard address on every interface, one bound to a specific
/// address on the interface that has it, one bound to loopback (127.x.y.z,
/// ::1, an address of a loopback interface) to this machine only, on the
/// loopback interface alone (Bonjour's local-only index where the daemon
/// has it), so that the network never hears of it; one INFO record names
/// all such services together. One bound to an address no interface has is
/// not announced, and another INFO record says so.
///
/// When the name is taken on the network, both services move to the next
/// free name as DNS-SD does ("dialwire #2" with Avahi, "dialwire (2)" with
/// Bonjour), and an INFO record gives the new name. When the system's mDNS
/// service (the Avahi daemon, mDNSResponder) is missing, one WARNING record
/// says so and the services are announced once it appears; when it restarts,
/// they are announced again.
///
/// Threads: the announcer runs on a thread of its own, which it starts when
/// there is anything to announce; start() and the destructor never wait for
/// the network, only for the local daemon's answer to a withdrawal. The
/// object is owned by its creator; destroying it withdraws the services and
/// joins the thread. currentName() may be called from any thread.
class Announcer {
public:
    /// Where a socket is bound: an IPv4 or IPv6 address as text ("0.0.0.0",
    /// "192.0.2.1", "::") and its port.
    struct Socket {
        std::string address;
        unsigned short port = 0;
    };

    struct Options {
        /// The service name wanted (a single DNS label of at most 63 bytes;
        /// longer names are cut at a character boundary).
        std::string name = "dialwire";
        /// The OSCQuery server's TCP socket (`_oscjson._tcp`).
        Socket oscQuery;
        /// The OSC command listener's UDP socket (`_osc._udp`).
        Socket commands;
    };

    /// Starts announcing. Never fails: what goes wrong is logged, and the
    /// tool runs on without (or, later, with) the announcement.
    static std::unique_ptr<Announcer> start(Options options);

    /// Withdraws the services and stops the thread.
    virtual ~Announcer() = default;

    /// The name the services are announced under now: the name asked for,
    /// or the one a clash moved them to.
    virtual std::string currentName() const = 0;

protected:
    Announcer() = default;
    Announcer(Announcer const&) = delete;
    Announcer& operator=(Announcer const&) = delete;
};

} // namespace dialwire::zeroconf
