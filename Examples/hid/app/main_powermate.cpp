// dialwire: turns a Griffin PowerMate into Open Sound Control.
//
// The main thread pumps the platform's run loop (device arrivals, removals and
// input reports) and polls the I/O service (the bridge's timers) after each
// slice, until SIGINT, SIGTERM or SIGHUP. A slice sleeps until a source is
// ready, a call is posted, a signal comes or the bridge's next timer is due:
// nothing wakes the tool on a period.
#include "app/CommandLine.h"
#include "app/DeviceWiring.h"
#include "app/KnobList.h"
#include "app/ScopedShutdownBlock.h"
#include "app/WaitingNotice.h"
#include "bridge/PowerMate2OSC.h"
#include "osc/BindError.h"
#include "osc/NameResolver.h"
#include "oscquery/Server.h"
#include "zeroconf/Announcer.h"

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
#include <boost/signals2/connection.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dialwire;

namespace {

std::string const version = DIALWIRE_VERSION;

unsigned short const kConsumerPage = 0x0C;
unsigned short const kConsumerControl = 0x01;

static_assert(std::atomic<bool>::is_always_lock_free, "the shutdown flag must be lock-free");
std::atomic<bool> running(true);

boost::scoped_ptr<PowerMate2OSC> bridge;

/// The timeout of the next run-loop slice: until the bridge's next timer, or
/// none. Every source the slice handles ends it, so a timer armed inside (a
/// press) shortens the wait the next slice computes.
double secondsUntilNextTimer(PowerMate2OSC const& bridge) {
    boost::optional<boost::posix_time::time_duration> const left = bridge.timeUntilNextTimer();
    if (!left)
        return hid::RunLoop::kNoTimeout;
    return double(left->total_microseconds()) / 1e6;
}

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

// Before anything else, so that nothing the tool opens becomes standard output
// or error when it was started with them closed: the run loop's eventfd is
// made by a static initialiser, and a shared library may open a descriptor in
// its own. The entries of .preinit_array run before every initialiser.
#if defined(__ELF__)
__attribute__((section(".preinit_array"),
               used)) void (*const reserveFirst)() = &base::openNullOnClosedStandardDescriptors;
#else
__attribute__((constructor)) void reserveFirst() {
    base::openNullOnClosedStandardDescriptors();
}
#endif

/// Writes `text` to standard output and closes it, as GNU tools do: a write
/// or a close that fails (a full disk, /dev/full, a closed pipe) is said on
/// standard error, and the status is 1; otherwise 0.
int printAndClose(std::string const& text) {
    bool const written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    int const error = written ? 0 : errno;
    bool const closed = std::fclose(stdout) == 0;
    if (written && closed)
        return 0;
    std::fprintf(stderr, "dialwire: write error: %s\n", std::strerror(written ? errno : error));
    return 1;
}

/// Carries out --help, --version and bad usage (status 2), before any socket
/// is made; returns -1 when the tool is to run. A listen address whose name
/// does not resolve ends the tool with status 1; a destination's is left in
/// `lookUpErrors` for later.
int handleCommandLine(CommandLine& options, std::vector<std::string>& lookUpErrors) {
    if (options.action == CommandLine::Action::Run && !resolve(options, &lookUpErrors)) {
        std::fprintf(stderr, "dialwire: %s.\n", options.error.c_str());
        return 1;
    }
    switch (options.action) {
    case CommandLine::Action::Help:
        return printAndClose(usageText());
    case CommandLine::Action::Version:
        return printAndClose("dialwire " + version + "\n");
    case CommandLine::Action::Error:
        std::fprintf(stderr, "%s\n", usageErrorLine(options.error).c_str());
        return 2;
    case CommandLine::Action::Run:
    case CommandLine::Action::List:
        break;
    }
    return -1;
}

/// "a.b.c.d:port" or "[v6]:port" of an endpoint; "host:port" for a name not
/// resolved yet.
std::string dotted(Endpoint const& endpoint) {
    return endpoint.resolved ? endpoint.address.text()
                             : endpoint.host + ":" + std::to_string(endpoint.port);
}

/// The address of an endpoint as text.
std::string addressText(Endpoint const& endpoint) {
    return endpoint.address.host();
}

/// Logs the destinations given by name: where each goes, or that it is tried
/// again; starts the resolver for those not resolved (none: null). Each comes
/// into use on the main thread once it resolves, told of once.
std::unique_ptr<NameResolver> resolveLater(CommandLine const& options,
                                           std::vector<std::string> const& lookUpErrors) {
    std::vector<NameResolver::Name> names;
    for (std::size_t i = 0; i < options.destinations.size(); ++i) {
        Endpoint const& d = options.destinations[i];
        if (d.resolved) {
            if (d.host != d.address.host())
                LOG(base::logINFO) << "Sending to " << d.host << " at " << d.address.text()
                                   << " (a name's IPv4 address comes first).";
            continue;
        }
        LOG(base::logWARNING) << "The destination " << d.text() << " does not resolve ("
                              << (i < lookUpErrors.size() ? lookUpErrors[i] : "")
                              << "); sending to the others, and trying the name again.";
        names.push_back({i, d.host, d.port});
    }
    if (names.empty())
        return nullptr;
    return std::make_unique<NameResolver>(
        names, [given = options.destinations](std::size_t index, SocketAddress const& address) {
            std::string const text = given[index].text();
            hid::RunLoop::post([index, address, text] {
                if (bridge && bridge->sender().activate(index, address))
                    LOG(base::logINFO) << "The destination " << text << " resolves now: sending to "
                                       << address.text() << ".";
            });
        });
}

/// Announces the running OSCQuery server and the command port over Zeroconf.
std::unique_ptr<zeroconf::Announcer> startAnnouncer(CommandLine const& options,
                                                    oscquery::Server const& server) {
    zeroconf::Announcer::Options announced;
    announced.name = "dialwire";
    announced.oscQuery = {addressText(options.oscQueryEndpoint), server.port()};
    announced.commands = {addressText(options.listen), options.listen.port};
    return zeroconf::Announcer::start(announced);
}

/// Starts the OSCQuery server for --oscquery and hooks it to the bridge and
/// the wiring: the packets sent, the commands taken, the knobs bound.
oscquery::Server* startOscQuery(CommandLine const& options, DeviceWiring& wiring) {
    oscquery::ServerConfig config;
    config.address = addressText(options.oscQueryEndpoint);
    config.port = options.oscQueryEndpoint.port;
    config.numbered = options.all;
    config.info.version = version;
    config.info.oscIp = addressText(options.listen);
    config.info.oscPort = options.listen.port;
    config.info.listen = dotted(options.listen);
    for (Endpoint const& destination : options.destinations)
        config.info.destinations.push_back(dotted(destination));
    config.ledState = [](int number) -> std::optional<hid::LedState> {
        if (boost::optional<hid::LedState> const state = bridge->ledState(number))
            return *state;
        return std::nullopt;
    };
    auto* const started = new oscquery::Server(config, [](char const* data, std::size_t size) {
        bridge->handleCommandPacket(data, size);
    });
    bridge->setSentTap(&started->sentTap());
    bridge->setCommandTap(&started->commandTap());
    wiring.setKnobObserver(started);
    return started;
}

} // namespace

int main(int argc, char** argv) {
    // First, before anything that can block (the name look-ups, the sockets,
    // the device manager): a shutdown signal from here on ends the tool in
    // order, as soon as start-up allows. Then SIGPIPE.
    installShutdownHandler();
    ignoreBrokenPipes();
    CommandLine options = parseCommandLine(argc, argv);
    std::vector<std::string> lookUpErrors;
    if (int const status = handleCommandLine(options, lookUpErrors); status >= 0)
        return status;
    base::FILELog::reportingLevel() = options.level;

    boost::asio::io_context ioService;
    hid::DeviceIDMatcher matcher(kConsumerPage, kConsumerControl);
    matcher.add(DeviceWiring::kGriffinVendor, DeviceWiring::kPowerMateProduct);

    hid::Factory* factory = hid::Factory::instance();
    BASE_ASSERT(factory != 0);
    boost::scoped_ptr<hid::Manager> manager(factory->createManager(ioService, matcher));
    BASE_ASSERT(manager);
    if (options.action == CommandLine::Action::List)
        return listKnobs(*manager, stdout);

    int status = 0;
    boost::scoped_ptr<DeviceWiring> wiring;
    boost::scoped_ptr<oscquery::Server> oscQuery;
    // Withdrawn first at the end, before the server stops.
    std::unique_ptr<zeroconf::Announcer> announcer;
    // The manager outlives the wiring: its slot goes before the wiring does.
    boost::signals2::scoped_connection wired;
    std::unique_ptr<NameResolver> resolver; // ends before the bridge
    try {
        std::vector<SocketAddress> destinations; // empty for a name not resolved yet
        for (Endpoint const& destination : options.destinations)
            destinations.push_back(destination.address);
        bridge.reset(new PowerMate2OSC(ioService, options.listen.address, destinations,
                                       options.all ? PowerMate2OSC::Knobs::Numbered
                                                   : PowerMate2OSC::Knobs::One,
                                       options.output, options.multicastTtl));
        bridge->setLedFollows(options.ledFollows);
        wiring.reset(new DeviceWiring(*bridge, DeviceSelection(options.device)));
        if (options.oscQuery) // before the manager starts: it sees every knob bound
            oscQuery.reset(startOscQuery(options, *wiring));
        wired = manager->deviceChanged.connect(
            boost::bind(&DeviceWiring::handleDeviceChange, wiring.get(), boost::placeholders::_1,
                        boost::placeholders::_2, boost::placeholders::_3));
        // A shutdown signal that came during start-up skips what is left of it.
        if (running) {
            manager->start();
            if (!manager->isStarted())
                LOG(base::logERROR) << "Device discovery could not start: " << manager->startError()
                                    << "; no knob will be found.";
        }
        if (running) {
            LOG(base::logINFO) << "Dialwire - version " << version;
            LOG(base::logINFO)
                << "Part of the Dialwire OSC tools, made by the Dialwire developers.";
            LOG(base::logINFO) << options.readyMessage();
            if (!options.listenWarning().empty())
                LOG(base::logWARNING) << options.listenWarning();
            if (std::string const warning = DeviceSelection(options.device).missingPathWarning();
                !warning.empty())
                LOG(base::logWARNING) << warning;
            for (std::string const& warning : options.endpointWarnings())
                LOG(base::logWARNING) << warning;
            resolver = resolveLater(options, lookUpErrors);
            if (oscQuery) {
                LOG(base::logINFO) << "OSCQuery server at " << oscQuery->url();
                if (!options.oscQueryEndpoint.isLoopback())
                    LOG(base::logWARNING)
                        << "The OSCQuery server is not on loopback: anyone who can reach "
                        << oscQuery->url()
                        << " can read the knob and, over its WebSocket, set the LED and reset the "
                           "rotation.";
                if (options.announce) // now that the server is up
                    announcer = startAnnouncer(options, *oscQuery);
            }
        }
        WaitingNotice waiting(*manager);

        while (running) {
            hid::RunLoop::runOnce(std::min(secondsUntilNextTimer(*bridge), waiting.secondsLeft()));
            waiting.check();
            ioService.poll();
            ioService.restart();
        }
        bridge->sender().reportDrops();
        LOG(base::logINFO) << "Exit.";
    } catch (BindError const& e) {
        LOG(base::logERROR) << e.what();
        LOG(base::logERROR) << options.bindFailureMessage();
        status = 1;
    } catch (std::exception const& e) {
        // Any failure ends the tool in order: the shutdown below still runs.
        LOG(base::logERROR) << e.what();
        status = 1;
    } catch (...) {
        LOG(base::logERROR) << "Stopped by a failure of unknown kind.";
        status = 1;
    }

    resolver.reset();  // no address is handed over after this
    announcer.reset(); // withdrawn while the server still answers
    manager->stop();
    // The server thread calls into the bridge: it ends first. The listener
    // thread may still be in the command tap: the server's rings go after it.
    if (oscQuery)
        oscQuery->stop();
    if (bridge) {
        bridge->setSentTap(nullptr);
        bridge->setCommandTap(nullptr);
    }
    wired.disconnect();
    wiring.reset(); // refers to the bridge
    bridge.reset();
    oscQuery.reset();
    // A device whose last reference the listener dropped after the last
    // slice left its deletion posted: it closes here, on this thread.
    hid::RunLoop::runPosted();
    manager.reset();
    return status;
}
