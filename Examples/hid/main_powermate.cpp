// dialwire: turns a Griffin PowerMate into Open Sound Control.
//
// The main thread pumps the platform's run loop (device arrivals, removals and
// input reports) in slices of at most 0.1 s and polls the I/O service (the
// bridge's timers) in between, until SIGINT, SIGTERM or SIGHUP.
#include "DeviceWiring.h"
#include "PowerMate2OSC.h"
#include "ShutdownSignals.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "base/StandardDescriptors.h"
#include "hid/DeviceIDMatcher.h"
#include "hid/Factory.h"
#include "hid/Manager.h"
#include "hid/RunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/bind/bind.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

std::string const version = DIALWIRE_VERSION;

unsigned short const kListenPort = 7999;
unsigned short const kSendPort = 8000;
unsigned short const kConsumerPage = 0x0C;
unsigned short const kConsumerControl = 0x01;

static_assert(std::atomic<bool>::is_always_lock_free, "the shutdown flag must be lock-free");
std::atomic<bool> running(true);

boost::scoped_ptr<PowerMate2OSC> bridge;

/// SIGINT, SIGTERM and SIGHUP: end the main loop. Only signal-safe work: a
/// lock-free store and the run loop's signal-safe wake-up, so the slice under
/// way ends at once.
void handleInterrupt(int) {
    running.store(false);
    hid::RunLoop::interrupt();
}

/// Installs handleInterrupt for every shutdown signal, each blocking the others
/// while it runs, and restarting the calls it interrupts where the system can.
/// SIGHUP stays ignored when it was ignored at start (under nohup).
void installShutdownHandler() {
    struct sigaction action = {};
    action.sa_handler = &handleInterrupt;
    sigemptyset(&action.sa_mask);
    addShutdownSignals(action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kShutdownSignals) {
        struct sigaction previous = {};
        if (signal == SIGHUP && sigaction(signal, nullptr, &previous) == 0 &&
            previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

/// A reader of standard output or error that went away makes the next write
/// fail with EPIPE instead of ending the tool.
void ignoreBrokenPipes() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void reserveStandardDescriptors() {
    base::openNullOnClosedStandardDescriptors();
}

// Before anything else, so that nothing the tool opens becomes standard output
// or error when it was started with them closed: the run loop's eventfd is
// made by a static initialiser, and a shared library may open a descriptor in
// its own. The entries of .preinit_array run before every initialiser.
#if defined(__ELF__)
__attribute__((section(".preinit_array"),
               used)) void (*const reserveFirst)() = &reserveStandardDescriptors;
#else
__attribute__((constructor)) void reserveFirst() {
    reserveStandardDescriptors();
}
#endif

} // namespace

int main(int, char**) {
    ignoreBrokenPipes();
    base::FILELog::reportingLevel() = base::logINFO;

    boost::asio::io_context ioService;
    hid::DeviceIDMatcher matcher(kConsumerPage, kConsumerControl);
    matcher.add(DeviceWiring::kGriffinVendor, DeviceWiring::kPowerMateProduct);

    hid::Factory* factory = hid::Factory::instance();
    BASE_ASSERT(factory != 0);
    boost::scoped_ptr<hid::Manager> manager(factory->createManager(ioService, matcher));
    BASE_ASSERT(manager);

    int status = 0;
    boost::scoped_ptr<DeviceWiring> wiring;
    try {
        bridge.reset(new PowerMate2OSC(ioService, kListenPort, kSendPort));
        wiring.reset(new DeviceWiring(*bridge));
        manager->deviceChanged.connect(boost::bind(&DeviceWiring::handleDeviceChange, wiring.get(),
                                                   boost::placeholders::_1, boost::placeholders::_2,
                                                   boost::placeholders::_3));
        manager->start();
        if (!manager->isStarted())
            LOG(base::logERROR) << "Device discovery could not start: " << manager->startError()
                                << "; no knob will be found.";

        running = true;
        installShutdownHandler();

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
