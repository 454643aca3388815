/*
 * Builds and keeps the tree of OSC addresses, fills in its values and turns it into JSON. Two
 * tables give the methods of a knob, and adding a knob copies them under its prefix, with the
 * containers between made on the way. The nodes are owned by their parents, while _byPath points
 * at the same nodes by full path, so the two have to change together. Values come in from the
 * messages sent and from the LED state, and describe() reads them out for a whole subtree or,
 * through attribute(), for one key.
 */
#include "AddressTree.h"

#include "driver/LedBrightness.h"
#include "osc/LedArguments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace dialwire::oscquery {

namespace {

char const kPrefix[] = "/powermate";
// NaN marks a missing bound because 0 is a real one: "/led" has a minimum of 0. It has to be
// tested with isnan(), as NaN never compares equal, not even to itself.
float const kNoBound = std::numeric_limits<float>::quiet_NaN();

/// One method of a knob, under the knob's prefix.
struct MethodEntry {
    // Starts with '/' and is appended to the prefix as it stands: "/led" under "/powermate/2"
    // gives "/powermate/2/led".
    char const* path;
    char const* type; ///< OSC type tags without ','; "" for none
    int access;
    char const* description;
    float min;
    float max;
    char const* clipMode;
};

using A = AddressTree::Access;

/// Every address a knob sends.
MethodEntry const kSent[] = {
    {"/button", "T", A::kRead, "The button: true while it is down (T or F).", kNoBound, kNoBound,
     ""},
    {"/button/long", "", A::kRead, "Event, no argument: the button held down for 600 ms.", kNoBound,
     kNoBound, ""},
    {"/button/double", "", A::kRead, "Event, no argument: a press within 200 ms of the one before.",
     kNoBound, kNoBound, ""},
    {"/rotation", "f", A::kRead,
     "Absolute rotation: the steps turned since the knob was bound or the rotation reset, "
     "divided by 100; unbounded.",
     kNoBound, kNoBound, ""},
    {"/rotation/bounded", "f", A::kRead, "Rotation held within -1 to 1.", -1.0f, 1.0f, ""},
    {"/rotation/cyclic", "f", A::kRead, "Rotation wrapping around within 0 to 1.", 0.0f, 1.0f, ""},
    {"/rotation/increment", "", A::kRead, "Event, no argument: a step clockwise.", kNoBound,
     kNoBound, ""},
    {"/rotation/decrement", "", A::kRead, "Event, no argument: a step counterclockwise.", kNoBound,
     kNoBound, ""},
};

/// Every command a knob takes (with a numbered tree, under "/powermate" they
/// go to every knob). A new command is one line here.
MethodEntry const kCommands[] = {
    {"/led", "f", A::kReadWrite,
     "LED brightness, 0 (off) to 1 (full), clipped (or i 0 to 255); VALUE is the brightness the "
     "LED was given.",
     0.0f, 1.0f, "both"},
    {"/led/pulse", "f", A::kReadWrite,
     "LED pulse speed, 0 to 1, clipped (or i 0 to 510): 0.5 the normal speed, below slower, above "
     "faster; above 0 pulses while awake, 0 stops.",
     0.0f, 1.0f, "both"},
    {"/led/pulse/table", "i", A::kReadWrite, "LED pulse table, 0 to 2, clipped.", 0.0f, 2.0f,
     "both"},
    {"/led/pulse/asleep", "T", A::kReadWrite,
     "Whether the LED pulses while the computer is asleep (T or F, or 1 or 0).", kNoBound, kNoBound,
     ""},
    {"/led/pulse/awake", "T", A::kReadWrite,
     "Whether the LED pulses while the computer is awake (T or F, or 1 or 0).", kNoBound, kNoBound,
     ""},
    {"/rotation/reset", "", A::kWrite, "Sets the absolute rotation to 0; no argument.", kNoBound,
     kNoBound, ""},
};

/// The shortest decimal level (at most 9 digits after the point) that
/// `toValue` takes back to `value`, starting from value * `step`: what a
/// client can send to get the same setting again.
template <typename ToValue> double shortestLevel(long value, double step, ToValue toValue) {
    // Each number of digits gives two candidates, the nearest decimal and the next one up, because
    // a conversion that cuts off fractions may take the nearest one to the value below. For 128
    // with a step of 1/255, exact is about 0.50196, so the candidates are 1, then 0.5 and 0.6,
    // then 0.50 and 0.51, then 0.502; the first that converts back to 128 wins.
    double const exact = double(value) * step;
    for (int digits = 0; digits <= 9; ++digits) {
        double const scale = std::pow(10.0, digits);
        for (double const candidate :
             {std::round(exact * scale) / scale, std::ceil(exact * scale) / scale}) {
            // The test goes through float because that is the type an OSC 'f' argument carries.
            if (toValue(float(candidate)) == value) {
                char text[32];
                std::snprintf(text, sizeof text, "%.*f", digits, candidate);
                return std::strtod(text, nullptr);
            }
        }
    }
    // Reached when no candidate of up to 9 digits converts back; the result is then the unrounded
    // product.
    return exact;
}

// "/powermate//" becomes "/powermate" and "" becomes "/". The size test keeps the root's own
// slash.
std::string normalised(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.empty() ? "/" : path;
}

} // namespace

AddressTree::AddressTree(bool numbered) : _numbered(numbered) {
    _root.fullPath = "/";
    _root.description = "dialwire: Griffin PowerMate knobs as Open Sound Control";
    // The root is a member and not made by addNode(), so it has to be indexed by hand.
    _byPath["/"] = &_root;
    Node& top = addPath(kPrefix);
    if (_numbered) {
        top.description = "The PowerMate knobs: knob N under /powermate/N; the commands here go "
                          "to every knob.";
        // Just the commands go here, as the addresses a knob sends exist per knob.
        // "/powermate/rotation" still appears, as a bare container with ACCESS 0 that addPath()
        // makes on the way to "/rotation/reset".
        addKnobMethods(kPrefix, true);
    } else {
        top.description = "The PowerMate knob.";
        addKnobMethods(kPrefix, false);
    }
}

// Returns the child of that name if there is one, so methods that share a container, such as
// "/led" and "/led/pulse", meet in the same node.
AddressTree::Node& AddressTree::addNode(Node& parent, std::string const& name) {
    for (std::unique_ptr<Node> const& child : parent.contents)
        if (child->name == name)
            return *child;
    // Each node has its own allocation, so the pointers in _byPath stay good when the contents
    // vector grows and moves its elements.
    parent.contents.emplace_back(new Node);
    Node& node = *parent.contents.back();
    node.name = name;
    // The root's path already is the slash; without this case its children would be called
    // "//powermate".
    node.fullPath = (parent.fullPath == "/" ? "" : parent.fullPath) + "/" + name;
    _byPath[node.fullPath] = &node;
    return node;
}

// Walks down from the root one name at a time and makes what is missing. `path` has to start with
// '/', since the first character is skipped. For "/powermate/led" the loop takes "powermate" at 1
// to 10, then "led" at 11 to 14, and ends with start at 15.
AddressTree::Node& AddressTree::addPath(std::string const& path) {
    Node* node = &_root;
    std::string::size_type start = 1;
    while (start <= path.size()) {
        // find() gives npos for the last name, and min() turns that into the end of the path.
        std::string::size_type const end = std::min(path.find('/', start), path.size());
        node = &addNode(*node, path.substr(start, end - start));
        start = end + 1;
    }
    return *node;
}

void AddressTree::addKnobMethods(std::string const& prefix, bool commandsOnly) {
    auto add = [&](MethodEntry const& entry) {
        Node& node = addPath(prefix + entry.path);
        node.type = entry.type;
        node.access = entry.access;
        node.description = entry.description;
        if (!std::isnan(entry.min))
            node.min = entry.min;
        if (!std::isnan(entry.max))
            node.max = entry.max;
        node.clipMode = entry.clipMode;
    };
    if (!commandsOnly)
        for (MethodEntry const& entry : kSent)
            add(entry);
    for (MethodEntry const& entry : kCommands)
        add(entry);
}

AddressTree::Node const* AddressTree::find(std::string const& path) const {
    // Just this look-up drops trailing slashes; apply() and the LED functions need the exact path.
    auto const found = _byPath.find(normalised(path));
    return found == _byPath.end() ? nullptr : found->second;
}

std::string AddressTree::knobPath(int number) const {
    return _numbered ? std::string(kPrefix) + "/" + std::to_string(number) : kPrefix;
}

bool AddressTree::hasKnob(int number) const {
    // Without numbers the knob's nodes are there from the constructor on, and 1 is its sole valid
    // number.
    return !_numbered ? number == 1 : find(knobPath(number)) != nullptr;
}

bool AddressTree::addKnob(int number) {
    // Numbers below 1 are refused; 0 stands for every knob in ledPath() and setLed().
    if (!_numbered || number < 1 || hasKnob(number))
        return false;
    std::string const prefix = knobPath(number);
    addKnobMethods(prefix, false);
    // addPath() made this node as the parent of the knob's methods. On a path not in the index,
    // operator[] would enter a null pointer.
    Node& knob = *_byPath[prefix];
    knob.description = "Knob " + std::to_string(number) + ".";
    return true;
}

void AddressTree::unindex(Node const& node) {
    _byPath.erase(node.fullPath);
    for (std::unique_ptr<Node> const& child : node.contents)
        unindex(*child);
}

// Takes the paths out of the index before it destroys the nodes: unindex() reads them from the
// nodes, and _byPath would otherwise keep dangling pointers.
bool AddressTree::removeKnob(int number) {
    if (!_numbered || !hasKnob(number))
        return false;
    Node& top = *_byPath[kPrefix];
    std::string const name = std::to_string(number);
    // hasKnob() has found the path, and addNode() enters path and child together, so the search
    // always succeeds.
    auto const found =
        std::find_if(top.contents.begin(), top.contents.end(),
                     [&](std::unique_ptr<Node> const& n) { return n->name == name; });
    unindex(**found);
    top.contents.erase(found);
    return true;
}

bool AddressTree::apply(char const* address, nlohmann::json value) {
    auto const found = _byPath.find(address);
    if (found == _byPath.end())
        return false;
    Node& node = *found->second;
    // An event has no type and keeps a null value, and so does a method whose message came without
    // arguments. The result is still true, because it says that the address exists and not that a
    // value was stored.
    if (!node.type.empty() && value.is_array() && !value.empty())
        node.value = std::move(value);
    return true;
}

std::string AddressTree::ledPath(int number) const {
    return (_numbered && number == 0 ? std::string(kPrefix) : knobPath(number)) + "/led";
}

void AddressTree::setLed(int number, hid::LedState const& state) {
    std::string const led = ledPath(number);
    // Testing "/led" covers the four nodes below it as well, because the entries of kCommands are
    // added and removed together.
    if (!_byPath.count(led))
        return;
    auto const set = [this, &led](char const* under, nlohmann::json value) {
        // A VALUE is an array with one element per argument, so even a single setting is wrapped.
        _byPath[led + under]->value = nlohmann::json::array({std::move(value)});
    };
    set("", shortestLevel(state.brightness, 1.0 / 255,
                          [](float level) { return long(powermate::ledBrightness(level)); }));
    set("/pulse", shortestLevel(state.pulseSpeed, 1.0 / hid::LedState::kMaxPulseSpeed,
                                [](float level) { return dialwire::pulseSpeed(level); }));
    set("/pulse/table", int(state.pulseTable));
    set("/pulse/asleep", state.pulseAsleep);
    set("/pulse/awake", state.pulseAwake);
}

std::optional<double> AddressTree::led(int number) const {
    auto const found = _byPath.find(ledPath(number));
    // The value is null until the first setLed() or apply(). Neither stores an empty array, so
    // element 0 exists.
    if (found == _byPath.end() || !found->second->value.is_array())
        return std::nullopt;
    return found->second->value.at(0).get<double>();
}

nlohmann::json AddressTree::describe(Node const& node) {
    nlohmann::json json = nlohmann::json::object();
    json["FULL_PATH"] = node.fullPath;
    json["ACCESS"] = node.access;
    if (!node.description.empty())
        json["DESCRIPTION"] = node.description;
    if (!node.type.empty())
        json["TYPE"] = node.type;
    // A write-only method such as "/rotation/reset" shows no VALUE whatever its node holds.
    if (!node.value.is_null() && (node.access & kRead))
        json["VALUE"] = node.value;
    if (node.min || node.max) {
        nlohmann::json range = nlohmann::json::object();
        if (node.min)
            range["MIN"] = *node.min;
        if (node.max)
            range["MAX"] = *node.max;
        // RANGE has one object per argument, and the methods with bounds take one argument each.
        json["RANGE"] = nlohmann::json::array({range});
    }
    if (!node.clipMode.empty())
        json["CLIPMODE"] = nlohmann::json::array({node.clipMode});
    if (!node.contents.empty()) {
        nlohmann::json contents = nlohmann::json::object();
        // nlohmann::json sorts object keys by default, so the children come out by name and not in
        // the order they were added.
        for (std::unique_ptr<Node> const& child : node.contents)
            contents[child->name] = describe(*child);
        json["CONTENTS"] = std::move(contents);
    }
    return json;
}

std::vector<std::string> const& AddressTree::attributes() {
    // The names have to match the keys describe() writes: attribute() treats a name not listed
    // here as unknown.
    static std::vector<std::string> const names = {
        "FULL_PATH", "CONTENTS", "TYPE", "ACCESS", "VALUE", "RANGE", "DESCRIPTION", "CLIPMODE"};
    return names;
}

std::optional<nlohmann::json> AddressTree::attribute(Node const& node, std::string const& name) {
    std::vector<std::string> const& known = attributes();
    if (std::find(known.begin(), known.end(), name) == known.end())
        return std::nullopt;
    // Describes the whole subtree even for a single attribute, so that both forms follow the same
    // rules on what is left out. VALUE of "/powermate/button" before the first message gives {}.
    nlohmann::json const full = describe(node);
    nlohmann::json result = nlohmann::json::object();
    auto const found = full.find(name);
    if (found != full.end())
        result[name] = *found;
    return result;
}

} // namespace dialwire::oscquery
