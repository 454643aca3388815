// The table of the figures, printed at the end of the run.
#include "Harness.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace e2ebench {

namespace {

// Takes the first "model name" line of /proc/cpuinfo; the + 2 steps over the colon and the space
// after it. Where the file has no such line or cannot be opened, the loop finds nothing and the
// fallback text is returned.
std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

// A negative size stands for a reading that is not there and prints as "-". Otherwise KiB become
// MiB with two decimals: 5120 gives "5.00".
std::string mib(long kib) {
    return kib < 0 ? "-" : fixed(double(kib) / 1024.0, 2);
}

// The widths are minimums: a longer cell is printed whole and pushes the rest of its line to the
// right. The dashes under the heading in printTable() are two longer than these widths, for the
// blanks beside each cell, so a change here needs one there.
void row(char const* measure, std::string const& tool, std::string const& baseline,
         std::string const& verdict) {
    std::printf("| %-34s | %-22s | %-20s | %-34s |\n", measure, tool.c_str(), baseline.c_str(),
                verdict.c_str());
}

std::string meets(bool ok, std::string const& text) {
    return (ok ? "met: " : "NOT met: ") + text;
}

/// The verdict on `value` <= `limit`, as "met: <what> 1.18 <= 1.2" or
/// "NOT met: <what> 1.201 > 1.2": the operator is the one that holds, and the
/// value gets the decimals it needs (up to 6) not to read as the limit.
// The relay's "CPU / p99" beside a row; empty where the relay did not run.
std::string relayCell(double cpuUsPerFrame, double p99) {
    // NaN marks a relay that was not measured, and the CPU figure alone decides for both.
    return std::isnan(cpuUsPerFrame) ? "" : fixed(cpuUsPerFrame, 1) + " / " + fixed(p99, 0);
}

std::string atMost(std::string const& what, double value, double limit) {
    bool const ok = value <= limit;
    int decimals = 2;
    while (decimals < 6) {
        // The printed text is parsed back and compared, so that the rounded number agrees with the
        // verdict. With limit 1.2, 1.201 first rounds to 1.20, which is not above the limit, so a
        // third decimal is added. A value of 1.196 is met and stops at once as "1.20 <= 1.2". The
        // loop ends at six decimals even if the two still disagree.
        double const shown = std::stod(fixed(value, decimals));
        if (ok ? shown <= limit : shown > limit)
            break;
        ++decimals;
    }
    // %g drops trailing zeros, so the limits appear as 1.2, 1.05 or 1.
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", limit);
    return meets(ok, what + " " + fixed(value, decimals) + (ok ? " <= " : " > ") + bound);
}

/// The verdict on `value` >= `limit`, worded as atMost()'s.
std::string atLeast(std::string const& what, double value, double limit) {
    bool const ok = value >= limit;
    int decimals = 2;
    while (decimals < 6) {
        // The same search from the other side: 0.999 against a limit of 1 would print as 1.00 and
        // contradict its "<", so it gets a third decimal.
        double const shown = std::stod(fixed(value, decimals));
        if (ok ? shown >= limit : shown < limit)
            break;
        ++decimals;
    }
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", limit);
    return meets(ok, what + " " + fixed(value, decimals) + (ok ? " >= " : " < ") + bound);
}

} // namespace

// Reads its results from gFigures and measures nothing itself. A part whose leading figure is NaN,
// zero or empty is left out, so a run of only some benchmarks still gives a readable table. A new
// group of figures needs such a marker too, or its rows would show numbers that were not measured.
void printTable() {
    Figures const& f = gFigures;
    utsname u;
    uname(&u);
    std::printf("\nMachine: %ld CPUs, %s, %s %s; network namespace of its own: %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str(), u.sysname, u.release,
                f.isolated ? "yes" : "no");
    if (f.toolDatagram > 0 && f.baselineDatagram > 0)
        std::printf("Datagram sizes: dialwire %zu bytes, baseline %zu bytes\n", f.toolDatagram,
                    f.baselineDatagram);
    std::printf("\n");
    row("measure", "dialwire", "baseline", "target");
    std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(24, '-').c_str(),
                std::string(22, '-').c_str(), std::string(36, '-').c_str());
    // The order must be that of the patterns in f.tool and f.baseline: index 0 is the steady
    // stream, index 1 the bursts.
    char const* names[2] = {"latency, steady 200/s (us)", "latency, bursts of 10 (us)"};
    for (int p = 0; p < 2; ++p) {
        Figures::Latency const& t = f.tool[p];
        Figures::Latency const& b = f.baseline[p];
        if (t.frames == 0)
            continue;
        auto triple = [](Figures::Latency const& l) {
            return fixed(l.p50, 0) + " / " + fixed(l.p99, 0) + " / " + fixed(l.max, 0);
        };
        // The ratio is taken from the unrounded percentiles, while the cells show whole
        // microseconds, so dividing the printed numbers can give a slightly different result. 120
        // against 100 is exactly at the limit and counts as met.
        double const ratio = t.p99 / b.p99;
        row(names[p], triple(t), triple(b), atMost("p99 ratio", ratio, 1.2));
        // Frames that brought no datagram are reported on a line of their own and do not change
        // the verdict above.
        if (t.lost + b.lost > 0)
            std::printf("|   frames without datagram: dialwire %d, baseline %d\n", t.lost, b.lost);
    }
    // This one figure decides for the whole idle block, so the relay, slice and memory figures
    // have to be filled in along with it. In the CPU and wake-up rows the baseline column holds
    // two programs' figures, the blocking relay's first.
    if (!std::isnan(f.idleCpuPercent)) {
        row("idle CPU (% of one core)",
            fixed(f.idleCpuPercent, 4) + " (stat " + fixed(f.idleTicksPercent, 3) + ")",
            fixed(f.relayCpuPercent, 4) + " / " + fixed(f.sliceCpuPercent, 4),
            meets(f.idleCpuPercent - f.relayCpuPercent <= 0.005,
                  "within 0.005 of the blocking relay"));
        // Below 0.05 is what rounds to 0.0 at one decimal: 3 wake-ups in 100 s are 0.03 and pass.
        // The relay's own figure is shown beside it but does not enter the verdict.
        row("idle wake-ups per second", fixed(f.idleWakeups, 1),
            fixed(f.relayWakeups, 1) + " / " + fixed(f.sliceWakeups, 1),
            meets(f.idleWakeups < 0.05, "0.0, as the blocking relay"));
        row("  of which blocking (voluntary)", fixed(f.idleVoluntary, 1), "", "");
        // The comparison uses the raw KiB and is strict: 5119 KiB prints as 5.00 and is met, 5120
        // KiB is not.
        row("idle RSS (MiB), under the testbed", mib(f.idleRssKiB), mib(f.relayRssKiB),
            meets(f.idleRssKiB < 5 * 1024, "< 5 MiB"));
        row("  of which private / PSS (MiB)", mib(f.idlePrivateKiB) + " / " + mib(f.idlePssKiB), "",
            "");
        row("idle RSS (MiB), plain, no knob", mib(f.plainRssKiB), "",
            meets(f.plainRssKiB < 5 * 1024, "< 5 MiB"));
    }
    if (!std::isnan(f.busyToolMs)) {
        double const ratio = f.busyToolMs / f.busyBaselineMs;
        row("busy CPU ms per 1000 frames", fixed(f.busyToolMs, 1), fixed(f.busyBaselineMs, 1),
            atMost("ratio", ratio, 1.2));
    }
    if (!std::isnan(f.burstToolFps)) {
        // More frames per second is better, hence atLeast() here and atMost() for the CPU row
        // below. Both limits are 1, so the tool may not fall behind the baseline at all, unlike
        // the 1.2 allowed for latency and busy CPU.
        row("bursts of 40: frames per second", fixed(f.burstToolFps, 0),
            fixed(f.burstBaselineFps, 0), atLeast("ratio", f.burstToolFps / f.burstBaselineFps, 1));
        row("bursts of 40: CPU us per frame", fixed(f.burstToolCpuUs, 1),
            fixed(f.burstBaselineCpuUs, 1),
            atMost("ratio", f.burstToolCpuUs / f.burstBaselineCpuUs, 1));
    }
    if (!std::isnan(f.toolSyscalls.reads)) {
        auto triple = [](Figures::Syscalls const& c) {
            return fixed(c.reads, 2) + " / " + fixed(c.waits, 2) + " / " + fixed(c.sends, 2);
        };
        Figures::Syscalls const& t = f.toolSyscalls;
        // The counts are averages per frame, so 1.05 leaves room for a few extra calls: 1040 reads
        // over 1000 frames are 1.04 and pass. Only the upper side is checked, and one of the three
        // above it fails the row.
        row("syscalls per frame: read/wait/send", triple(t), triple(f.baselineSyscalls),
            meets(t.reads <= 1.05 && t.waits <= 1.05 && t.sends <= 1.05, "1 / 1 / 1"));
    }
    // The median must not come before 600 ms and the slowest press must not exceed 602 ms. A p50
    // of 600.4 with a max of 601.8 is met; a max of 602.3 is not.
    if (!std::isnan(f.longPressP50))
        row("long press after the press (ms)",
            fixed(f.longPressP50, 1) + " / " + fixed(f.longPressMax, 1), "",
            meets(f.longPressP50 >= 600 && f.longPressMax <= 602,
                  "600-602, p50 / max of " + std::to_string(f.longPresses)));
    // The same bounds, measured from the receive stamp of the press's own bundle instead of the
    // write. That leaves out the time the press frame took to get through the program.
    if (!std::isnan(f.handledP50))
        row("  after the press bundle (ms)",
            fixed(f.handledP50, 1) + " / " + fixed(f.handledMax, 1), "",
            meets(f.handledP50 >= 600 && f.handledMax <= 602, "600-602"));
    for (Figures::Probe const& probe : f.doublePress) {
        char measure[64];
        std::snprintf(measure, sizeof measure, "double press, 2nd press at %d ms", probe.delayMs);
        // A second press inside the window must be a double in all tries, one at or past its end
        // in none: with 5 tries, 4 doubles fail inside and 1 fails outside. The 200 ms in the
        // texts is written out, so it has to be changed together with kDoublePressWindowMs.
        bool const inside = probe.delayMs < kDoublePressWindowMs;
        row(measure, std::to_string(probe.doubles) + " of " + std::to_string(probe.tries), "",
            meets(probe.doubles == (inside ? probe.tries : 0),
                  inside ? "all double (window 200 ms)" : "none double (window 200 ms)"));
    }
    // For information only: the ratio is printed without a limit, so this row has no "met" or "NOT
    // met".
    if (!std::isnan(f.toolInstructions))
        row("busy instructions per frame", fixed(f.toolInstructions, 0),
            fixed(f.baselineInstructions, 0),
            "ratio " + fixed(f.toolInstructions / f.baselineInstructions, 2));
    // The slowest exit is judged, not the median, so a single start that takes 20 ms or more fails
    // the row.
    if (!std::isnan(f.shutdownP50))
        row("SIGINT to exit, p50 / max (ms)",
            fixed(f.shutdownP50, 1) + " / " + fixed(f.shutdownMax, 1),
            fixed(f.relayShutdownP50, 1) + " / " + fixed(f.relayShutdownMax, 1),
            meets(f.shutdownMax < 20, "< 20 ms, " + std::to_string(f.shutdownRuns) + " starts"));
    if (!f.scale.empty()) {
        // The second title has 12 characters and overflows its 11-wide field, which lines it up
        // with the 12-wide cells below and the 14 dashes between.
        std::printf("\n| %-40s | %-11s | %-15s | %-8s | %-22s | %-30s |\n", "scale", "CPU us/frame",
                    "p50 / p99 (us)", "idle w/s", "relay: CPU / p99",
                    "against the first of its kind");
        std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(),
                    std::string(14, '-').c_str(), std::string(17, '-').c_str(),
                    std::string(10, '-').c_str(), std::string(24, '-').c_str(),
                    std::string(32, '-').c_str());
        Figures::ScaleRow const* first = nullptr;
        for (Figures::ScaleRow const& r : f.scale) {
            // The kind is the text before the first colon; a label without a colon is a kind by
            // itself. When the kind differs from that of the current reference row, this row
            // becomes the reference and reads x1.00 against itself. Rows of one kind must
            // therefore stand next to each other, as a kind that returns later would start a new
            // reference.
            std::string const kind = r.what.substr(0, r.what.find(':'));
            if (!first || first->what.substr(0, first->what.find(':')) != kind)
                first = &r;
            std::string against = "CPU x" + fixed(r.cpuUsPerFrame / first->cpuUsPerFrame, 2) +
                                  ", p99 x" + fixed(r.p99 / first->p99, 2);
            if (r.lost > 0)
                against += ", " + std::to_string(r.lost) + " lost";
            std::string const relay = relayCell(r.relayCpuUsPerFrame, r.relayP99);
            std::printf("| %-40s | %-12s | %-15s | %-8s | %-22s | %-30s |\n", r.what.c_str(),
                        fixed(r.cpuUsPerFrame, 1).c_str(),
                        (fixed(r.p50, 0) + " / " + fixed(r.p99, 0)).c_str(),
                        fixed(r.idleWakeups, 1).c_str(), relay.c_str(), against.c_str());
        }
    }
    if (!f.listeners.empty()) {
        std::printf("\n| %-38s | %-13s | %-15s | %-8s | %-18s | %-16s | %-40s |\n",
                    "listeners, OSCQuery, 200 frames/s", "CPU us: all/main", "p50 / p99 (us)",
                    "idle w/s", "WS frames got", "relay: CPU / p99",
                    "against the server off (main CPU, p99)");
        std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(40, '-').c_str(),
                    std::string(18, '-').c_str(), std::string(17, '-').c_str(),
                    std::string(10, '-').c_str(), std::string(20, '-').c_str(),
                    std::string(18, '-').c_str(), std::string(42, '-').c_str());
        // The first row must be the run with the server off, because the ratios of the later rows
        // divide by its main CPU and p99.
        Figures::ListenerRow const& off = f.listeners.front();
        for (Figures::ListenerRow const& r : f.listeners) {
            std::string got;
            if (r.clientFramesSent > 0)
                got = std::to_string(r.clientFrames) + " of " + std::to_string(r.clientFramesSent);
            if (r.droppedClients > 0)
                got += (got.empty() ? "" : ", ") + std::to_string(r.droppedClients) + " dropped";
            std::string against;
            // The reference row is recognised by its address, not its label, and gets no ratio to
            // itself.
            if (&r != &off) {
                // One limit covers both ratios by judging the larger: 1.02 for CPU and 1.08 for
                // p99 give "x1.02, x1.08; NOT met: worst 1.08 > 1.05". The CPU of the whole
                // process is shown in its column but not judged.
                double const worst =
                    std::max(r.mainCpuUsPerFrame / off.mainCpuUsPerFrame, r.p99 / off.p99);
                against = "x" + fixed(r.mainCpuUsPerFrame / off.mainCpuUsPerFrame, 2) + ", x" +
                          fixed(r.p99 / off.p99, 2) + "; " + atMost("worst", worst, 1.05);
            }
            if (r.lost > 0)
                against += ", " + std::to_string(r.lost) + " lost";
            std::string const relay = relayCell(r.relayCpuUsPerFrame, r.relayP99);
            std::printf(
                "| %-38s | %-16s | %-15s | %-8s | %-18s | %-16s | %-40s |\n", r.what.c_str(),
                (fixed(r.cpuUsPerFrame, 1) + " / " + fixed(r.mainCpuUsPerFrame, 1)).c_str(),
                (fixed(r.p50, 0) + " / " + fixed(r.p99, 0)).c_str(),
                fixed(r.idleWakeups, 1).c_str(), got.c_str(), relay.c_str(), against.c_str());
        }
    }
    printOptionsTable();
    // Either pattern may have been left out with 0 frames, so the larger count is the one to
    // quote.
    if (f.tool[0].frames > 0 || f.tool[1].frames > 0)
        std::printf("\nLatency: p50 / p99 / max over %d frames per program and pattern, from "
                    "the write into the node to the kernel's receive stamp of the datagram.\n",
                    std::max(f.tool[0].frames, f.tool[1].frames));
    if (!std::isnan(f.toolSyscalls.reads))
        std::printf("Syscalls: counted by strace over %d frames written one by one, 5 ms "
                    "apart; the baseline reads once per wake-up.\n",
                    gOptions.syscallFrames);
    if (!std::isnan(f.longPressP50))
        std::printf(
            "Long press: from the press frame's write to the receive stamp of the long "
            "press (and from the press's own bundle, sent once the frame was handled), a turn "
            "90 ms into the hold; double press: first press released at "
            "95 ms.\n");
    if (!std::isnan(f.idleCpuPercent))
        std::printf("Idle: over %.0f s; baseline column: the relay blocking in poll / the relay "
                    "waking every 0.1 s (the floor of a 0.1 s slice here).\n",
                    f.idleSeconds);
    // Output into a pipe or file is buffered; flushing here brings the table out before anything
    // the process does next.
    std::fflush(stdout);
}

} // namespace e2ebench
