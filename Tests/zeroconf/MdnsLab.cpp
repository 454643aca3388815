/*
 * Builds a two-host network out of namespaces, veth links and child processes, and asks it from
 * both sides which services are visible. The constructor goes through setUp(), which leaves the
 * first failure in _problem and so decides whether the lab counts as ready. The daemon is started
 * separately and needs the bus that setUp() brought up. After that, browse() and publishLocally()
 * go through the daemon, while resolveFromPeer() and registerOnPeer() run a script inside the
 * peer's namespace, entered by the pid of the process that holds it. The destructor also copes
 * with a lab that was only partly built.
 */
#include "zeroconf/MdnsLab.h"

#include "support/NetworkNamespace.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zeroconftest {

using hidtest::ChildProcess;

namespace {

// @DIR@ stands for the lab's temporary directory and is filled in by setUp(). The policy lets any
// user own any name, so the daemon needs no policy file of its own on this bus.
std::string const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

// With IPv6 off, services are looked for over IPv4 only. The daemon's own host information and
// workstation entries are switched off too, so they do not turn up among the services under test.
std::string const kAvahiConfig = R"([server]
host-name=dialwire-lab
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo,dw0,dw2
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
[rlimits]
)";

// Each search starts again at the beginning, so `value` must not contain `key`, or the loop would
// not end.
std::string replaced(std::string text, std::string const& key, std::string const& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

bool write(std::string const& path, std::string const& text) {
    std::ofstream out(path);
    out << text;
    return bool(out);
}

/// avahi-browse's escapes (\032 for a space, \. for a dot) undone.
std::string unescaped(std::string const& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The three-digit form has to be tried first, or the next branch would take "\032" for an
        // escaped "0" and leave "32" behind. "My\032Knob" becomes "My Knob" and "a\.b" becomes
        // "a.b". A lone backslash at the end is kept as it is.
        if (text[i] == '\\' && i + 3 < text.size() + 0 && std::isdigit(text[i + 1]) &&
            std::isdigit(text[i + 2]) && std::isdigit(text[i + 3])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            // Skips the digits; the loop's own step skips the backslash.
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty fields in the middle are kept, but nothing is added after a final semicolon: "a;;b;" gives
// "a", "" and "b". This is why browse() has to accept a line without its last field.
std::vector<std::string> fields(std::string const& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ';'))
        out.push_back(field);
    return out;
}

} // namespace

MdnsLab::MdnsLab(bool isolate) {
    // ready() looks at _problem alone, so a failure that gave no reason must still leave some text
    // there.
    if (!setUp(isolate) && _problem.empty())
        _problem = "the lab's network could not be set up";
}

MdnsLab::~MdnsLab() {
    // The daemon is a client of the bus, so it ends before the bus does. The peer is a mere sleep
    // with nothing to tidy up, hence SIGKILL; with its namespace gone, the veth pairs go as well.
    // The directory comes last because the bus socket and both configurations lie in it.
    stopAvahi();
    if (_bus)
        _bus->stop(SIGTERM);
    if (_peer)
        _peer->stop(SIGKILL);
    if (!_dir.empty())
        ChildProcess::run({"rm", "-rf", _dir});
}

bool MdnsLab::run(std::vector<std::string> const& argv) {
    if (ChildProcess::run(argv) == 0)
        return true;
    std::string text;
    for (auto const& a : argv)
        text += (text.empty() ? "" : " ") + a;
    // Keeps the whole command, such as "failed: ip link set dw0 up", for the caller's skip
    // message.
    _problem = "failed: " + text;
    return false;
}

bool MdnsLab::setUp(bool isolate) {
    if (geteuid() != 0) {
        _problem = "needs root (network namespaces)";
        return false;
    }
    // Checked before anything is created, so a missing program leaves nothing behind.
    for (char const* program : {"ip", "nsenter", "unshare", "dbus-daemon", "avahi-daemon",
                                "avahi-browse", "avahi-publish"})
        if (!ChildProcess::available(program)) {
            _problem = std::string("needs ") + program;
            return false;
        }
    if (isolate && !e2e::isolateNetwork()) {
        _problem = "cannot make a network namespace";
        return false;
    }
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array. _dir is set
    // only once the directory exists, and the destructor removes it only if set.
    char dir[] = "/tmp/dialwire-mdns-XXXXXX";
    if (!mkdtemp(dir)) {
        _problem = "cannot make a temporary directory";
        return false;
    }
    _dir = dir;

    // The peer host: a namespace of its own, held by a sleeping process.
    _peer = std::make_unique<ChildProcess>(std::vector<std::string>{
        "unshare", "-n", "sh", "-c", "ip link set lo up && echo ready && exec sleep 100000"});
    // The word is printed from inside the new namespace. Entering by pid any earlier could reach
    // the namespace that unshare was started in. The shell and the sleep replace unshare by exec,
    // so the pid stays the same.
    if (!_peer->waitForOut("ready")) {
        _problem = "the peer's namespace did not come up";
        return false;
    }
    std::string const peer = std::to_string(_peer->pid());
    std::vector<std::string> const inPeer = {"nsenter", "-t", peer, "-n"};
    // Takes its arguments by value because it puts the nsenter prefix in front of them.
    auto peerRun = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), inPeer.begin(), inPeer.end());
        return run(argv);
    };
    struct Link {
        char const* here;
        char const* there;
        char const* address;
        char const* peerAddress;
    };
    // Each link has a /24 network of its own, so dw0 reaches dw1 and dw2 reaches dw3 without any
    // routes being added.
    for (Link const& link : {Link{"dw0", "dw1", "192.0.2.1/24", "192.0.2.2/24"},
                             Link{"dw2", "dw3", "198.51.100.1/24", "198.51.100.2/24"}}) {
        // The far end is created directly in the peer's namespace, so its address and state can be
        // set only through peerRun(). The chain stops at the first failure, which run() has then
        // recorded.
        if (!run({"ip", "link", "add", link.here, "type", "veth", "peer", "name", link.there,
                  "netns", peer}) ||
            !run({"ip", "addr", "add", link.address, "dev", link.here}) ||
            !run({"ip", "link", "set", link.here, "up"}) ||
            !peerRun({"ip", "addr", "add", link.peerAddress, "dev", link.there}) ||
            !peerRun({"ip", "link", "set", link.there, "up"}))
            return false;
    }

    // The system bus.
    if (!write(_dir + "/bus.conf", replaced(kBusConfig, "@DIR@", _dir)) ||
        !write(_dir + "/avahi-daemon.conf", kAvahiConfig)) {
        _problem = "cannot write the configurations";
        return false;
    }
    // --nofork keeps the bus as our direct child, so that stop() reaches it. The printed address
    // is the sign that it is up.
    _bus = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + _dir + "/bus.conf", "--nofork", "--print-address"});
    if (!_bus->waitForOut("unix:")) {
        _problem = "dbus-daemon did not start: " + _bus->err();
        return false;
    }
    // Overwrites any earlier value and is not undone by the destructor. Changing the environment
    // while other threads read it is undefined, which is one reason to build the lab early.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + _dir + "/bus").c_str(), 1);
    // Avahi's Bonjour compatibility library warns on every use otherwise.
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    return true;
}

bool MdnsLab::startAvahi() {
    // A second call therefore replaces the running daemon.
    stopAvahi();
    // /run and the static services are the daemon's own (its pid file and
    // socket live under /run/avahi-daemon).
    _avahi = std::make_unique<ChildProcess>(std::vector<std::string>{
        "unshare", "-m", "sh", "-c",
        "mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /etc/avahi/services && exec "
        "avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
            _dir + "/avahi-daemon.conf"});
    // The steps in the shell are joined by &&, so a failed mount means this line never comes and
    // the result is false. The failed process stays in _avahi until stopAvahi(). Since exec puts
    // the daemon in the shell's place, SIGTERM goes to the daemon itself.
    return _avahi->waitForErr("Server startup complete");
}

void MdnsLab::stopAvahi() {
    if (_avahi) {
        _avahi->stop(SIGTERM);
        _avahi.reset();
    }
}

std::vector<MdnsLab::Browsed> MdnsLab::browse(std::string const& type) const {
    ChildProcess browser({"avahi-browse", "-rpt", type});
    // The exit status is not looked at: a browser that fails shows up as a short or empty list.
    browser.wait();
    std::vector<Browsed> found;
    std::istringstream lines(browser.out());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> const f = fields(line);
        // The TXT field, the last, is left out when empty.
        if (f.size() < 9 || f[0] != "=")
            continue;
        Browsed b;
        b.interface = f[1];
        b.name = unescaped(f[3]);
        b.type = f[4];
        b.address = f[7];
        b.port = static_cast<unsigned>(std::stoul(f[8]));
        b.txt = f.size() > 9 ? f[9] : "";
        found.push_back(b);
    }
    return found;
}

bool MdnsLab::browseUntil(std::string const& type,
                          std::function<bool(std::vector<Browsed> const&)> const& done,
                          std::chrono::milliseconds timeout) const {
    // Every round runs avahi-browse afresh, and `done` is not called again once it has held.
    return eventually([&] { return done(browse(type)); }, timeout);
}

std::optional<MdnsLab::Resolved>
MdnsLab::resolveFromPeer(std::string const& type, std::string const& name, int timeoutMs) const {
    ChildProcess python({"nsenter", "-t", std::to_string(_peer->pid()), "-n", DIALWIRE_PYTHON3,
                         MDNS_PEER_SCRIPT, "resolve", type, name, std::to_string(timeoutMs)});
    // Any non-zero exit counts as "not found", so a script that cannot run looks the same as a
    // missing service.
    if (python.wait() != 0)
        return std::nullopt;
    Resolved resolved;
    std::istringstream lines(python.out());
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 makes this a test for the prefix: "port=7999" gives
        // 7999. Lines with other prefixes are ignored, and without a port line the port stays 0.
        if (line.rfind("port=", 0) == 0)
            resolved.port = static_cast<unsigned>(std::stoul(line.substr(5)));
        else if (line.rfind("txt=", 0) == 0)
            resolved.txt.push_back(line.substr(4));
        else if (line.rfind("address=", 0) == 0)
            resolved.addresses.push_back(line.substr(8));
    }
    return resolved;
}

std::unique_ptr<ChildProcess>
MdnsLab::registerOnPeer(std::string const& type, std::string const& name, unsigned port) const {
    auto python = std::make_unique<ChildProcess>(std::vector<std::string>{
        "nsenter", "-t", std::to_string(_peer->pid()), "-n", DIALWIRE_PYTHON3, MDNS_PEER_SCRIPT,
        "register", type, name, std::to_string(port), kPeerAddress});
    // Waiting here means the caller can look for the service at once. It is registered with the
    // address on the first link only.
    if (!python->waitForOut("registered"))
        return nullptr;
    return python;
}

std::unique_ptr<ChildProcess>
MdnsLab::publishLocally(std::string const& type, std::string const& name, unsigned port) const {
    auto publisher = std::make_unique<ChildProcess>(
        std::vector<std::string>{"avahi-publish", "-s", name, type, std::to_string(port)});
    // avahi-publish reports this on its error stream, unlike the peer script, whose word is
    // awaited on standard output.
    if (!publisher->waitForErr("Established"))
        return nullptr;
    return publisher;
}

} // namespace zeroconftest
