/*
 * Runs one HTTP connection as a loop of asynchronous steps: read() leads to handleRead(), that to
 * answer(), and handleWrite() starts the next read() once the answer is out. Thus one operation is
 * pending at a time, and the shared pointer bound into its handler is what keeps the session
 * alive. The loop ends in shutDown(), or when an upgrade moves the socket and the place to a
 * WebSocketSession.
 */
#include "HttpSession.h"

#include "WebSocketSession.h"

#include "base/Log.h"
#include "base/LogEscape.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <utility>

namespace dialwire::oscquery {

namespace beast = boost::beast;
namespace http = beast::http;

// The buffer may grow to 8192 + 512 = 8704 bytes, a little above the header limit; running into
// either bound gives 431.
HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, Hub& hub, Hub::Place place,
                         std::string version)
    : _stream(std::move(socket)), _hub(hub), _place(std::move(place)), _version(std::move(version)),
      _buffer(kHeaderLimit + 512) {}

void HttpSession::read() {
    // A Beast parser takes a single message, so each request needs a new one. _buffer stays, as it
    // may already hold the start of the next request.
    _parser.emplace();
    _parser->header_limit(kHeaderLimit);
    _parser->body_limit(0);
    // One deadline covers the whole read, so bytes that trickle in do not extend it.
    _stream.expires_after(kRequestTimeout);
    http::async_read(_stream, _buffer, *_parser,
                     beast::bind_front_handler(&HttpSession::handleRead, shared_from_this()));
}

void HttpSession::handleRead(beast::error_code error, std::size_t) {
    // The client is gone or too late in these cases, so the connection ends without an answer.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == boost::asio::error::connection_reset ||
        error == boost::asio::error::operation_aborted) {
        shutDown();
        return;
    }
    // After a request that could not be parsed, the start of the next one is unknown, so this
    // answer and the two below close the connection.
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        answer(errorResponse(431), true);
        return;
    }
    if (error == http::error::body_limit || error == http::error::unexpected_body) {
        answer(errorResponse(413), true);
        return;
    }
    if (error) {
        LOG(base::logDEBUG) << "OSCQuery: bad HTTP request: " << error.message();
        answer(errorResponse(400), true);
        return;
    }
    Request request = _parser->release();
    if (beast::websocket::is_upgrade(request)) {
        beast::error_code ignored;
        unsigned short const port = _stream.socket().local_endpoint(ignored).port();
        if (!originAllowed(request, port)) {
            LOG(base::logDEBUG) << "OSCQuery: refused a WebSocket upgrade from the origin "
                                << request[http::field::origin];
            answer(errorResponse(403, request.version()), true);
            return;
        }
        // The request deadline is not meant for a connection that stays open.
        _stream.expires_never();
        std::make_shared<WebSocketSession>(_stream.release_socket(), _hub, std::move(*_place))
            ->run(std::move(request));
        // The place now belongs to the WebSocket session. No new read is started, so this object
        // goes away with its handler.
        _place.reset();
        return;
    }
    beast::error_code ignored;
    boost::asio::ip::tcp::endpoint const endpoint = _stream.socket().local_endpoint(ignored);
    if (!hostAllowed(request, endpoint.port())) {
        LOG(base::logDEBUG) << "OSCQuery: refused a request for the host "
                            << base::escapeForLog(std::string(request[http::field::host]))
                            << " from the origin "
                            << base::escapeForLog(std::string(request[http::field::origin]));
        answer(errorResponse(403, request.version()), true);
        return;
    }
    std::string const local = endpoint.address().to_string();
    Response response = respond(request, _hub.context(local));
    response.keep_alive(request.keep_alive());
    answer(std::move(response), !request.keep_alive());
}

void HttpSession::answer(Response response, bool close) {
    response.set(http::field::server, "dialwire/" + _version);
    response.set(http::field::cache_control, "no-store");
    if (close)
        response.keep_alive(false);
    // Sets Content-Length from the body, so the body has to be final by now.
    response.prepare_payload();
    // async_write() keeps a reference only, so the response lives in a member until handleWrite()
    // releases it.
    _response = std::make_shared<Response>(std::move(response));
    _stream.expires_after(kRequestTimeout);
    http::async_write(
        _stream, *_response,
        beast::bind_front_handler(&HttpSession::handleWrite, shared_from_this(), close));
}

void HttpSession::handleWrite(bool close, beast::error_code error, std::size_t) {
    _response.reset();
    if (error || close) {
        shutDown();
        return;
    }
    read();
}

void HttpSession::shutDown() {
    // Errors are ignored because the client may have closed the connection first.
    beast::error_code ignored;
    _stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    _stream.close();
}

} // namespace dialwire::oscquery
