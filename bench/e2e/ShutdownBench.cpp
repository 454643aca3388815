// Shutdown: SIGINT to exit over repeated starts of the tool and the relay.
#include "Harness.h"

#include "support/Percentiles.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace e2ebench {

namespace {

/// SIGINT to exit of a program started and bound, in ms. The tool must exit
/// with status 0; the relay just dies of the signal.
double timeShutdown(Program program) {
    std::unique_ptr<ChildProcess> child = start(program);
    std::this_thread::sleep_for(milliseconds(50));
    auto const sent = std::chrono::steady_clock::now();
    kill(child->pid(), SIGINT);
    // Waits for the exit without reaping; ChildProcess reaps.
    siginfo_t info;
    while (waitid(P_PID, id_t(child->pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    auto const exited = std::chrono::steady_clock::now();
    int const status = child->wait();
    if (program == Program::Tool && status != 0)
        throw std::runtime_error("dialwire exited with " + std::to_string(status) +
                                 " after SIGINT: " + child->err());
    return std::chrono::duration<double, std::milli>(exited - sent).count();
}

} // namespace

void shutdown(benchmark::State& state) {
    std::vector<double> tool, relay;
    bool const measured = measureOnce(state, [&] {
        for (int run = 0; run < gOptions.shutdownRuns; ++run) {
            tool.push_back(timeShutdown(Program::Tool));
            relay.push_back(timeShutdown(Program::Baseline));
        }
    });
    if (!measured)
        return;
    Percentiles const toolTimes = Percentiles::of(tool);
    Percentiles const relayTimes = Percentiles::of(relay);
    gFigures.shutdownP50 = toolTimes.p50;
    gFigures.shutdownMax = toolTimes.max;
    gFigures.relayShutdownP50 = relayTimes.p50;
    gFigures.relayShutdownMax = relayTimes.max;
    gFigures.shutdownRuns = int(toolTimes.count);
    state.counters["p50_ms"] = gFigures.shutdownP50;
    state.counters["max_ms"] = gFigures.shutdownMax;
    state.counters["base_p50_ms"] = gFigures.relayShutdownP50;
}

} // namespace e2ebench
