// The page's behaviour: reads dialwire's status and OSCQuery tree over HTTP,
// listens to each knob's addresses over the WebSocket and shows what arrives;
// the LED slider and the reset button send OSC packets back. When the
// connection goes, it says so and tries again, waiting longer each time (up
// to 5 s). Nothing runs while nothing happens: no polling, no animation.
(function () {
  "use strict";
  const L = window.DialwireLogic;

  const connection = document.getElementById("connection");
  const waiting = document.getElementById("waiting");
  const list = document.getElementById("knobs");
  const template = document.getElementById("knob-template");

  // path -> {element, parts, data}
  const knobs = new Map();
  let socket = null;
  let listened = new Set();
  let attempt = 0;
  let retryTimer = null;
  let refreshing = false;
  let refreshAgain = false;
  let cardCount = 0;

  function showConnection(state, text) {
    connection.dataset.state = state;
    connection.textContent = text;
  }

  async function fetchJson(url, accept) {
    const response = await fetch(url, { cache: "no-store", headers: { Accept: accept } });
    if (!response.ok) {
      throw new Error(url + ": HTTP " + response.status);
    }
    return response.json();
  }

  // A knob worth a card: connected now, or seen once (a lost knob stays).
  function shown(knob) {
    return knob.CONNECTED || knob.PRODUCT || knob.SERIAL || knob.NODE || knob.PORT;
  }

  function identityText(knob) {
    const parts = [];
    if (knob.PRODUCT) {
      parts.push(knob.PRODUCT);
    }
    if (knob.SERIAL) {
      parts.push("serial " + knob.SERIAL);
    }
    if (knob.NODE) {
      parts.push(knob.NODE);
    }
    if (knob.PORT) {
      parts.push("port " + knob.PORT);
    }
    return parts.length ? parts.join(" · ") : "Identity not known";
  }

  function makeCard(path) {
    const element = template.content.firstElementChild.cloneNode(true);
    cardCount += 1;
    const id = "knob-" + cardCount;
    const parts = {
      title: element.querySelector(".title"),
      identity: element.querySelector(".identity"),
      link: element.querySelector(".link"),
      hand: element.querySelector(".hand"),
      button: element.querySelector(".button"),
      rotation: element.querySelector(".rotation"),
      bounded: element.querySelector(".bounded"),
      cyclic: element.querySelector(".cyclic"),
      long: element.querySelector(".long"),
      double: element.querySelector(".double"),
      slider: element.querySelector(".led-slider"),
      ledValue: element.querySelector(".led-value"),
      reset: element.querySelector(".reset"),
    };
    element.dataset.path = path;
    parts.title.id = id + "-title";
    element.setAttribute("aria-labelledby", parts.title.id);
    parts.slider.id = id + "-led";
    element.querySelector(".led-label").htmlFor = parts.slider.id;
    parts.ledValue.htmlFor = parts.slider.id;
    const knob = { element, parts, path, counts: { long: 0, double: 0 }, flashes: {}, ledSent: 0 };
    parts.slider.addEventListener("input", () => sliderMoved(knob));
    parts.reset.addEventListener("click", () => send(path + "/rotation/reset", []));
    return knob;
  }

  function showLed(knob, level) {
    const percent = Math.round(level * 100);
    knob.parts.ledValue.textContent = percent + " %";
    knob.parts.slider.setAttribute("aria-valuetext", percent + " %");
    return percent;
  }

  function sliderMoved(knob) {
    const level = L.ledLevel(knob.parts.slider.value);
    showLed(knob, level);
    knob.ledSent = Date.now();
    knob.pendingLed = level;
    // One packet per 40 ms at most while the slider is dragged; the last
    // position always goes.
    if (!knob.ledTimer) {
      send(knob.path + "/led", [level]);
      knob.pendingLed = undefined;
      knob.ledTimer = setTimeout(() => {
        knob.ledTimer = null;
        if (knob.pendingLed !== undefined) {
          sliderMoved(knob);
        }
      }, 40);
    }
  }

  function send(address, args) {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(L.encodeOscMessage(address, args));
    }
  }

  function setNumber(element, value) {
    element.textContent = L.formatNumber(value);
  }

  function showValue(knob, control, value) {
    const parts = knob.parts;
    switch (control) {
      case "button":
        knob.element.dataset.button = value ? "pressed" : "released";
        parts.button.textContent = value ? "pressed" : "released";
        break;
      case "rotation":
        setNumber(parts.rotation, value);
        parts.hand.setAttribute("transform", "rotate(" + L.dialAngle(value) + ")");
        break;
      case "rotation/bounded":
        setNumber(parts.bounded, value);
        break;
      case "rotation/cyclic":
        setNumber(parts.cyclic, value);
        break;
      case "button/long":
        flash(knob, "long");
        break;
      case "button/double":
        flash(knob, "double");
        break;
      case "led":
        // The page's own slider wins while it is being moved.
        if (typeof value === "number" && Date.now() - knob.ledSent > 500) {
          parts.slider.value = String(showLed(knob, value));
        }
        break;
      default:
        break;
    }
  }

  function flash(knob, which) {
    knob.counts[which] += 1;
    const element = knob.parts[which];
    element.textContent = String(knob.counts[which]);
    element.dataset.flash = "on";
    clearTimeout(knob.flashes[which]);
    knob.flashes[which] = setTimeout(() => {
      element.dataset.flash = "off";
    }, 800);
  }

  function render(status, values) {
    document.getElementById("listen").textContent = status.LISTEN || "–";
    const destinations = Array.isArray(status.DESTINATIONS) ? status.DESTINATIONS : [];
    document.getElementById("destinations").textContent = destinations.length
      ? destinations.join(", ")
      : "none";
    document.getElementById("prefix").textContent =
      (status.PREFIX || "/powermate") + (status.NUMBERED ? "/N/…" : "/…");
    document.getElementById("version").textContent = status.VERSION
      ? "dialwire " + status.VERSION
      : "";

    // With numbered knobs (--all) a card goes with its knob and comes back
    // with it, under the same number. The one knob of a plain run keeps its
    // card, shown as lost, also when the status no longer tells its identity.
    const entries = (Array.isArray(status.KNOBS) ? status.KNOBS : []).filter((knob) =>
      status.NUMBERED ? knob.CONNECTED : shown(knob) || knobs.has(knob.PATH)
    );
    const paths = new Set(entries.map((knob) => knob.PATH));
    for (const [path, knob] of knobs) {
      if (!paths.has(path)) {
        knob.element.remove();
        knobs.delete(path);
      }
    }
    entries.forEach((entry, index) => {
      let knob = knobs.get(entry.PATH);
      if (!knob) {
        knob = makeCard(entry.PATH);
        knobs.set(entry.PATH, knob);
      }
      // In the status's order; a card already in place stays (and keeps the
      // focus of its slider).
      if (list.children[index] !== knob.element) {
        list.insertBefore(knob.element, list.children[index] || null);
      }
      knob.data = entry;
      const parts = knob.parts;
      parts.title.textContent = entry.NUMBER !== null && entry.NUMBER !== undefined
        ? "Knob " + entry.NUMBER
        : "Knob";
      if (shown(entry)) {
        parts.identity.textContent = identityText(entry);
      }
      knob.element.dataset.connected = entry.CONNECTED ? "true" : "false";
      parts.slider.disabled = false;
      parts.reset.disabled = false;
      parts.link.textContent = entry.CONNECTED ? "Connected" : "Lost: plug it in again";
      for (const control of L.kListened) {
        const value = values[entry.PATH + "/" + control];
        if (value !== undefined && control !== "button/long" && control !== "button/double") {
          showValue(knob, control, value);
        }
      }
      if (typeof entry.LED === "number" && Date.now() - knob.ledSent > 500) {
        parts.slider.value = String(showLed(knob, entry.LED));
      }
    });
    waiting.hidden = entries.some((knob) => knob.CONNECTED);
  }

  function listenTo(paths) {
    const wanted = new Set();
    for (const path of paths) {
      for (const control of L.kListened) {
        wanted.add(path + "/" + control);
      }
    }
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      return;
    }
    for (const address of wanted) {
      if (!listened.has(address)) {
        socket.send(JSON.stringify({ COMMAND: "LISTEN", DATA: address }));
      }
    }
    for (const address of listened) {
      if (!wanted.has(address)) {
        socket.send(JSON.stringify({ COMMAND: "IGNORE", DATA: address }));
      }
    }
    listened = wanted;
  }

  // Reads the status and the tree again and shows them; calls that come while
  // one is under way make one more run after it.
  async function refresh() {
    if (refreshing) {
      refreshAgain = true;
      return;
    }
    refreshing = true;
    try {
      do {
        refreshAgain = false;
        const [status, tree] = await Promise.all([
          fetchJson("/?DIALWIRE_STATUS", "application/json"),
          fetchJson("/", "application/json"),
        ]);
        render(status, L.valuesFromTree(tree));
        listenTo((status.KNOBS || []).map((knob) => knob.PATH));
      } while (refreshAgain);
    } catch (error) {
      // The socket's close handles a dialwire that went away.
      if (socket && socket.readyState === WebSocket.OPEN) {
        console.warn("dialwire: could not read the status:", error.message);
      }
    } finally {
      refreshing = false;
    }
  }

  function handleText(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      console.warn("dialwire: a text frame that is not JSON");
      return;
    }
    if (message && ["PATH_ADDED", "PATH_REMOVED", "PATH_CHANGED", "PATH_RENAMED"].includes(message.COMMAND)) {
      refresh();
    }
  }

  function handleBinary(data) {
    let messages;
    try {
      messages = L.parseOscPacket(data);
    } catch (error) {
      console.warn("dialwire: an OSC packet the page cannot read:", error.message);
      return;
    }
    for (const message of messages) {
      const target = L.splitAddress(message.address, knobs.keys());
      if (target) {
        showValue(knobs.get(target.knob), target.control, message.args[0]);
      }
    }
  }

  function connectionLost() {
    socket = null;
    listened = new Set();
    for (const knob of knobs.values()) {
      knob.element.dataset.connected = "false";
      knob.parts.link.textContent = "Not known: dialwire is not running";
      knob.parts.slider.disabled = true;
      knob.parts.reset.disabled = true;
    }
    showConnection(
      "down",
      "dialwire has ended or cannot be reached. The page connects again when it is back."
    );
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, L.reconnectDelay(attempt));
    attempt += 1;
  }

  function connect() {
    retryTimer = null;
    const ws = new WebSocket(L.webSocketUrl(window.location));
    ws.binaryType = "arraybuffer";
    socket = ws;
    ws.addEventListener("open", () => {
      attempt = 0;
      showConnection("up", "Connected to dialwire at " + window.location.host + ".");
      refresh();
    });
    ws.addEventListener("message", (event) => {
      if (typeof event.data === "string") {
        handleText(event.data);
      } else {
        handleBinary(event.data);
      }
    });
    ws.addEventListener("close", () => {
      if (socket === ws) {
        connectionLost();
      }
    });
  }

  connect();
})();
