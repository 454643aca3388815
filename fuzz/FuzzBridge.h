#pragma once

#include "FuzzDevice.h"

#include "bridge/PowerMate2OSC.h"
#include "osc/PowerMatePacketListener.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

namespace dialwirefuzz {

/// The tool's parts as main_powermate wires them, for the fuzz targets: the
/// bridge (listening on a free port, sending to a loopback port nobody listens
/// to), its controller bound to a FuzzDevice, and a second control listener on
/// a free port of its own whose handleDatagram() the targets call; the same
/// again with the knobs numbered, as with --all (`numbered`, its knob 1 bound
/// to `numberedDevice`, `numberedListener`). The log goes
/// to /dev/null at DEBUG, so the records of rejected input are formatted too.
///
/// Made once per process by instance() and never destroyed: fuzzers end with
/// exit(), and the bridge's threads must not outlive the log. Main thread only,
/// apart from what the listeners do on theirs.
class FuzzBridge {
public:
    static FuzzBridge& instance();

    /// Binds the device to the controller again: the rotation, bounded and
    /// cyclic values start from 0, as after a plug.
    void rebind();
    /// Ends what the bridge's timers would end (the double-press window) and
    /// runs the handlers that are due, so each input starts from the same state
    /// and no handler piles up.
    void settle();

    boost::asio::io_context io;
    boost::shared_ptr<FuzzDevice> device;
    PowerMate2OSC bridge;
    PowerMatePacketListener listener;
    boost::shared_ptr<FuzzDevice> numberedDevice;
    PowerMate2OSC numbered;
    PowerMatePacketListener numberedListener;

private:
    FuzzBridge();
};

} // namespace dialwirefuzz
