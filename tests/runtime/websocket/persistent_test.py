"""Real websocket peers against a persistent simulation program.

Usage: persistent_test.py <probe program> <case>

The program (probe_simulation.c) serves on 127.0.0.1:9090 after its first
run; each case starts it, talks to it with python3-websockets (or raw sockets
where a peer must misbehave) and stops it with a signal. Every wait is
bounded, and nothing leaves 127.0.0.1.
"""
import asyncio
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import websockets

URI = "ws://127.0.0.1:9090"
PORT = 9090


class Probe:
    """The simulation program, with its output lines collected as they come."""

    def __init__(self, program, env=None, args=(), stdin_text=None):
        full_env = dict(os.environ)
        for name in ("KESTRAVA_WS_HOST", "KESTRAVA_WS_ORIGINS", "PROBE_FAIL_FIRST"):
            full_env.pop(name, None)
        full_env.update(env or {})
        self.proc = subprocess.Popen([program, *args],
                                     stdin=subprocess.DEVNULL if stdin_text is None else subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
        if stdin_text is not None:
            self.proc.stdin.write(stdin_text.encode())
            self.proc.stdin.close()
        self.lines = {"out": [], "err": []}
        self.cond = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, name):
        for raw in stream:
            with self.cond:
                self.lines[name].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, name, text, timeout=15, count=1):
        """Waits until `count` lines of std<name> hold `text`: the lines come
        through a pipe, so a reply can arrive before what was printed before
        it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while sum(text in line for line in self.lines[name]) < count:
                left = deadline - time.monotonic()
                check(left > 0, f"not {count} lines with {text!r} on std{name} within {timeout} s: {self.lines}")
                self.cond.wait(left)

    def serving(self):
        self.wait_line("out", "[sim] running - press Ctrl-C to stop")
        self.wait_line("out", "[ws] listening on ws://127.0.0.1:9090")

    def stop(self, sig=signal.SIGTERM, within=1.0):
        """Sends the signal; checks that serving ends (the run function
        returns) within `within` s and that the program then exits."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        self.wait_line("out", "probe: served", timeout=10)
        elapsed = time.monotonic() - start
        try:
            rc = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail(f"the program did not exit within 10 s of signal {sig}")
        for reader in self.readers:
            reader.join(5)
        print(f"serving ended {elapsed:.2f} s after the signal", file=sys.stderr)
        check(elapsed < within, f"serving ended {elapsed:.2f} s after the signal, not within {within} s")
        check(any("[sim] shutdown requested" in line for line in self.lines["out"]), self.lines)
        return rc

    def text(self, name):
        with self.cond:
            return "\n".join(self.lines[name])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def check(condition, message):
    if not condition:
        fail(str(message))


def connect(**options):
    options.setdefault("open_timeout", 10)
    options.setdefault("close_timeout", 2)
    options.setdefault("ping_interval", None)
    options.setdefault("max_size", None)
    return websockets.connect(URI, **options)


async def ask(ws, message, timeout=20):
    await ws.send(message if isinstance(message, str) else json.dumps(message))
    reply = await asyncio.wait_for(ws.recv(), timeout)
    return reply, json.loads(reply)


def series(document, label):
    for item in document.get("results") or []:
        if item["label"] == label:
            return dict(zip(item["x"], item["y"]))
    fail(f"no output series {label!r}")


def run_request(parameters, inputs=None):
    request = {"type": "runSimulation", "parameters": parameters}
    if inputs is not None:
        request["inputs"] = inputs
    return request


# ---- cases -----------------------------------------------------------------

async def case_request(probe):
    probe.serving()
    async with connect() as ws:
        _, reply = await ask(ws, run_request({"gain": 2, "tag": 7, "Kestrava.SimulationTime": 99},
                                             {"speed": {"x": [0, 500], "y": [1, 2]}}))
        check(reply["type"] == "results" and reply["requestType"] == "runSimulation", reply)
        document = reply["results"]
        check(document["parameters"]["gain"] == 2, document["parameters"])
        check(document["parameters"]["Kestrava.SimulationTime"] == 0.9, document["parameters"])
        check({"label": "speed", "x": [0, 500], "y": [1.0, 2.0]} in document["inputs"], document["inputs"])
        y = series(document, "y")
        check(y[0] == 2 and y[500] == 4 and y[900] == 4, y)
        check(set(series(document, "tag").values()) == {7}, document)

        raw, reply = await ask(ws, "hello")
        check(reply["type"] == "error" and reply["code"] == "invalid_message"
              and reply["requestType"] == "" and reply["message"].startswith(
                  "malformed JSON: [json.exception.parse_error.101]"), raw)
        for message in ('{"type": 5}', "[1, 2]", '{"parameters": {}}'):
            raw, _ = await ask(ws, message)
            check(raw == '{"code":"invalid_message","message":"missing or non-string \'type\' field",'
                         '"requestType":"","type":"error"}', raw)
        raw, _ = await ask(ws, {"type": "status"})
        check(raw == '{"code":"unknown_type","message":"unknown message type: status",'
                     '"requestType":"status","type":"error"}', raw)

        raw, _ = await ask(ws, run_request({"fail_at": 300}))
        check(raw == '{"code":"simulation_error","message":"step callback failed at 300 ms (status 2)",'
                     '"requestType":"runSimulation","type":"error"}', raw)
        _, reply = await ask(ws, run_request({"fail_at": -1, "tag": 8}))
        check(reply["type"] == "results" and set(series(reply["results"], "tag").values()) == {8}, reply)
        # No parameters and no inputs: the current parameters, the request's
        # series gone.
        _, reply = await ask(ws, {"type": "runSimulation"})
        document = reply["results"]
        check(reply["type"] == "results" and document["parameters"]["gain"] == 2, reply)
        check(set(series(document, "y").values()) == {0}, document)
    probe.wait_line("out", "[ws] client disconnected: 0")
    check("[ws] client connected: 0" in probe.text("out"), probe.text("out"))
    check(probe.stop() == 0, probe.text("out"))
    check("probe: served, 5 runs, 0 overlaps" in probe.text("out"), probe.text("out"))


async def case_submission_refused(probe):
    # The stand-in refuses every submission (HTTP 503): the first run and each
    # requested run go on as successful, each refusal printed on standard
    # error and its document kept, and the server goes on serving.
    refusal = "Kestrava workspace: submitting the execution failed (HTTP 503 UNAVAILABLE: down)."
    probe.serving()
    probe.wait_line("err", refusal)
    for tag in (1, 2):
        async with connect() as ws:
            _, reply = await ask(ws, run_request({"tag": tag}))
            check(reply["type"] == "results" and reply["requestType"] == "runSimulation", reply)
            check(set(series(reply["results"], "tag").values()) == {tag}, reply)
            _, reply = await ask(ws, {"type": "status"})
            check(reply["code"] == "unknown_type", reply)
    saved_line = "Kestrava workspace: the results document was not submitted; it is saved in "
    probe.wait_line("err", saved_line, count=3)
    err = probe.text("err").splitlines()
    check(err.count(refusal) == 3, probe.text("err"))
    check(sum(line.startswith(saved_line) for line in err) == 3, probe.text("err"))
    saved = [name for name in os.listdir(".") if name.startswith("ws-probe-unsubmitted-")]
    check(len(saved) == 3, saved)
    check("Execution:" not in probe.text("out"), probe.text("out"))
    check(probe.stop() == 0, probe.text("out"))
    check("probe: served, 3 runs, 0 overlaps" in probe.text("out"), probe.text("out"))


async def case_failed_first_run(probe):
    try:
        rc = probe.proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        fail("a program whose first run failed went on")
    for reader in probe.readers:
        reader.join(5)
    check(rc == 1, rc)
    check("probe: run failed with 5: step callback failed at 0 ms (status 2)" in probe.text("out"),
          probe.text("out"))
    check("[ws] listening" not in probe.text("out") and "[sim]" not in probe.text("out"), probe.text("out"))


async def case_concurrent(probe):
    probe.serving()

    async def client(tag):
        async with connect() as ws:
            for _ in range(2):
                _, reply = await ask(ws, run_request({"tag": tag, "sleep_ms": 4}), timeout=40)
                check(reply["type"] == "results", reply)
                document = reply["results"]
                check(document["parameters"]["tag"] == tag, (tag, document["parameters"]))
                check(set(series(document, "tag").values()) == {tag}, (tag, series(document, "tag")))
                check(set(series(document, "overlaps").values()) == {0}, series(document, "overlaps"))

    await asyncio.gather(*(client(tag) for tag in range(20)))
    check("overlapping" not in probe.text("err"), probe.text("err"))
    check(probe.stop() == 0, probe.text("out"))
    check("probe: served, 41 runs, 0 overlaps" in probe.text("out"), probe.text("out"))


async def case_connections(probe):
    probe.serving()
    clients = []
    try:
        # In small groups: the listen backlog is 5, and a dropped connection
        # attempt is only retried a second later.
        for _ in range(32):
            clients += await asyncio.gather(*(connect(open_timeout=20) for _ in range(4)))
        check(len(clients) == 128, len(clients))
        # One more is refused while 128 are open.
        refused = False
        try:
            extra = await connect(open_timeout=5)
            await extra.close()
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
            refused = True
        check(refused, "a 129th connection was accepted")
        probe.wait_line("err", "refused: 128 connections are open")
        # Every open connection is served.
        replies = await asyncio.gather(*(ask(ws, run_request({"tag": i})) for i, ws in enumerate(clients)))
        for i, (_, reply) in enumerate(replies):
            check(set(series(reply["results"], "tag").values()) == {i}, reply)
        # A closed connection makes room for a new one.
        await clients.pop().close()
        deadline = time.monotonic() + 5
        while True:
            try:
                clients.append(await connect(open_timeout=5))
                break
            except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
                check(time.monotonic() < deadline, "no room after a connection closed")
                await asyncio.sleep(0.1)
        _, reply = await ask(clients[-1], run_request({"tag": 500}))
        check(reply["type"] == "results", reply)
        # Stopping with 128 idle connections.
        check(probe.stop() == 0, probe.text("out"))
    finally:
        await asyncio.gather(*(ws.close() for ws in clients), return_exceptions=True)


async def case_origin(probe):
    probe.serving()
    allowed = ["http://localhost:8888", "https://127.0.0.1", "http://[::1]:3000", "HTTP://LOCALHOST",
               "https://dash.example.org", "http://notebook.lan:8888"]
    refused = ["http://evil.example", "https://localhost.evil.example", "http://127.0.0.1.evil.example",
               "null", "file://", "ws://localhost", "https://dash.example.org:443", "http://localhost:80x"]
    for origin in allowed:
        async with connect(origin=origin) as ws:
            _, reply = await ask(ws, {"type": "ping"})
            check(reply["code"] == "unknown_type", (origin, reply))
    for origin in refused:
        try:
            async with connect(origin=origin):
                fail(f"origin {origin!r} was accepted")
        except websockets.exceptions.InvalidStatusCode as error:
            check(error.status_code == 403, (origin, error.status_code))
    check("refused: origin 'http://evil.example' is not allowed" in probe.text("err"), probe.text("err"))
    check(probe.stop() == 0, probe.text("out"))


def check_close_frame(sock, code):
    """The next bytes from the raw socket are a close frame with `code`."""
    answer = b""
    while len(answer) < 4:
        chunk = sock.recv(4 - len(answer))
        check(chunk, f"closed without a close frame: {answer!r}")
        answer += chunk
    check(answer[0] == 0x88 and struct.unpack("!H", answer[2:4])[0] == code, answer)


def raw_handshake(sock):
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:9090\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 b"Sec-WebSocket-Version: 13\r\n\r\n")
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(1)
        check(chunk, "the handshake was not answered")
        answer += chunk
    check(answer.startswith(b"HTTP/1.1 101"), answer)


def raw_text_frame(text):
    payload = text.encode()
    mask = b"\x01\x02\x03\x04"
    header = b"\x81" + (struct.pack("!BH", 0x80 | 126, len(payload)) if len(payload) >= 126
                        else bytes([0x80 | len(payload)]))
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


async def case_stop(probe):
    probe.serving()
    idle = [await connect() for _ in range(3)]
    sockets = []

    def raw():
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        sockets.append(sock)
        return sock

    raw()  # half-open: connected, no handshake
    raw().sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # a handshake that never ends
    # A peer that stops reading, with a large reply on its way.
    reader = socket.socket()
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    reader.settimeout(5)
    reader.connect(("127.0.0.1", PORT))
    sockets.append(reader)
    raw_handshake(reader)
    reader.sendall(raw_text_frame(json.dumps(run_request({"width": 4000, "sleep_ms": 0}))))
    await asyncio.sleep(1.0)
    # A peer that vanishes right after its request: its run goes on alone.
    vanished = raw()
    raw_handshake(vanished)
    vanished.sendall(raw_text_frame(json.dumps(run_request({"width": 0, "sleep_ms": 20}))))
    vanished.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    vanished.close()
    sockets.remove(vanished)
    # A request waiting for its turn when the signal comes.
    waiting = await connect()
    await waiting.send(json.dumps(run_request({"width": 0, "sleep_ms": 20, "tag": 3})))
    await asyncio.sleep(0.1)
    rc = probe.stop(within=1.0)
    check(rc == 0, probe.text("out"))
    try:
        reply = await asyncio.wait_for(waiting.recv(), 5)
        fail(f"a request waiting at the stop was answered: {reply[:200]}")
    except websockets.exceptions.ConnectionClosed:
        pass
    for ws in idle:
        await asyncio.wait_for(ws.wait_closed(), 5)
        check(ws.close_code == 1001, ws.close_code)
    for sock in sockets:
        sock.close()


async def case_size(probe):
    probe.serving()
    async with connect() as ws:
        raw, _ = await ask(ws, "[" * 100000)
        check(raw == '{"code":"invalid_message","message":"malformed JSON: nested deeper than 512 levels",'
                     '"requestType":"","type":"error"}', raw)
        _, reply = await ask(ws, run_request({"note": "x" * (1 << 20)}))
        check(reply["type"] == "results" and len(reply["results"]["parameters"]["note"]) == 1 << 20, "note")
    # A frame announcing more than 64 MiB is refused from its header, with
    # close code 1009, before its payload is read.
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    try:
        raw_handshake(sock)
        sock.sendall(b"\x81" + bytes([0x80 | 127]) + struct.pack("!Q", (64 << 20) + 1) + b"\x01\x02\x03\x04" +
                     b"x" * 1000)
        check_close_frame(sock, 1009)
    finally:
        sock.close()
    probe.wait_line("err", "exceeded the locally configured limit")
    async with connect() as ws:
        _, reply = await ask(ws, run_request({"note": ""}))
        check(reply["type"] == "results", reply)
    check(probe.stop() == 0, probe.text("out"))


async def case_stalled(probe):
    # Two peers announce a 3 MiB request and send half of it: together they
    # hold the whole budget of buffered bytes. A third peer's 2 MiB request
    # waits for room until the stalled ones are closed, with 1008, 30 s after
    # their first bytes, and is then run and answered.
    probe.serving()
    stalled = []
    try:
        for _ in range(2):
            sock = socket.create_connection(("127.0.0.1", PORT), timeout=45)
            stalled.append(sock)
            raw_handshake(sock)
            sock.sendall(b"\x81" + bytes([0x80 | 127]) + struct.pack("!Q", 3 << 20) + b"\0\0\0\0" +
                         b"x" * (3 << 19))
        start = time.monotonic()
        async with connect(compression=None) as ws:
            _, reply = await ask(ws, run_request({"tag": 6, "note": "x" * (2 << 20)}), timeout=45)
        elapsed = time.monotonic() - start
        check(reply["type"] == "results" and set(series(reply["results"], "tag").values()) == {6}, reply["type"])
        check(elapsed < 60, f"answered {elapsed:.1f} s after it was sent")
        for sock in stalled:
            check_close_frame(sock, 1008)
    finally:
        for sock in stalled:
            sock.close()
    probe.wait_line("err", "a message did not arrive whole within 30000 ms", count=2)
    check(probe.stop() == 0, probe.text("out"))
    check("probe: served, 2 runs, 0 overlaps" in probe.text("out"), probe.text("out"))


STDIN_INPUTS = {"parameters": {"gain": 3}, "inputs": [{"label": "speed", "x": [0], "y": [5]}]}


async def case_stdin_inputs(probe):
    # Started with --inputs -: standard input is read once, by the first run,
    # and its document serves every requested run as well.
    probe.serving()
    async with connect() as ws:
        for tag in (1, 2):
            raw, reply = await ask(ws, run_request({"tag": tag}))
            check(reply["type"] == "results", raw)
            document = reply["results"]
            check({"label": "speed", "x": [0], "y": [5.0]} in document["inputs"], document["inputs"])
            check(set(series(document, "y").values()) == {15}, series(document, "y"))
            check(set(series(document, "tag").values()) == {tag}, series(document, "tag"))
    check(probe.stop() == 0, probe.text("out"))
    check("probe: served, 3 runs, 0 overlaps" in probe.text("out"), probe.text("out"))


async def case_deflate(probe):
    # python3-websockets offers permessage-deflate unless told not to; the
    # server agrees, and a peer that does not offer it is served as before.
    probe.serving()
    async with connect() as ws:
        agreed = ws.response_headers.get("Sec-WebSocket-Extensions", "")
        check(agreed.startswith("permessage-deflate"), agreed)
        check([type(e).__name__ for e in ws.extensions] == ["PerMessageDeflate"], ws.extensions)
        _, reply = await ask(ws, run_request({"tag": 4, "note": "abc" * 100000}))
        check(reply["type"] == "results" and set(series(reply["results"], "tag").values()) == {4}, reply["type"])
    async with connect(compression=None) as ws:
        check("Sec-WebSocket-Extensions" not in ws.response_headers, ws.response_headers)
        _, reply = await ask(ws, run_request({"tag": 5}))
        check(set(series(reply["results"], "tag").values()) == {5}, reply)
    check(probe.stop() == 0, probe.text("out"))


async def case_large(probe):
    # Four large requests at once, with and without compression: each is
    # read, parsed and run in its turn and answered, and the server then
    # answers a small request.
    probe.serving()
    size = 6 << 20

    async def client(tag):
        async with connect(compression=None if tag % 2 else "deflate") as ws:
            _, reply = await ask(ws, run_request({"tag": tag, "note": chr(ord("a") + tag) * size}), timeout=40)
            check(reply["type"] == "results", reply["type"])
            document = reply["results"]
            check(document["parameters"]["note"] == chr(ord("a") + tag) * size, f"note of {tag}")
            check(set(series(document, "tag").values()) == {tag}, tag)

    await asyncio.gather(*(client(tag) for tag in range(4)))
    async with connect() as ws:
        _, reply = await ask(ws, run_request({"tag": 9, "note": ""}))
        check(set(series(reply["results"], "tag").values()) == {9}, reply)
    check(probe.stop() == 0, probe.text("out"))
    check("probe: served, 6 runs, 0 overlaps" in probe.text("out"), probe.text("out"))


def listening_on_9090():
    """The local addresses of the sockets listening on port 9090."""
    found = []
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            address, port = fields[1].split(":")
            if int(port, 16) == PORT and fields[3] == "0A":
                found.append(socket.inet_ntoa(struct.pack("<I", int(address, 16))))
    return found


async def case_loopback(probe):
    probe.serving()
    check(listening_on_9090() == ["127.0.0.1"], listening_on_9090())
    check(probe.stop(signal.SIGINT) == 0, probe.text("out"))
    # KESTRAVA_WS_HOST is used as given: an address that is not IPv4 cannot
    # be listened on, and the program only waits for the signal.
    other = Probe(PROGRAM, {"KESTRAVA_WS_HOST": "::1"})
    try:
        other.wait_line("out", "[sim] running - press Ctrl-C to stop")
        other.wait_line("err", "[ws] failed to listen on ::1:9090 \u2014 ")
        check(listening_on_9090() == [], listening_on_9090())
        check(other.stop() == 0, other.text("out"))
    finally:
        other.kill()


async def case_port_in_use(probe):
    pass  # run by main with the port taken first


CASES = {name[len("case_"):]: value for name, value in globals().items() if name.startswith("case_")}


def main():
    global PROGRAM
    PROGRAM, name = sys.argv[1], sys.argv[2]
    blocker = None
    env = {}
    if name == "failed_first_run":
        env["PROBE_FAIL_FIRST"] = "1"
    if name == "origin":
        env["KESTRAVA_WS_ORIGINS"] = " https://dash.example.org,http://notebook.lan:8888 ,"
    if name == "port_in_use":
        blocker = socket.socket()
        # Lets the port be taken while earlier tests' connections linger in
        # TIME_WAIT; a listening socket still keeps the program off it.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", PORT))
        blocker.listen(1)
    args, stdin_text = (), None
    if name == "stdin_inputs":
        args, stdin_text = ("--inputs", "-"), json.dumps(STDIN_INPUTS)
    probe = Probe(PROGRAM, env, args, stdin_text)
    try:
        if name == "port_in_use":
            probe.wait_line("err", "[ws] failed to listen on 127.0.0.1:9090 \u2014 Address already in use")
            probe.wait_line("out", "[sim] running - press Ctrl-C to stop")
            check(probe.stop() == 0, probe.text("out"))
        else:
            asyncio.run(asyncio.wait_for(CASES[name](probe), 50))
    except Failure as error:
        print(f"FAILED {name}: {error}", file=sys.stderr)
        print("program stdout:\n" + probe.text("out")[-4000:], file=sys.stderr)
        print("program stderr:\n" + probe.text("err")[-4000:], file=sys.stderr)
        return 1
    finally:
        probe.kill()
        if blocker is not None:
            blocker.close()
    print(f"{name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
