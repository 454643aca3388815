// dialwire: turns a Griffin PowerMate into Open Sound Control.
//
// The main thread pumps the platform's run loop (device arrivals, removals and
// input reports) in slices of at most 0.1 s and polls the I/O service (the
// bridge's timers) in between, until SIGINT.
#include "PowerMate2OSC.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "hid/DeviceIDMatcher.h"
#include "hid/Factory.h"
#include "hid/Manager.h"
#include "hid/RunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <string>

namespace {

std::string const version = DIALWIRE_VERSION;

unsigned short const kListenPort = 7999;
unsigned short const kSendPort = 8000;
unsigned short const kConsumerPage = 0x0C;
unsigned short const kConsumerControl = 0x01;
unsigned short const kGriffinVendor = 0x077D;
unsigned short const kPowerMateProduct = 0x0410;

static_assert(std::atomic<bool>::is_always_lock_free, "the SIGINT flag must be lock-free");
std::atomic<bool> running(true);

boost::scoped_ptr<PowerMate2OSC> bridge;

/// SIGINT: ends the main loop. Only signal-safe work: a lock-free store and
/// the run loop's signal-safe wake-up, so the slice under way ends at once.
void handleInterrupt(int) {
    running.store(false);
    hid::RunLoop::interrupt();
}

/// Reports every arriving device, opens it and binds the first PowerMate to
/// the bridge's controller; a removal of the bound device unbinds it.
void handleDeviceChange(hid::Manager const&, boost::shared_ptr<hid::Device> const& device,
                        hid::Manager::ChangeEvent event) {
    powermate::Controller& controller = bridge->controller();
    switch (event) {
    case hid::Manager::DeviceAdded:
        LOG(base::logINFO) << "Device found:";
        LOG(base::logINFO) << "\tVendor:  " << device->manufacturerName();
        LOG(base::logINFO) << "\tProduct: " << device->productName();
        LOG(base::logINFO) << "\tSN#:     " << device->serialNumber();
        device->open();
        if (device->vendorID() != kGriffinVendor || device->productID() != kPowerMateProduct)
            return;
        if (controller.device())
            return; // busy: serves one knob at a time
        controller.setDevice(device);
        break;
    case hid::Manager::DeviceRemoved:
        // Only the bound knob's removal unbinds: unplugging a second knob must
        // not silence the one still in use.
        if (controller.device() == device)
            controller.setDevice(boost::shared_ptr<hid::Device>());
        LOG(base::logINFO) << "Device lost.";
        break;
    }
}

} // namespace

int main(int, char**) {
    base::FILELog::reportingLevel() = base::logINFO;

    boost::asio::io_context ioService;
    hid::DeviceIDMatcher matcher(kConsumerPage, kConsumerControl);
    matcher.add(kGriffinVendor, kPowerMateProduct);

    hid::Factory* factory = hid::Factory::instance();
    BASE_ASSERT(factory != 0);
    boost::scoped_ptr<hid::Manager> manager(factory->createManager(ioService, matcher));
    BASE_ASSERT(manager);
    manager->deviceChanged.connect(&handleDeviceChange);

    int status = 0;
    try {
        bridge.reset(new PowerMate2OSC(ioService, kListenPort, kSendPort));
        manager->start();
        if (!manager->isStarted())
            LOG(base::logERROR) << "Device discovery could not start: " << manager->startError()
                                << "; no knob will be found.";

        running = true;
        std::signal(SIGINT, &handleInterrupt);

        LOG(base::logINFO) << "Dialwire - version " << version;
        LOG(base::logINFO) << "Part of the Dialwire OSC tools, made by the Dialwire developers.";
        LOG(base::logINFO) << "Ready to output on port 8000, listen on port: 7999.";

        while (running) {
            hid::RunLoop::runOnce(0.1);
            ioService.poll();
            ioService.restart();
        }
        LOG(base::logINFO) << "Exit.";
    } catch (std::runtime_error const& e) {
        LOG(base::logERROR) << e.what();
        status = 1;
    }

    manager->stop();
    bridge.reset();
    manager.reset();
    return status;
}
