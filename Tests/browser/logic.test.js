// The page's logic without a document: OSC packets of the WebSocket's binary
// frames, the knob of an address, the dial's angle and the other helpers.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const logic = require(path.join(__dirname, "../../Examples/hid/oscquery/page/logic.js"));

// OSC as bytes, written out by hand (big-endian, strings padded to 4).
function bytes(...parts) {
  const out = [];
  for (const part of parts) {
    if (typeof part === "string") {
      const text = Buffer.from(part, "utf8");
      out.push(...text, 0);
      while (out.length % 4 !== 0) out.push(0);
    } else {
      out.push(...part);
    }
  }
  return new Uint8Array(out);
}
const float32 = (value) => {
  const b = Buffer.alloc(4);
  b.writeFloatBE(value);
  return [...b];
};
const int32 = (value) => {
  const b = Buffer.alloc(4);
  b.writeInt32BE(value);
  return [...b];
};

test("a message with a float", () => {
  const packet = bytes("/powermate/rotation", ",f", float32(0.25));
  assert.deepEqual(logic.parseOscPacket(packet), [{ address: "/powermate/rotation", args: [0.25] }]);
});

test("arguments of each type the page reads", () => {
  const cases = [
    { tags: ",T", data: [], args: [true] },
    { tags: ",F", data: [], args: [false] },
    { tags: ",", data: [], args: [] },
    { tags: ",i", data: int32(-7), args: [-7] },
    { tags: ",s", data: [...bytes("abc")], args: ["abc"] },
    { tags: ",N", data: [], args: [null] },
    { tags: ",fT", data: float32(-1), args: [-1, true] },
  ];
  for (const c of cases) {
    const parsed = logic.parseOscPacket(bytes("/a", c.tags, c.data));
    assert.deepEqual(parsed[0].args, c.args, c.tags);
  }
});

test("a message without type tags has no arguments", () => {
  assert.deepEqual(logic.parseOscPacket(bytes("/powermate/button/long")), [
    { address: "/powermate/button/long", args: [] },
  ]);
});

test("a bundle's messages in order, nested bundles flattened", () => {
  const first = bytes("/powermate/button", ",T");
  const second = bytes("/powermate/rotation", ",f", float32(0.5));
  const inner = bytes("#bundle", [0, 0, 0, 0, 0, 0, 0, 1], int32(second.length), second);
  const outer = bytes("#bundle", [0, 0, 0, 0, 0, 0, 0, 1], int32(first.length), first,
                      int32(inner.length), inner);
  assert.deepEqual(logic.parseOscPacket(outer.buffer), [
    { address: "/powermate/button", args: [true] },
    { address: "/powermate/rotation", args: [0.5] },
  ]);
});

test("a packet inside a larger buffer is read from its own offset", () => {
  const packet = bytes("/x", ",f", float32(2));
  const big = new Uint8Array(packet.length + 8);
  big.set(packet, 4);
  assert.deepEqual(logic.parseOscPacket(big.subarray(4, 4 + packet.length)), [
    { address: "/x", args: [2] },
  ]);
});

test("malformed packets throw", () => {
  const cases = {
    empty: new Uint8Array(0),
    "size not a multiple of 4": new Uint8Array([0x2f, 0x61, 0, 0, 0]),
    "address without its zero": new Uint8Array([0x2f, 0x61, 0x62, 0x63]),
    "address without a slash": bytes("abc", ",f", float32(1)),
    "float cut short": bytes("/a", ",ff", float32(1)),
    "unknown type tag": bytes("/a", ",X"),
    "bundle element past the end": bytes("#bundle", [0, 0, 0, 0, 0, 0, 0, 1], int32(64)),
    "not a bundle": bytes("#bundlex"),
  };
  for (const [name, packet] of Object.entries(cases)) {
    assert.throws(() => logic.parseOscPacket(packet), Error, name);
  }
});

test("an encoded LED command is the bytes oscsend would send", () => {
  const encoded = logic.encodeOscMessage("/powermate/led", [0.5]);
  assert.deepEqual([...encoded], [...bytes("/powermate/led", ",f", float32(0.5))]);
  assert.deepEqual(logic.parseOscPacket(encoded), [{ address: "/powermate/led", args: [0.5] }]);
});

test("an encoded message without arguments has an empty type tag string", () => {
  const encoded = logic.encodeOscMessage("/powermate/2/rotation/reset", []);
  assert.deepEqual([...encoded], [...bytes("/powermate/2/rotation/reset", ",")]);
  assert.equal(encoded.length % 4, 0);
});

test("encoding booleans and strings, and refusing other values", () => {
  assert.deepEqual(logic.parseOscPacket(logic.encodeOscMessage("/a", [true, false, "hi"])), [
    { address: "/a", args: [true, false, "hi"] },
  ]);
  assert.throws(() => logic.encodeOscMessage("/a", [{}]));
});

test("the knob of an address: the longest knob path that is a folder of it", () => {
  const single = ["/powermate"];
  const numbered = ["/powermate/1", "/powermate/12"];
  const cases = [
    ["/powermate/rotation/bounded", single, { knob: "/powermate", control: "rotation/bounded" }],
    ["/powermate/12/button", numbered, { knob: "/powermate/12", control: "button" }],
    ["/powermate/1/button/long", numbered, { knob: "/powermate/1", control: "button/long" }],
    ["/powermate/2/button", numbered, null],
    ["/powermate", single, null],
    ["/powermatex/button", single, null],
  ];
  for (const [address, paths, expected] of cases) {
    assert.deepEqual(logic.splitAddress(address, paths), expected, address);
  }
  assert.deepEqual(logic.splitAddress("/powermate/1/led", new Map([["/powermate/1", 0]]).keys()),
                   { knob: "/powermate/1", control: "led" });
});

test("the dial's angle: a unit of rotation is a whole turn, clockwise from the top", () => {
  const cases = [
    [0, 0], [0.01, 3.6], [0.25, 90], [0.5, 180], [1, 0], [1.25, 90],
    [-0.25, 270], [-0.01, 356.4], [-1, 0], [12.75, 270],
    [NaN, 0], [Infinity, 0], [0.999999, 0],
  ];
  for (const [rotation, degrees] of cases) {
    assert.equal(logic.dialAngle(rotation), degrees, String(rotation));
  }
});

test("numbers as the page shows them", () => {
  const cases = [[0.25, "0.25"], [-0.5, "\u22120.50"], [-0.001, "0.00"], [3, "3.00"],
                 [undefined, "–"], [NaN, "–"], ["1", "–"]];
  for (const [value, text] of cases) {
    assert.equal(logic.formatNumber(value), text, String(value));
  }
});

test("the slider's position as an LED level", () => {
  const cases = [[0, 0], [50, 0.5], [100, 1], ["37", 0.37], [-5, 0], [250, 1], ["x", 0]];
  for (const [percent, level] of cases) {
    assert.equal(logic.ledLevel(percent), level, String(percent));
  }
});

test("the wait before a reconnection doubles up to 5 s", () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 100].map(logic.reconnectDelay),
                   [250, 500, 1000, 2000, 4000, 5000, 5000]);
});

test("the WebSocket's address follows the page's", () => {
  assert.equal(logic.webSocketUrl({ protocol: "http:", host: "127.0.0.1:5678" }), "ws://127.0.0.1:5678/");
  assert.equal(logic.webSocketUrl({ protocol: "https:", host: "[::1]:9" }), "wss://[::1]:9/");
});

test("values from an OSCQuery tree, by full path", () => {
  const tree = {
    FULL_PATH: "/",
    CONTENTS: {
      powermate: {
        FULL_PATH: "/powermate",
        CONTENTS: {
          rotation: {
            FULL_PATH: "/powermate/rotation", TYPE: "f", VALUE: [0.5],
            CONTENTS: { bounded: { FULL_PATH: "/powermate/rotation/bounded", TYPE: "f", VALUE: [-1] } },
          },
          button: { FULL_PATH: "/powermate/button", TYPE: "T", VALUE: [false] },
          led: { FULL_PATH: "/powermate/led", TYPE: "f", VALUE: [] },
        },
      },
    },
  };
  assert.deepEqual(logic.valuesFromTree(tree), {
    "/powermate/rotation": 0.5,
    "/powermate/rotation/bounded": -1,
    "/powermate/button": false,
  });
  assert.deepEqual(logic.valuesFromTree(null), {});
});
