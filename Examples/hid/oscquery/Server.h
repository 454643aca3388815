#pragma once

#include "Responder.h"
#include "bridge/KnobObserver.h"
#include "osc/PacketTap.h"

#include "hid/LedState.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dialwire::oscquery {

class PacketQueue;

/// Where the server listens and what it tells.
struct ServerConfig {
    /// An IPv4 address; port 0 lets the system pick one.
    std::string address = "127.0.0.1";
    unsigned short port = 0;
    /// Knob N under /powermate/N (--all), or the one knob under /powermate.
    bool numbered = false;
    ServerInfo info;
    /// The LED state the bridge keeps for knob N, or for 0 the one given to
    /// every knob (none for a knob it does not know), for the LED nodes'
    /// VALUEs. Called on the server thread: must be thread-safe and outlive
    /// stop(). Empty: the LED nodes have no VALUE.
    std::function<std::optional<hid::LedState>(int number)> ledState;
};

/// dialwire's OSCQuery server: HTTP/1.1 with JSON for the address space and
/// a WebSocket on the same port for live values and commands, on a thread of
/// its own running its own I/O context.
///
/// The tool talks to it through three things only:
/// - values out: sentTap() sees every packet the bridge sends, on the main
///   thread, and copies it into a lock-free ring (no lock, no allocation; a
///   full ring drops the packet for the server, never for the knob);
/// - commands in: packets from WebSocket clients go to the CommandHandler
///   given at construction, on the server thread; commandTap() sees those the
///   command port took (after the bridge carried them out), on the listener
///   thread, upon which the LED nodes' VALUEs are read from
///   ServerConfig::ledState;
/// - knobs: knobChanged() (KnobObserver) on the main thread, when a knob is
///   bound or unbound.
/// No client can hold up a caller: all the work is done on the server thread.
class Server final : public KnobObserver {
public:
    using CommandHandler = std::function<void(char const* data, std::size_t size)>;

    /// Binds and listens, then starts the server thread (which blocks the
    /// shutdown signals). `commands` must be thread-safe and outlive stop().
    /// Throws std::runtime_error ("Cannot serve OSCQuery at A:P: <why>.")
    /// without starting a thread.
    Server(ServerConfig const& config, CommandHandler commands);
    /// stop(), then frees the rings: the taps must no longer be in use.
    ~Server();

    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    /// Closes every connection and joins the server thread. The taps and
    /// knobChanged() stay callable (they do nothing useful any more).
    /// Idempotent; not from the server thread.
    void stop();

    /// The port bound and "http://ADDRESS:PORT/".
    unsigned short port() const;
    std::string url() const;

    /// For the bridge's sent packets: one producer thread (the main thread).
    PacketTap& sentTap();
    /// For the command port's datagrams: one producer thread (the listener's).
    PacketTap& commandTap();

    /// Main thread (or any one thread); allocates, never blocks.
    void knobChanged(KnobState const& state) override;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace dialwire::oscquery
