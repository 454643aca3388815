#pragma once

#include "AddressTree.h"
#include "Responder.h"
#include "bridge/KnobObserver.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace dialwire::oscquery {

class WebSocketSession;

/// The server's state and what it does with it, on the server thread: the
/// address tree and its values, the knobs told of, the WebSocket clients and
/// what each listens to, and the count of open connections.
///
/// Threading: the server thread only, every member function.
class Hub {
public:
    /// The most connections open at once (HTTP and WebSocket); the next one
    /// is answered 503 and closed.
    static constexpr int kMaxConnections = 32;

    using CommandHandler = std::function<void(char const* data, std::size_t size)>;
    /// The LED state the bridge keeps for knob N, or for 0 the one given to
    /// every knob; none for a knob it does not know.
    using LedStateSource = std::function<std::optional<hid::LedState>(int number)>;

    /// `commands` carries out an OSC packet as the command port would;
    /// `ledState` tells the LED nodes' VALUEs (may be empty: no VALUEs). Both
    /// thread-safe.
    Hub(bool numbered, ServerInfo info, CommandHandler commands, LedStateSource ledState);

    Hub(Hub const&) = delete;
    Hub& operator=(Hub const&) = delete;

    /// Holds one of the kMaxConnections places while it lives.
    class Place {
    public:
        explicit Place(Hub& hub) : _hub(&hub) { ++hub._connections; }
        Place(Place&& other) noexcept : _hub(other._hub) { other._hub = nullptr; }
        Place& operator=(Place&&) = delete;
        ~Place() {
            if (_hub)
                --_hub->_connections;
        }

    private:
        Hub* _hub;
    };
    bool full() const { return _connections >= kMaxConnections; }

    ResponderContext context(std::string localAddress) const {
        return ResponderContext{_tree, _info, _knobs, std::move(localAddress)};
    }
    AddressTree const& tree() const { return _tree; }

    /// A packet the bridge sent: its messages' values, and each message to the
    /// clients listening to its address.
    void packetSent(char const* data, std::size_t size);
    /// A packet the command port took (already carried out): the LED nodes of
    /// the knobs its LED commands went to, read again from the bridge, and
    /// each LED command to the clients listening to its address.
    void commandSeen(char const* data, std::size_t size);
    /// A packet a WebSocket client sent: carried out, then as commandSeen().
    void commandFromClient(char const* data, std::size_t size);
    /// A knob bound or unbound: the tree's subtree, and the clients told.
    void knobChanged(KnobState const& state);

    void add(WebSocketSession& session);
    void remove(WebSocketSession& session);
    /// Closes every WebSocket connection (at shutdown).
    void closeAll();

private:
    void forEachMessage(char const* data, std::size_t size, int depth,
                        std::function<void(char const*, std::size_t)> const& each);
    void sendToListeners(std::string const& address, char const* data, std::size_t size);
    void sendToAll(char const* command, std::string const& path);
    /// Reads the LED state of knob `number` (0: every knob) into the tree.
    void refreshLed(int number);

    AddressTree _tree;
    ServerInfo const _info;
    CommandHandler const _commands;
    LedStateSource const _ledState;
    /// Whether an LED command was seen: until then the LED nodes have no VALUE.
    bool _ledGiven = false;
    std::map<int, KnobState> _knobs;
    std::set<WebSocketSession*> _sessions;
    int _connections = 0;
};

} // namespace dialwire::oscquery
