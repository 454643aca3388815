#include "PowerMatePacketListener.h"

#include "CommandAddress.h"
#include "LedArguments.h"
#include "OscPacketCheck.h"
#include "PowerMate2OSC.h"
#include "ShutdownSignals.h"

#include "base/Log.h"
#include "base/LogEscape.h"

#include <boost/bind/bind.hpp>
#include <boost/chrono/duration.hpp>

#include <osc/OscException.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

/// Blocks the shutdown signals in the calling thread for the object's lifetime.
class ScopedInterruptBlock {
public:
    ScopedInterruptBlock() {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        addShutdownSignals(interrupt);
        pthread_sigmask(SIG_BLOCK, &interrupt, &_previous);
    }
    ~ScopedInterruptBlock() { pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }
    ScopedInterruptBlock(ScopedInterruptBlock const&) = delete;
    ScopedInterruptBlock& operator=(ScopedInterruptBlock const&) = delete;

private:
    sigset_t _previous;
};

} // namespace

// The thread inherits a signal mask with the shutdown signals blocked, so they
// go to the main thread, whose loop they end. A thread that takes one while it
// waits in select() would run the handler just as well, except under the
// thread sanitizer, which delays a signal until its thread makes a call the
// sanitizer sees, and select() is not one: SIGINT was lost there.
PowerMatePacketListener::PowerMatePacketListener(PowerMate2OSC& powerMate,
                                                 IpEndpointName const& endpoint)
    : _powerMate(powerMate) {
    _socket.reset(new UdpListeningReceiveSocket(endpoint, this));
    ScopedInterruptBlock const inheritedByTheThread;
    _thread.reset(new boost::thread(boost::bind(&PowerMatePacketListener::run, this)));
}

PowerMatePacketListener::~PowerMatePacketListener() {
    // oscpack's Run() clears its break flag when it starts, so a break asked
    // for before the thread got there is lost; asking again, at growing
    // intervals, until the thread has ended covers that window.
    for (int wait = 1;; wait = std::min(2 * wait, 32)) {
        _socket->AsynchronousBreak();
        if (_thread->try_join_for(boost::chrono::milliseconds(wait)))
            break;
    }
    _thread.reset();
    _socket.reset();
}

void PowerMatePacketListener::run() {
    try {
        _socket->Run();
    } catch (std::exception const& e) {
        // Only a failing select() gets here; the datagrams themselves never
        // throw out of handleDatagram().
        LOG(base::logERROR) << "OSC listener stopped: " << e.what();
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
        if (!powermate::isWellFormedOscPacket(data, size)) {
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
    using Command = powermate::CommandAddress::Command;
    char const* const address = message.AddressPattern();
    powermate::CommandAddress const command = powermate::parseCommandAddress(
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
        if (char const* const why =
                powermate::readLedArguments(command.command, message, setting)) {
            bool limitReached = false;
            base::TLogLevel const level = _unusable.levelFor(address, why, limitReached);
            LOG(level) << "Error while parsing message: " << base::escapeForLog(address) << ": "
                       << why << " (it takes " << powermate::ledArgumentsUsage(command.command)
                       << ")";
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
