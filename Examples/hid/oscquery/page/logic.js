// The page's logic that needs no document: OSC packets to and from the
// WebSocket's binary frames, which knob an address belongs to, the dial's
// angle and the wait before a reconnection. Loaded by the page as a plain
// script (window.DialwireLogic) and by node's test runner as a module.
(function (root, factory) {
  "use strict";
  const api = factory();
  if (typeof module === "object" && module.exports) {
    module.exports = api;
  } else {
    root.DialwireLogic = api;
  }
})(this, function () {
  "use strict";

  // OSC strings and blobs are padded with zeros to a multiple of 4 bytes.
  function padded(length) {
    return (length + 3) & ~3;
  }

  function readString(view, offset) {
    let end = offset;
    while (end < view.byteLength && view.getUint8(end) !== 0) {
      end += 1;
    }
    if (end >= view.byteLength) {
      throw new Error("OSC string without its terminating zero");
    }
    const bytes = new Uint8Array(view.buffer, view.byteOffset + offset, end - offset);
    return { value: new TextDecoder().decode(bytes), next: offset + padded(end - offset + 1) };
  }

  function need(view, offset, size) {
    if (offset + size > view.byteLength) {
      throw new Error("OSC argument past the end of the packet");
    }
  }

  function readArgument(view, tag, offset) {
    switch (tag) {
      case "i":
        need(view, offset, 4);
        return { value: view.getInt32(offset), next: offset + 4 };
      case "f":
        need(view, offset, 4);
        return { value: view.getFloat32(offset), next: offset + 4 };
      case "d":
        need(view, offset, 8);
        return { value: view.getFloat64(offset), next: offset + 8 };
      case "h":
        need(view, offset, 8);
        return { value: Number(view.getBigInt64(offset)), next: offset + 8 };
      case "s":
      case "S":
        return readString(view, offset);
      case "b": {
        need(view, offset, 4);
        const size = view.getInt32(offset);
        need(view, offset + 4, size);
        const blob = new Uint8Array(view.buffer, view.byteOffset + offset + 4, size).slice();
        return { value: blob, next: offset + 4 + padded(size) };
      }
      case "T":
        return { value: true, next: offset };
      case "F":
        return { value: false, next: offset };
      case "N":
        return { value: null, next: offset };
      case "I":
        return { value: Infinity, next: offset };
      default:
        throw new Error("OSC type tag '" + tag + "' is not understood");
    }
  }

  function parseMessage(view, messages) {
    const address = readString(view, 0);
    if (!address.value.startsWith("/")) {
      throw new Error("OSC address does not start with '/'");
    }
    const args = [];
    let offset = address.next;
    if (offset < view.byteLength) {
      const tags = readString(view, offset);
      if (!tags.value.startsWith(",")) {
        throw new Error("OSC type tags do not start with ','");
      }
      offset = tags.next;
      for (const tag of tags.value.slice(1)) {
        const argument = readArgument(view, tag, offset);
        args.push(argument.value);
        offset = argument.next;
      }
    }
    messages.push({ address: address.value, args });
  }

  function parseElement(view, messages, depth) {
    if (view.byteLength === 0 || view.byteLength % 4 !== 0) {
      throw new Error("an OSC packet's size is a positive multiple of 4");
    }
    if (view.getUint8(0) !== 0x23) {
      parseMessage(view, messages);
      return;
    }
    const head = readString(view, 0);
    if (head.value !== "#bundle" || depth > 8) {
      throw new Error("not an OSC bundle");
    }
    let offset = head.next + 8; // the time tag
    while (offset < view.byteLength) {
      need(view, offset, 4);
      const size = view.getInt32(offset);
      need(view, offset + 4, size);
      parseElement(new DataView(view.buffer, view.byteOffset + offset + 4, size), messages, depth + 1);
      offset += 4 + size;
    }
  }

  /// The messages of an OSC packet (a message, or a bundle with its nested
  /// bundles flattened in order), each {address, args}: T and F as booleans,
  /// i, f, d and h as numbers, s as a string, b as a Uint8Array. Throws on a
  /// malformed packet. `data`: an ArrayBuffer or a typed array.
  function parseOscPacket(data) {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const messages = [];
    parseElement(view, messages, 0);
    return messages;
  }

  function stringBytes(text) {
    const encoded = new TextEncoder().encode(text);
    const bytes = new Uint8Array(padded(encoded.length + 1));
    bytes.set(encoded);
    return bytes;
  }

  /// One OSC message as bytes. `args`: numbers go as float32 ("f"), booleans
  /// as T or F, strings as "s".
  function encodeOscMessage(address, args) {
    const list = args || [];
    let tags = ",";
    const parts = [];
    for (const value of list) {
      if (typeof value === "boolean") {
        tags += value ? "T" : "F";
      } else if (typeof value === "number") {
        tags += "f";
        const bytes = new Uint8Array(4);
        new DataView(bytes.buffer).setFloat32(0, value);
        parts.push(bytes);
      } else if (typeof value === "string") {
        tags += "s";
        parts.push(stringBytes(value));
      } else {
        throw new Error("cannot send " + typeof value + " in OSC");
      }
    }
    const chunks = [stringBytes(address), stringBytes(tags)].concat(parts);
    const size = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
    const packet = new Uint8Array(size);
    let offset = 0;
    for (const chunk of chunks) {
      packet.set(chunk, offset);
      offset += chunk.length;
    }
    return packet;
  }

  /// The addresses a page listens to under a knob's path.
  const kListened = [
    "button",
    "button/double",
    "button/long",
    "rotation",
    "rotation/bounded",
    "rotation/cyclic",
    "led",
  ];

  /// Which knob `address` is for: the longest path of `knobPaths` that is the
  /// address or a folder of it, with the rest ("rotation/bounded"); null when
  /// none is.
  function splitAddress(address, knobPaths) {
    let best = null;
    for (const path of knobPaths) {
      if (address.startsWith(path + "/") && (best === null || path.length > best.length)) {
        best = path;
      }
    }
    return best === null ? null : { knob: best, control: address.slice(best.length + 1) };
  }

  /// The dial's pointer in degrees clockwise from the top, in [0, 360): one
  /// unit of rotation (100 steps of the knob) is a whole turn.
  function dialAngle(rotation) {
    if (!Number.isFinite(rotation)) {
      return 0;
    }
    const turns = rotation - Math.floor(rotation);
    const degrees = Math.round(turns * 3600) / 10;
    return degrees >= 360 ? 0 : degrees;
  }

  /// A number as the page shows it: two decimals, a real minus sign, no "-0".
  function formatNumber(value) {
    if (typeof value !== "number" || !Number.isFinite(value)) {
      return "–";
    }
    const text = value.toFixed(2);
    if (/^-0\.00$/.test(text)) {
      return "0.00";
    }
    return text.replace("-", "\u2212");
  }

  /// The LED level for a slider at `percent` (0 to 100, clamped), as OSC wants it.
  function ledLevel(percent) {
    const number = Number(percent);
    if (!Number.isFinite(number)) {
      return 0;
    }
    return Math.min(100, Math.max(0, number)) / 100;
  }

  /// Milliseconds before reconnection attempt `attempt` (0, 1, ...): doubling
  /// from a quarter second up to five seconds.
  function reconnectDelay(attempt) {
    return Math.min(5000, 250 * Math.pow(2, Math.max(0, Math.min(attempt, 10))));
  }

  /// The first VALUE of every node of an OSCQuery tree that has one, by its
  /// FULL_PATH: {"/powermate/rotation": 0.25, ...}.
  function valuesFromTree(tree) {
    const values = {};
    const visit = (node, depth) => {
      if (!node || typeof node !== "object" || depth > 16) {
        return;
      }
      if (typeof node.FULL_PATH === "string" && Array.isArray(node.VALUE) && node.VALUE.length > 0) {
        values[node.FULL_PATH] = node.VALUE[0];
      }
      if (node.CONTENTS && typeof node.CONTENTS === "object") {
        for (const child of Object.values(node.CONTENTS)) {
          visit(child, depth + 1);
        }
      }
    };
    visit(tree, 0);
    return values;
  }

  /// The WebSocket's address for a page at `location` (its protocol and host).
  function webSocketUrl(location) {
    return (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
  }

  return {
    parseOscPacket,
    encodeOscMessage,
    kListened,
    splitAddress,
    dialAngle,
    formatNumber,
    ledLevel,
    reconnectDelay,
    valuesFromTree,
    webSocketUrl,
  };
});
