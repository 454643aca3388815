#pragma once

#include <string>

namespace pmtest {

/// A readable form of an OSC datagram, decoded with oscpack, for comparing
/// sequences of messages: a message reads "/address ,tags args..." (booleans as
/// true/false, floats in the shortest form), a bundle "[tt=N] element | ...".
/// A datagram oscpack cannot parse reads "malformed: <reason>".
std::string oscText(std::string const& datagram);

} // namespace pmtest
