// The page in Firefox ESR, driven by puppeteer-core over WebDriver BiDi (no
// browser download), against the real dialwire and one fake knob: what a
// user does most, in the other browser the page is made for. Needs what
// page.test.js needs, and FIREFOX (default: firefox-esr, then firefox, on
// PATH). dialwire uses ports of its own here (7990 and 8090), so that this
// file may run beside page.test.js.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const puppeteer = require("puppeteer-core");
const {
  artifacts, eventually, findOnPath, freePort, isNetworkError, makeRig, startDialwire,
} = require("./helpers.js");

const rig = makeRig();
const kPorts = ["--listen=127.0.0.1:7990", "--send=127.0.0.1:8090"];
let browser;
let page;
let port;
const problems = [];
let allowNetworkErrors = false;

const textOf = (selector) => page.$eval(selector, (element) => element.textContent.trim());
const attributeOf = (selector, name) =>
  page.$eval(selector, (element, attribute) => element.getAttribute(attribute), name);

test.before(async () => {
  await rig.ready;
  port = await freePort();
  const executablePath = process.env.FIREFOX || findOnPath(["firefox-esr", "firefox"]);
  assert.ok(executablePath, "no firefox-esr on PATH: install it (scripts/install-deps.sh --test)");
  browser = await puppeteer.launch({ browser: "firefox", executablePath, headless: true });
  page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 760 });
  page.on("console", (message) => {
    const type = message.type();
    if (type !== "error" && type !== "warn" && type !== "warning") return;
    if (allowNetworkErrors && isNetworkError(message.text())) return;
    problems.push(type + ": " + message.text());
  });
  // Firefox reports a WebSocket that cannot connect as an uncaught error.
  page.on("pageerror", (error) => {
    if (allowNetworkErrors && isNetworkError(error.message)) return;
    problems.push("uncaught: " + error.message);
  });
});

test.after(async () => {
  if (browser) await browser.close();
  await rig.quit();
});

test("Firefox: a knob turned and pressed, the LED set, dialwire gone and back", async () => {
  await startDialwire(rig, port, kPorts);
  await page.goto("http://127.0.0.1:" + port + "/");
  await eventually(async () => assert.equal(await attributeOf("#connection", "data-state"), "up"),
                   "the page connects");
  assert.equal(await textOf("#listen"), "127.0.0.1:7990");
  assert.equal(await page.$eval("#waiting", (element) => element.hidden), false);

  await rig.plug(20, "FOX", 1);
  await rig.opened(20);
  const knob = '.knob[data-path="/powermate"]';
  await eventually(async () => assert.equal(await attributeOf(knob, "data-connected"), "true"),
                   "the knob appears");
  await rig.turn(20, 25);
  await eventually(async () => assert.equal(await textOf(knob + " .rotation"), "0.25"), "rotation");
  assert.match(await attributeOf(knob + " .hand", "transform"), /^rotate\(90\)$/);
  await rig.press(20);
  await eventually(async () => assert.equal(await textOf(knob + " .button"), "pressed"), "pressed");
  await rig.release(20);
  await eventually(async () => assert.equal(await textOf(knob + " .button"), "released"), "released");

  await page.focus(knob + " .led-slider");
  await page.keyboard.press("End");
  const seen = [];
  await eventually(async () => {
    seen.push(...(await rig.led(20, 200)));
    assert.ok(seen.includes(255), "LED values at the knob: " + seen.join(" "));
  }, "the slider sets the LED");
  await page.screenshot({ path: path.join(artifacts, "page-firefox.png") });

  allowNetworkErrors = true;
  await rig.stop();
  await eventually(async () => assert.equal(await attributeOf("#connection", "data-state"), "down"),
                   "the page sees dialwire end");
  await startDialwire(rig, port, kPorts);
  await eventually(async () => assert.equal(await attributeOf("#connection", "data-state"), "up"),
                   "the page reconnects");
  await eventually(async () => assert.equal(await attributeOf(knob, "data-connected"), "true"),
                   "the knob is back");
  // What the browser reports of the failed attempts may come late; what
  // comes from here on must be clean.
  allowNetworkErrors = false;
  await rig.turn(20, 1);
  await eventually(async () => assert.equal(await textOf(knob + " .rotation"), "0.01"),
                   "values flow again");
  assert.deepEqual(problems, [], "the page logged no error or warning");
});
