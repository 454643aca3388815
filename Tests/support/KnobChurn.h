#pragma once

#include "support/FakeManager.h"
#include "support/UdpPeer.h"

#include "app/DeviceWiring.h"
#include "bridge/PowerMate2OSC.h"

#include "base/LogLevel.h"
#include "hid/DeviceIDMatcher.h"

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace pmtest {

/// The bytes of the heap in use by this process: the allocator's own count
/// (under AddressSanitizer or ThreadSanitizer theirs, which leaves out what
/// they hold back in their quarantine).
std::size_t heapBytesInUse();

/// --all's bridge and wiring over the test backend's manager, as the tool has
/// them: knobs plugged in and unplugged through the manager reach the real
/// DeviceWiring and PowerMate2OSC (Knobs::Numbered). The bridge sends to a
/// peer that drops what it gets. Records below WARNING are not written for
/// the object's life. Main thread only.
struct KnobChurn {
    KnobChurn();
    ~KnobChurn();

    /// Plugs a PowerMate with serial number `serial`, presses its button and
    /// turns it (arming its timers), unplugs it and polls the I/O context;
    /// returns the datagram of the press (empty when none came).
    std::string plugPressAndUnplug(std::string const& serial);

    boost::asio::io_context io;
    UdpPeer peer;
    hid::DeviceIDMatcher matcher;
    hidtest::FakeManager manager;
    unsigned short listenPort = 0;
    std::unique_ptr<PowerMate2OSC> bridge;
    std::unique_ptr<dialwire::DeviceWiring> wiring;

private:
    boost::signals2::scoped_connection _wired; // the manager's slot into the wiring
    base::TLogLevel _level;
};

} // namespace pmtest
