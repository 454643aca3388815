/*
 * Runs one OSCQuery client's WebSocket as two chains of asynchronous operations. One chain reads a
 * message, handles it and reads again; the other writes the frames of a queue one at a time. Each
 * pending operation holds a shared pointer to the session, so the session is destroyed once
 * neither chain has anything pending. Both chains look at _open before going on, and the paths
 * that clear it also take the session out of the hub.
 */
#include "WebSocketSession.h"

#include "TextCommand.h"

#include "base/Log.h"
#include "base/LogEscape.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

namespace dialwire::oscquery {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Gives "address:port" for the log, or "?" when the socket has no remote end any more; the error
// overload keeps that case from throwing.
std::string peerOf(boost::asio::ip::tcp::socket const& socket) {
    beast::error_code error;
    auto const endpoint = socket.remote_endpoint(error);
    return error ? std::string("?")
                 : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

/// A peer that went away without closing is cut after about a minute and a
/// half of silence, by the kernel's probes: no timer of the tool's.
void keepAlive(boost::asio::ip::tcp::socket& socket) {
    beast::error_code error;
    socket.set_option(boost::asio::socket_base::keep_alive(true), error);
#if defined(TCP_KEEPIDLE)
    // Probing starts after 60 s of silence and gives up after 3 unanswered probes 10 s apart: 60 +
    // 3 * 10 = 90 s.
    int const idle = 60, interval = 10, count = 3;
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
    // A fixed send buffer bounds what a client that does not read holds in
    // the kernel; the send queue bounds the rest.
    socket.set_option(boost::asio::socket_base::send_buffer_size(16 * 1024), error);
}

} // namespace

// The peer's name is read from _ws, not from the parameter, which has been moved from by then.
// That relies on _ws being declared before _peer. Keeping the text lets later records name the
// client after its socket is closed.
WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket, Hub& hub, Hub::Place place)
    : _ws(std::move(socket)), _hub(hub), _place(std::move(place)),
      _peer(peerOf(beast::get_lowest_layer(_ws).socket())) {}

// Runs even after a failed handshake, when the session was never added, and after handlers that
// have removed it already. The hub's remove() therefore has to accept a session it does not hold.
WebSocketSession::~WebSocketSession() {
    _hub.remove(*this);
}

// Needs the session to be owned by a shared_ptr already, since shared_from_this() is used here; it
// cannot be called from the constructor. The TCP stream's own deadline is switched off so that it
// does not interfere with the WebSocket stream's timeouts, which here leave an idle client alone.
void WebSocketSession::run(Request upgrade) {
    keepAlive(beast::get_lowest_layer(_ws).socket());
    beast::get_lowest_layer(_ws).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = std::chrono::seconds(5);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    _ws.set_option(timeouts);
    _ws.read_message_max(kMaxMessage);
    _ws.async_accept(
        upgrade, beast::bind_front_handler(&WebSocketSession::handleAccept, shared_from_this()));
}

void WebSocketSession::handleAccept(beast::error_code error) {
    if (error) {
        LOG(base::logDEBUG) << "OSCQuery: WebSocket handshake with " << _peer
                            << " failed: " << error.message();
        return;
    }
    _open = true;
    _hub.add(*this);
    LOG(base::logDEBUG) << "OSCQuery: WebSocket client " << _peer << " connected.";
    read();
}

void WebSocketSession::read() {
    _ws.async_read(_buffer,
                   beast::bind_front_handler(&WebSocketSession::handleRead, shared_from_this()));
}

void WebSocketSession::handleRead(beast::error_code error, std::size_t) {
    if (error) {
        if (error != websocket::error::closed && error != boost::asio::error::operation_aborted)
            LOG(base::logDEBUG) << "OSCQuery: WebSocket client " << _peer
                                << " closed: " << error.message();
        _open = false;
        // Without another read this chain ends here; a write still pending keeps the session alive
        // until its handler has run.
        _hub.remove(*this);
        return;
    }
    if (_ws.got_text()) {
        handleText(beast::buffers_to_string(_buffer.data()));
    } else {
        // A flat_buffer holds the whole message in one contiguous piece, so one pointer and a size
        // describe it.
        auto const data = _buffer.data();
        _hub.commandFromClient(static_cast<char const*>(data.data()), data.size());
    }
    // The next read appends to the buffer, so the handled message has to go first. Handling it may
    // have closed the session, hence the test of _open afterwards.
    _buffer.consume(_buffer.size());
    if (_open)
        read();
}

void WebSocketSession::handleText(std::string const& text) {
    char const* why = "";
    std::optional<TextCommand> const command = parseTextCommand(text, why);
    if (!command) {
        LOG(base::logDEBUG) << "OSCQuery: ignored a text frame from " << _peer << ": " << why
                            << ".";
        return;
    }
    if (command->kind == TextCommand::Kind::Ignore) {
        // IGNORE is not checked against the tree, so a client can also drop an address that no
        // longer exists; erasing an absent path does nothing.
        _listening.erase(command->path);
        return;
    }
    if (!_hub.tree().find(command->path) || command->path == "/") {
        LOG(base::logDEBUG) << "OSCQuery: ignored LISTEN " << base::escapeForLog(command->path)
                            << " from " << _peer << ": no such address.";
        return;
    }
    _listening.insert(command->path);
}

// The character after the prefix must be a slash or the end of the string. For "/knob" this drops
// "/knob" and "/knob/turn" but keeps "/knob2".
void WebSocketSession::forgetUnder(std::string const& path) {
    for (auto it = _listening.begin(); it != _listening.end();)
        if (it->compare(0, path.size(), path) == 0 &&
            (it->size() == path.size() || (*it)[path.size()] == '/'))
            it = _listening.erase(it);
        else
            ++it;
}

void WebSocketSession::send(std::shared_ptr<std::string const> frame, bool binary) {
    if (!_open)
        return;
    // The frame being written still counts, as it is popped only on completion. With 256 in the
    // queue, the next one drops the client, which also removes this session from the hub during
    // the call.
    if (_queue.size() >= kMaxQueued) {
        drop("it does not read what it is sent");
        return;
    }
    _queue.emplace_back(std::move(frame), binary);
    if (!_writing)
        write();
}

// Called only when no write is pending, because the stream allows one at a time. The text or
// binary mode is set per message, just before its write. The buffer points into the string owned
// by the queue's front entry, so that entry must stay until handleWrite(); send() only appends
// behind it.
void WebSocketSession::write() {
    _writing = true;
    _ws.binary(_queue.front().second);
    _ws.async_write(boost::asio::buffer(*_queue.front().first),
                    beast::bind_front_handler(&WebSocketSession::handleWrite, shared_from_this()));
}

void WebSocketSession::handleWrite(beast::error_code error, std::size_t) {
    _writing = false;
    if (error) {
        _open = false;
        _hub.remove(*this);
        _queue.clear();
        return;
    }
    _queue.pop_front();
    if (!_queue.empty() && _open)
        write();
}

void WebSocketSession::drop(char const* why) {
    LOG(base::logINFO) << "Dropped the OSCQuery client " << _peer << ": " << why << ".";
    close();
}

// Skips the WebSocket closing handshake, which a client that does not read could hold up. Closing
// the socket makes pending operations complete with an error, and their handlers then release the
// session.
void WebSocketSession::close() {
    _open = false;
    _hub.remove(*this);
    beast::error_code ignored;
    beast::get_lowest_layer(_ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                   ignored);
    beast::get_lowest_layer(_ws).socket().close(ignored);
}

} // namespace dialwire::oscquery
