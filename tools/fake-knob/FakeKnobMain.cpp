// dialwire-fake-knob: runs the real dialwire against Griffin PowerMates faked
// with umockdev and plays a short script on the first: turns, presses, a
// double press, a long press, LED commands over OSC, an unplug and a replug.
// It ends dialwire with SIGINT and exits with dialwire's status (1 if a step
// failed, 130 after Ctrl-C).
//
//   umockdev-wrapper dialwire-fake-knob [--keys] [--knobs N] [--oscsend program]
//                    path/to/dialwire [dialwire's options...]
//
// Everything after dialwire's path is passed on to dialwire (--all,
// --send HOST:PORT, ...). --knobs N plugs N knobs (1 to 9), serial numbers
// FAKE0001 on, each on a USB port of its own; the script plays the first and
// turns each other one as many steps as its number.
//
// With --keys the keyboard plays the knobs instead of the script: arrows or
// +/- turn one step, Page Up/Down ten, space presses and releases, h holds the
// button until h again, 1 to 9 choose the knob the keys play, u unplugs it
// and plugs it in again, r refuses this user access to it and allows it
// again, q quits. The bottom line shows the chosen knob's LED level and
// state; dialwire's log records appear above it as they come (the log file
// is kept when dialwire fails).
//
// Must run under umockdev's preload: the testbed is made in this process and
// dialwire, its child, inherits it. What dialwire sends goes to 127.0.0.1:8000
// unless its options say otherwise: watch it with `oscdump 8000`. Progress
// goes to standard error.
#include "Keyboard.h"
#include "support/FakePowerMate.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using fakeknob::Key;
using fakeknob::Keyboard;
using hidtest::FakeKnob;
using hidtest::FakePowerMate;
using std::chrono::milliseconds;

volatile sig_atomic_t interrupted = 0;

void handleInterrupt(int) {
    interrupted = 1;
}

void say(std::string const& text) {
    std::fprintf(stderr, "== fake knob: %s\n", text.c_str());
}

/// Thrown when the script cannot go on: Ctrl-C, or dialwire went away.
struct Stop {
    std::string why;
};

/// dialwire as a child process of the testbed's process.
class Child {
public:
    explicit Child(pid_t pid) : _pid(pid) {}

    pid_t pid() const { return _pid; }

    /// The exit status once the child has ended, without waiting.
    std::optional<int> poll() {
        if (!_status) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid)
                _status = status;
        }
        if (!_status)
            return std::nullopt;
        return WIFEXITED(*_status) ? WEXITSTATUS(*_status) : 128 + WTERMSIG(*_status);
    }

    /// Sends `signal` and waits up to `timeout` for the end; kills it after that.
    int stop(int signal, milliseconds timeout) {
        if (!poll())
            ::kill(_pid, signal);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!poll() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        if (!poll()) {
            say("dialwire did not end in time: killing it");
            ::kill(_pid, SIGKILL);
            int status = 0;
            ::waitpid(_pid, &status, 0);
            _status = status;
        }
        return *poll();
    }

private:
    pid_t _pid;
    std::optional<int> _status;
};

/// One fake knob as the user sees it: what is plugged now under its serial
/// number and USB port, and what the keys did to it.
struct Slot {
    std::string serial;
    int usbPort = 0;
    FakeKnob* knob = nullptr; ///< the knob plugged now, or the last one once unplugged
    bool plugged = true;
    bool refused = false; ///< access refused (mode 0000 on its node)
    int led = -1;         ///< the LED level last written, -1 before the first
    bool held = false;
    int turned = 0;
};

/// The scripted session: every pause checks for Ctrl-C and for dialwire's end.
class Session {
public:
    Session(FakePowerMate& testbed, Child& dialwire, std::string oscsend, std::vector<Slot>& slots,
            int firstFreeEvent)
        : _testbed(testbed), _dialwire(dialwire), _oscsend(std::move(oscsend)), _slots(slots),
          _nextEvent(firstFreeEvent) {}

    /// Where the script's LED commands go: dialwire's --listen port.
    void setListenPort(std::string port) { _listenPort = std::move(port); }

    /// Shows new lines of dialwire's log above the status line, as they come.
    void followLog(std::string const& path) { _log.open(path); }

    /// Waits, reporting every LED change (from oscsend here, or from any other
    /// program that sends "/powermate/led").
    void pause(milliseconds duration) {
        auto deadline = std::chrono::steady_clock::now() + duration;
        do {
            if (interrupted)
                throw Stop{"interrupted"};
            if (auto status = _dialwire.poll())
                throw Stop{"dialwire ended early, exit status " + std::to_string(*status)};
            showNewLog();
            for (std::size_t i = 0; i < _slots.size(); ++i) {
                Slot& slot = _slots[i];
                if (!slot.plugged)
                    continue;
                for (int value : slot.knob->readLed(milliseconds(0))) {
                    ++_ledChanges;
                    slot.led = value;
                    if (_keyboard)
                        showStatus();
                    else
                        say("  " + name(i) + "LED is now at " + std::to_string(value) + " of 255");
                }
            }
            std::this_thread::sleep_for(milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
    }

    /// Waits until dialwire holds the knob's node open.
    void waitForOpen(FakeKnob& knob) {
        for (int i = 0; i < 100; ++i) {
            if (knob.waitForOpenCount(1, milliseconds(50), _dialwire.pid()))
                return;
            pause(milliseconds(0));
        }
        throw Stop{"dialwire did not open the knob within 5 s"};
    }

    void turn(FakeKnob& knob, int steps) {
        for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
            knob.turn(steps < 0 ? -1 : 1);
            pause(milliseconds(40));
        }
    }

    void click(FakeKnob& knob, milliseconds held) {
        knob.press();
        pause(held);
        knob.release();
    }

    /// Sends one OSC message to dialwire's listen port with oscsend.
    void oscsend(std::vector<std::string> message) {
        std::vector<std::string> argv{_oscsend, "127.0.0.1", _listenPort};
        argv.insert(argv.end(), message.begin(), message.end());
        pid_t pid = FakePowerMate::spawn(argv);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw Stop{"could not run " + _oscsend + " (install liblo-tools)"};
    }

    /// Sends "/powermate/led" with `value` and waits for the LED to change.
    void setLed(std::string const& value) {
        int before = _ledChanges;
        oscsend({"/powermate/led", "f", value});
        for (int i = 0; i < 100 && _ledChanges == before; ++i)
            pause(milliseconds(10));
        if (_ledChanges == before)
            throw Stop{"the LED did not change"};
    }

    /// The script. Returns normally when every step was played.
    void play() {
        FakeKnob& first = *_slots[0].knob;
        waitForOpen(first);
        pause(milliseconds(300));

        say("turn right, 10 steps");
        turn(first, 10);
        pause(milliseconds(300));
        say("turn left, 3 steps");
        turn(first, -3);
        pause(milliseconds(300));

        say("press and release");
        click(first, milliseconds(150));
        pause(milliseconds(500));
        say("double press: two presses within 200 ms");
        click(first, milliseconds(50));
        pause(milliseconds(50));
        click(first, milliseconds(50));
        pause(milliseconds(500));
        say("hold the button for one second: a long press after 600 ms");
        click(first, milliseconds(1000));
        pause(milliseconds(300));

        say("oscsend 127.0.0.1 7999 /powermate/led f 0.5");
        setLed("0.5");
        say("oscsend 127.0.0.1 7999 /powermate/led f 1.5 (clamped to full)");
        setLed("1.5");
        say("oscsend 127.0.0.1 7999 /powermate/rotation/reset, then one step right");
        oscsend({"/powermate/rotation/reset"});
        pause(milliseconds(100));
        turn(first, 1);
        pause(milliseconds(300));

        // The others (with --knobs): knob N turns N steps, so each is told
        // apart in what arrives (with --all, under /powermate/N).
        for (std::size_t i = 1; i < _slots.size(); ++i) {
            say(name(i) + "turn right, " + std::to_string(i + 1) + " steps");
            turn(*_slots[i].knob, static_cast<int>(i) + 1);
            pause(milliseconds(300));
        }

        say("unplug the knob");
        replug(0);
        pause(milliseconds(500));
        say("plug it in again, turn one step right");
        replug(0);
        FakeKnob& second = *_slots[0].knob;
        waitForOpen(second);
        pause(milliseconds(300));
        turn(second, 1);
        pause(milliseconds(300));
    }

    /// The keyboard mode: plays the knobs from `keyboard` until q (returns) or
    /// Ctrl-C (throws Stop).
    void playKeys(Keyboard& keyboard) {
        _keyboard = &keyboard;
        waitForOpen(*_slots[0].knob);
        say("dialwire has the knob: play it. Arrows or +/- turn one step, Page Up/Down ten,");
        say("space presses and releases, h holds the button (h again lets go), u unplugs and");
        say("plugs it in again, r refuses this user access and allows it again, q quits.");
        if (_slots.size() > 1)
            say("1 to " + std::to_string(_slots.size()) + " choose the knob the keys play.");
        showStatus();
        for (;;) {
            pause(milliseconds(0));
            Slot& slot = _slots[_chosen];
            char chosen = 0;
            Key const key = keyboard.read(milliseconds(20), &chosen);
            if (key == Key::Quit) {
                for (Slot& each : _slots)
                    if (each.held && each.plugged)
                        each.knob->release();
                line("quit");
                endScreen();
                return;
            }
            if (key == Key::Choose) {
                std::size_t const index = static_cast<std::size_t>(chosen - '1');
                if (index < _slots.size()) {
                    _chosen = index;
                    line("the keys play knob " + std::to_string(index + 1));
                }
                continue;
            }
            if (key == Key::Plug) {
                replug(_chosen);
                continue;
            }
            if (key == Key::Access) {
                toggleAccess(_chosen);
                continue;
            }
            if (key == Key::None || key == Key::Other)
                continue;
            if (!slot.plugged) {
                line("the knob is unplugged: u plugs it in");
                continue;
            }
            FakeKnob& knob = *slot.knob;
            switch (key) {
            case Key::Up:
                step(slot, 1);
                break;
            case Key::Down:
                step(slot, -1);
                break;
            case Key::PageUp:
                step(slot, 10);
                break;
            case Key::PageDown:
                step(slot, -10);
                break;
            case Key::Click:
                if (slot.held) {
                    line("the button is held: h lets go");
                    break;
                }
                knob.press();
                pause(milliseconds(80));
                knob.release();
                line("pressed and released");
                break;
            case Key::Hold:
                slot.held = !slot.held;
                if (slot.held)
                    knob.press();
                else
                    knob.release();
                line(slot.held ? "button held down" : "button let go");
                break;
            default:
                break;
            }
        }
    }

    /// Leaves the keyboard mode's screen: the status line ends with a newline.
    void endScreen() {
        if (_keyboard)
            std::fprintf(stderr, "\n");
        _keyboard = nullptr;
    }

private:
    /// "knob N: " with several knobs; empty with one.
    std::string name(std::size_t index) const {
        return _slots.size() > 1 ? "knob " + std::to_string(index + 1) + ": " : std::string();
    }

    /// Unplugs knob `index`, or plugs it in again (a new node, as the kernel
    /// gives, on the same USB port with the same serial number). A knob whose
    /// access is refused comes back refused: dialwire is held stopped while it
    /// is plugged, so it cannot open the node before the refusal.
    void replug(std::size_t index) {
        Slot& slot = _slots[index];
        if (slot.plugged) {
            if (slot.held)
                slot.knob->release();
            slot.held = false;
            slot.knob->unplug();
            slot.plugged = false;
            if (_keyboard)
                line(name(index) + "unplugged (u plugs it in again)");
            return;
        }
        bool const hold = slot.refused;
        if (hold)
            holdDialwire(true);
        slot.knob = &_testbed.plug(slot.serial, _nextEvent++, slot.usbPort);
        slot.plugged = true;
        if (hold) {
            slot.knob->denyAccess();
            holdDialwire(false);
        }
        if (_keyboard)
            line(name(index) + "plugged in again at " + slot.knob->devnode() +
                 (slot.refused ? ", access refused" : ""));
    }

    /// Refuses this user access to knob `index` (its node's mode 0000: a
    /// descriptor dialwire holds stays open, so it shows at the next plug),
    /// or allows it again and says so as udev does after a rule change
    /// (a "change" uevent), on which dialwire tries a refused knob again.
    void toggleAccess(std::size_t index) {
        Slot& slot = _slots[index];
        slot.refused = !slot.refused;
        if (slot.plugged && slot.refused)
            slot.knob->denyAccess();
        if (slot.plugged && !slot.refused) {
            slot.knob->allowAccess();
            slot.knob->change();
        }
        line(name(index) + (slot.refused
                                ? "access refused (shows when dialwire next opens it: u twice)"
                                : "access allowed again (udev's change event sent)"));
    }

    /// Stops dialwire (SIGSTOP, waiting until it is stopped), or lets it go on.
    void holdDialwire(bool hold) {
        if (!hold) {
            ::kill(_dialwire.pid(), SIGCONT);
            return;
        }
        ::kill(_dialwire.pid(), SIGSTOP);
        int status = 0;
        ::waitpid(_dialwire.pid(), &status, WUNTRACED);
    }

    /// Turns `steps` steps at once, in one frame, as a fast turn does.
    void step(Slot& slot, int steps) {
        slot.knob->turn(steps);
        slot.turned += steps;
        line(std::string("turned ") + (steps > 0 ? "+" : "") + std::to_string(steps));
    }

    /// A line above the status line.
    void line(std::string const& text) {
        std::fprintf(stderr, "\r\033[K== fake knob: %s\n", text.c_str());
        showStatus();
    }

    /// Puts the log's new whole lines above the status line.
    void showNewLog() {
        if (!_log.is_open())
            return;
        std::string text;
        while (std::getline(_log, text)) {
            if (_log.eof()) { // an incomplete line: read it again once whole
                _log.clear();
                _log.seekg(-static_cast<std::streamoff>(text.size()), std::ios::cur);
                return;
            }
            std::fprintf(stderr, "\r\033[K   dialwire %s\n", text.c_str());
            if (_keyboard)
                showStatus();
        }
        _log.clear();
    }

    /// The bottom line: the chosen knob's LED level last given, its button,
    /// its turns and, with several knobs or a key used, which and how it is.
    void showStatus() {
        if (!_keyboard)
            return;
        Slot const& slot = _slots[_chosen];
        std::string led =
            slot.led < 0 ? "LED not set yet" : "LED " + std::to_string(slot.led) + " of 255";
        std::string knob;
        if (_slots.size() > 1)
            knob += "knob " + std::to_string(_chosen + 1) + " of " + std::to_string(_slots.size());
        if (!slot.plugged)
            knob += std::string(knob.empty() ? "" : ", ") + "unplugged";
        if (slot.refused)
            knob += std::string(knob.empty() ? "" : ", ") + "access refused";
        std::fprintf(stderr, "\r\033[K[ %s | button %s | turned %+d | %sq quits ]", led.c_str(),
                     slot.held ? "held down" : "up", slot.turned,
                     knob.empty() ? "" : (knob + " | ").c_str());
        std::fflush(stderr);
    }

    FakePowerMate& _testbed;
    Child& _dialwire;
    std::string _oscsend;
    std::string _listenPort = "7999";
    std::vector<Slot>& _slots;
    int _nextEvent; ///< the N of /dev/input/eventN for the next plug
    std::size_t _chosen = 0;
    int _ledChanges = 0;
    Keyboard* _keyboard = nullptr; ///< set in the keyboard mode
    std::ifstream _log;
};

/// A log file for dialwire's output in the keyboard mode, which owns the
/// terminal: $TMPDIR/dialwire-fake-knob.XXXXXX.log. Returns its descriptor.
int openLog(std::string& path) {
    char const* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/dialwire-fake-knob.XXXXXX.log";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot create " + name + ": " + std::strerror(errno));
    path = buffer.data();
    return fd;
}

/// Prints the last lines of dialwire's log, to tell why it failed.
void showTail(std::string const& path) {
    std::ifstream log(path);
    std::deque<std::string> last;
    for (std::string text; std::getline(log, text);) {
        last.push_back(text);
        if (last.size() > 10)
            last.pop_front();
    }
    say("the end of dialwire's output (" + path + "):");
    for (auto const& text : last)
        std::fprintf(stderr, "   %s\n", text.c_str());
}

/// The port of dialwire's --listen [ADDRESS:]PORT in `argv`, or its default.
std::string listenPort(std::vector<std::string> const& argv) {
    std::string port = "7999";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string value;
        if ((argv[i] == "--listen" || argv[i] == "-l") && i + 1 < argv.size())
            value = argv[i + 1];
        else if (argv[i].compare(0, 9, "--listen=") == 0)
            value = argv[i].substr(9);
        if (!value.empty())
            port = value.substr(value.rfind(':') + 1);
    }
    return port;
}

/// What the command line asks for.
struct Options {
    bool keys = false;
    int knobs = 1;
    std::string oscsend = "oscsend";
    /// dialwire's path and the options passed on to it.
    std::vector<std::string> dialwire;
};

int run(Options const& options) {
    std::optional<Keyboard> keyboard;
    int logFd = -1;
    std::string logPath;
    if (options.keys) {
        keyboard.emplace();
        logFd = openLog(logPath);
    }
    FakePowerMate testbed;
    std::vector<Slot> slots;
    int const firstEvent = 7;
    for (int i = 0; i < options.knobs; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "FAKE%04d", i + 1);
        Slot slot;
        slot.serial = serial;
        slot.usbPort = i + 1;
        slot.knob = &testbed.plug(slot.serial, firstEvent + i, slot.usbPort);
        say("plugged a Griffin PowerMate (serial " + slot.serial + ") at " + slot.knob->devnode() +
            ", USB port 1-" + std::to_string(slot.usbPort));
        slots.push_back(slot);
    }
    std::string command;
    for (auto const& word : options.dialwire)
        command += (command.empty() ? "" : " ") + word;
    say("starting " + command + (options.keys ? ", its log also in " + logPath : ""));
    // Without root's file access override, so that a refused knob is refused
    // as it is for an ordinary user.
    Child dialwire(FakePowerMate::spawn(options.dialwire, logFd, logFd, true));
    if (logFd >= 0)
        ::close(logFd);

    Session session(testbed, dialwire, options.oscsend, slots, firstEvent + options.knobs);
    if (options.keys)
        session.followLog(logPath);
    session.setListenPort(listenPort(options.dialwire));
    bool played = true;
    try {
        if (keyboard)
            session.playKeys(*keyboard);
        else
            session.play();
    } catch (Stop const& stop) {
        session.endScreen();
        say(stop.why);
        played = false;
    } catch (std::exception const& e) {
        session.endScreen();
        say(std::string("the fake knob failed: ") + e.what());
        played = false;
    }

    // dialwire must close the knob's nodes before the testbed goes.
    say("SIGINT to dialwire");
    int status = dialwire.stop(SIGINT, milliseconds(5000));
    say("dialwire exited with status " + std::to_string(status));
    if (options.keys && status != 0)
        showTail(logPath);
    else if (options.keys)
        ::unlink(logPath.c_str()); // kept only to tell why dialwire failed
    if (interrupted)
        return 130;
    return played ? status : 1;
}

/// Reads the command line; nullopt (after a message) when it is wrong.
std::optional<Options> parse(std::vector<std::string> args, char const* program) {
    Options options;
    std::size_t i = 0;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        if (args[i] == "--keys") {
            options.keys = true;
        } else if (args[i] == "--knobs" && i + 1 < args.size() && args[i + 1].size() == 1 &&
                   args[i + 1][0] >= '1' && args[i + 1][0] <= '9') {
            options.knobs = args[++i][0] - '0';
        } else if (args[i] == "--oscsend" && i + 1 < args.size()) {
            options.oscsend = args[++i];
        } else {
            std::fprintf(stderr, "%s: unknown option '%s' (--knobs takes 1 to 9)\n", program,
                         args[i].c_str());
            return std::nullopt;
        }
    }
    if (i == args.size()) {
        std::fprintf(stderr, "%s: dialwire's path is missing\n", program);
        return std::nullopt;
    }
    options.dialwire.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return options;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<Options> options =
        parse(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
    if (!options) {
        std::fprintf(stderr,
                     "usage: umockdev-wrapper %s [--keys] [--knobs N] [--oscsend program] "
                     "path/to/dialwire [dialwire's options...]\n",
                     argv[0]);
        return 2;
    }
    if (options->keys && !::isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "%s: --keys reads the keys from a terminal, and standard input is none: "
                     "run it in a terminal (not from a pipe, a file or cron)\n",
                     argv[0]);
        return 2;
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &handleInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        return run(*options);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "dialwire-fake-knob: %s\n", e.what());
        char const* preload = std::getenv("LD_PRELOAD");
        if (!preload || !std::strstr(preload, "umockdev"))
            std::fprintf(stderr,
                         "(run it under umockdev-wrapper; see scripts/try-without-knob.sh)\n");
        return 2;
    }
}
