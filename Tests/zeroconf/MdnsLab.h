#pragma once

#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zeroconftest {

/// A small network of the test's own for Zeroconf: the test process moves
/// into a network namespace of its own with two veth links (dw0 192.0.2.1,
/// dw2 198.51.100.1) to a peer host in a second namespace (dw1 192.0.2.2, dw3
/// 198.51.100.2), a D-Bus system bus of its own (DBUS_SYSTEM_BUS_ADDRESS is
/// set for the process) and, on demand, an Avahi daemon on that bus, in a
/// mount namespace of its own so that its runtime files are its own too.
/// The daemon serves lo, dw0 and dw2, as a stock one serves every interface
/// (loopback too); what it publishes on lo only this namespace hears.
///
/// Needs root and the programs ip, nsenter, unshare, dbus-daemon and
/// avahi-daemon; ready() says whether the lab stands. Build it on the main
/// thread before any other thread starts.
class MdnsLab {
public:
    static constexpr char const* kAddress = "192.0.2.1";
    static constexpr char const* kSecondAddress = "198.51.100.1";
    static constexpr char const* kPeerAddress = "192.0.2.2";

    /// With `isolate` false the lab is built in the calling thread's
    /// network namespace, which must be one of the test's own already (as
    /// e2e::DialwireFixture makes).
    explicit MdnsLab(bool isolate = true);
    ~MdnsLab();
    MdnsLab(MdnsLab const&) = delete;
    MdnsLab& operator=(MdnsLab const&) = delete;

    /// Empty when the lab stands, otherwise what is missing.
    std::string const& problem() const { return _problem; }
    bool ready() const { return _problem.empty(); }

    /// Starts the Avahi daemon and waits until it runs; false when it does not.
    bool startAvahi();
    /// Stops it (SIGTERM) and waits for its end.
    void stopAvahi();

    /// One resolved service as `avahi-browse -rpt` prints it.
    struct Browsed {
        std::string interface;
        std::string name;
        std::string type;
        std::string address;
        unsigned port = 0;
        std::string txt; // as printed: "\"version=1.1\" \"txtvers=1\""
    };
    /// The resolved services of `type` the daemon knows now.
    std::vector<Browsed> browse(std::string const& type) const;
    /// Browses until `done` holds (true) or `timeout` passes (false).
    bool browseUntil(std::string const& type,
                     std::function<bool(std::vector<Browsed> const&)> const& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    /// What the peer host's python-zeroconf resolves for the service.
    struct Resolved {
        unsigned port = 0;
        std::vector<std::string> txt; // "key=value"
        std::vector<std::string> addresses;
    };
    std::optional<Resolved> resolveFromPeer(std::string const& type, std::string const& name,
                                            int timeoutMs = 3000) const;

    /// The service registered by python-zeroconf on the peer host, held
    /// while the returned process runs.
    std::unique_ptr<hidtest::ChildProcess>
    registerOnPeer(std::string const& type, std::string const& name, unsigned port) const;
    /// The service published by avahi-publish through this lab's daemon.
    std::unique_ptr<hidtest::ChildProcess>
    publishLocally(std::string const& type, std::string const& name, unsigned port) const;

private:
    bool run(std::vector<std::string> const& argv);
    bool setUp(bool isolate);

    std::string _problem;
    std::string _dir;
    std::unique_ptr<hidtest::ChildProcess> _peer;
    std::unique_ptr<hidtest::ChildProcess> _bus;
    std::unique_ptr<hidtest::ChildProcess> _avahi;
};

/// Polls `condition` every 100 ms until it holds or `timeout` passes.
inline bool eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return hidtest::eventually(condition, timeout, std::chrono::milliseconds(100));
}

} // namespace zeroconftest
