#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/.

listener/: OSC datagrams: the two commands, for every knob and by number,
bundles and nested bundles, every
type tag, LED commands with wrong arguments, and the malformed datagrams of
the listener's tests (Tests/powermate/PowerMatePacketListenerTest.cpp).
evdev/: streams of 8-byte event records (type u16, code u16, value s32, host
byte order: little-endian here): the knob's frames, a split delta, the LED
echo, SYN_DROPPED and codes the knob never sends.

Reproducible: running it again writes the same files. Inputs the fuzzers
found (crash reproducers) live next to these under names of their own and are
not touched.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


# --- OSC 1.0, written out by hand -------------------------------------------
def osc_string(text):
    b = text.encode() if isinstance(text, str) else text
    b += b"\0"
    return b + b"\0" * (-len(b) % 4)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def f32(v):
    return struct.pack(">f", v)


def i32(v):
    return struct.pack(">i", v)


def message(address, tags="", arguments=b""):
    return osc_string(address) + osc_string("," + tags) + arguments


def bundle(elements, time_tag=1):
    b = osc_string("#bundle") + struct.pack(">Q", time_tag)
    for e in elements:
        b += be32(len(e)) + e
    return b


def led(level):
    return message("/powermate/led", "f", f32(level))


def level_for(brightness):
    return (brightness + 0.5) / 255.0


RESET = message("/powermate/rotation/reset")
FULL_LED = led(1.0)
BUNDLE_HEAD = osc_string("#bundle") + b"\0" * 8
MAX_DEPTH = 32  # powermate::kMaxOscBundleDepth


def nested(depth, inner):
    for _ in range(depth):
        inner = bundle([inner])
    return inner


def bundle_of_size(size):
    filler_size = size - 16 - 4 - len(FULL_LED) - 4
    filler = osc_string("/filler") + osc_string(",b") + be32(filler_size - 16) + b"x" * (filler_size - 16)
    return bundle([FULL_LED, filler])


def listener_seeds():
    address = osc_string("/powermate/led")
    in_an_hour = (3600 + 3900000000) << 32
    return {
        # Commands that take effect.
        "led-full": led(1.0),
        "led-half": led(0.5),
        "led-off": led(0.0),
        "led-above-one": led(1.5),
        "led-negative": led(-0.5),
        "led-nan": led(math.nan),
        "led-infinity": led(math.inf),
        "reset": RESET,
        "reset-with-arguments": message("/powermate/rotation/reset", "is", i32(5) + osc_string("x")),
        "reset-without-type-tags": osc_string("/powermate/rotation/reset"),
        "bundle": bundle([FULL_LED, RESET, bundle([led(level_for(9))], 2), led(level_for(20))], in_an_hour),
        "bundle-empty": BUNDLE_HEAD,
        "bundle-nested-3": nested(3, bundle([led(0.25), RESET])),
        "bundle-nested-deepest": nested(MAX_DEPTH, FULL_LED),
        "bundle-filling-receive-buffer": bundle_of_size(4096),
        "every-type-tag": message(
            "/powermate/led", "ifsbhtdScrmTFNI[]",
            i32(1) + f32(0.5) + osc_string("s") + be32(3) + b"abc\0" + b"\0" * 8 + b"\0" * 8
            + b"\0" * 8 + osc_string("S") + b"c\0\0\0" + b"\0" * 4 + b"\0" * 4),
        "other-address": message("/powermate/le?", "f", f32(1.0)),
        # Knobs by number (with --all), good and bad.
        "knob-led": message("/powermate/1/led", "f", f32(0.5)),
        "knob-reset": message("/powermate/1/rotation/reset"),
        "knob-unknown-number": message("/powermate/2147483647/led", "f", f32(1.0)),
        "knob-number-too-large": message("/powermate/2147483648/led", "f", f32(1.0)),
        "knob-number-zero": message("/powermate/0/led", "f", f32(1.0)),
        "knob-number-not-a-number": message("/powermate/x/led", "f", f32(1.0)),
        "knob-trailing-slash": message("/powermate/1/led/", "f", f32(1.0)),
        "knob-pattern": message("/powermate/[1-2]/led", "f", f32(1.0)),
        "knob-bundle": bundle([message("/powermate/1/led", "f", f32(0.25)), RESET,
                               message("/powermate/1/rotation/reset")]),
        # The LED's other commands and integer arguments.
        "led-int32": message("/powermate/led", "i", i32(1)),
        "led-int32-above": message("/powermate/led", "i", i32(300)),
        "led-int32-negative": message("/powermate/led", "i", i32(-2147483648)),
        "pulse-half": message("/powermate/led/pulse", "f", f32(0.5)),
        "pulse-nan": message("/powermate/led/pulse", "f", f32(math.nan)),
        "pulse-infinity": message("/powermate/led/pulse", "f", f32(-math.inf)),
        "pulse-int32": message("/powermate/led/pulse", "i", i32(600)),
        "pulse-off": message("/powermate/led/pulse", "i", i32(0)),
        "pulse-table": message("/powermate/led/pulse/table", "i", i32(2)),
        "pulse-table-float": message("/powermate/led/pulse/table", "f", f32(1.9)),
        "pulse-table-above": message("/powermate/led/pulse/table", "i", i32(7)),
        "pulse-asleep": message("/powermate/led/pulse/asleep", "T"),
        "pulse-asleep-int32": message("/powermate/led/pulse/asleep", "i", i32(1)),
        "pulse-awake": message("/powermate/led/pulse/awake", "F"),
        "pulse-awake-float-nan": message("/powermate/led/pulse/awake", "f", f32(math.nan)),
        "knob-pulse": bundle([message("/powermate/1/led/pulse", "i", i32(100)),
                              message("/powermate/1/led/pulse/table", "i", i32(1)),
                              message("/powermate/1/led/pulse/asleep", "T"),
                              message("/powermate/led/pulse/awake", "i", i32(0))]),
        "pulse-string": message("/powermate/led/pulse", "s", osc_string("fast")),
        "pulse-table-true": message("/powermate/led/pulse/table", "T"),
        "pulse-asleep-two": message("/powermate/led/pulse/asleep", "TT"),
        "pulse-awake-missing": message("/powermate/led/pulse/awake"),
        "unknown-under-prefix": message("/powermate/led/blink", "f", f32(1.0)),
        "unknown-addresses": bundle([message("/powermate/x%d" % n, "f", f32(1.0)) for n in range(20)]),
        # Valid OSC, not a valid LED command.
        "led-double": message("/powermate/led", "d", f32(0.0) + f32(1.0)),
        "led-string": message("/powermate/led", "s", osc_string("1.0")),
        "led-true": message("/powermate/led", "T"),
        "led-empty-type-tags": message("/powermate/led"),
        "led-no-type-tag-string": osc_string("/powermate/led"),
        "led-two-floats": message("/powermate/led", "ff", f32(1.0) + f32(1.0)),
        # Malformed.
        "malformed-empty": b"",
        "malformed-one-byte": b"/",
        "malformed-three-bytes": b"abc",
        "malformed-size-not-a-multiple-of-four": FULL_LED + b"\0\0",
        "malformed-unterminated-address": b"/powermate/ledxxyyyy",
        "malformed-unterminated-type-tags": address + b",fff",
        "malformed-type-tags-without-comma": address + osc_string("f") + f32(1.0),
        "malformed-missing-argument-data": address + osc_string(",f"),
        "malformed-unknown-type-tag": address + osc_string(",fx") + f32(1.0) + f32(1.0),
        "malformed-unterminated-string": address + osc_string(",sf") + b"abcd" + f32(1.0),
        "malformed-blob-size-near-4g": address + osc_string(",bf") + be32(0xFFFFFFF0) + f32(1.0),
        "malformed-bundle-too-short": BUNDLE_HEAD[:12],
        "malformed-bad-bundle-tag": b"#bundlX" + b"\0" * 9 + be32(16) + FULL_LED,
        "malformed-element-size-lies-larger": BUNDLE_HEAD + be32(0x7FFFFFF0) + FULL_LED,
        "malformed-element-size-near-4g": BUNDLE_HEAD + be32(0xFFFFFFFC) + FULL_LED,
        "malformed-element-size-not-a-multiple-of-four": BUNDLE_HEAD + be32(18) + FULL_LED,
        "malformed-element-size-zero": BUNDLE_HEAD + be32(0) + FULL_LED,
        "malformed-element-size-lies-smaller": BUNDLE_HEAD + be32(4) + FULL_LED,
        "malformed-second-element-lies": BUNDLE_HEAD + be32(len(FULL_LED)) + FULL_LED + be32(0x100) + FULL_LED,
        "malformed-nested-element-lies": bundle([BUNDLE_HEAD + be32(0x40) + FULL_LED]),
        "malformed-nested-too-deep": nested(MAX_DEPTH + 1, FULL_LED),
        # The socket hands these over cut to its 4098-byte buffer; so does the target.
        "malformed-larger-than-the-receive-buffer": bundle_of_size(8192),
        "malformed-just-larger-than-the-receive-buffer": bundle_of_size(4100),
    }


# --- evdev event records -------------------------------------------------------
EV_SYN, EV_KEY, EV_REL, EV_ABS, EV_MSC = 0, 1, 2, 3, 4
SYN_REPORT, SYN_CONFIG, SYN_MT_REPORT, SYN_DROPPED = 0, 1, 2, 3
BTN_0, REL_DIAL, REL_X, MSC_PULSELED = 0x100, 7, 0, 1


def ev(type_, code, value):
    return struct.pack("<HHi", type_, code, value)


SYN = ev(EV_SYN, SYN_REPORT, 0)


def turn(delta):
    return ev(EV_REL, REL_DIAL, delta) + SYN


def press(down):
    return ev(EV_KEY, BTN_0, 1 if down else 0) + SYN


def evdev_seeds():
    return {
        "turn": turn(1) + turn(-1) + turn(5),
        "press-release": press(True) + press(False),
        "press-and-turn": ev(EV_KEY, BTN_0, 1) + ev(EV_REL, REL_DIAL, 3) + SYN + press(False),
        "double-press": press(True) + press(False) + press(True) + press(False),
        "key-repeat": ev(EV_KEY, BTN_0, 1) + SYN + ev(EV_KEY, BTN_0, 2) + SYN + press(False),
        "split-delta": turn(300) + turn(-300) + turn(127) + turn(-128),
        "split-with-press": ev(EV_KEY, BTN_0, 1) + ev(EV_REL, REL_DIAL, 200) + SYN,
        "two-deltas-one-frame": ev(EV_REL, REL_DIAL, 100) + ev(EV_REL, REL_DIAL, 100) + SYN,
        "led-echo": ev(EV_MSC, MSC_PULSELED, 7) + SYN + turn(1),
        "syn-dropped-pressed": ev(EV_REL, REL_DIAL, 4) + ev(EV_SYN, SYN_DROPPED, 1) + SYN + turn(1),
        "syn-dropped-unchanged": ev(EV_SYN, SYN_DROPPED, 0) + turn(2),
        "syn-dropped-released": press(True) + ev(EV_SYN, SYN_DROPPED, 0) + turn(1),
        "odd-types-and-codes": (ev(EV_ABS, 0, 5) + ev(EV_KEY, 0x101, 1) + ev(EV_REL, REL_X, 9) + SYN
                                + ev(EV_SYN, SYN_CONFIG, 0) + ev(EV_SYN, SYN_MT_REPORT, 0)
                                + ev(0xFFFF, 0xFFFF, -1) + turn(1)),
        "frame-without-syn": ev(EV_REL, REL_DIAL, 8) + ev(EV_KEY, BTN_0, 1),
        "short-tail": turn(1) + b"\x02\x00\x07",
    }


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("listener", listener_seeds())
    write("evdev", evdev_seeds())
