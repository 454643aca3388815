/*
 * Publishes the planned services through an Avahi client that lives on Avahi's own poll thread. A
 * timer starts the connection; client state changes then fill, empty or discard one entry group,
 * and the group's state tells whether the name was accepted. A name clash picks another name and
 * fills the group again. _client, _group and _warned are used on the poll thread, while _name is
 * guarded by _nameMutex because currentName() may be called from elsewhere.
 */
#include "Linux/AvahiAnnouncer.h"

#include "base/Log.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include <vector>

namespace dialwire::zeroconf {

namespace {

constexpr unsigned kRetryMilliseconds = 5000;
// A name clash is met once per name; this many in a row is a daemon that
// refuses every name, not a crowded network.
constexpr int kMaxRenames = 100;

// avahi_string_list_add() puts each string at the head, so walking backwards keeps the plan's
// order: adding "b" and then "a" gives "a", "b". The caller frees the list; an empty vector gives
// a null list.
AvahiStringList* txtRecord(std::vector<std::string> const& strings) {
    AvahiStringList* list = nullptr;
    for (auto i = strings.rbegin(); i != strings.rend(); ++i)
        list = avahi_string_list_add(list, i->c_str()); // prepends
    return list;
}

} // namespace

std::unique_ptr<Announcer> startPlatformAnnouncer(ServicePlan plan) {
    return std::make_unique<AvahiAnnouncer>(std::move(plan));
}

AvahiAnnouncer::AvahiAnnouncer(ServicePlan plan) : _plan(std::move(plan)), _name(_plan.name) {
    // A null _poll afterwards means that no thread is running, which is what the destructor tests.
    _poll = avahi_threaded_poll_new();
    if (!_poll) {
        LOG(base::logWARNING) << "Zeroconf: cannot start the Avahi client's thread; dialwire is "
                                 "not announced.";
        return;
    }
    // The first connection is made on the poll thread, through a timeout that
    // is due at once.
    AvahiPoll const* api = avahi_threaded_poll_get(_poll);
    timeval now = {};
    avahi_elapse_time(&now, 0, 0);
    // The timer is created before the thread starts, so the poll lock is not needed yet. The same
    // timer serves the first connection, later retries and the shutdown.
    _retry = api->timeout_new(api, &now, retryCallback, this);
    if (avahi_threaded_poll_start(_poll) < 0) {
        LOG(base::logWARNING) << "Zeroconf: cannot start the Avahi client's thread; dialwire is "
                                 "not announced.";
        avahi_threaded_poll_free(_poll);
        _poll = nullptr;
    }
}

AvahiAnnouncer::~AvahiAnnouncer() {
    if (!_poll)
        return;
    // The client is freed on the poll thread too (which withdraws the
    // services), so that D-Bus is only ever used from that one thread; then
    // the thread quits and is joined.
    avahi_threaded_poll_lock(_poll);
    // Callbacks are dispatched with the poll lock held, so taking it here keeps _stopping and the
    // timer from changing in the middle of one. The flag is set before the timer is made due,
    // since retryCallback() uses it to choose between connecting and shutting down.
    _stopping = true;
    timeval now = {};
    avahi_elapse_time(&now, 0, 0);
    avahi_threaded_poll_get(_poll)->timeout_update(_retry, &now);
    avahi_threaded_poll_unlock(_poll);
    avahi_threaded_poll_stop(_poll); // joins the thread once it has quit
    avahi_threaded_poll_free(_poll);
}

std::string AvahiAnnouncer::currentName() const {
    std::lock_guard<std::mutex> lock(_nameMutex);
    return _name;
}

void AvahiAnnouncer::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<AvahiAnnouncer*>(self)->handleClient(client, state);
}

void AvahiAnnouncer::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<AvahiAnnouncer*>(self)->handleGroup(group, state);
}

void AvahiAnnouncer::retryCallback(AvahiTimeout*, void* self) {
    auto* const announcer = static_cast<AvahiAnnouncer*>(self);
    if (announcer->_stopping)
        announcer->shutDown();
    else
        announcer->connect();
}

// The client goes before the loop is told to quit, because freeing it still uses that loop. The
// pointers are cleared as the group does not outlive its client.
void AvahiAnnouncer::shutDown() {
    if (_client)
        avahi_client_free(_client); // frees _group too: the services go
    _client = nullptr;
    _group = nullptr;
    avahi_threaded_poll_quit(_poll);
}

// Runs from the timer and also directly after a lost connection. AVAHI_CLIENT_NO_FAIL makes a
// missing daemon no error: the client is created all the same, reports AVAHI_CLIENT_CONNECTING and
// waits for the daemon to appear. The retry timer is thus for failures that waiting inside the
// client does not cover.
void AvahiAnnouncer::connect() {
    AvahiPoll const* api = avahi_threaded_poll_get(_poll);
    api->timeout_update(_retry, nullptr); // disarmed until a retry is due
    int error = 0;
    // The callback may run inside avahi_client_new(), before it returns.
    AvahiClient* client = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!client) {
        warnOnce(std::string("Zeroconf: cannot reach the Avahi daemon (") + avahi_strerror(error) +
                 "); dialwire is announced once it can be reached.");
        retryLater();
        return;
    }
    _client = client;
}

void AvahiAnnouncer::retryLater() {
    // Arming the timer here would push a shutdown that is already due back by five seconds.
    if (_stopping)
        return; // the shutdown is due at once
    AvahiPoll const* api = avahi_threaded_poll_get(_poll);
    timeval when = {};
    avahi_elapse_time(&when, kRetryMilliseconds, 0);
    api->timeout_update(_retry, &when);
}

void AvahiAnnouncer::warnOnce(std::string const& text) {
    if (_warned)
        return;
    _warned = true;
    LOG(base::logWARNING) << text;
}

void AvahiAnnouncer::handleClient(AvahiClient* client, AvahiClientState state) {
    // Stored here as well because this may run before avahi_client_new() has returned the pointer
    // to connect().
    _client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        registerServices(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)established: the services follow once
        // the daemon runs again.
        if (_group)
            avahi_entry_group_reset(_group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        warnOnce("Zeroconf: no Avahi daemon is running; dialwire is announced once one starts.");
        break;
    case AVAHI_CLIENT_FAILURE: {
        // The error is read first because the client is freed below. Clearing _group matters too:
        // the next registerServices() would otherwise reuse a group that went with the old client.
        int const error = avahi_client_errno(client);
        if (error == AVAHI_ERR_DISCONNECTED)
            warnOnce("Zeroconf: the Avahi daemon went away; dialwire is announced again once it "
                     "is back.");
        else
            warnOnce(std::string("Zeroconf: the Avahi client failed (") + avahi_strerror(error) +
                     "); dialwire is announced once the daemon can be reached.");
        avahi_client_free(client); // frees _group too
        _client = nullptr;
        _group = nullptr;
        if (error == AVAHI_ERR_DISCONNECTED)
            connect(); // a waiting client, announcing when the daemon is back
        else
            retryLater();
        break;
    }
    }
}

// Puts the planned services into one group and commits them together, so they appear under one
// name. The group is created on first use and kept while its client lives. If the daemon refuses
// the group, _group stays null and the next running state tries again.
void AvahiAnnouncer::registerServices(AvahiClient* client) {
    if (!_group) {
        _group = avahi_entry_group_new(client, groupCallback, this);
        if (!_group) {
            LOG(base::logWARNING) << "Zeroconf: the Avahi daemon refused a service group ("
                                  << avahi_strerror(avahi_client_errno(client))
                                  << "); dialwire is not announced.";
            return;
        }
    }
    // A group that still has entries is announced or on its way, and adding to it would register
    // the same services twice.
    if (!avahi_entry_group_is_empty(_group))
        return;
    for (int renames = 0; renames < kMaxRenames; ++renames) {
        // Read again on each pass, since a collision below changes it.
        std::string const name = currentName();
        int result = 0;
        for (PlannedService const& service : _plan.services) {
            AvahiStringList* txt = txtRecord(service.txt);
            // Index 0 stands for every interface in the plan and has to be translated, as Avahi
            // has its own constant for that. An IPv4 socket is announced over IPv4 only, an IPv6
            // one over both protocols. Avahi takes the port in host byte order, so it is not
            // converted.
            result = avahi_entry_group_add_service_strlst(
                _group,
                service.interfaceIndex == 0 ? AVAHI_IF_UNSPEC
                                            : static_cast<AvahiIfIndex>(service.interfaceIndex),
                service.ipv6 ? AVAHI_PROTO_UNSPEC : AVAHI_PROTO_INET, AvahiPublishFlags(0),
                name.c_str(), service.type.c_str(), nullptr, nullptr, service.port, txt);
            avahi_string_list_free(txt);
            if (result < 0)
                break;
        }
        if (result == AVAHI_ERR_COLLISION) {
            // Taken by another client of this daemon.
            moveToAlternativeName();
            // Entries added before the clash carry the old name. If the second service collides,
            // the first is removed too, and both are added under the new name on the next pass.
            avahi_entry_group_reset(_group);
            continue;
        }
        // The commit is tried only if the services were added, and its own code replaces `result`
        // for the message. Success means just that the request was taken: whether the name holds
        // is reported later to handleGroup().
        if (result < 0 || (result = avahi_entry_group_commit(_group)) < 0) {
            LOG(base::logWARNING) << "Zeroconf: the Avahi daemon refused the services ("
                                  << avahi_strerror(result) << "); dialwire is not announced.";
            avahi_entry_group_reset(_group);
        }
        return;
    }
    LOG(base::logWARNING) << "Zeroconf: no free service name found after " << kMaxRenames
                          << " tries; dialwire is not announced.";
}

void AvahiAnnouncer::handleGroup(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        _warned = false; // the next outage is reported again
        LOG(base::logINFO) << "Zeroconf: announced \"" << currentName()
                           << "\": " << _plan.describe() << ".";
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host has the name.
        moveToAlternativeName();
        // The reset has to come before registerServices(), which returns at once for a group that
        // is not empty.
        avahi_entry_group_reset(group);
        registerServices(avahi_entry_group_get_client(group));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        LOG(base::logWARNING) << "Zeroconf: the announcement failed ("
                              << avahi_strerror(
                                     avahi_client_errno(avahi_entry_group_get_client(group)))
                              << ").";
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

// Asks Avahi for the name after the current one, as in "dialwire", "dialwire #2", "dialwire #3".
// currentName() takes _nameMutex itself, so it is called before the lock below; the mutex is not
// recursive. The new string belongs to this method and is freed after the record that prints it.
void AvahiAnnouncer::moveToAlternativeName() {
    std::string const old = currentName();
    char* next = avahi_alternative_service_name(old.c_str());
    {
        std::lock_guard<std::mutex> lock(_nameMutex);
        _name = next;
    }
    LOG(base::logINFO) << "Zeroconf: the name \"" << old << "\" is taken on the network; "
                       << "announcing as \"" << next << "\".";
    avahi_free(next);
}

} // namespace dialwire::zeroconf
