// The JavaScript side of dialwire-page-rig (PageRig.cpp): the fake knobs and
// the dialwire process, one command a line, each answered with one line.
"use strict";
const { spawn } = require("node:child_process");
const readline = require("node:readline");

class Rig {
  /// Starts the rig under umockdev's preload. Its standard error (progress,
  /// and dialwire's log when dialwire stops) goes to ours.
  constructor({ wrapper, rig, dialwire }) {
    this.child = spawn(wrapper, [rig, dialwire], { stdio: ["pipe", "pipe", "inherit"] });
    this.waiting = [];
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => {
      const error = new Error("dialwire-page-rig ended (" + (signal || code) + ")");
      for (const { reject } of this.waiting.splice(0)) reject(error);
      resolve(code);
    }));
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      const next = this.waiting.shift();
      if (!next) return;
      if (line.startsWith("ok")) next.resolve(line.slice(3));
      else next.reject(new Error(next.command + ": " + line));
    });
    this.ready = new Promise((resolve, reject) => this.waiting.push({ resolve, reject, command: "(start)" }));
  }

  /// Sends one command; resolves with the values after "ok".
  command(...words) {
    const command = words.join(" ");
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject, command });
      this.child.stdin.write(command + "\n");
    });
  }

  start(args) { return this.command("start", ...args); }
  stop() { return this.command("stop"); }
  plug(number, serial, port) { return this.command("plug", number, serial || "-", port || 0); }
  unplug(number) { return this.command("unplug", number); }
  opened(number, count) { return this.command("opened", number, count || 1); }
  turn(number, delta) { return this.command("turn", number, delta); }
  press(number) { return this.command("press", number); }
  release(number) { return this.command("release", number); }
  async led(number, wait) {
    const values = await this.command("led", number, wait === undefined ? 1000 : wait);
    return values === "" ? [] : values.split(" ").map(Number);
  }
  log() { return this.command("log"); }

  async quit() {
    this.child.stdin.end("quit\n");
    return this.exited;
  }
}

module.exports = { Rig };
