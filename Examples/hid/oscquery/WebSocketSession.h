#pragma once

#include "Hub.h"
#include "Responder.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace dialwire::oscquery {

/// One WebSocket client: takes LISTEN and IGNORE as text frames and OSC
/// packets as binary frames (commands), and sends it the messages of the
/// addresses it listens to as binary frames and the tree's changes as text
/// frames.
///
/// Each client has a bounded send queue: one that does not read is dropped
/// when its queue is full (one INFO record). A malformed frame or one larger
/// than kMaxMessage closes its connection only. The connection does not time
/// out while idle (listening is what it is for); TCP keep-alive cuts a peer
/// that went away.
///
/// Threading: the server thread only. Lives as long as an operation of its own
/// is pending; registered with the hub from the handshake to its end.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    static constexpr std::size_t kMaxQueued = 256;
    static constexpr std::size_t kMaxMessage = 8192;

    WebSocketSession(boost::asio::ip::tcp::socket socket, Hub& hub, Hub::Place place);
    ~WebSocketSession();

    /// Completes the handshake of `upgrade`, then reads frames until the end.
    void run(Request upgrade);

    /// Queues one frame, shared by every client it goes to.
    void send(std::shared_ptr<std::string const> frame, bool binary);
    /// Whether this client listens to `address` (exactly).
    bool listens(std::string const& address) const { return _listening.count(address) != 0; }
    /// Stops listening to `path` and every address under it (its subtree went).
    void forgetUnder(std::string const& path);
    /// Closes the connection at once.
    void close();

private:
    void handleAccept(boost::beast::error_code error);
    void read();
    void handleRead(boost::beast::error_code error, std::size_t size);
    void handleText(std::string const& text);
    void write();
    void handleWrite(boost::beast::error_code error, std::size_t size);
    void drop(char const* why);

    boost::beast::websocket::stream<boost::beast::tcp_stream> _ws;
    Hub& _hub;
    Hub::Place _place;
    std::string const _peer;
    boost::beast::flat_buffer _buffer;
    std::deque<std::pair<std::shared_ptr<std::string const>, bool>> _queue;
    std::set<std::string> _listening;
    bool _open = false;
    bool _writing = false;
};

} // namespace dialwire::oscquery
