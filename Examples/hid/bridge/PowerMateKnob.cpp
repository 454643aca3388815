/*
 * Turns each change set the driver announces into OSC packets for one knob, and derives the long
 * and the double press from the button's changes. Reports enter at handleValuesChanged(), which
 * passes them straight to sendChanges() or, with a maximum rate, through limitRate() and
 * sendHeld(), where turns are combined. sendChanges() also keeps _buttonDown and starts the press
 * timers, so the button state that the timers and handleKnobLost() rely on is the one sent last.
 * Waits are counted in _pendingWaits, from which timeUntilNextTimer() tells how long the main loop
 * may sleep.
 */
#include "bridge/PowerMateKnob.h"

#include "osc/OscSender.h"

#include "hid/ControlGroup.h"

#include <boost/asio/error.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <osc/OscTypes.h>

#include <algorithm>
#include <utility>

namespace dialwire {

namespace {

// These two follow the driver's control ids in kAddressSuffixes; no driver control has them, as
// the bridge derives both presses itself.
constexpr int kLongPressAddress = 6;
constexpr int kDoublePressAddress = 7;

// The order matters: sendChanges() indexes the built addresses directly with the control id.
char const* const kAddressSuffixes[PowerMateKnob::kAddressCount] = {
    "/button",          "/rotation",           "/rotation/bounded",
    "/rotation/cyclic", "/rotation/increment", "/rotation/decrement",
    "/button/long",     "/button/double",
};

} // namespace

// A maximum rate of 60 packets a second gives an interval of 1000000 / 60 = 16666 microseconds; a
// rate of 0 gives 0, which switches the limiting off and avoids the division.
PowerMateKnob::PowerMateKnob(boost::asio::io_context& ioService, OscSender& sender,
                             std::string prefix, OutputOptions const& output)
    : _prefix(std::move(prefix)), _messages(output.messages), _buttonType(output.buttonType),
      _pressTurn(output.pressTurn),
      _rateInterval(output.maxRate == 0 ? 0 : static_cast<long>(1000000 / output.maxRate)),
      _sender(sender), _controller(output.turning), _longPressTimer(ioService),
      _doublePressTimer(ioService), _rateTimer(ioService), _doublePressPending(false),
      _buttonDown(false), _pendingWaits(std::make_shared<PendingWaits>()) {
    _pendingWaits->knob = this;
    for (int i = 0; i < kAddressCount; ++i)
        _addresses[i] = _prefix + kAddressSuffixes[i];
    _pressedAddresses[0] = _prefix + "/pressed/increment";
    _pressedAddresses[1] = _prefix + "/pressed/decrement";
    // Room for every control up front, so holding keys back during a burst need not allocate.
    _held.reserve(powermate::Controller::kControlsCount);
    _controller.valuesChanged.connect(
        boost::bind(&PowerMateKnob::handleValuesChanged, this, boost::placeholders::_2));
}

PowerMateKnob::~PowerMateKnob() {
    // cancel() cannot recall a completion that is already queued without an error, so the long-
    // and double-press completions find the null here and stop.
    _pendingWaits->knob = nullptr;
    _longPressTimer.cancel();
    _doublePressTimer.cancel();
    _rateTimer.cancel();
}

void PowerMateKnob::handleValuesChanged(hid::ChangeSet const& changes) {
    if (_rateInterval == 0)
        sendChanges(changes);
    else
        limitRate(changes);
}

// Only the keys of the rotation values are held, not the values: sendChanges() reads those from
// the control group when it sends, so the latest go out. Pulses are summed as signed steps
// instead, so turns of +3 and -1 leave +2 and become one increment.
void PowerMateKnob::limitRate(hid::ChangeSet const& changes) {
    bool button = false;
    for (hid::ControlKey const& key : changes) {
        if (key.second == powermate::Controller::kButton)
            button = true;
        else if (key.second != powermate::Controller::kIncrement &&
                 key.second != powermate::Controller::kDecrement)
            _held.insert(key);
        else
            _heldSteps += _controller.lastSteps();
    }
    // _nextSend starts at the clock's epoch, so the first report is not held back.
    if (button || std::chrono::steady_clock::now() >= _nextSend) {
        sendHeld(button);
        return;
    }
    // One wait serves the whole interval; later reports only add to what is held, so a long burst
    // cannot push the sending time back.
    if (_rateWaitArmed)
        return;
    _rateWaitArmed = true;
    _rateTimer.expires_at(_nextSend);
    ++_pendingWaits->rate;
    _rateTimer.async_wait([this, waits = _pendingWaits](boost::system::error_code const& error) {
        --waits->rate;
        if (error != boost::asio::error::operation_aborted)
            handleRateInterval(error);
    });
}

void PowerMateKnob::handleRateInterval(boost::system::error_code const&) {
    // Cleared first, so that sendHeld() does not cancel a wait that has already ended.
    _rateWaitArmed = false;
    sendHeld(false);
}

// The held rotation keys, the button's when it changed, and one pulse by the
// sign of the combined steps.
void PowerMateKnob::sendHeld(bool button) {
    // A button change, or a report that arrives once the time is up, can overtake the armed wait.
    // What that wait was to send goes now, so it is dropped.
    if (_rateWaitArmed) {
        _rateTimer.cancel();
        _rateWaitArmed = false;
    }
    hid::int32_t const group = powermate::Controller::kGroupId;
    if (button)
        _held.insert(hid::ControlKey(group, powermate::Controller::kButton));
    // Steps that cancel out, such as +2 and -2, send no pulse, though the rotation keys held still
    // go.
    if (_heldSteps > 0)
        _held.insert(hid::ControlKey(group, powermate::Controller::kIncrement));
    else if (_heldSteps < 0)
        _held.insert(hid::ControlKey(group, powermate::Controller::kDecrement));
    _heldSteps = 0;
    _nextSend = std::chrono::steady_clock::now() + std::chrono::microseconds(_rateInterval);
    // sendChanges() uses the group without a null test, so the held keys are dropped when the
    // group no longer exists.
    if (!_held.empty() && _controller.controlGroup(group))
        sendChanges(_held);
    _held.clear();
}

// With plain messages each message is built in the emptied stream and sent
// at its end; otherwise they all go into one bundle, sent at the end.
void PowerMateKnob::sendChanges(hid::ChangeSet const& changes) {
    osc::OutboundPacketStream* packet = &_sender.packet();
    if (!_messages)
        *packet << osc::BeginBundleImmediate;
    bool doublePressSeen = false;

    boost::shared_ptr<hid::ControlGroup> group;
    for (hid::ControlKey const& key : changes) {
        // Looked up again only when the group id changes, not for every key.
        if (!group || group->id() != key.first)
            group = _controller.controlGroup(key.first);
        hid::int32_t const control = key.second;
        std::string const* address = &_addresses[control];
        // _buttonDown is updated as the keys are walked, and the button comes before the pulses. A
        // report with both a press and a turn therefore uses the pressed address, and one with a
        // release and a turn the plain one.
        if (_pressTurn && _buttonDown &&
            (control == powermate::Controller::kIncrement ||
             control == powermate::Controller::kDecrement)) {
            address = &_pressedAddresses[control - powermate::Controller::kIncrement];
            _longPressTimer.cancel(); // a press that turned is no long press
        }
        if (_messages)
            packet = &_sender.packet();
        *packet << osc::BeginMessage(address->c_str());
        // A pulse has no value, so its message goes out without arguments.
        switch (group->valueType(control)) {
        case hid::control::kBoolType: {
            bool const value = group->getValue<bool>(control);
            if (control == powermate::Controller::kButton) {
                appendButton(*packet, value);
                _buttonDown = value;
                if (value) {
                    armLongPress();
                    // A double press does not close or extend the window. Presses at 0, 80 and 160
                    // ms give a double press at 80 and another at 160, while one at 210 ms opens a
                    // new window.
                    if (_doublePressPending)
                        doublePressSeen = true;
                    else
                        openDoublePressWindow();
                } else {
                    _longPressTimer.cancel();
                }
            } else {
                *packet << value;
            }
            break;
        }
        case hid::control::kFloatType:
            *packet << group->getValue<float>(control);
            break;
        default: // no value (the pulses), or a value type the bridge does not send
            break;
        }
        *packet << osc::EndMessage;
        if (_messages)
            _sender.send();
    }
    // Kept until after the loop so that it follows all the messages of the report's own changes.
    if (doublePressSeen) {
        if (_messages)
            packet = &_sender.packet();
        *packet << osc::BeginMessage(_addresses[kDoublePressAddress].c_str()) << osc::EndMessage;
        if (_messages)
            _sender.send();
    }
    if (!_messages) {
        *packet << osc::EndBundle;
        _sender.send();
    }
}

void PowerMateKnob::appendButton(osc::OutboundPacketStream& packet, bool down) const {
    switch (_buttonType) {
    case OutputOptions::ButtonType::Bool:
        packet << down;
        break;
    case OutputOptions::ButtonType::Int:
        packet << static_cast<osc::int32>(down ? 1 : 0);
        break;
    case OutputOptions::ButtonType::Float:
        packet << (down ? 1.0f : 0.0f);
        break;
    }
}

// What is held goes first, while _buttonDown still tells whether its pulses belong to a pressed
// turn; the release follows as the last message.
void PowerMateKnob::handleKnobLost() {
    if (_rateInterval != 0 && (!_held.empty() || _heldSteps != 0))
        sendHeld(false); // the last turn of a burst, if the values are still there
    _longPressTimer.cancel();
    // Otherwise a press soon after the knob's return could count as the second of a double press.
    closeDoublePressWindow();
    if (!_buttonDown)
        return;
    _buttonDown = false;
    osc::OutboundPacketStream& packet = _sender.packet();
    if (!_messages)
        packet << osc::BeginBundleImmediate;
    // Built from _buttonDown alone, without reading the control group, which may be gone with the
    // device.
    packet << osc::BeginMessage(_addresses[powermate::Controller::kButton].c_str());
    appendButton(packet, false);
    packet << osc::EndMessage;
    if (!_messages)
        packet << osc::EndBundle;
    _sender.send();
}

void PowerMateKnob::handleLongPress(boost::system::error_code const& error) {
    // The button is tested too because a release can come when the completion is already queued
    // and can no longer be aborted.
    if (error == boost::asio::error::operation_aborted || !_buttonDown)
        return;
    // Sent as a plain message without a bundle, whatever the output form.
    _sender.packet() << osc::BeginMessage(_addresses[kLongPressAddress].c_str()) << osc::EndMessage;
    _sender.send();
}

void PowerMateKnob::handleDoublePressTimeout(boost::system::error_code const& error) {
    if (error == boost::asio::error::operation_aborted)
        return;
    _doublePressPending = false;
}

// Each press starts the time afresh: after presses at 0 and 150 ms the long press is due at 750
// ms.
void PowerMateKnob::armLongPress() {
    startWait(_longPressTimer, kLongPressMilliseconds, &PendingWaits::longPress,
              &PowerMateKnob::handleLongPress);
}

void PowerMateKnob::openDoublePressWindow() {
    _doublePressPending = true;
    startWait(_doublePressTimer, kDoublePressWindowMilliseconds, &PendingWaits::doublePress,
              &PowerMateKnob::handleDoublePressTimeout);
}

// Setting the expiry cancels a wait still pending from an earlier press. The
// completions test for an aborted wait and for the knob before they touch it,
// so one that runs after the knob is gone (an I/O context polled after the
// destruction, or a completion already queued when a released knob went)
// does nothing.
void PowerMateKnob::startWait(boost::asio::deadline_timer& timer, long milliseconds,
                              int PendingWaits::*count, Completion completion) {
    timer.expires_from_now(boost::posix_time::milliseconds(milliseconds));
    ++(_pendingWaits.get()->*count);
    timer.async_wait(
        [waits = _pendingWaits, count, completion](boost::system::error_code const& error) {
            // Counted down before the test for an abort, since a cancelled wait must leave the
            // count as well.
            --(waits.get()->*count);
            if (error != boost::asio::error::operation_aborted && waits->knob)
                (waits->knob->*completion)(error);
        });
}

// A wait counts until its completion has run, aborted or not, so a timer that
// someone cancelled is seen as due until the poll that runs its completion.
boost::optional<boost::posix_time::time_duration> PowerMateKnob::timeUntilNextTimer() const {
    auto left = [](int waits, boost::asio::deadline_timer const& timer)
        -> boost::optional<boost::posix_time::time_duration> {
        // A timer keeps its old expiry after its wait has ended, so the count decides whether that
        // time means anything.
        if (waits == 0)
            return boost::none;
        boost::posix_time::time_duration const untilDue = timer.expires_from_now();
        return untilDue.is_negative() ? boost::posix_time::time_duration() : untilDue;
    };
    boost::optional<boost::posix_time::time_duration> rate;
    if (_pendingWaits->rate != 0) {
        auto const untilDue = std::chrono::duration_cast<std::chrono::microseconds>(
            _rateTimer.expiry() - std::chrono::steady_clock::now());
        // An expiry already passed, say by 300 microseconds, counts as 0 and not as a negative
        // time.
        rate = boost::posix_time::microseconds(std::max<long long>(0, untilDue.count()));
    }
    // 150 ms after a first press, 450 ms are left for the long press and 50 ms for the window, so
    // without a rate wait the result is 50 ms.
    return sooner(sooner(left(_pendingWaits->longPress, _longPressTimer),
                         left(_pendingWaits->doublePress, _doublePressTimer)),
                  rate);
}

boost::optional<boost::posix_time::time_duration>
PowerMateKnob::sooner(boost::optional<boost::posix_time::time_duration> const& a,
                      boost::optional<boost::posix_time::time_duration> const& b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

void PowerMateKnob::closeDoublePressWindow() {
    _doublePressTimer.cancel();
    // The aborted completion leaves the flag alone, so it has to be cleared here.
    _doublePressPending = false;
}

} // namespace dialwire
