#pragma once

#include <chrono>

namespace hid {
class Manager;
}

namespace dialwire {

/// Tells a user who started the tool without a knob that it waits for one:
/// the INFO record "Waiting for a PowerMate (plug it in; see ...)", logged
/// once, when the manager lists no PowerMate a short while after the start
/// (backends deliver the devices present through the run loop, so the list
/// is only complete after the first slices).
///
/// Threading: main thread only. The manager must outlive the object.
class WaitingNotice {
public:
    /// How long after construction the list is looked at.
    static constexpr std::chrono::milliseconds kDelay{500};

    explicit WaitingNotice(hid::Manager const& manager);

    /// Seconds until check() has work to do, for the run loop's timeout; 0
    /// when due, hid::RunLoop::kNoTimeout once done.
    double secondsLeft() const;
    /// Logs the record when it is due and the started manager lists no
    /// PowerMate; does nothing before and after.
    void check();

private:
    hid::Manager const& _manager;
    std::chrono::steady_clock::time_point const _due;
    bool _done = false;
};

} // namespace dialwire
