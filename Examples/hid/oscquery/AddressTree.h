#pragma once

#include "hid/LedState.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dialwire::oscquery {

/// The OSC address space dialwire serves over OSCQuery: every address it sends
/// and every command it takes, under "/powermate" for the one knob, or (when
/// numbered) "/powermate/N" for each knob present, with the commands for
/// every knob under "/powermate" too.
///
/// Each node is a container, a method or both ("/powermate/rotation" holds a
/// value and "/powermate/rotation/bounded"). A method's VALUE is the value
/// sent last (set by apply()); the LED's nodes show the state the knob's LED
/// was given (set by setLed() from the bridge's own state).
///
/// Threading: the server thread only; not thread-safe.
class AddressTree {
public:
    /// OSCQuery's ACCESS bits.
    enum Access { kNone = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };

    struct Node {
        std::string name;
        std::string fullPath;
        std::string description;
        std::string type; ///< the OSC type tags without ','; empty for none
        int access = kNone;
        std::optional<float> min, max;
        std::string clipMode; ///< empty for none
        nlohmann::json value; ///< null until there is one
        /// Children by name, in the order they were added.
        std::vector<std::unique_ptr<Node>> contents;
    };

    explicit AddressTree(bool numbered);

    bool numbered() const { return _numbered; }

    /// The node at `path` ("/" is the root; a trailing '/' is ignored); null
    /// when there is none.
    Node const* find(std::string const& path) const;

    /// Adds the subtree of knob `number` (numbered only); false when it is
    /// there already.
    bool addKnob(int number);
    /// Removes it; false when it was not there.
    bool removeKnob(int number);
    bool hasKnob(int number) const;
    /// The path of knob `number`'s subtree: "/powermate" or "/powermate/N".
    std::string knobPath(int number) const;

    /// Takes the arguments of a message sent to `address` as its VALUE: T/F
    /// as a boolean, f as a number; other messages leave it as it is. Returns
    /// whether `address` is a node of the tree.
    bool apply(char const* address, nlohmann::json value);
    /// Shows `state` as the VALUEs of the LED nodes of knob `number`
    /// ("/led", "/led/pulse", ...): the brightness and the pulse speed as the
    /// shortest level that gives them back, the table as an integer, the
    /// flags as booleans. With a numbered tree, `number` 0 is the nodes for
    /// every knob under "/powermate"; without, every number is the one knob.
    /// Does nothing for a knob not in the tree.
    void setLed(int number, hid::LedState const& state);
    /// The brightness shown for knob `number` (as setLed() gave it); none
    /// before the first or for a knob not in the tree.
    std::optional<double> led(int number) const;

    /// The node as OSCQuery's JSON, with its whole subtree.
    static nlohmann::json describe(Node const& node);
    /// One attribute of the node: the JSON object {NAME: value}, an empty
    /// object when the node has no such attribute (a container's TYPE, a
    /// VALUE not sent yet), none when the attribute is unknown.
    static std::optional<nlohmann::json> attribute(Node const& node, std::string const& name);
    /// The attributes the tree can give (for HOST_INFO's EXTENSIONS).
    static std::vector<std::string> const& attributes();

private:
    Node& addNode(Node& parent, std::string const& name);
    Node& addPath(std::string const& path);
    void addKnobMethods(std::string const& prefix, bool commandsOnly);
    /// The "/led" node of knob `number` (see setLed()).
    std::string ledPath(int number) const;
    void index(Node& node);
    void unindex(Node const& node);

    bool const _numbered;
    Node _root;
    std::unordered_map<std::string, Node*> _byPath;
};

} // namespace dialwire::oscquery
