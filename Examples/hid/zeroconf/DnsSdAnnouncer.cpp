#include "DnsSdAnnouncer.h"

#include "base/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dialwire::zeroconf {

namespace {

constexpr int kRetryMilliseconds = 2000;

/// The next name after a clash, as Bonjour makes it: "name (2)", then
/// "name (3)".
std::string alternativeName(std::string const& name) {
    // "dialwire (2)" has " (" at 8 and 12 characters, so the digits are the 12 - 8 - 3 = 1
    // character from 10, and the result is "dialwire (3)". "lamp (old)" has no number and becomes
    // "lamp (old) (2)". The limit of 8 digits keeps std::stoi and the + 1 within int.
    std::size_t const open = name.rfind(" (");
    if (open != std::string::npos && name.size() > open + 3 && name.back() == ')') {
        std::string const digits = name.substr(open + 2, name.size() - open - 3);
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 9)
            return name.substr(0, open) + " (" + std::to_string(std::stoi(digits) + 1) + ")";
    }
    return name + " (2)";
}

} // namespace

std::unique_ptr<Announcer> startPlatformAnnouncer(ServicePlan plan) {
    return std::make_unique<DnsSdAnnouncer>(std::move(plan));
}

DnsSdAnnouncer::DnsSdAnnouncer(ServicePlan plan)
    : _plan(std::move(plan)), _wanted(_plan.name), _name(_plan.name) {
    if (pipe(_wake) != 0) {
        LOG(base::logWARNING) << "Zeroconf: cannot start the announcer's thread; dialwire is not "
                                 "announced.";
        return;
    }
    for (int fd : _wake)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The thread takes no signal, as Avahi's does: the tool's shutdown
    // handler runs on the main thread.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    _thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

DnsSdAnnouncer::~DnsSdAnnouncer() {
    if (_thread.joinable()) {
        char const stop = 0;
        // A signal may interrupt the write before the byte is sent; giving up then would leave
        // join() waiting for a thread that was never woken. The pipe is closed only after the
        // join, as the thread polls its other end.
        while (write(_wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        _thread.join();
    }
    dropAll(); // none left unless the thread never ran
    for (int fd : _wake)
        if (fd >= 0)
            close(fd);
}

std::string DnsSdAnnouncer::currentName() const {
    std::lock_guard<std::mutex> lock(_nameMutex);
    return _name;
}

void DnsSdAnnouncer::run() {
    registerAll();
    std::vector<pollfd> fds;
    for (;;) {
        // After a loss nothing is registered at once: the empty list makes poll() below wait 2
        // seconds first. A rename needs no pause, because the daemon is there and has just
        // answered.
        if (_lost) {
            dropAll();
            _lost = false;
        } else if (_renamed) {
            dropAll();
            _renamed = false;
            registerAll();
        }
        // Slot 0 is the wake pipe and slot i belongs to _registrations[i - 1]. The set is rebuilt
        // on each pass because the registrations and their sockets may have changed, and so that
        // revents is 0 if poll() fails with EINTR.
        fds.assign(1, pollfd{_wake[0], POLLIN, 0});
        for (Registration const& r : _registrations)
            fds.push_back(pollfd{DNSServiceRefSockFD(r.ref), POLLIN, 0});
        // Registered: wait for replies only. Not registered: try again soon.
        int const timeout = _registrations.empty() ? kRetryMilliseconds : -1;
        int const ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            dropAll();
            return;
        }
        if (fds[0].revents != 0) {
            dropAll(); // withdrawn from this thread, like every other call
            return;
        }
        if (_registrations.empty()) {
            // Only an expired timeout leads to a new try; an interrupted poll() goes back to
            // waiting.
            if (ready == 0)
                registerAll();
            continue;
        }
        // Stops at the first loss or rename, as the remaining registrations are about to be
        // dropped anyway. The drop waits for the top of the loop, because the callback runs while
        // DNSServiceProcessResult() is still using the reference.
        for (std::size_t i = 1; i < fds.size() && !_lost && !_renamed; ++i) {
            if (fds[i].revents == 0)
                continue;
            DNSServiceErrorType const error = DNSServiceProcessResult(_registrations[i - 1].ref);
            if (error != kDNSServiceErr_NoError) {
                warnOnce("Zeroconf: the DNS-SD daemon went away (error " + std::to_string(error) +
                         "); dialwire is announced again once it is back.");
                _lost = true;
            }
        }
    }
}

void DnsSdAnnouncer::registerAll() {
    for (int tries = 0; tries < 100; ++tries) {
        _registrations.clear();
        _registrations.reserve(_plan.services.size());
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        for (PlannedService const& service : _plan.services) {
            std::vector<unsigned char> txt;
            for (std::string const& s : service.txt) {
                txt.push_back(static_cast<unsigned char>(s.size()));
                txt.insert(txt.end(), s.begin(), s.end());
            }
            _registrations.push_back(Registration{this, &service, nullptr, {}});
            Registration& r = _registrations.back();
            auto const registerOn = [&](uint32_t interfaceIndex) {
                return DNSServiceRegister(&r.ref, 0, interfaceIndex, _wanted.c_str(),
                                          service.type.c_str(), nullptr, nullptr,
                                          htons(service.port), static_cast<uint16_t>(txt.size()),
                                          txt.data(), registered, &r);
            };
            bool const localOnly = service.thisMachineOnly && _localOnlyIndex;
            error =
                registerOn(localOnly ? kDNSServiceInterfaceIndexLocalOnly : service.interfaceIndex);
            if (localOnly && error == kDNSServiceErr_Unsupported) {
                // Avahi's compatibility library has no local-only index: the
                // loopback interface reaches this machine alone too.
                _localOnlyIndex = false;
                error = registerOn(service.interfaceIndex);
            }
            if (error != kDNSServiceErr_NoError) {
                r.ref = nullptr;
                break;
            }
        }
        if (error == kDNSServiceErr_NoError)
            return;
        dropAll();
        if (error == kDNSServiceErr_NameConflict) {
            // Taken on this machine, which some daemons refuse at once.
            std::string const next = alternativeName(_wanted);
            LOG(base::logINFO) << "Zeroconf: the name \"" << _wanted
                               << "\" is taken on the network; announcing as \"" << next << "\".";
            {
                std::lock_guard<std::mutex> lock(_nameMutex);
                _name = next;
            }
            _wanted = next;
            continue;
        }
        warnOnce("Zeroconf: the DNS-SD daemon is not available (error " + std::to_string(error) +
                 "); dialwire is announced once it is.");
        return;
    }
}

void DnsSdAnnouncer::dropAll() {
    for (Registration& r : _registrations)
        if (r.ref)
            DNSServiceRefDeallocate(r.ref);
    _registrations.clear();
}

void DNSSD_API DnsSdAnnouncer::registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                          char const* name, char const*, char const*,
                                          void* context) {
    // Runs inside DNSServiceProcessResult, on the thread.
    auto& registration = *static_cast<Registration*>(context);
    registration.owner->handleReply(registration, error, name ? name : "");
}

// Success is recorded only under the wanted name. If "dialwire" comes back as "dialwire (2)", that
// becomes the wanted name and run() registers the whole set again under it. The outage is over
// once each registration has a name, so _warned is not reset before that.
void DnsSdAnnouncer::handleReply(Registration& registration, DNSServiceErrorType error,
                                 char const* name) {
    if (error == kDNSServiceErr_NoError && registration.name == name) {
        // A second report of the same name: Avahi's compatibility library
        // tells the loss of its daemon so.
        error = kDNSServiceErr_Unknown;
    }
    if (error != kDNSServiceErr_NoError) {
        warnOnce("Zeroconf: the DNS-SD daemon dropped the announcement (error " +
                 std::to_string(error) + "); dialwire is announced again once it can be.");
        _lost = true;
        return;
    }
    if (name != _wanted) {
        // The daemon moved this service to a free name: move the others too,
        // so that both keep one name.
        LOG(base::logINFO) << "Zeroconf: the name \"" << _wanted
                           << "\" is taken on the network; announcing as \"" << name << "\".";
        _wanted = name;
        {
            std::lock_guard<std::mutex> lock(_nameMutex);
            _name = name;
        }
        _renamed = true;
        return;
    }
    registration.name = name;
    for (Registration const& r : _registrations)
        if (r.name.empty())
            return;
    _warned = false; // the next outage is reported again
    LOG(base::logINFO) << "Zeroconf: announced \"" << currentName() << "\": " << _plan.describe()
                       << ".";
}

void DnsSdAnnouncer::warnOnce(std::string const& text) {
    if (_warned)
        return;
    _warned = true;
    LOG(base::logWARNING) << text;
}

} // namespace dialwire::zeroconf
