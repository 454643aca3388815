// Output options: the tool with one output option on at a time, next to the
// tool without options and, when given (--base-dialwire), an older build
// without options, all in alternating rounds: the latency from the write of a
// frame to the receive stamp of the (last) datagram that carries it, CPU and
// instructions per frame, and datagrams and frames completed per frame.
//
// The receiver keeps the datagrams and decodes them with oscpack: a bundle
// completes a frame; a plain message (--messages) completes a turn frame with
// its "/increment" or "/decrement", the last of its four; "/button/long" and
// other single messages complete none. With --max-rate the knob climbs (one
// step clockwise a frame), so a bundle's /rotation names the newest frame it
// holds: a frame's latency ends at the first datagram holding it, and a
// bundle's at the write of the newest frame it holds.
#include "Harness.h"

#include "support/Percentiles.h"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace e2ebench {

namespace {

constexpr long kPeriodNs = 5000000; // 200 frames/s

/// What the knob does while a configuration is measured.
enum class Frames {
    Turns,     ///< one step a frame, the direction alternating, as the other measures
    Climb,     ///< one step clockwise a frame: /rotation tells the newest frame held
    Presses,   ///< press and release in turn, one frame each
    HeldTurns, ///< a press (not measured), then Turns while it is held
};

struct Config {
    std::string what;
    std::vector<std::string> args;
    Frames frames = Frames::Turns;
    std::string binary;                ///< empty: gOptions.dialwire
    std::string address = "127.0.0.1"; ///< where its datagrams are received, port 8000
    bool group = false;                ///< `address` is an IPv4 group, joined on loopback
    int perTurn = 1;                   ///< datagrams per turn frame
    std::size_t reference = 0;         ///< the row it is compared with
};

/// One datagram, decoded.
struct Datagram {
    bool completes = false; ///< it completes a frame (see the file's comment)
    float rotation = NAN;   ///< the value of its ".../rotation", NaN without
};

bool endsWith(char const* text, char const* suffix) {
    std::size_t const n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

Datagram decode(std::string const& bytes) {
    Datagram d;
    try {
        osc::ReceivedPacket const packet(bytes.data(),
                                         osc::osc_bundle_element_size_t(bytes.size()));
        auto look = [&d](osc::ReceivedMessage const& m) {
            char const* address = m.AddressPattern();
            if (endsWith(address, "/rotation") && m.ArgumentCount() == 1 &&
                m.ArgumentsBegin()->IsFloat())
                d.rotation = m.ArgumentsBegin()->AsFloat();
        };
        if (packet.IsBundle()) {
            d.completes = true;
            osc::ReceivedBundle const bundle(packet);
            for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e)
                if (e->IsMessage())
                    look(osc::ReceivedMessage(*e));
        } else {
            osc::ReceivedMessage const message(packet);
            d.completes = endsWith(message.AddressPattern(), "/increment") ||
                          endsWith(message.AddressPattern(), "/decrement");
            look(message);
        }
    } catch (osc::Exception const&) {
    }
    return d;
}

/// The figures of a configuration, summed over its rounds.
struct Sums {
    std::vector<double> latencies, bundleLatencies; // µs
    long frames = 0, datagrams = 0, completing = 0, lost = 0;
    double cpuSeconds = 0;
};

std::vector<input_event> frameOf(Frames frames, int i) {
    switch (frames) {
    case Frames::Climb:
        return {hidtest::makeEvent(EV_REL, REL_DIAL, 1), hidtest::makeEvent(EV_SYN, SYN_REPORT, 0)};
    case Frames::Presses:
        return {hidtest::makeEvent(EV_KEY, BTN_0, i % 2 == 0 ? 1 : 0),
                hidtest::makeEvent(EV_SYN, SYN_REPORT, 0)};
    default:
        return turns(1);
    }
}

/// Starts the configuration's program after `prefix` (valgrind), warms it up
/// with 20 turns, each waited for, and returns it with the receiver cleared;
/// `rotation` gets the last rotation value sent.
std::unique_ptr<ChildProcess> startConfig(Config const& c, StampingReceiver& receiver,
                                          std::vector<std::string> argv, float& rotation) {
    argv.push_back(c.binary.empty() ? gOptions.dialwire : c.binary);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto child = std::make_unique<ChildProcess>(argv);
    if (!child->waitForErr("Ready to output"))
        throw std::runtime_error(c.what + ": dialwire did not start: " + child->err());
    if (!gBench->knob->waitForOpenCount(1, milliseconds(10000), child->pid()))
        throw std::runtime_error(c.what + ": the node was not opened: " + child->err());
    receiver.clear();
    std::size_t expected = 0;
    for (int i = 0; i < 20; ++i) {
        gBench->knob->send(turns(1));
        expected += std::size_t(c.perTurn);
        if (receiver.waitFor(expected, 5000).size() < expected)
            throw std::runtime_error(c.what + ": no datagram for a turn: " + child->err());
    }
    if (c.frames == Frames::HeldTurns) {
        gBench->knob->send(frameOf(Frames::Presses, 0));
        ++expected;
        if (receiver.waitFor(expected, 5000).size() < expected)
            throw std::runtime_error(c.what + ": no datagram for the press: " + child->err());
    }
    rotation = NAN;
    for (std::string const& bytes : receiver.payloads())
        if (float const r = decode(bytes).rotation; !std::isnan(r))
            rotation = r;
    receiver.clear();
    return child;
}

/// `frames` frames of the configuration at 200 a second; adds the figures to
/// `sums`.
void runConfig(Config const& c, StampingReceiver& receiver, int frames, Sums& sums) {
    float rotation = NAN;
    std::unique_ptr<ChildProcess> child = startConfig(c, receiver, {}, rotation);
    if (c.frames == Frames::Presses)
        frames += frames % 2; // ending released
    std::vector<std::int64_t> written(std::size_t(frames), 0);
    ProcessSample const before = sampleProcess(child->pid());
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    advance(next, 10000000);
    for (int i = 0; i < frames; ++i) {
        std::vector<input_event> const events = frameOf(c.frames, i);
        sleepUntil(next);
        written[std::size_t(i)] = realtimeNs();
        gBench->knob->send(events);
        advance(next, kPeriodNs);
    }
    int const perFrame = c.frames == Frames::Presses ? 1 : c.perTurn;
    std::size_t const expected = std::size_t(frames) * std::size_t(perFrame);
    // A limited rate sends fewer: then what came within 0.3 s.
    std::vector<std::int64_t> const stamps =
        receiver.waitFor(expected, c.frames == Frames::Climb ? 300 : 3000);
    ProcessSample const after = sampleProcess(child->pid());
    std::vector<std::string> const payloads = receiver.payloads();
    stop(child);

    std::size_t const n = std::min(stamps.size(), payloads.size());
    std::size_t oldest = 0; // the oldest frame without its datagram yet
    for (std::size_t i = 0; i < n; ++i) {
        Datagram const d = decode(payloads[i]);
        if (!d.completes)
            continue;
        ++sums.completing;
        if (c.frames != Frames::Climb) {
            if (oldest < written.size())
                sums.latencies.push_back(double(stamps[i] - written[oldest++]) / 1000.0);
            continue;
        }
        if (std::isnan(d.rotation) || std::isnan(rotation))
            continue;
        long const newest = std::lround(double(d.rotation - rotation) * 100.0) - 1;
        if (newest < 0 || newest >= long(written.size()))
            continue;
        sums.bundleLatencies.push_back(double(stamps[i] - written[std::size_t(newest)]) / 1000.0);
        for (; oldest <= std::size_t(newest); ++oldest)
            sums.latencies.push_back(double(stamps[i] - written[oldest]) / 1000.0);
    }
    sums.frames += frames;
    sums.datagrams += long(n);
    sums.lost += long(written.size() - oldest);
    sums.cpuSeconds += after.cpuSeconds - before.cpuSeconds;
}

/// The user-space instructions of the configuration's program from its start
/// to its exit with `frames` frames at 200 a second, counted by callgrind;
/// the profile is kept as `keepAs` unless that is empty.
double instructionsOf(Config const& c, StampingReceiver& receiver, int frames,
                      std::string const& keepAs = {}) {
    char dir[] = "/tmp/dialwire-bench-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    std::string const out = std::string(dir) + "/callgrind.out";
    float rotation = NAN;
    std::unique_ptr<ChildProcess> child = startConfig(
        c, receiver, {VALGRIND_PROGRAM, "--tool=callgrind", "--callgrind-out-file=" + out},
        rotation);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < frames; ++i) {
        std::vector<input_event> const events = frameOf(c.frames, i);
        sleepUntil(next);
        gBench->knob->send(events);
        advance(next, kPeriodNs);
    }
    receiver.waitFor(std::size_t(frames) * std::size_t(c.perTurn),
                     c.frames == Frames::Climb ? 500 : 10000);
    stop(child); // valgrind writes its counts at the exit
    double const total = callgrindSummary(out);
    if (!keepAs.empty())
        std::filesystem::copy_file(out, keepAs, std::filesystem::copy_options::overwrite_existing);
    std::remove(out.c_str());
    rmdir(dir);
    if (std::isnan(total))
        throw std::runtime_error(c.what + ": no instruction count under valgrind");
    return total;
}

/// Whether an IPv4 group on loopback can be received here: only in a network
/// namespace of the bench's own, where the route may be added.
bool multicastOnLoopback() {
    return gFigures.isolated &&
           std::system("ip link set lo multicast on && ip route replace 224.0.0.0/4 dev lo") == 0;
}

std::vector<Config> configs() {
    std::vector<Config> list;
    auto add = [&list](std::string what, std::vector<std::string> args,
                       Frames frames = Frames::Turns) -> Config& {
        Config c;
        c.what = std::move(what);
        c.args = std::move(args);
        c.frames = frames;
        list.push_back(c);
        return list.back();
    };
    add("no options", {});
    if (!gOptions.baseDialwire.empty())
        add("no options, older build", {}).binary = gOptions.baseDialwire;
    add("--prefix /studio/knob", {"--prefix", "/studio/knob"});
    add("--messages", {"--messages"}).perTurn = 4;
    add("--send [::1]:8000", {"--send", "[::1]:8000"}).address = "::1";
    if (multicastOnLoopback()) {
        Config& c =
            add("--send 239.1.2.3:8000 --ttl 1", {"--send", "239.1.2.3:8000", "--ttl", "1"});
        c.address = "239.1.2.3";
        c.group = true;
    }
    add("--resolution 1000", {"--resolution", "1000"});
    add("--acceleration", {"--acceleration"});
    add("--exact-cyclic", {"--exact-cyclic"});
    add("--press-turn, turns while held", {"--press-turn"}, Frames::HeldTurns);
    add("no options, climbing", {}, Frames::Climb);
    std::size_t const climbing = list.size() - 1;
    add("--max-rate 1000, climbing", {"--max-rate", "1000"}, Frames::Climb).reference = climbing;
    add("--max-rate 60, climbing", {"--max-rate", "60"}, Frames::Climb).reference = climbing;
    add("no options, presses", {}, Frames::Presses);
    std::size_t const presses = list.size() - 1;
    add("--button-type int, presses", {"--button-type", "int"}, Frames::Presses).reference =
        presses;
    return list;
}

} // namespace

void output_options(benchmark::State& state) {
    std::vector<Config> const list = configs();
    std::vector<Sums> sums(list.size());
    std::vector<double> instructions(list.size(), NAN);
    int const rounds = gOptions.optionsRounds;
    bool const measured = measureOnce(state, [&] {
        gBench->receiver.keepPayloads(true);
        for (int round = 0; round < rounds; ++round) {
            // Each round starts one configuration further on, and every other
            // one runs backwards, which evens out drifts of the machine.
            for (std::size_t k = 0; k < list.size(); ++k) {
                std::size_t const at = (round % 2 == 0 ? k : list.size() - 1 - k);
                std::size_t const i = (at + std::size_t(round)) % list.size();
                Config const& c = list[i];
                std::unique_ptr<StampingReceiver> own;
                if (c.address != "127.0.0.1") {
                    own = std::make_unique<StampingReceiver>(c.address, kSendPort, c.group);
                    own->keepPayloads(true);
                }
                runConfig(c, own ? *own : gBench->receiver, gOptions.optionsFrames / rounds,
                          sums[i]);
            }
        }
        if (gOptions.optionsInstructions && !std::string(VALGRIND_PROGRAM).empty()) {
            constexpr int kFew = 100, kMany = 600;
            for (std::size_t i = 0; i < list.size(); ++i) {
                Config const& c = list[i];
                std::unique_ptr<StampingReceiver> own;
                if (c.address != "127.0.0.1")
                    own = std::make_unique<StampingReceiver>(c.address, kSendPort, c.group);
                StampingReceiver& receiver = own ? *own : gBench->receiver;
                receiver.keepPayloads(true);
                std::string const keepAs =
                    gOptions.optionsCallgrindDir.empty()
                        ? std::string()
                        : gOptions.optionsCallgrindDir + "/" + std::to_string(i) + ".callgrind";
                instructions[i] = (instructionsOf(c, receiver, kMany, keepAs) -
                                   instructionsOf(c, receiver, kFew)) /
                                  double(kMany - kFew);
            }
        }
        gBench->receiver.keepPayloads(false);
    });
    gBench->receiver.keepPayloads(false);
    gBench->receiver.clear();
    if (!measured)
        return;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Sums const& s = sums[i];
        Figures::OptionRow row;
        row.what = list[i].what;
        Percentiles const p = Percentiles::of(s.latencies);
        row.p50 = p.count ? p.p50 : NAN;
        row.p99 = p.count ? p.p99 : NAN;
        if (!s.bundleLatencies.empty())
            row.bundleP99 = Percentiles::of(s.bundleLatencies).p99;
        row.frames = int(s.frames);
        row.lost = int(s.lost);
        row.datagramsPerFrame = s.frames ? double(s.datagrams) / double(s.frames) : NAN;
        row.completingPerFrame = s.frames ? double(s.completing) / double(s.frames) : NAN;
        row.cpuUsPerFrame = s.frames ? s.cpuSeconds * 1e6 / double(s.frames) : NAN;
        row.instructions = instructions[i];
        row.reference = int(list[i].reference);
        gFigures.options.push_back(row);
        std::string key = std::to_string(i) + "_" + row.what.substr(0, row.what.find(','));
        for (char& ch : key)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        state.counters[key + "_p99_us"] = row.p99;
        state.counters[key + "_cpu_us"] = row.cpuUsPerFrame;
    }
}

namespace {

std::string signedFixed(double value, int decimals) {
    return std::isnan(value) ? "-" : (value >= 0 ? "+" : "") + fixed(value, decimals);
}

} // namespace

void printOptionsTable() {
    std::vector<Figures::OptionRow> const& rows = gFigures.options;
    if (rows.empty())
        return;
    std::printf("\n| %-36s | %-15s | %-8s | %-8s | %-13s | %-44s |\n",
                "output options, 200 frames/s", "p50 / p99 (us)", "CPU us", "instr", "datagrams",
                "against the row named");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(17, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(15, '-').c_str(), std::string(46, '-').c_str());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Figures::OptionRow const& r = rows[i];
        Figures::OptionRow const& ref = rows[std::size_t(r.reference)];
        std::string against;
        if (std::size_t(r.reference) != i)
            against = "p99 x" + fixed(r.p99 / ref.p99, 2) + ", CPU x" +
                      fixed(r.cpuUsPerFrame / ref.cpuUsPerFrame, 2) + ", instr " +
                      signedFixed(r.instructions - ref.instructions, 0) + " against \"" + ref.what +
                      "\"";
        if (!std::isnan(r.bundleP99))
            against += "; bundle p99 " + fixed(r.bundleP99, 0);
        if (r.lost > 0)
            against += "; " + std::to_string(r.lost) + " lost";
        std::string const datagrams =
            fixed(r.datagramsPerFrame, 2) + " / " + fixed(r.completingPerFrame, 2);
        std::printf("| %-36s | %-15s | %-8s | %-8s | %-13s | %-44s |\n", r.what.c_str(),
                    (fixed(r.p50, 0) + " / " + fixed(r.p99, 0)).c_str(),
                    fixed(r.cpuUsPerFrame, 1).c_str(), fixed(r.instructions, 0).c_str(),
                    datagrams.c_str(), against.c_str());
    }
    std::printf("Output options: %d frames per row in %d rounds (all rows, order turned "
                "each round); latency to the first datagram holding the frame (with "
                "--messages its last message); CPU and callgrind instructions per frame "
                "written; datagrams: all / those completing a frame (bundles), per frame; "
                "bundle p99: from the write of the newest frame a bundle holds.\n",
                rows[0].frames, gOptions.optionsRounds);
}

} // namespace e2ebench
