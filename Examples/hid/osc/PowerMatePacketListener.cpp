#include "osc/PowerMatePacketListener.h"

#include "app/ScopedShutdownBlock.h"
#include "bridge/PowerMate2OSC.h"
#include "osc/BindError.h"
#include "osc/CommandAddress.h"
#include "osc/LedArguments.h"
#include "osc/OscPacketCheck.h"

#include "base/Log.h"
#include "base/LogEscape.h"

#include <boost/bind/bind.hpp>

#include <osc/OscException.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

using dialwire::BindError;
using dialwire::CommandAddress;
using dialwire::isWellFormedOscPacket;
using dialwire::ledArgumentsUsage;
using dialwire::PacketTap;
using dialwire::parseCommandAddress;
using dialwire::readLedArguments;
using dialwire::ScopedShutdownBlock;
using dialwire::SocketAddress;
using dialwire::UnusableCommandLog;

namespace {

bool closeOnExec(int fd) {
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

/// A UDP socket bound to `endpoint`; throws without leaking it.
int boundSocket(SocketAddress const& endpoint) {
    int const fd = ::socket(endpoint.family(), SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("unable to create udp socket\n");
    if (!closeOnExec(fd)) {
        ::close(fd);
        throw std::runtime_error("unable to create udp socket\n");
    }
    // The wildcard `::` takes IPv4 as well; a given IPv6 address only its
    // own family. Set either way: the system's default differs.
    int const v6Only = endpoint.isAny() ? 0 : 1;
    if (endpoint.family() == AF_INET6 &&
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0) {
        ::close(fd);
        throw std::runtime_error("unable to create udp socket\n");
    }
    if (::bind(fd, endpoint.get(), endpoint.length()) != 0) {
        ::close(fd);
        throw BindError();
    }
    return fd;
}

} // namespace

// The thread inherits a signal mask with the shutdown signals blocked, so they
// go to the main thread, whose loop they end. A thread that takes one while it
// waits in select() would run the handler just as well, except under the
// thread sanitizer, which delays a signal until its thread makes a call the
// sanitizer sees, and select() is not one: SIGINT was lost there.
PowerMatePacketListener::PowerMatePacketListener(PowerMate2OSC& powerMate,
                                                 SocketAddress const& endpoint)
    : _powerMate(powerMate) {
    _socket = boundSocket(endpoint);
    int wake[2];
    if (::pipe(wake) != 0 || !closeOnExec(wake[0]) || !closeOnExec(wake[1])) {
        ::close(_socket);
        throw std::runtime_error("unable to create udp socket\n");
    }
    _wake = wake[0];
    _wakeWriter = wake[1];
    ScopedShutdownBlock const inheritedByTheThread;
    _thread.reset(new boost::thread(boost::bind(&PowerMatePacketListener::run, this)));
}

PowerMatePacketListener::PowerMatePacketListener(PowerMate2OSC& powerMate,
                                                 IpEndpointName const& endpoint)
    : PowerMatePacketListener(
          powerMate,
          SocketAddress::ipv4(endpoint.address, static_cast<unsigned short>(endpoint.port))) {}

PowerMatePacketListener::~PowerMatePacketListener() {
    // The pipe stays readable once written (nobody reads it), so the thread
    // sees it whether it is waiting already or not yet.
    char const one = 1;
    while (::write(_wakeWriter, &one, 1) < 0 && errno == EINTR) {
    }
    _thread->join();
    _thread.reset();
    ::close(_socket);
    ::close(_wake);
    ::close(_wakeWriter);
}

void PowerMatePacketListener::run() {
    // Aligned to 4 bytes, as oscpack expects its packets.
    std::uint32_t buffer[(kReceiveCapacity + 3) / 4];
    pollfd waits[2] = {{_socket, POLLIN, 0}, {_wake, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LOG(base::logERROR) << "OSC listener stopped: "
                                << std::system_category().message(errno);
            return;
        }
        if (waits[1].revents)
            return;
        if (!(waits[0].revents & POLLIN))
            continue;
        ssize_t const size = ::recv(_socket, buffer, kReceiveCapacity, MSG_DONTWAIT);
        if (size > 0)
            ProcessPacket(reinterpret_cast<char const*>(buffer), static_cast<int>(size),
                          IpEndpointName());
    }
}

void PowerMatePacketListener::ProcessPacket(char const* data, int size, IpEndpointName const&) {
    if (size <= 0)
        return;
    handleDatagram(data, static_cast<std::size_t>(size));
    // After the bridge carried it out: the tap's reader shows the state it left.
    if (PacketTap* const tap = _powerMate.commandTap())
        tap->packetSeen(data, static_cast<std::size_t>(size));
}

void PowerMatePacketListener::handleDatagram(char const* data, std::size_t size) {
    try {
        if (!isWellFormedOscPacket(data, size)) {
            LOG(base::logDEBUG) << "Dropped a malformed OSC datagram of " << size << " bytes";
            return;
        }
        // oscpack expects its packets at a 4-byte boundary, as the receive
        // buffer is; other callers' bytes are copied there first.
        std::vector<std::uint32_t> aligned;
        if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
            aligned.resize(size / 4);
            std::memcpy(aligned.data(), data, size);
            data = reinterpret_cast<char const*>(aligned.data());
        }
        osc::OscPacketListener::ProcessPacket(data, static_cast<int>(size), IpEndpointName());
    } catch (osc::Exception const& e) {
        LOG(base::logDEBUG) << "Dropped a malformed OSC datagram of " << size
                            << " bytes: " << e.what();
    } catch (std::exception const& e) {
        LOG(base::logDEBUG) << "Error while handling an OSC datagram: " << e.what();
    }
}

void PowerMatePacketListener::ProcessMessage(osc::ReceivedMessage const& message,
                                             IpEndpointName const&) {
    using Command = CommandAddress::Command;
    char const* const address = message.AddressPattern();
    CommandAddress const command = parseCommandAddress(
        address, _powerMate.knobs() == PowerMate2OSC::Knobs::Numbered, _powerMate.prefix().c_str());
    if (command.refusal) {
        ignore(address, command.refusal);
        return;
    }
    bool found = true;
    switch (command.command) {
    case Command::None:
        if (command.ours)
            ignore(address, "no such command");
        return;
    case Command::RotationReset:
        found = _powerMate.resetRotation(command.knob);
        break;
    case Command::Led:
    case Command::LedPulse:
    case Command::LedPulseTable:
    case Command::LedPulseAsleep:
    case Command::LedPulseAwake: {
        powermate::LedSetting setting;
        if (char const* const why = readLedArguments(command.command, message, setting)) {
            bool limitReached = false;
            base::TLogLevel const level = _unusable.levelFor(address, why, limitReached);
            LOG(level) << "Error while parsing message: " << base::escapeForLog(address) << ": "
                       << why << " (it takes " << ledArgumentsUsage(command.command) << ")";
            if (limitReached)
                LOG(base::logWARNING) << UnusableCommandLog::kLimitReached;
            return;
        }
        found = _powerMate.setLed(command.knob, setting);
        break;
    }
    }
    if (!found)
        LOG(base::logDEBUG) << "Ignored the OSC message " << address << ": no knob has the number "
                            << command.knob << " yet.";
}

void PowerMatePacketListener::ignore(char const* address, char const* why) {
    bool limitReached = false;
    base::TLogLevel const level =
        _unusable.levelFor(address, why, limitReached); // LOG reads it twice
    LOG(level) << "Ignored the OSC message " << base::escapeForLog(address) << ": " << why << ".";
    if (limitReached)
        LOG(base::logWARNING) << UnusableCommandLog::kLimitReached;
}
