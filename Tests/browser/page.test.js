// The page dialwire serves, in Debian's Chromium driven by playwright-core,
// against the real dialwire and PowerMates faked with umockdev (through
// dialwire-page-rig). Needs, from the environment (CTest sets them):
//   DIALWIRE_BINARY      the dialwire under test
//   DIALWIRE_PAGE_RIG    dialwire-page-rig
//   UMOCKDEV_WRAPPER     umockdev-wrapper, or a script that runs it
//   DIALWIRE_ARTIFACTS   where the screenshots go (default: a temporary folder)
//   CHROMIUM             the browser (default: chromium, then chromium-browser, on PATH)
// Runs in a network namespace of its own when root (run-tests.sh).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { HtmlValidate } = require("html-validate");
const {
  artifacts, eventually, findOnPath, freePort, get, isNetworkError, kChromiumFlags, makeRig,
  startDialwire: startThrough,
} = require("./helpers.js");

/// A WebSocket upgrade with `origin` (none when null) and the Host header
/// `host` (by default the address connected to): the HTTP status, 101 when it
/// was accepted.
function upgradeStatus(port, origin, host) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: "Upgrade",
      Upgrade: "websocket",
      "Sec-WebSocket-Version": "13",
      "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
    };
    if (origin !== null) headers.Origin = origin;
    if (host !== undefined) headers.Host = host;
    const request = http.request({ host: "127.0.0.1", port, path: "/", headers });
    request.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on("response", (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on("error", reject);
    request.end();
  });
}

const rig = makeRig();
let browser;
let port;
let url;
let nextEvent = 10; // /dev/input/eventN numbers are never reused

const plugged = new Set();

async function plugKnob(serial, usbPort) {
  const number = nextEvent++;
  await rig.plug(number, serial, usbPort);
  plugged.add(number);
  return number;
}

async function unplugKnob(number) {
  await rig.unplug(number);
  plugged.delete(number);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Longer than dialwire's double-press window (200 ms), so that the next press
// is a press of its own.
const kPastDoublePress = 500;

function startDialwire(extra = []) {
  return startThrough(rig, port, extra);
}

/// A page of the browser with every console error, warning and uncaught
/// exception recorded; a test sets allowNetworkErrors while it keeps
/// dialwire stopped, when the browser reports the failed reconnections.
async function openPage() {
  const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
  const page = await context.newPage();
  page.problems = [];
  page.allowNetworkErrors = false;
  page.on("console", (message) => {
    const type = message.type();
    if (type !== "error" && type !== "warning") return;
    const text = message.text();
    if (isNetworkError(text) && page.allowNetworkErrors) return;
    page.problems.push(type + ": " + text);
  });
  page.on("pageerror", (error) => page.problems.push("uncaught: " + error.message));
  await page.goto(url);
  await eventually(async () => assert.equal(await page.getAttribute("#connection", "data-state"), "up"),
                   "the page connects");
  // Flashes are short: keep every one the page shows.
  await page.evaluate(() => {
    window.flashes = [];
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.target.dataset.flash === "on") {
          window.flashes.push(record.target.classList.contains("long") ? "long" : "double");
        }
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-flash"] });
  });
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.problems, [], "the page logged no error or warning");
  await page.context().close();
}

function card(page, knobPath) {
  return page.locator(`.knob[data-path="${knobPath}"]`);
}

async function text(locator) {
  return (await locator.textContent()).trim();
}

async function expectText(locator, expected, what) {
  await eventually(async () => assert.equal(await text(locator), expected), what);
}

async function expectConnected(page, knobPath, connected) {
  await eventually(async () => assert.equal(await card(page, knobPath).getAttribute("data-connected"),
                                            String(connected)),
                   knobPath + (connected ? " connected" : " lost"));
}

async function dialAngle(page, knobPath) {
  const transform = await card(page, knobPath).locator(".hand").getAttribute("transform");
  const match = /rotate\(([-0-9.]+)\)/.exec(transform || "");
  return match ? Number(match[1]) : null;
}

/// Waits until the knob's node has received the LED value `value` (with
/// MSC_PULSELED); the values seen on the way.
async function expectLed(number, value) {
  const seen = [];
  await eventually(async () => {
    seen.push(...(await rig.led(number, 200)));
    assert.ok(seen.includes(value), "LED values at the knob: " + seen.join(" "));
  }, "the knob's LED reaches " + value);
  return seen;
}

test.before(async () => {
  await rig.ready;
  port = await freePort();
  url = "http://127.0.0.1:" + port + "/";
  const executablePath = process.env.CHROMIUM || findOnPath(["chromium", "chromium-browser"]);
  assert.ok(executablePath, "no chromium on PATH: install it (scripts/install-deps.sh --test)");
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: kChromiumFlags,
  });
});

// Each test starts with no knob plugged, also after one that failed.
test.beforeEach(async () => {
  for (const number of plugged) await unplugKnob(number);
});

test.after(async () => {
  if (browser) await browser.close();
  await rig.quit();
});

test("a browser gets the page, every other client the OSCQuery tree", async () => {
  await startDialwire();
  const page = await get(url, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  assert.equal(page.status, 200);
  assert.match(page.headers["content-type"], /^text\/html/);
  assert.match(page.body, /^<!DOCTYPE html>/);
  assert.ok(Buffer.byteLength(page.body) < 100 * 1024, "the page is under 100 KiB");
  assert.doesNotMatch(page.body, /<(script|link|img)[^>]+(src|href)="(?!data:)/i,
                      "the page loads nothing else");

  for (const accept of [null, "application/json", "*/*", "application/json, text/html"]) {
    const tree = await get(url, accept);
    assert.equal(tree.status, 200, String(accept));
    assert.match(tree.headers["content-type"], /json/, String(accept));
    assert.equal(JSON.parse(tree.body).FULL_PATH, "/", String(accept));
  }

  const validator = new HtmlValidate({ extends: ["html-validate:recommended"] });
  const report = await validator.validateString(page.body);
  const messages = report.results.flatMap((result) =>
    result.messages.map((m) => `${m.line}:${m.column} ${m.ruleId}: ${m.message}`));
  assert.deepEqual(messages, [], "the page is valid HTML");
});

test("without a knob the page waits and shows the ports and destinations", async () => {
  const page = await openPage();
  assert.equal(await page.isVisible("#waiting"), true);
  assert.match(await text(page.locator("#waiting")), /Waiting for a PowerMate/);
  assert.equal(await text(page.locator("#listen")), "127.0.0.1:7999");
  assert.match(await text(page.locator("#destinations")), /127\.0\.0\.1:8000/);
  assert.equal(await page.locator(".knob[data-connected=true]").count(), 0);
  await page.screenshot({ path: path.join(artifacts, "page-waiting.png") });
  await closePage(page);
});

test("one knob: turns, presses, the LED slider and the reset", async () => {
  const page = await openPage();
  const number = await plugKnob("SER1", 1);
  await rig.opened(number);
  const knob = card(page, "/powermate");
  await expectConnected(page, "/powermate", true);
  assert.equal(await page.isVisible("#waiting"), false);
  assert.match(await text(knob.locator(".identity")), /Griffin PowerMate.*serial SER1/);

  await rig.turn(number, 5);
  await expectText(knob.locator(".rotation"), "0.05", "rotation");
  await expectText(knob.locator(".bounded"), "0.05", "bounded");
  await expectText(knob.locator(".cyclic"), "0.05", "cyclic");
  assert.equal(await dialAngle(page, "/powermate"), 18);
  await rig.turn(number, -30);
  await expectText(knob.locator(".rotation"), "\u22120.25", "rotation after a turn back");
  await expectText(knob.locator(".cyclic"), "0.99", "cyclic wraps below 0 to 0.99");
  assert.equal(await dialAngle(page, "/powermate"), 270);

  await rig.press(number);
  await expectText(knob.locator(".button"), "pressed", "the button down");
  assert.equal(await knob.getAttribute("data-button"), "pressed");
  await rig.release(number);
  await expectText(knob.locator(".button"), "released", "the button up");
  await sleep(kPastDoublePress);

  // Held: the long press comes while the button is still down.
  await rig.press(number);
  await expectText(knob.locator(".long"), "1", "a long press");
  await rig.release(number);
  // Two presses in quick succession: one double press, no long one.
  await rig.press(number);
  await rig.release(number);
  await rig.press(number);
  await rig.release(number);
  await expectText(knob.locator(".double"), "1", "a double press");
  assert.equal(await text(knob.locator(".long")), "1");
  assert.deepEqual(await page.evaluate(() => window.flashes), ["long", "double"]);
  await expectText(knob.locator(".double"), "1");
  await eventually(async () => assert.equal(await knob.locator(".double").getAttribute("data-flash"), "off"),
                   "the flash ends");

  // The slider from the keyboard: End, Home, then 40 steps up.
  const slider = knob.locator(".led-slider");
  await slider.focus();
  await page.keyboard.press("End");
  await expectLed(number, 255);
  await expectText(knob.locator(".led-value"), "100 %");
  await page.keyboard.press("Home");
  await expectLed(number, 0);
  for (let i = 0; i < 40; ++i) await page.keyboard.press("ArrowRight");
  const seen = await expectLed(number, 102);
  assert.equal(seen[seen.length - 1], 102, "the slider's last position is the LED's level");
  await expectText(knob.locator(".led-value"), "40 %");
  assert.equal(await slider.getAttribute("aria-valuetext"), "40 %");

  // From -0.25, a step up after the reset lands just above 0 (a step that
  // came before the reset would show below it).
  await knob.locator(".reset").click();
  await eventually(async () => {
    await rig.turn(number, 1);
    const rotation = Number((await text(knob.locator(".rotation"))).replace("\u2212", "-"));
    assert.ok(rotation > 0 && rotation < 0.2, "rotation " + rotation);
  }, "the rotation starts from 0 after the reset");

  await page.screenshot({ path: path.join(artifacts, "page-one-knob.png") });

  // Unplugged, then plugged in again on the same port.
  await unplugKnob(number);
  await expectConnected(page, "/powermate", false);
  assert.equal(await page.isVisible("#waiting"), true);
  const again = await plugKnob("SER1", 1);
  await rig.opened(again);
  await expectConnected(page, "/powermate", true);
  await rig.turn(again, -2);
  await expectText(knob.locator(".rotation"), "\u22120.02", "the replugged knob starts from 0");
  await closePage(page);
  await unplugKnob(again);
});

test("dialwire stopped and started again: the page says so and reconnects", async () => {
  const number = await plugKnob("SER2", 2);
  const page = await openPage();
  await expectConnected(page, "/powermate", true);
  page.allowNetworkErrors = true;
  await rig.stop();
  await eventually(async () => assert.equal(await page.getAttribute("#connection", "data-state"), "down"),
                   "the page sees dialwire end");
  assert.match(await text(page.locator("#connection")), /dialwire has ended/);
  await expectConnected(page, "/powermate", false);
  assert.equal(await card(page, "/powermate").locator(".led-slider").isDisabled(), true,
               "no slider to move while nobody would take it");
  await page.screenshot({ path: path.join(artifacts, "page-dialwire-ended.png") });

  await startDialwire();
  await eventually(async () => assert.equal(await page.getAttribute("#connection", "data-state"), "up"),
                   "the page reconnects");
  page.allowNetworkErrors = false;
  await expectConnected(page, "/powermate", true);
  assert.equal(await card(page, "/powermate").locator(".led-slider").isDisabled(), false);
  await rig.turn(number, 3);
  await expectText(card(page, "/powermate").locator(".rotation"), "0.03", "values flow again");
  await closePage(page);
  await unplugKnob(number);
});

test("--all: knobs appear and go, each with its own values and LED", async () => {
  await startDialwire(["--all"]);
  const page = await openPage();
  const first = await plugKnob("ALPHA", 3);
  await rig.opened(first);
  await expectConnected(page, "/powermate/1", true);
  const second = await plugKnob("BETA", 4);
  await rig.opened(second);
  await expectConnected(page, "/powermate/2", true);
  assert.match(await text(card(page, "/powermate/1").locator(".title")), /Knob 1/);
  assert.match(await text(card(page, "/powermate/2").locator(".identity")), /serial BETA/);

  await rig.turn(second, 7);
  await expectText(card(page, "/powermate/2").locator(".rotation"), "0.07", "the second knob turns");
  assert.notEqual(await text(card(page, "/powermate/1").locator(".rotation")), "0.07");

  await card(page, "/powermate/2").locator(".led-slider").focus();
  await page.keyboard.press("End");
  await expectLed(second, 255);
  assert.deepEqual(await rig.led(first, 300), [], "the other knob's LED stays");
  await page.screenshot({ path: path.join(artifacts, "page-two-knobs.png"), fullPage: true });

  await unplugKnob(first);
  await eventually(async () => assert.equal(await card(page, "/powermate/1").count(), 0),
                   "the unplugged knob goes");
  await expectConnected(page, "/powermate/2", true);
  const third = await plugKnob("GAMMA", 5);
  await rig.opened(third);
  await expectConnected(page, "/powermate/3", true);
  assert.match(await text(card(page, "/powermate/3").locator(".identity")), /serial GAMMA/);
  // The first knob plugged in again comes back under its number.
  const back = await plugKnob("ALPHA", 3);
  await rig.opened(back);
  await expectConnected(page, "/powermate/1", true);
  assert.deepEqual(await page.locator(".knob .title").allTextContents(), ["Knob 1", "Knob 2", "Knob 3"]);
  await closePage(page);
});

test("a WebSocket from a foreign web site is refused, the page's own is accepted", async () => {
  assert.equal(await upgradeStatus(port, "http://evil.example"), 403);
  assert.equal(await upgradeStatus(port, "null"), 403);
  assert.equal(await upgradeStatus(port, "http://127.0.0.1:" + port), 101);
  assert.equal(await upgradeStatus(port, null), 101, "a client that is no browser sends no Origin");
  // A page of a foreign name that its DNS re-pointed at this machine
  // (rebinding): the browser sends that name as the Host and the Origin.
  const rebound = "evil.example:" + port;
  assert.equal(await upgradeStatus(port, "http://" + rebound, rebound), 403);
  assert.equal(await upgradeStatus(port, "http://localhost:" + port, "localhost:" + port), 101);

  // The same from a real page of another origin, which tries to set the LED.
  const number = await plugKnob("SER3", 6);
  await rig.opened(number);
  await rig.led(number, 200);
  const foreign = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(`<!DOCTYPE html><title>elsewhere</title><script>
      const ws = new WebSocket("ws://127.0.0.1:${port}/");
      ws.binaryType = "arraybuffer";
      ws.onopen = () => { document.title = "open"; };
      ws.onclose = () => { if (document.title !== "open") document.title = "refused"; };
    </script>`);
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto("http://localhost:" + foreign.address().port + "/");
  await eventually(async () => assert.equal(await page.title(), "refused"), "the foreign page's socket");
  await context.close();
  foreign.close();
  await rig.stop();
  await unplugKnob(number);
});
