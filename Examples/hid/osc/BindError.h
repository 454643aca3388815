#pragma once

#include <stdexcept>

namespace dialwire {

/// Thrown when a socket cannot be bound to the address asked for (the port is
/// taken, or the address is not one of this machine's). what() is "unable to
/// bind udp socket\n", the text oscpack gives for the same failure.
class BindError : public std::runtime_error {
public:
    BindError() : std::runtime_error("unable to bind udp socket\n") {}
};

} // namespace dialwire
