// What the browser tests share: the environment CTest gives, waiting for a
// condition, free ports, plain HTTP requests and the rig with its dialwire.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const assert = require("node:assert/strict");
const { Rig } = require("./rig.js");

function findOnPath(names) {
  for (const name of names) {
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(name + " is not set (run the test through CTest)");
  return value;
}

const artifacts =
  process.env.DIALWIRE_ARTIFACTS || fs.mkdtempSync(path.join(os.tmpdir(), "dialwire-page-"));
fs.mkdirSync(artifacts, { recursive: true });

// Sanitizer builds and a loaded machine are slow: waits are generous, and
// only ever end early.
const kWait = 15000;

async function eventually(check, what, timeout = kWait) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      last.message = (what ? what + ": " : "") + last.message;
      throw last;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function get(url, accept) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers: accept ? { Accept: accept } : {} }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    }).on("error", reject);
  });
}

/// The rig (dialwire-page-rig under umockdev's preload) for the dialwire
/// under test, as CTest names them.
function makeRig() {
  return new Rig({
    wrapper: required("UMOCKDEV_WRAPPER"),
    rig: required("DIALWIRE_PAGE_RIG"),
    dialwire: required("DIALWIRE_BINARY"),
  });
}

/// Starts dialwire through `rig` with its OSCQuery server on 127.0.0.1:`port`
/// (not announced) and `extra` arguments; resolves once the server answers.
async function startDialwire(rig, port, extra = []) {
  await rig.start(["--oscquery=127.0.0.1:" + port, "--no-announce", ...extra]);
  const url = "http://127.0.0.1:" + port + "/?DIALWIRE_STATUS";
  await eventually(async () => assert.equal((await get(url)).status, 200),
                   "dialwire's OSCQuery server answers");
}

/// Chromium's flags for a machine without a network: nothing in the
/// background, no first-run dialogues.
const kChromiumFlags = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/// Whether a console text is the browser's own report of a failed
/// connection (what it logs while dialwire is stopped).
function isNetworkError(text) {
  return /ERR_CONNECTION_REFUSED|WebSocket connection to .* failed|Failed to load resource|can.t establish a connection|NetworkError/i.test(text);
}

module.exports = {
  artifacts,
  eventually,
  findOnPath,
  freePort,
  get,
  isNetworkError,
  kChromiumFlags,
  kWait,
  makeRig,
  required,
  startDialwire,
};
