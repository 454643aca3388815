/*
 * Collects OSC datagrams on a thread of its own and turns them into lines of text. The constructor
 * opens the socket and an eventfd, then starts run(), which polls both; the destructor writes to
 * the eventfd to wake the thread and joins it. Both sides reach _datagrams under _mutex, and
 * waitFor() sleeps on _arrived until enough have come.
 */
#include "support/OscReceiver.h"

#include <osc/OscReceivedElements.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace e2e {

namespace {

// An argument that is not a float, a boolean or an int32 reads "?", so the content of a string
// argument is not in the line; its type tag still is.
std::string describe(osc::ReceivedMessage const& m) {
    std::string text = m.AddressPattern();
    text += ' ';
    text += m.TypeTags() ? m.TypeTags() : "";
    for (osc::ReceivedMessage::const_iterator a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
        char value[64];
        if (a->IsFloat())
            std::snprintf(value, sizeof value, " %f", static_cast<double>(a->AsFloat()));
        else if (a->IsBool())
            std::snprintf(value, sizeof value, " #%c", a->AsBool() ? 'T' : 'F');
        else if (a->IsInt32())
            std::snprintf(value, sizeof value, " %d", static_cast<int>(a->AsInt32()));
        else
            std::snprintf(value, sizeof value, " ?");
        text += value;
    }
    return text;
}

// Flattens nested bundles into one list, in the order of the packet. The time tags of inner
// bundles are dropped.
void decode(osc::ReceivedBundle const& b, Datagram& d) {
    for (osc::ReceivedBundle::const_iterator e = b.ElementsBegin(); e != b.ElementsEnd(); ++e) {
        if (e->IsBundle())
            decode(osc::ReceivedBundle(*e), d);
        else
            d.messages.push_back(describe(osc::ReceivedMessage(*e)));
    }
}

} // namespace

OscReceiver::OscReceiver(unsigned short port, bool anyAddress) {
    _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    _stop = eventfd(0, EFD_CLOEXEC);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    if (_fd < 0 || _stop < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("OscReceiver: cannot bind port " + std::to_string(port));
    // Started last, because run() uses both descriptors at once and a throw above must not leave a
    // running thread behind.
    _thread = std::thread(&OscReceiver::run, this);
}

OscReceiver::~OscReceiver() {
    std::uint64_t one = 1;
    if (write(_stop, &one, sizeof one) != sizeof one)
        std::perror("OscReceiver: eventfd");
    // The thread polls both descriptors until it returns, so they are closed only after the join.
    _thread.join();
    close(_fd);
    close(_stop);
}

void OscReceiver::run() {
    pollfd fds[2] = {{_fd, POLLIN, 0}, {_stop, POLLIN, 0}};
    char buffer[65536];
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue;
        // The stop is looked at before the socket, so datagrams still queued at that moment are
        // left unread.
        if (fds[1].revents)
            return;
        ssize_t n = recv(_fd, buffer, sizeof buffer, 0);
        // Skips empty datagrams as well as errors; neither counts for waitFor().
        if (n <= 0)
            continue;
        Datagram d;
        d.receivedAt = std::chrono::steady_clock::now();
        try {
            osc::ReceivedPacket packet(buffer, static_cast<osc::osc_bundle_element_size_t>(n));
            if (packet.IsBundle()) {
                osc::ReceivedBundle bundle(packet);
                d.bundle = true;
                d.timeTag = bundle.TimeTag();
                decode(bundle, d);
            } else {
                d.messages.push_back(describe(osc::ReceivedMessage(packet)));
            }
        } catch (osc::Exception const& e) {
            // A malformed packet still counts as a datagram. Messages decoded before the error
            // stay in the list ahead of this line.
            d.messages.push_back(std::string("malformed: ") + e.what());
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _datagrams.push_back(d);
        _arrived.notify_all();
    }
}

std::vector<Datagram> OscReceiver::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    // After a timeout the result holds what has come so far, which can be fewer than `count`.
    _arrived.wait_for(lock, timeout, [&] { return _datagrams.size() >= count; });
    return _datagrams;
}

std::vector<Datagram> OscReceiver::received() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _datagrams;
}

} // namespace e2e
