#pragma once

#include <cstddef>
#include <string>

namespace hidtest {

/// Occurrences of `needle` in `text`, counted without overlap.
inline int countOf(std::string const& text, std::string const& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace hidtest
