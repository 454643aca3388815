#pragma once

#include <pthread.h>
#include <signal.h>

namespace dialwire {

/// The signals that end the tool in order: SIGINT (Ctrl-C), SIGTERM (kill,
/// the service managers' stop) and SIGHUP (the terminal closing).
constexpr int kShutdownSignals[] = {SIGINT, SIGTERM, SIGHUP};

/// Adds every shutdown signal to `set`.
inline void addShutdownSignals(sigset_t& set) {
    for (int signal : kShutdownSignals)
        sigaddset(&set, signal);
}

/// Blocks the shutdown signals in the calling thread while it lives, so that
/// a thread started meanwhile inherits the mask and the handler runs on the
/// main thread.
class ScopedShutdownBlock {
public:
    ScopedShutdownBlock() {
        sigset_t set;
        sigemptyset(&set);
        addShutdownSignals(set);
        pthread_sigmask(SIG_BLOCK, &set, &_previous);
    }
    ~ScopedShutdownBlock() { pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }
    ScopedShutdownBlock(ScopedShutdownBlock const&) = delete;
    ScopedShutdownBlock& operator=(ScopedShutdownBlock const&) = delete;

private:
    sigset_t _previous;
};

} // namespace dialwire
