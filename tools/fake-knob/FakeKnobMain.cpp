// dialwire-fake-knob: runs the real dialwire against a Griffin PowerMate faked
// with umockdev and plays a short script on the knob: turns, presses, a double
// press, a long press, LED commands over OSC, an unplug and a replug. It ends
// dialwire with SIGINT and exits with dialwire's status (1 if a step failed,
// 130 after Ctrl-C).
//
//   umockdev-wrapper dialwire-fake-knob path/to/dialwire [--oscsend program]
//   umockdev-wrapper dialwire-fake-knob --keys path/to/dialwire
//
// With --keys the keyboard plays the knob instead of the script: arrows or
// +/- turn one step, Page Up/Down ten, space presses and releases, h holds the
// button until h again, q quits. The bottom line shows the LED level the knob
// was last given; dialwire's own output goes to a log file, kept when
// dialwire fails.
//
// Must run under umockdev's preload: the testbed is made in this process and
// dialwire, its child, inherits it. What dialwire sends goes to 127.0.0.1:8000
// as usual: watch it with `oscdump 8000`. Progress goes to standard error.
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

/// The scripted session: every pause checks for Ctrl-C and for dialwire's end.
class Session {
public:
    Session(FakePowerMate& testbed, Child& dialwire, std::string oscsend)
        : _testbed(testbed), _dialwire(dialwire), _oscsend(std::move(oscsend)) {}

    /// Waits, reporting every LED change (from oscsend here, or from any other
    /// program that sends "/powermate/led").
    void pause(milliseconds duration) {
        auto deadline = std::chrono::steady_clock::now() + duration;
        do {
            if (interrupted)
                throw Stop{"interrupted"};
            if (auto status = _dialwire.poll())
                throw Stop{"dialwire ended early, exit status " + std::to_string(*status)};
            if (_knob)
                for (int value : _knob->readLed(milliseconds(0))) {
                    ++_ledChanges;
                    _led = value;
                    if (_keyboard)
                        showStatus();
                    else
                        say("  the knob's LED is now at " + std::to_string(value) + " of 255");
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
        std::vector<std::string> argv{_oscsend, "127.0.0.1", "7999"};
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
    void play(FakeKnob& first) {
        _knob = &first;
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

        say("unplug the knob");
        first.unplug();
        pause(milliseconds(500));
        say("plug it in again, turn one step right");
        FakeKnob& second =
            _testbed.plug(first.spec().serial.value_or(""), first.spec().eventNumber + 1);
        _knob = &second;
        waitForOpen(second);
        pause(milliseconds(300));
        turn(second, 1);
        pause(milliseconds(300));
    }

    /// The keyboard mode: plays `knob` from `keyboard` until q (returns) or
    /// Ctrl-C (throws Stop).
    void playKeys(FakeKnob& knob, Keyboard& keyboard) {
        _knob = &knob;
        _keyboard = &keyboard;
        waitForOpen(knob);
        say("dialwire has the knob: play it. Arrows or +/- turn one step, Page Up/Down ten,");
        say("space presses and releases, h holds the button (h again lets go), q quits.");
        showStatus();
        for (;;) {
            pause(milliseconds(0));
            switch (keyboard.read(milliseconds(20))) {
            case Key::Up:
                step(knob, 1);
                break;
            case Key::Down:
                step(knob, -1);
                break;
            case Key::PageUp:
                step(knob, 10);
                break;
            case Key::PageDown:
                step(knob, -10);
                break;
            case Key::Click:
                if (_held) {
                    line("the button is held: h lets go");
                    break;
                }
                knob.press();
                pause(milliseconds(80));
                knob.release();
                line("pressed and released");
                break;
            case Key::Hold:
                _held = !_held;
                if (_held)
                    knob.press();
                else
                    knob.release();
                line(_held ? "button held down" : "button let go");
                break;
            case Key::Quit:
                if (_held)
                    knob.release();
                _held = false;
                line("quit");
                endScreen();
                return;
            case Key::None:
            case Key::Other:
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
    /// Turns `steps` steps at once, in one frame, as a fast turn does.
    void step(FakeKnob& knob, int steps) {
        knob.turn(steps);
        _turned += steps;
        line(std::string("turned ") + (steps > 0 ? "+" : "") + std::to_string(steps));
    }

    /// A line above the status line.
    void line(std::string const& text) {
        std::fprintf(stderr, "\r\033[K== fake knob: %s\n", text.c_str());
        showStatus();
    }

    /// The bottom line: the LED level last given, the button, the turns.
    void showStatus() {
        std::string led = _led < 0 ? "LED not set yet" : "LED " + std::to_string(_led) + " of 255";
        std::fprintf(stderr, "\r\033[K[ %s | button %s | turned %+d | q quits ]", led.c_str(),
                     _held ? "held down" : "up", _turned);
        std::fflush(stderr);
    }

    FakePowerMate& _testbed;
    Child& _dialwire;
    std::string _oscsend;
    FakeKnob* _knob = nullptr; ///< the knob plugged now
    int _ledChanges = 0;
    int _led = -1;                 ///< the LED level last written, -1 before the first
    Keyboard* _keyboard = nullptr; ///< set in the keyboard mode
    bool _held = false;
    int _turned = 0;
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

int run(std::string const& dialwirePath, std::string const& oscsend, bool keys) {
    std::optional<Keyboard> keyboard;
    int logFd = -1;
    std::string logPath;
    if (keys) {
        keyboard.emplace();
        logFd = openLog(logPath);
    }
    FakePowerMate testbed;
    FakeKnob& knob = testbed.plug("FAKE0001", 7);
    say("plugged a Griffin PowerMate (serial FAKE0001) at " + knob.devnode());
    say("starting " + dialwirePath + (keys ? ", its output to " + logPath : ""));
    Child dialwire(FakePowerMate::spawn({dialwirePath}, logFd, logFd));
    if (logFd >= 0)
        ::close(logFd);

    Session session(testbed, dialwire, oscsend);
    bool played = true;
    try {
        if (keyboard)
            session.playKeys(knob, *keyboard);
        else
            session.play(knob);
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
    if (keys && status != 0)
        showTail(logPath);
    else if (keys)
        ::unlink(logPath.c_str()); // kept only to tell why dialwire failed
    if (interrupted)
        return 130;
    return played ? status : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string oscsend = "oscsend";
    bool keys = false;
    if (!args.empty() && args[0] == "--keys") {
        keys = true;
        args.erase(args.begin());
    }
    if (args.size() == 3 && args[1] == "--oscsend") {
        oscsend = args[2];
        args.resize(1);
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr,
                     "usage: umockdev-wrapper %s [--keys] path/to/dialwire [--oscsend program]\n",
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
        return run(args[0], oscsend, keys);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "dialwire-fake-knob: %s\n", e.what());
        std::fprintf(stderr, "(run it under umockdev-wrapper; see scripts/try-without-knob.sh)\n");
        return 2;
    }
}
