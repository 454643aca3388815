#pragma once

#include "Announcer.h"
#include "ServicePlan.h"

#include <dns_sd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dialwire::zeroconf {

/// The Announcer on DNS-SD's client interface (dns_sd.h): mDNSResponder on
/// macOS; elsewhere Avahi's Bonjour compatibility library, through which it
/// is tested.
///
/// Threads: a thread of its own, which blocks every signal, makes every
/// DNSService call after the constructor, and waits (poll) on the
/// registrations' sockets and a pipe that the destructor writes to stop it;
/// woken so, the thread deallocates the registrations, which withdraws the
/// services, and ends. The destructor joins it.
///
/// A service bound to loopback is registered on
/// kDNSServiceInterfaceIndexLocalOnly (mDNSResponder keeps it to this
/// machine); where the daemon refuses that index as unsupported (Avahi's
/// compatibility library), on the loopback interface's index from then on.
///
/// Each service is one registration under the plan's name; the daemon moves a
/// clashing name on by itself and reports the new one, and then every
/// service is registered again under that name. When the daemon is
/// missing or a registration is lost (the daemon restarted), everything is
/// registered again after a pause, every 2 seconds until it works; each
/// outage gives one WARNING record.
class DnsSdAnnouncer final : public Announcer {
public:
    explicit DnsSdAnnouncer(ServicePlan plan);
    ~DnsSdAnnouncer() override;

    std::string currentName() const override;

private:
    struct Registration {
        DnsSdAnnouncer* owner;
        PlannedService const* service;
        DNSServiceRef ref = nullptr;
        std::string name; // as the daemon last reported it; empty before
    };

    static void DNSSD_API registered(DNSServiceRef ref, DNSServiceFlags flags,
                                     DNSServiceErrorType error, char const* name, char const* type,
                                     char const* domain, void* context);

    // All of these run on the thread.
    void run();
    void registerAll();
    void dropAll();
    void handleReply(Registration& registration, DNSServiceErrorType error, char const* name);
    void warnOnce(std::string const& text);

    ServicePlan const _plan;
    int _wake[2] = {-1, -1}; // the destructor writes to _wake[1]
    std::vector<Registration> _registrations;
    bool _lost = false;          // a registration failed: drop all and retry
    bool _renamed = false;       // the daemon renamed one: register all under that name
    bool _warned = false;        // the current outage was reported
    bool _localOnlyIndex = true; // the daemon takes kDNSServiceInterfaceIndexLocalOnly
    std::string _wanted;         // the name to register under next
    std::thread _thread;

    mutable std::mutex _nameMutex; // guards _name
    std::string _name;
};

} // namespace dialwire::zeroconf
