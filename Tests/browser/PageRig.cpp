// dialwire-page-rig: the fake knobs and the dialwire process of the browser
// tests, played line by line from standard input, so that a test written in
// JavaScript drives a real dialwire against PowerMates faked with umockdev.
//
//   umockdev-wrapper dialwire-page-rig path/to/dialwire
//
// Commands, one a line, words separated by spaces; each is answered with one
// line on standard output, "ok [values]" or "error <why>":
//   start [args...]     starts dialwire with args (a running one is stopped first)
//   stop [signal]       SIGINT (or the signal's number), waits; "ok <status>"
//   plug N [serial] [port]  plugs a knob on /dev/input/eventN (serial "-": none)
//   unplug N            unplugs the knob of eventN
//   opened N [count]    waits until dialwire holds the node open (count times)
//   turn N delta        one frame: REL_DIAL delta
//   press N / release N BTN_0 down or up
//   led N [ms]          the MSC_PULSELED values written since the last call,
//                       waiting up to ms (1000) for the first; "ok v1 v2 ..."
//   log                 dialwire's standard error so far, as one line with
//                       "\n" escaped as " | "
//   quit                stops dialwire and ends
// Progress and dialwire's standard error (when it stops) go to standard error.
//
// Runs under umockdev's preload: the testbed is made in this process and
// dialwire, its child, inherits it. The knobs are used from this thread only.
#include "support/ChildProcess.h"
#include "support/FakePowerMate.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hidtest::ChildProcess;
using hidtest::FakeKnob;
using hidtest::FakePowerMate;
using std::chrono::milliseconds;

class Rig {
public:
    explicit Rig(std::string dialwire) : _binary(std::move(dialwire)) {}

    ~Rig() { stop(SIGKILL); }

    /// Runs one command; returns the answer's values (after "ok").
    std::string run(std::vector<std::string> const& words) {
        std::string const& verb = words.at(0);
        if (verb == "start") {
            stop(SIGKILL);
            std::vector<std::string> argv{_binary};
            argv.insert(argv.end(), words.begin() + 1, words.end());
            _dialwire = std::make_unique<ChildProcess>(argv);
            return std::to_string(_dialwire->pid());
        }
        if (verb == "stop")
            return std::to_string(stop(words.size() > 1 ? std::stoi(words[1]) : SIGINT));
        if (verb == "plug") {
            int number = std::stoi(words.at(1));
            std::string serial = words.size() > 2 && words[2] != "-" ? words[2] : "";
            int port = words.size() > 3 ? std::stoi(words[3]) : 0;
            _knobs[number] = &_testbed.plug(serial, number, port);
            return "";
        }
        FakeKnob& knob = *knobOf(words.at(1));
        if (verb == "unplug") {
            knob.unplug();
        } else if (verb == "opened") {
            int count = words.size() > 2 ? std::stoi(words[2]) : 1;
            if (!_dialwire || !knob.waitForOpenCount(count, milliseconds(10000), _dialwire->pid()))
                throw std::runtime_error("dialwire does not hold " + knob.devnode() + " open");
        } else if (verb == "turn") {
            knob.turn(std::stoi(words.at(2)));
        } else if (verb == "press") {
            knob.press();
        } else if (verb == "release") {
            knob.release();
        } else if (verb == "led") {
            std::string values;
            int wait = words.size() > 2 ? std::stoi(words[2]) : 1000;
            for (int value : knob.readLed(milliseconds(wait)))
                values += (values.empty() ? "" : " ") + std::to_string(value);
            return values;
        } else {
            throw std::runtime_error("unknown command " + verb);
        }
        return "";
    }

    std::string log() const {
        std::string text = _dialwire ? _dialwire->err() : "";
        std::string line;
        for (char c : text)
            line += c == '\n' ? std::string(" | ") : std::string(1, c);
        return line;
    }

    /// Stops dialwire, if it runs, with `signal`; its exit status (-1: none).
    int stop(int signal) {
        if (!_dialwire)
            return -1;
        int status = _dialwire->stop(signal);
        std::cerr << "== dialwire's standard error (exit status " << status << "):\n"
                  << _dialwire->err() << std::flush;
        _dialwire.reset();
        return status;
    }

private:
    FakeKnob* knobOf(std::string const& word) {
        auto found = _knobs.find(std::stoi(word));
        if (found == _knobs.end())
            throw std::runtime_error("no knob on event" + word);
        return found->second;
    }

    std::string _binary;
    FakePowerMate _testbed;
    std::map<int, FakeKnob*> _knobs;
    std::unique_ptr<ChildProcess> _dialwire;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: umockdev-wrapper " << argv[0] << " path/to/dialwire\n";
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    try {
        Rig rig(argv[1]);
        std::cout << "ok ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::vector<std::string> words;
            for (std::string word; in >> word;)
                words.push_back(word);
            if (words.empty())
                continue;
            if (words[0] == "quit")
                break;
            try {
                std::string values = words[0] == "log" ? rig.log() : rig.run(words);
                std::cout << "ok" << (values.empty() ? "" : " ") << values << std::endl;
            } catch (std::exception const& e) {
                std::cout << "error " << e.what() << std::endl;
            }
        }
        rig.stop(SIGINT);
    } catch (std::exception const& e) {
        std::cerr << "dialwire-page-rig: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
