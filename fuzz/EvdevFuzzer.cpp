// Fuzz target: a stream of evdev events through the Linux backend's decoding
// (PowerMateEventDecoder, as DeviceLinux drives it), the PowerMate controller and
// the knob-to-OSC bridge, which sends its bundles to a loopback port nobody
// listens to.
//
// The input is a sequence of 8-byte records, the fields of an input_event
// that matter (host byte order): type (16 bits), code (16 bits), value
// (signed 32 bits); a shorter tail is ignored. EV_SYN/SYN_DROPPED stands for
// what libevdev reports as LIBEVDEV_READ_STATUS_SYNC: the target resynchronises
// the decoder with the record's value (non-zero: pressed) as the button that
// the sync found. Everything else, odd types and codes included, goes to
// handleEvent() as read.
//
// Checked besides the sanitizers, against a model of the frames: every frame
// with BTN_0 or REL_DIAL, and every resynchronisation that finds the button
// changed, gives at most kMaxReportsPerFrame reports whose deltas add up to
// the frame's delta (summed in 64 bits, saturated at the 32-bit range,
// clamped to kMinFrameDelta..kMaxFrameDelta), each carrying the button as the
// frame left it; nothing else gives a report.
#include "FuzzBridge.h"

#include "hid/Linux/PowerMateEventDecoder.h"

#include <linux/input.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kRecordSize = 8;

input_event eventAt(std::uint8_t const* record) {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    std::memcpy(&type, record, 2);
    std::memcpy(&code, record + 2, 2);
    std::memcpy(&value, record + 4, 4);
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// What the frames should give: the button after each event, and the delta
// summed without overflow.
struct Model {
    bool button = false;
    bool reportedButton = false;
    bool frameHasInput = false;
    std::int64_t frameDelta = 0;
};

// Delivers every pending report and checks them against the expected total.
void deliverAll(dialwirefuzz::FuzzBridge& f, hid::PowerMateEventDecoder& decoder, Model& model,
                std::int64_t expectedDelta) {
    hid::uint8_t report[hid::PowerMateEventDecoder::kReportSize];
    std::int64_t total = 0;
    int count = 0;
    while (decoder.nextReport(report)) {
        if (++count > hid::PowerMateEventDecoder::kMaxReportsPerFrame)
            __builtin_trap();
        if (report[0] != (model.button ? 1 : 0))
            __builtin_trap();
        total += static_cast<std::int8_t>(report[1]);
        f.device->deliver(report, sizeof report);
    }
    std::int64_t const expected =
        std::clamp<std::int64_t>(expectedDelta, hid::PowerMateEventDecoder::kMinFrameDelta,
                                 hid::PowerMateEventDecoder::kMaxFrameDelta);
    if (count == 0 || total != expected)
        __builtin_trap();
    model.reportedButton = model.button;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    dialwirefuzz::FuzzBridge& f = dialwirefuzz::FuzzBridge::instance();
    f.rebind();
    hid::PowerMateEventDecoder decoder;
    decoder.reset(false);
    Model model;

    for (std::size_t offset = 0; offset + kRecordSize <= size; offset += kRecordSize) {
        input_event const event = eventAt(data + offset);
        if (event.type == EV_SYN && event.code == SYN_DROPPED) {
            bool const button = event.value != 0;
            bool const due = decoder.resynchronise(button);
            model.frameHasInput = false;
            model.frameDelta = 0;
            model.button = button;
            if (due != (button != model.reportedButton))
                __builtin_trap();
            if (due)
                deliverAll(f, decoder, model, 0);
            continue;
        }

        bool const completed = decoder.handleEvent(event);
        bool expected = false;
        std::int64_t expectedDelta = 0;
        if (event.type == EV_KEY && event.code == BTN_0) {
            model.button = event.value != 0;
            model.frameHasInput = true;
        } else if (event.type == EV_REL && event.code == REL_DIAL) {
            model.frameDelta = std::clamp<std::int64_t>(model.frameDelta + event.value,
                                                        std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max());
            model.frameHasInput = true;
        } else if (event.type == EV_SYN && event.code == SYN_REPORT) {
            expected = model.frameHasInput;
            expectedDelta = model.frameDelta;
            model.frameHasInput = false;
            model.frameDelta = 0;
        }
        if (completed != expected)
            __builtin_trap();
        if (completed)
            deliverAll(f, decoder, model, expectedDelta);
    }

    f.settle();
    return 0;
}
