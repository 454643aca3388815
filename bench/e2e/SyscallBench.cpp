// Syscalls per frame: reads of the node, waits and sends, counted by strace.
#include "Harness.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2ebench {

namespace {

bool startsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

/// Counts, with strace attached to the running program, its reads of the
/// knob's node (the pty behind it), its waits (poll and kin) and its UDP
/// sends over `frames` frames written one by one every 5 ms; per frame.
Figures::Syscalls countSyscalls(Program program, int frames) {
    std::unique_ptr<ChildProcess> child = start(program);
    char dir[] = "/tmp/dialwire-strace-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    std::string const out = std::string(dir) + "/trace";
    auto tracer = std::make_unique<ChildProcess>(std::vector<std::string>{
        "env", "-u", "LD_PRELOAD", "strace", "-f", "-yy", "-o", out, "-e",
        "trace=read,poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,sendto,sendmsg", "-p",
        std::to_string(child->pid())});
    if (!tracer->waitForErr("attached"))
        throw std::runtime_error("strace did not attach: " + tracer->err());
    std::this_thread::sleep_for(milliseconds(300));
    gBench->receiver.clear();
    sendPacedTurns(frames, 5000000);
    std::size_t const got = gBench->receiver.waitFor(std::size_t(frames), 10000).size();
    std::this_thread::sleep_for(milliseconds(100));
    tracer->stop(SIGINT);
    tracer.reset();
    stop(child);

    Figures::Syscalls counts{0, 0, 0};
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // "PID name(args..." ; a resumed call ("PID <... name resumed>") is
        // counted at its start. strace pads the PID to five places.
        std::size_t const callStart = line.find_first_not_of(' ', line.find(' '));
        if (callStart == std::string::npos)
            continue;
        std::string const call = line.substr(callStart);
        if (startsWith(call, "read(") && (call.find("</dev/pts/") != std::string::npos ||
                                          call.find("</dev/input/") != std::string::npos))
            ++counts.reads;
        else if (startsWith(call, "poll(") || startsWith(call, "ppoll(") ||
                 startsWith(call, "select(") || startsWith(call, "pselect6(") ||
                 startsWith(call, "epoll_wait(") || startsWith(call, "epoll_pwait("))
            ++counts.waits;
        else if ((startsWith(call, "sendto(") || startsWith(call, "sendmsg(")) &&
                 call.find("UDP:") != std::string::npos)
            ++counts.sends;
    }
    if (std::getenv("DIALWIRE_BENCH_KEEP_TRACE"))
        std::printf("  trace kept in %s\n", out.c_str());
    else {
        std::remove(out.c_str());
        rmdir(dir);
    }
    if (got < std::size_t(frames))
        throw std::runtime_error("frames without datagram under strace");
    if (counts.reads == 0 || counts.sends == 0)
        throw std::runtime_error("strace saw no read or no send of the program");
    counts.reads /= frames;
    counts.waits /= frames;
    counts.sends /= frames;
    return counts;
}

} // namespace

void syscalls(benchmark::State& state) {
    bool const measured = measureOnce(state, [&] {
        gFigures.baselineSyscalls = countSyscalls(Program::Baseline, gOptions.syscallFrames);
        gFigures.toolSyscalls = countSyscalls(Program::Tool, gOptions.syscallFrames);
    });
    if (!measured)
        return;
    state.counters["tool_reads"] = gFigures.toolSyscalls.reads;
    state.counters["tool_waits"] = gFigures.toolSyscalls.waits;
    state.counters["tool_sends"] = gFigures.toolSyscalls.sends;
}

} // namespace e2ebench
