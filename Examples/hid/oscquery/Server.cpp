/*
 * Runs the accept loop, the client sessions and the reading of two packet rings on one thread with
 * one I/O context. The constructor binds and starts the first waits on the caller's thread, then
 * launches the server thread, after which the hub is touched only by handlers. Other threads hand
 * work over through the rings, whose pipes wake the loop, or through asio::post(). Each handler
 * starts its own next wait, and stop() ends the cycle by posting the shutdown and joining.
 */
#include "Server.h"

#include "HttpSession.h"
#include "Hub.h"
#include "PacketQueue.h"

#include "app/ScopedShutdownBlock.h"

#include "base/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <thread>

namespace dialwire::oscquery {

namespace asio = boost::asio;
using asio::ip::tcp;

// Member order matters: if the constructor throws, ~Server() does not run, and reverse declaration
// order alone destroys the acceptor and descriptors before the I/O context they use.
struct Server::State {
    State(ServerConfig const& config, CommandHandler commands)
        : hub(config.numbered, config.info, std::move(commands), config.ledState),
          version(config.info.version), address(config.address) {}

    void accept();
    void handleAccept(boost::system::error_code error, tcp::socket socket);
    void wait(asio::posix::stream_descriptor& descriptor, PacketQueue& queue, bool sent);
    void reportDropped();
    void shutDownOnThread();

    // Declared first, destroyed last: the sessions the I/O context still
    // holds leave the hub when it destroys them.
    Hub hub;
    PacketQueue sent;
    PacketQueue commands;
    std::string const version;
    std::string const address;
    // The total of both rings' drops already logged.
    std::uint64_t droppedReported = 0;
    // Held by pointer so that ~Server() can destroy it while the hub and rings still exist. The 1
    // tells Asio that a single thread runs it.
    std::unique_ptr<asio::io_context> io{new asio::io_context(1)};
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::posix::stream_descriptor> sentWake;
    std::unique_ptr<asio::posix::stream_descriptor> commandWake;
    // Written before the thread starts and only read afterwards, so it needs no lock.
    unsigned short port = 0;
    std::thread thread;
    std::atomic<bool> stopped{false};
};

namespace {

// Content-Length counts the body, 23 characters and a newline, and has to change with it.
char const kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 24\r\nConnection: close\r\n\r\n503 Service Unavailable\n";

} // namespace

Server::Server(ServerConfig const& config, CommandHandler commands)
    : _state(new State(config, std::move(commands))) {
    State& s = *_state;
    boost::system::error_code error;
    tcp::endpoint endpoint;
    // Each step runs only while the error is clear, so the first failure is the one reported. Host
    // names and IPv6 addresses already fail here.
    auto const address = asio::ip::make_address_v4(config.address, error);
    if (!error) {
        endpoint = tcp::endpoint(address, config.port);
        s.acceptor.reset(new tcp::acceptor(*s.io));
        s.acceptor->open(endpoint.protocol(), error);
    }
    // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT.
    if (!error)
        s.acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        s.acceptor->bind(endpoint, error);
    if (!error)
        s.acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("Cannot serve OSCQuery at " + config.address + ":" +
                                 std::to_string(config.port) + ": " + error.message() + ".");
    // With a configured port of 0 only the socket knows which port the system picked.
    s.port = s.acceptor->local_endpoint().port();
    s.sentWake.reset(new asio::posix::stream_descriptor(*s.io, s.sent.wakeDescriptor()));
    s.commandWake.reset(new asio::posix::stream_descriptor(*s.io, s.commands.wakeDescriptor()));
    // These waits must be pending before the thread starts, since run() returns at once when it
    // has no work.
    s.accept();
    s.wait(*s.sentWake, s.sent, true);
    s.wait(*s.commandWake, s.commands, false);

    // Has to stand before the thread is made, because a new thread starts with its creator's
    // signal mask.
    ScopedShutdownBlock const inheritedByTheThread;
    s.thread = std::thread([&s] {
        for (;;) {
            // An exception from a handler leaves run() without stopping the context, so run() can
            // be called again without restart().
            try {
                s.io->run();
                return;
            } catch (std::exception const& e) {
                LOG(base::logERROR) << "OSCQuery server: " << e.what();
            }
        }
    });
}

Server::~Server() {
    stop();
    State& s = *_state;
    // The descriptors belong to the rings.
    if (s.sentWake)
        s.sentWake->release();
    if (s.commandWake)
        s.commandWake->release();
    s.sentWake.reset();
    s.commandWake.reset();
    s.acceptor.reset();
    // Destroying the context drops its pending handlers and the sessions they hold, which still
    // need the hub.
    s.io.reset();
}

void Server::stop() {
    State& s = *_state;
    // Only the first call goes on; later ones return at once.
    if (s.stopped.exchange(true) || !s.thread.joinable())
        return;
    // Posted because the hub and the I/O objects belong to the server thread. Capturing by
    // reference works since the join follows.
    asio::post(*s.io, [&s] { s.shutDownOnThread(); });
    s.thread.join();
}

void Server::State::shutDownOnThread() {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    sentWake->cancel(ignored);
    commandWake->cancel(ignored);
    hub.closeAll();
    // Makes run() return without running handlers still queued; those are destroyed with the
    // context.
    io->stop();
}

unsigned short Server::port() const {
    return _state->port;
}

std::string Server::url() const {
    return "http://" + _state->address + ":" + std::to_string(_state->port) + "/";
}

PacketTap& Server::sentTap() {
    return _state->sent;
}

PacketTap& Server::commandTap() {
    return _state->commands;
}

void Server::knobChanged(KnobState const& state) {
    State& s = *_state;
    // The state is copied into the handler, which runs after the caller's reference may have
    // ended.
    asio::post(*s.io, [&s, state] { s.hub.knobChanged(state); });
}

void Server::State::accept() {
    acceptor->async_accept([this](boost::system::error_code error, tcp::socket socket) {
        handleAccept(error, std::move(socket));
    });
}

void Server::State::handleAccept(boost::system::error_code error, tcp::socket socket) {
    // A closed acceptor ends the loop here; any other error is logged and the next accept started.
    if (error == asio::error::operation_aborted || !acceptor->is_open())
        return;
    if (!error) {
        if (hub.full()) {
            // A fresh socket's buffer takes the short answer at once.
            boost::system::error_code ignored;
            asio::write(socket, asio::buffer(kBusy, sizeof kBusy - 1), ignored);
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            LOG(base::logDEBUG) << "OSCQuery: refused a connection: " << Hub::kMaxConnections
                                << " are open.";
        } else {
            // The place moves into the session, so the count drops when the session ends. No
            // pointer is kept here.
            std::make_shared<HttpSession>(std::move(socket), hub, Hub::Place(hub), version)->run();
        }
    } else {
        LOG(base::logDEBUG) << "OSCQuery: accept failed: " << error.message();
    }
    accept();
}

// One wait gives one call, so the handler waits again after draining. A packet queued after the
// drain's last look has written a new byte to the pipe, which completes that next wait.
void Server::State::wait(asio::posix::stream_descriptor& descriptor, PacketQueue& queue,
                         bool sentPackets) {
    descriptor.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [this, &descriptor, &queue, sentPackets](boost::system::error_code error) {
            if (error)
                return;
            queue.drain([this, sentPackets](char const* data, std::size_t size) {
                if (sentPackets)
                    hub.packetSent(data, size);
                else
                    hub.commandSeen(data, size);
            });
            reportDropped();
            wait(descriptor, queue, sentPackets);
        });
}

void Server::State::reportDropped() {
    // Both counters only grow, so the difference is what is new: 5 dropped with 3 reported logs 2.
    std::uint64_t const dropped = sent.dropped() + commands.dropped();
    if (dropped == droppedReported)
        return;
    LOG(base::logINFO) << "The OSCQuery server fell behind: " << dropped - droppedReported
                       << " packets were not shown to its clients.";
    droppedReported = dropped;
}

} // namespace dialwire::oscquery
