#pragma once

#include <signal.h>

/// The signals that end the tool in order: SIGINT (Ctrl-C), SIGTERM (kill,
/// the service managers' stop) and SIGHUP (the terminal closing).
constexpr int kShutdownSignals[] = {SIGINT, SIGTERM, SIGHUP};

/// Adds every shutdown signal to `set`.
inline void addShutdownSignals(sigset_t& set) {
    for (int signal : kShutdownSignals)
        sigaddset(&set, signal);
}
