#pragma once

#include "Hub.h"
#include "Responder.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace dialwire::oscquery {

/// One HTTP connection: reads requests one after the other and answers each
/// (Responder), until the client closes, asks to close, or a request cannot
/// be read; a WebSocket upgrade hands the connection to a WebSocketSession.
///
/// Limits: the request line and headers together at most kHeaderLimit bytes
/// (431), no body (413), anything unreadable 400; each request must arrive
/// whole within kRequestTimeout of the connection or of the answer before
/// (a client idle that long, or one that sends its request slowly, is cut).
/// An upgrade from a foreign Origin is refused with 403.
///
/// Threading: the server thread only; lives as long as an operation of its
/// own is pending.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    static constexpr std::size_t kHeaderLimit = 8192;
    static constexpr std::chrono::seconds kRequestTimeout{5};

    HttpSession(boost::asio::ip::tcp::socket socket, Hub& hub, Hub::Place place,
                std::string version);

    void run() { read(); }

private:
    void read();
    void handleRead(boost::beast::error_code error, std::size_t size);
    void answer(Response response, bool close);
    void handleWrite(bool close, boost::beast::error_code error, std::size_t size);
    void shutDown();

    boost::beast::tcp_stream _stream;
    Hub& _hub;
    std::optional<Hub::Place> _place;
    std::string const _version;
    boost::beast::flat_buffer _buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> _parser;
    std::shared_ptr<Response> _response;
};

} // namespace dialwire::oscquery
