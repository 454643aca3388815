/*
 * Checks an address prefix by its shape, then byte by byte.
 */
#include "bridge/OutputOptions.h"

namespace dialwire {

bool OutputOptions::isValidPrefix(std::string const& prefix) {
    if (prefix.size() < 2 || prefix.front() != '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string::npos)
        return false;
    for (char const c : prefix) {
        // Unsigned, so that bytes from 0x80 up do not compare as below a space.
        unsigned char const u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || std::string("#*,?[]{}").find(c) != std::string::npos)
            return false;
    }
    return true;
}

} // namespace dialwire
