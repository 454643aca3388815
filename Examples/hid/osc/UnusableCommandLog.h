#pragma once

#include "base/LogLevel.h"

#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace dialwire {

/// Decides at which level the listener logs an OSC message it cannot use, so
/// that the user hears of each kind once and a sender of random addresses
/// cannot flood the log: the first message of each address and reason gets a
/// WARNING, at most kWarnings of them per object (one object lives as long as
/// its listener, a run); after those, one more WARNING says that -v shows the
/// rest. Every other such message is logged at DEBUG, so -v shows each.
///
/// Thread-safe. Allocates only while it takes one of the first kWarnings
/// pairs; a message seen before, and every message after the limit, costs a
/// look-up among at most kWarnings pairs.
class UnusableCommandLog {
public:
    static constexpr std::size_t kWarnings = 16;
    /// The record that ends the warnings.
    static constexpr char const* kLimitReached =
        "More OSC messages that dialwire cannot use were ignored; run with -v to see each.";

    /// The level of the record for a message to `address` that cannot be used
    /// for `reason`: logWARNING the first time for the pair while fewer than
    /// kWarnings were given, otherwise logDEBUG. `limitReached` is set when
    /// this message is the first one past the limit: the caller then logs
    /// kLimitReached at WARNING, once.
    base::TLogLevel levelFor(char const* address, char const* reason, bool& limitReached);

private:
    struct Seen {
        std::string address;
        std::string reason;
    };
    boost::mutex _mutex;     // guards the rest
    std::vector<Seen> _seen; // at most kWarnings
    bool _limitReached = false;
};

} // namespace dialwire
