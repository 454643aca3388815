/*
 * Runs simulated knobs through the real bridge and wiring, and reads the heap's size so that a
 * caller can compare it between rounds. The constructor builds the bridge and the wiring, connects
 * the manager's signal to the wiring and only then starts the manager; the destructor takes this
 * down in reverse. plugPressAndUnplug drives one whole cycle on the calling thread and hands back
 * the first datagram that the peer got.
 */
#include "support/KnobChurn.h"

#include "support/BridgeHarness.h"
#include "support/FakeDevice.h"

#include "base/Log.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

using namespace dialwire;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DIALWIRE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DIALWIRE_SANITIZER_HEAP 1
#endif
#endif
#if defined(DIALWIRE_SANITIZER_HEAP)
// From the sanitizers' allocator interface (sanitizer/allocator_interface.h,
// which GCC does not install); their runtimes define it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace pmtest {

std::size_t heapBytesInUse() {
#if defined(DIALWIRE_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__APPLE__)
    malloc_statistics_t statistics;
    malloc_zone_statistics(nullptr, &statistics);
    return statistics.size_in_use;
#else
    return mallinfo2().uordblks;
#endif
}

KnobChurn::KnobChurn()
    : matcher(0x0C, 0x01), manager(io, matcher), _level(base::FILELog::reportingLevel()) {
    base::FILELog::reportingLevel() = base::logWARNING;
    matcher.add(DeviceWiring::kGriffinVendor, DeviceWiring::kPowerMateProduct);
    bridge = makeBridge(io, peer.port(), &listenPort, PowerMate2OSC::Knobs::Numbered);
    wiring = std::make_unique<DeviceWiring>(*bridge);
    // The slot holds a raw pointer to the wiring, so the connection has to be cut before `wiring`
    // is reset, as the destructor does.
    _wired = manager.deviceChanged.connect(
        boost::bind(&DeviceWiring::handleDeviceChange, wiring.get(), boost::placeholders::_1,
                    boost::placeholders::_2, boost::placeholders::_3));
    manager.start();
}

KnobChurn::~KnobChurn() {
    manager.stop();
    _wired.disconnect();
    wiring.reset();
    bridge.reset();
    base::FILELog::reportingLevel() = _level;
}

std::string KnobChurn::plugPressAndUnplug(std::string const& serial) {
    boost::shared_ptr<hidtest::FakeDevice> const device =
        boost::make_shared<hidtest::FakeDevice>(io, hidtest::FakeDevice::powerMate(serial));
    manager.plug(device);
    device->deliver({1, 1});
    manager.unplug(device);
    // poll() runs the handlers that are ready without waiting. A context that ran out of work
    // counts as stopped, and without restart() the next round's poll() would run nothing.
    io.poll();
    io.restart();
    // The press's bundle, then the release that the unplug sends.
    std::string const press = peer.receive(std::chrono::milliseconds(1000)).value_or("");
    // Empties the peer's queue, so that the next round's receive() gets its own press and not a
    // leftover.
    while (peer.tryReceive()) {
    }
    return press;
}

} // namespace pmtest
