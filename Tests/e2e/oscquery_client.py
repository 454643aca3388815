#!/usr/bin/python3
"""Real clients of dialwire's OSCQuery server, for the end-to-end tests.

Every mode prints what it saw on standard output, one line per event, and
flushes at once, so that the test can wait for a line and act on the knob:

  http PORT TARGET [NAME:VALUE...]   GET with http.client: "STATUS n",
                                     "TYPE content-type", "BODY text"
  method PORT METHOD TARGET          another method: "STATUS n"
  raw PORT TEXT                      TEXT (Python escapes) on a socket:
                                     the status line, or "CLOSED"
  header PORT SIZE                   a GET with a header of SIZE bytes
  slow PORT                          a request one byte each 0.5 s: "CUT"
                                     when the server closes (or "NOT CUT")
  idle PORT                          a connection that sends nothing: "CUT"
  ws PORT STEP...                    a WebSocket client (python3-websockets)
                                     playing STEPs in order; every frame
                                     that comes is printed as "BINARY hex"
                                     or "TEXT text", "CLOSED" at the end
  stall PORT PATH...                 a WebSocket client that LISTENs to every
                                     PATH and never reads: "READY", then sleeps
  sink PORT N PATH...                N WebSocket clients LISTENing to every
                                     PATH and reading all: "READY", then
                                     "FRAMES n", the count so far, each
                                     second until a signal ends it
  crowd PORT N PATH                  N WebSocket clients LISTENing to PATH:
                                     "READY" once all are in, "ALL N" once
                                     each got a frame, then "EXTRA status"
                                     for one more connection

ws STEPs: listen:PATH, ignore:PATH, text:STRING, binary:HEX, origin:URL
and host:NAME (the Host header's name, the connection still to 127.0.0.1;
both before the first other step), ready:NAME (a ping answered, then "READY
NAME"), expect:N (wait for N more frames), sleep:SECONDS, then the end.
"""

import asyncio
import base64
import http.client
import json
import os
import socket
import struct
import sys
import time

import websockets

TIMEOUT = 10.0


def say(*words):
    print(*words, flush=True)


def http_get(port, target, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    connection.request("GET", target, headers=dict(h.split(":", 1) for h in headers))
    response = connection.getresponse()
    body = response.read().decode("utf-8", "replace")
    say("STATUS", response.status)
    say("TYPE", response.getheader("Content-Type", ""))
    say("BODY", body.replace("\n", "\\n"))


def http_method(port, method, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    connection.request(method, target)
    say("STATUS", connection.getresponse().status)


def status_line(sock):
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    say(data.split(b"\r\n")[0].decode("latin-1") if data else "CLOSED")


def raw(port, text):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.sendall(text.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    status_line(sock)


def header(port, size):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    request = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + "a" * size + "\r\n\r\n"
    try:
        sock.sendall(request.encode())
    except OSError:
        pass
    status_line(sock)


def wait_cut(sock, trickle):
    start = time.monotonic()
    request = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100
    sent = 0
    sock.setblocking(False)
    while time.monotonic() - start < 20:
        try:
            if sock.recv(4096) == b"":
                say("CUT")
                return
        except BlockingIOError:
            pass
        except OSError:
            say("CUT")
            return
        if trickle and sent < len(request):
            try:
                sock.send(request[sent:sent + 1])
                sent += 1
            except OSError:
                say("CUT")
                return
        time.sleep(0.5)
    say("NOT CUT")


def slow(port):
    wait_cut(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT), True)


def idle(port):
    wait_cut(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT), False)


async def ws(port, steps):
    origin = None
    name = "127.0.0.1"
    while steps and steps[0].split(":", 1)[0] in ("origin", "host"):
        key, value = steps.pop(0).split(":", 1)
        if key == "origin":
            origin = value
        else:
            name = value
    try:
        # The URI gives the Host header; host and port where to connect.
        client = await websockets.connect("ws://%s:%d/" % (name, port), origin=origin,
                                          host="127.0.0.1", port=port,
                                          open_timeout=TIMEOUT, max_size=None)
    except websockets.exceptions.InvalidStatusCode as e:
        say("REFUSED", e.status_code)
        return
    received = asyncio.Queue()

    async def reader():
        try:
            async for frame in client:
                if isinstance(frame, bytes):
                    say("BINARY", frame.hex())
                else:
                    say("TEXT", frame)
                received.put_nowait(frame)
        except websockets.exceptions.ConnectionClosed:
            pass
        say("CLOSED")

    reading = asyncio.ensure_future(reader())
    try:
        for step in steps:
            kind, _, value = step.partition(":")
            if kind == "listen" or kind == "ignore":
                await client.send(json.dumps({"COMMAND": kind.upper(), "DATA": value}))
            elif kind == "text":
                await client.send(value)
            elif kind == "binary":
                await client.send(bytes.fromhex(value))
            elif kind == "ready":
                await asyncio.wait_for(await client.ping(), TIMEOUT)
                say("READY", value)
            elif kind == "expect":
                for _ in range(int(value)):
                    await asyncio.wait_for(received.get(), TIMEOUT)
            elif kind == "sleep":
                await asyncio.sleep(float(value))
            else:
                raise SystemExit("unknown step " + step)
        await client.close()
    except (asyncio.TimeoutError, websockets.exceptions.ConnectionClosed):
        say("TIMEOUT" if not client.closed else "GONE")
    await asyncio.wait_for(reading, TIMEOUT)


def ws_frame(payload, opcode):
    mask = os.urandom(4)
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def stall(port, paths):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window: the server's kernel buffer fills after a few kB.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    response = b""
    while b"\r\n\r\n" not in response:
        response += sock.recv(1)
    if b" 101 " not in response.split(b"\r\n")[0]:
        say("REFUSED")
        return
    for path in paths:
        sock.sendall(ws_frame(json.dumps({"COMMAND": "LISTEN", "DATA": path}).encode(), 1))
    say("READY")
    time.sleep(60)


async def crowd(port, count, path):
    clients = [await websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=TIMEOUT)
               for _ in range(count)]
    for client in clients:
        await client.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
    for client in clients:
        await asyncio.wait_for(await client.ping(), TIMEOUT)
    say("READY")
    got = 0
    try:
        for client in clients:
            while not isinstance(await asyncio.wait_for(client.recv(), TIMEOUT), bytes):
                pass
            got += 1
    except asyncio.TimeoutError:
        pass
    say("ALL" if got == count else "GOT", got)
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    say("EXTRA", data.split(b" ")[1].decode() if data else "CLOSED")
    for client in clients:
        await client.close()


async def sink(port, count, paths):
    # No keep-alive pings of the client's own: they would wake the server.
    clients = [await websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=TIMEOUT,
                                        ping_interval=None)
               for _ in range(count)]
    for client in clients:
        for path in paths:
            await client.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
    for client in clients:
        await asyncio.wait_for(await client.ping(), TIMEOUT)
    frames = [0]

    async def drain(client):
        try:
            async for _ in client:
                frames[0] += 1
        except websockets.exceptions.ConnectionClosed:
            pass

    for client in clients:
        asyncio.ensure_future(drain(client))
    say("READY")
    while True:  # until a signal ends it
        await asyncio.sleep(1)
        say("FRAMES", frames[0])


def main(argv):
    mode, port, rest = argv[1], int(argv[2]), argv[3:]
    if mode == "http":
        http_get(port, rest[0], rest[1:])
    elif mode == "method":
        http_method(port, rest[0], rest[1])
    elif mode == "raw":
        raw(port, rest[0])
    elif mode == "header":
        header(port, int(rest[0]))
    elif mode == "slow":
        slow(port)
    elif mode == "idle":
        idle(port)
    elif mode == "ws":
        asyncio.run(ws(port, list(rest)))
    elif mode == "stall":
        stall(port, rest)
    elif mode == "sink":
        asyncio.run(sink(port, int(rest[0]), rest[1:]))
    elif mode == "crowd":
        asyncio.run(crowd(port, int(rest[0]), rest[1]))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
