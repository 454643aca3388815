// dialwire: turns a Griffin PowerMate into Open Sound Control.
//
// The main thread pumps the platform's run loop (device arrivals, removals and
// input reports) in slices of at most 0.1 s and polls the I/O service (the
// bridge's timers) in between, until SIGINT.
#include "CommandLine.h"
#include "DeviceWiring.h"
#include "PowerMate2OSC.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "hid/DeviceIDMatcher.h"
#include "hid/Factory.h"
#include "hid/Manager.h"
#include "hid/RunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/bind/bind.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string const version = DIALWIRE_VERSION;

unsigned short const kConsumerPage = 0x0C;
unsigned short const kConsumerControl = 0x01;

static_assert(std::atomic<bool>::is_always_lock_free, "the SIGINT flag must be lock-free");
std::atomic<bool> running(true);

boost::scoped_ptr<PowerMate2OSC> bridge;

/// SIGINT: ends the main loop. Only signal-safe work: a lock-free store and
/// the run loop's signal-safe wake-up, so the slice under way ends at once.
void handleInterrupt(int) {
    running.store(false);
    hid::RunLoop::interrupt();
}

/// Carries out --help, --version and bad usage (status 2), before any socket
/// is made; returns -1 when the tool is to run.
int handleCommandLine(CommandLine& options) {
    if (options.action == CommandLine::Action::Run)
        resolve(options);
    switch (options.action) {
    case CommandLine::Action::Help:
        std::fputs(usageText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("dialwire %s\n", version.c_str());
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "%s\n", usageErrorLine(options.error).c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    CommandLine options = parseCommandLine(argc, argv);
    if (int const status = handleCommandLine(options); status >= 0)
        return status;
    base::FILELog::reportingLevel() = options.level;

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
        std::vector<IpEndpointName> destinations;
        for (Endpoint const& destination : options.destinations)
            destinations.emplace_back(destination.address, destination.port);
        bridge.reset(new PowerMate2OSC(
            ioService, IpEndpointName(options.listen.address, options.listen.port), destinations,
            options.all ? PowerMate2OSC::Knobs::Numbered : PowerMate2OSC::Knobs::One));
        wiring.reset(new DeviceWiring(*bridge, DeviceSelection(options.device)));
        manager->deviceChanged.connect(boost::bind(&DeviceWiring::handleDeviceChange, wiring.get(),
                                                   boost::placeholders::_1, boost::placeholders::_2,
                                                   boost::placeholders::_3));
        manager->start();
        if (!manager->isStarted())
            LOG(base::logERROR) << "Device discovery could not start: " << manager->startError()
                                << "; no knob will be found.";

        running = true;
        std::signal(SIGINT, &handleInterrupt);

        LOG(base::logINFO) << "Dialwire - version " << version;
        LOG(base::logINFO) << "Part of the Dialwire OSC tools, made by the Dialwire developers.";
        LOG(base::logINFO) << options.readyMessage();
        if (!options.listenWarning().empty())
            LOG(base::logWARNING) << options.listenWarning();

        while (running) {
            hid::RunLoop::runOnce(0.1);
            ioService.poll();
            ioService.restart();
        }
        LOG(base::logINFO) << "Exit.";
    } catch (std::runtime_error const& e) {
        LOG(base::logERROR) << e.what();
        if (std::string(e.what()) == "unable to bind udp socket\n")
            LOG(base::logERROR) << options.bindFailureMessage();
        status = 1;
    }

    manager->stop();
    bridge.reset();
    manager.reset();
    return status;
}
