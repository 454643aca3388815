#pragma once

#include "Announcer.h"
#include "ServicePlan.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <mutex>
#include <string>

namespace dialwire::zeroconf {

/// The Announcer on the Avahi daemon's client library (Linux).
///
/// Each service is published on its plan's interface index: one bound to
/// loopback on the loopback interface, a link only this machine is on, where
/// it resolves to the loopback address.
///
/// Threads: an avahi_threaded_poll thread of its own does everything after
/// the constructor, also the first connection to the daemon (so that the
/// constructor never waits for D-Bus) and the last: the destructor has that
/// thread free the client, which withdraws the services, then joins it.
///
/// The client is made with AVAHI_CLIENT_NO_FAIL: with no daemon it waits for
/// one. When the daemon goes away the client is replaced by a new, waiting
/// one, and the services come back with the daemon. Without a D-Bus system
/// bus the connection is tried again every 5 seconds. Each outage gives one
/// WARNING record.
class AvahiAnnouncer final : public Announcer {
public:
    explicit AvahiAnnouncer(ServicePlan plan);
    ~AvahiAnnouncer() override;

    std::string currentName() const override;

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    static void retryCallback(AvahiTimeout* timeout, void* self);

    // All of these run on the poll thread.
    void connect();
    void handleClient(AvahiClient* client, AvahiClientState state);
    void handleGroup(AvahiEntryGroup* group, AvahiEntryGroupState state);
    void registerServices(AvahiClient* client);
    void moveToAlternativeName();
    void warnOnce(std::string const& text);
    void retryLater();
    void shutDown();

    ServicePlan const _plan;
    AvahiThreadedPoll* _poll = nullptr;
    AvahiClient* _client = nullptr;    // owned; null while no client exists
    AvahiEntryGroup* _group = nullptr; // owned by _client
    AvahiTimeout* _retry = nullptr;    // owned by _poll
    bool _warned = false;              // the current outage was reported
    bool _stopping = false;            // set under the poll's lock by the destructor

    mutable std::mutex _nameMutex; // guards _name, written on the poll thread
    std::string _name;
};

} // namespace dialwire::zeroconf
