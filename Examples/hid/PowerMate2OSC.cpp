#include "PowerMate2OSC.h"

#include "PowerMatePacketListener.h"

#include "hid/ControlGroup.h"

#include <boost/asio/error.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <osc/OscTypes.h>

char const* const PowerMate2OSC::kOscAddresses[8] = {
    "/powermate/button",          "/powermate/rotation",           "/powermate/rotation/bounded",
    "/powermate/rotation/cyclic", "/powermate/rotation/increment", "/powermate/rotation/decrement",
    "/powermate/button/long",     "/powermate/button/double",
};

namespace {
constexpr int kLongPressAddress = 6;
constexpr int kDoublePressAddress = 7;
} // namespace

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, IpEndpointName const& listen,
                             std::vector<IpEndpointName> const& destinations)
    : _packetStream(_packetBuffer, kPacketCapacity), _destinations(destinations),
      _ioService(ioService), _longPressTimer(_ioService), _doublePressTimer(_ioService),
      _doublePressPending(false), _buttonDown(false),
      _pendingWaits(std::make_shared<PendingWaits>()) {
    _socket.SetEnableBroadcast(true);
    _controller.valuesChanged.connect(
        boost::bind(&PowerMate2OSC::handleValuesChanged, this, boost::placeholders::_2));
    _listener.reset(new PowerMatePacketListener(*this, listen));
}

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, unsigned short listenPort,
                             unsigned short sendPort)
    : PowerMate2OSC(ioService, IpEndpointName(127, 0, 0, 1, listenPort),
                    {IpEndpointName(127, 0, 0, 1, sendPort)}) {}

PowerMate2OSC::~PowerMate2OSC() {
    _longPressTimer.cancel();
    _doublePressTimer.cancel();
    _listener.reset();
}

void PowerMate2OSC::handleValuesChanged(hid::ChangeSet const& changes) {
    _packetStream.Clear();
    _packetStream << osc::BeginBundleImmediate;
    bool doublePressSeen = false;

    boost::shared_ptr<hid::ControlGroup> group;
    for (hid::ControlKey const& key : changes) {
        if (!group || group->id() != key.first)
            group = _controller.controlGroup(key.first);
        hid::int32_t const control = key.second;
        _packetStream << osc::BeginMessage(kOscAddresses[control]);
        switch (group->valueType(control)) {
        case 1: { // bool
            bool const value = group->getValue<bool>(control);
            _packetStream << value;
            if (control == powermate::Controller::kButton) {
                _buttonDown = value;
                if (value) {
                    armLongPress();
                    if (_doublePressPending)
                        doublePressSeen = true;
                    else
                        openDoublePressWindow();
                } else {
                    _longPressTimer.cancel();
                }
            }
            break;
        }
        case 2: // float
            _packetStream << group->getValue<float>(control);
            break;
        default: // no value (the pulses), or a value type the bridge does not send
            break;
        }
        _packetStream << osc::EndMessage;
    }
    if (doublePressSeen)
        _packetStream << osc::BeginMessage(kOscAddresses[kDoublePressAddress]) << osc::EndMessage;
    _packetStream << osc::EndBundle;
    send();
}

void PowerMate2OSC::handleKnobLost() {
    _longPressTimer.cancel();
    closeDoublePressWindow();
    if (!_buttonDown)
        return;
    _buttonDown = false;
    _packetStream.Clear();
    _packetStream << osc::BeginBundleImmediate
                  << osc::BeginMessage(kOscAddresses[powermate::Controller::kButton]) << false
                  << osc::EndMessage << osc::EndBundle;
    send();
}

void PowerMate2OSC::handleLongPress(boost::system::error_code const& error) {
    if (error == boost::asio::error::operation_aborted || !_buttonDown)
        return;
    _packetStream.Clear();
    _packetStream << osc::BeginMessage(kOscAddresses[kLongPressAddress]) << osc::EndMessage;
    send();
}

void PowerMate2OSC::handleDoublePressTimeout(boost::system::error_code const& error) {
    if (error == boost::asio::error::operation_aborted)
        return;
    _doublePressPending = false;
}

// Setting the expiry cancels a wait still pending from an earlier press. The
// completions test for an aborted wait before they touch the bridge, so one
// that runs after the bridge is gone (an I/O context polled after the
// destruction) does nothing.
void PowerMate2OSC::armLongPress() {
    _longPressTimer.expires_from_now(boost::posix_time::milliseconds(kLongPressMilliseconds));
    ++_pendingWaits->longPress;
    _longPressTimer.async_wait(
        [this, waits = _pendingWaits](boost::system::error_code const& error) {
            --waits->longPress;
            if (error != boost::asio::error::operation_aborted)
                handleLongPress(error);
        });
}

void PowerMate2OSC::openDoublePressWindow() {
    _doublePressPending = true;
    _doublePressTimer.expires_from_now(
        boost::posix_time::milliseconds(kDoublePressWindowMilliseconds));
    ++_pendingWaits->doublePress;
    _doublePressTimer.async_wait(
        [this, waits = _pendingWaits](boost::system::error_code const& error) {
            --waits->doublePress;
            if (error != boost::asio::error::operation_aborted)
                handleDoublePressTimeout(error);
        });
}

// A wait counts until its completion has run, aborted or not, so a timer that
// someone cancelled is seen as due until the poll that runs its completion.
boost::optional<boost::posix_time::time_duration> PowerMate2OSC::timeUntilNextTimer() const {
    boost::optional<boost::posix_time::time_duration> next;
    auto consider = [&next](int waits, boost::asio::deadline_timer const& timer) {
        if (waits == 0)
            return;
        boost::posix_time::time_duration left = timer.expires_from_now();
        if (left.is_negative())
            left = boost::posix_time::time_duration();
        if (!next || left < *next)
            next = left;
    };
    consider(_pendingWaits->longPress, _longPressTimer);
    consider(_pendingWaits->doublePress, _doublePressTimer);
    return next;
}

void PowerMate2OSC::closeDoublePressWindow() {
    _doublePressTimer.cancel();
    _doublePressPending = false;
}

// oscpack does not examine the result: a datagram that cannot go out (no
// route to the destination) is dropped, and the others still go.
void PowerMate2OSC::send() {
    for (IpEndpointName const& destination : _destinations)
        _socket.SendTo(destination, _packetStream.Data(), _packetStream.Size());
}
