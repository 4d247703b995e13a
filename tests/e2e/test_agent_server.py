"""The agent WebSocket server on 127.0.0.1:9746, driven by real WebSocket clients against quiskon-pipe."""
import asyncio
import json
import os
import random
import select
import signal
import socket
import sqlite3
import struct
import threading
import time
from datetime import datetime, timedelta, timezone

import pytest
import websockets

from conftest import SLOW, Pipe

URI = "ws://127.0.0.1:9746"
PORT = 9746
AGENT_PAGE_BOUND = 4 << 20  # what the host holds for the page of one connection's messages at most


@pytest.fixture
def host(pipe_factory):
    p = pipe_factory()
    p.wait_log("Agent WebSocket server started")
    with open(os.path.join(p.data_dir, ".session_token")) as f:
        p.token = f.read()
    yield p
    p.close()
    assert not any(p.token in line for line in p.stderr_lines), "the token reached a log line"


def run(coro, timeout=40):
    return asyncio.run(asyncio.wait_for(coro, timeout))


def message(agent_id, type_="status_update", payload=None, **extra):
    return json.dumps({"agent_id": agent_id, "type": type_, "payload": payload, "timestamp": "2024-01-01T00:00:00Z",
                       **extra})


async def authed(host, agent_id=None, **kw):
    ws = await websockets.connect(URI, **kw)
    await ws.send(json.dumps({"type": "auth", "token": host.token}))
    if agent_id:
        await ws.send(message(agent_id, "register", {"id": agent_id}))
    return ws


async def closed_with(ws, timeout=120):
    await asyncio.wait_for(ws.wait_closed(), timeout)
    return ws.close_code, ws.close_reason


def log_lines(host, text, count, timeout=60):
    """Waits until `count` log lines hold `text`; returns them (more may have arrived)."""
    deadline = time.monotonic() + timeout
    while True:
        found = [l for l in host.stderr_lines if text in l]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def relayed(host):
    return [json.loads(e["payload"]) for e in host.events if e["event"] == "agent-message"]


async def steady(ws, agent_id, count, gap=0.05):
    """A well-behaved agent: `count` numbered status messages, `gap` seconds apart."""
    for i in range(count):
        await ws.send(message(agent_id, "status_update", {"n": i}))
        await asyncio.sleep(gap)


async def answered(ws):
    """Waits for the pong of a ping: everything the agent sent before has been taken by the host."""
    await asyncio.wait_for(await ws.ping(), 120)


async def admitted(host, agent_id, attempts, pause):
    """An agent that authenticates and is filed within `attempts` tries; the test fails when it is kept out."""
    for attempt in range(attempts):
        try:
            ws = await authed(host, agent_id)
            await answered(ws)
            return ws
        except (OSError, websockets.exceptions.WebSocketException):
            assert attempt < attempts - 1, "an agent was kept out"
            await asyncio.sleep(pause)


def numbered(host, agent_id):
    """The numbers of the agent's status messages that reached the interface, in order."""
    return [m["payload"]["n"] for m in relayed(host) if m["agent_id"] == agent_id and m["type"] == "status_update"]


def numbered_up_to(host, agent_id, last):
    """`numbered` once the message numbered `last` has reached the interface: the host's output is read apart from
    the agent's socket, so an answer on the socket may overtake the last messages relayed before it."""
    def is_last(payload):
        m = json.loads(payload)
        return m["agent_id"] == agent_id and m["type"] == "status_update" and m["payload"]["n"] == last
    host.wait_event("agent-message", where=is_last)
    return numbered(host, agent_id)


def test_origin_check_at_the_handshake(host):
    async def go():
        for origin in [None, "null", "  quiskon://app ", "http://localhost:1420"]:
            ws = await websockets.connect(URI, origin=origin)
            await ws.close()
        for origin in ["https://example.com", "quiskon://app.evil"]:
            with pytest.raises(websockets.exceptions.InvalidStatusCode) as refused:
                await websockets.connect(URI, origin=origin)
            assert refused.value.status_code == 403
            assert refused.value.headers.get("Content-Length") == "0"

    run(go())
    rejected = log_lines(host, "Rejected connection from 127.0.0.1:", 2)
    assert len(rejected) == 2 and all(l.startswith("WARN agent_server: ") for l in rejected)
    assert 'invalid Origin: "https://example.com"' in rejected[0]
    assert 'invalid Origin: "quiskon://app.evil"' in rejected[1]
    assert len(log_lines(host, "failed: WebSocket error: Handshake failed: Origin not allowed", 2)) == 2


def frame(opcode, payload, fin=True, length=None):
    """A client frame as it goes on the wire, masked with a zero key (so the payload reads as sent)."""
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 1 << 16:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + b"\0\0\0\0" + payload


def test_authentication_failures_close_with_4001(host):
    token = host.token
    auth = json.dumps({"type": "auth", "token": token}).encode()

    async def attempt(first_frame):
        ws = await websockets.connect(URI)
        if isinstance(first_frame, Raw):
            ws.transport.write(first_frame.data)
        elif first_frame is not None:
            await ws.send(first_frame)
        return await closed_with(ws)

    class Raw:
        def __init__(self, data):
            self.data = data

    async def go():
        frames = {
            "silence": None,
            "wrong token": json.dumps({"type": "auth", "token": "x" * 43}),
            "trailing blank": json.dumps({"type": "auth", "token": token + " "}),
            "binary": auth,
            "wrong type": json.dumps({"type": "Auth", "token": token}),
            "not json": "auth " + token,
            # Frames the WebSocket layer used to handle itself: a ping it answered, then waited on; a frame over
            # the limit and text that is not UTF-8, which it closed with codes of its own (1009, 1007).
            "ping": Raw(frame(0x9, b"hi")),
            "over the limit": Raw(frame(0x1, b"", length=1 << 62)),
            "invalid UTF-8": Raw(frame(0x1, b'{"type":"auth","token":"\xff"}')),
            "fragmented": Raw(frame(0x1, auth[:10], fin=False) + frame(0x0, auth[10:])),
            "close first": Raw(frame(0x8, struct.pack(">H", 1000))),
        }
        started = time.monotonic()
        results = await asyncio.gather(*(attempt(f) for f in frames.values()))
        assert 4.5 < time.monotonic() - started < 12
        for name, result in zip(frames, results):
            assert result == (4001, "Authentication failed"), name

        # The array form is an authentication message too.
        ws = await websockets.connect(URI)
        await ws.send(json.dumps(["auth", token]))
        await ws.send(message("arr", "register", {"id": "arr"}))
        await asyncio.sleep(0.3)
        assert not ws.closed
        await ws.close()

    run(go())
    host.wait_event("agent-message", where=lambda p: json.loads(p)["agent_id"] == "arr")
    assert len(log_lines(host, "WARN agent_server: Authentication failed from 127.0.0.1:", 11)) == 11
    assert len(log_lines(host, "failed: Authentication failed", 11)) == 11
    assert len(log_lines(host, "INFO agent_server: Agent authenticated from 127.0.0.1:", 1)) == 1


def test_messages_are_relayed_and_commands_reach_the_filed_connection(host):
    async def go():
        ws = await authed(host)
        # Invalid frames before the first valid one are logged and skipped; they do not file the connection.
        await ws.send(json.dumps({"agent_id": "a1", "type": "register", "payload": {}}))
        await ws.send(json.dumps({"agent_id": "a1", "type": 5, "payload": {}, "timestamp": "t"}))
        await ws.send(message("a1") + " {}")
        await ws.send('{"timestamp":"t","payload":{"id":"a1","name":"Ada","b":[1e3,{"z":1,"y":2}],"a":null},'
                      '"extra":true,"type":"register","agent_id":"a1"}')
        await ws.send(message("other", "chat_response", None))
        await ws.send(b"binary frames are ignored")
        host.wait_event("agent-message", count=2)

        host.emit("agent-command", {"agent_id": "a1", "payload": {
            "type": "chat", "agentId": "a1", "message": "hello", "expectResponse": True}})
        assert await ws.recv() == ('{"payload":{"agentId":"a1","expectResponse":true,"message":"hello","type":"chat"},'
                                   '"type":"command"}')
        host.emit("agent-command", {"agent_id": "a1"})  # no payload: dropped without a word
        host.emit("agent-command", {"agent_id": "other", "payload": {}})  # relayed ids do not file
        host.emit("agent-command", {"agent_id": "ghost", "payload": {}})
        host.emit("agent-command", {"agent_id": "a1", "payload": {"type": "assign_task", "agentId": "a1", "task": {
            "title": "T", "priority": "high", "outputFormat": "text", "id": "u1", "description": ""}}})
        host.emit("agent-command", ["a1", "bare text"])
        assert await ws.recv() == ('{"payload":{"agentId":"a1","task":{"description":"","id":"u1",'
                                   '"outputFormat":"text","priority":"high","title":"T"},"type":"assign_task"},'
                                   '"type":"command"}')
        assert await ws.recv() == '{"payload":"bare text","type":"command"}'
        await ws.close()

    run(go())
    msgs = [e["payload"] for e in host.events if e["event"] == "agent-message"]
    assert msgs == [
        '{"agent_id":"a1","type":"register","payload":{"a":null,"b":[1000.0,{"y":2,"z":1}],"id":"a1","name":"Ada"},'
        '"timestamp":"t"}',
        '{"agent_id":"other","type":"chat_response","payload":null,"timestamp":"2024-01-01T00:00:00Z"}',
    ]
    invalid = log_lines(host, "Invalid WSMessage from (none): ", 3)
    assert len(invalid) == 3 and all(l.startswith("WARN agent_server: ") for l in invalid)
    assert "missing field `timestamp`" in invalid[0] and "invalid type: integer `5`" in invalid[1]
    assert len(log_lines(host, 'INFO agent_server: Agent "a1" registered from 127.0.0.1:', 1)) == 1
    assert len(log_lines(host, 'WARN agent_server: No connection found for agent "other"', 1)) == 1
    assert len(log_lines(host, 'WARN agent_server: No connection found for agent "ghost"', 1)) == 1
    gone = host.wait_event("agent-disconnected")
    assert [e["payload"] for e in gone] == [{"agent_id": "a1"}]
    host.wait_log('INFO agent_server: Agent "a1" disconnected from 127.0.0.1:')


def test_disconnects_are_reported_once_and_only_for_filed_connections(host):
    async def go():
        unfiled = await authed(host)
        await unfiled.send("not a message")
        await unfiled.close()
        filed = await authed(host, "d1")
        host.wait_event("agent-message")
        await filed.close()
        host.wait_event("agent-disconnected")
        await asyncio.sleep(0.5)

    run(go())
    assert [e["payload"] for e in host.events if e["event"] == "agent-disconnected"] == [{"agent_id": "d1"}]


def test_the_101st_text_frame_in_a_second_closes_with_4002(host):
    async def go():
        ws = await authed(host, "r1")
        # Pings are answered and do not count.
        for _ in range(150):
            await ws.ping()
        for i in range(99):
            await ws.send("invalid %d" % i)
        await asyncio.wait_for(await ws.ping(), 5)  # the 100 frames so far were taken without a close
        assert not ws.closed
        await ws.send("the 101st")
        return await closed_with(ws)

    assert run(go()) == (4002, "Rate limit exceeded")
    host.wait_log('WARN agent_server: Message rate limit exceeded for "r1" from 127.0.0.1:')
    assert [e["payload"] for e in host.wait_event("agent-disconnected")] == [{"agent_id": "r1"}]


def dropped_at_once(sock):
    """Whether the server closed `sock` before any handshake."""
    sock.settimeout(0.5)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def test_the_11th_agent_in_a_second_is_dropped_before_the_handshake(host):
    # Connections that never authenticate are not agents: they used to fill the window and keep agents out.
    idle = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(30)]
    try:
        # Looked at together: each has only a few seconds for its upgrade request.
        readable, _, _ = select.select(idle, [], [], 0.5)
        assert not any(dropped_at_once(s) for s in readable)
    finally:
        for s in idle:
            s.close()

    async def burst():
        """10 agents authenticated at once, then an 11th connection; None when the burst took too long to judge."""
        # Connected first: only the authentications fall into the window.
        agents = await asyncio.gather(*(websockets.connect(URI) for _ in range(10)))
        started = time.monotonic()
        await asyncio.gather(*(ws.send(json.dumps({"type": "auth", "token": host.token})) for ws in agents))
        await asyncio.gather(*(answered(ws) for ws in agents))
        eleventh = socket.create_connection(("127.0.0.1", PORT))
        in_time = time.monotonic() - started < 0.9
        try:
            return (dropped_at_once(eleventh), eleventh.getsockname()[1]) if in_time else None
        finally:
            eleventh.close()
            for ws in agents:
                await ws.close()

    for _ in range(5):  # a loaded machine may stretch a burst, or its accept, past the one-second window
        outcome = run(burst())
        if outcome is not None and outcome[0]:
            break
        time.sleep(1.1)
    assert outcome is not None and outcome[0], outcome
    host.wait_log("WARN agent_server: Connection rate limit exceeded from 127.0.0.1:%d" % outcome[1])
    time.sleep(1.1)

    async def admitted_again():
        ws = await authed(host, "late")
        await ws.close()

    run(admitted_again())


def test_port_taken_leaves_the_app_running_without_the_server(pipe_factory):
    blocker = socket.socket()
    # Earlier tests leave connections of this port in TIME_WAIT; a listener still holds the port exclusively.
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", PORT))
    blocker.listen()
    try:
        p = pipe_factory()
        p.wait_log("Failed to start agent server")
        assert p.ok("get_app_version") == "0.1.0"
        assert len(p.ok("get_session_token")) == 43
        assert p.close() == 0
    finally:
        blocker.close()
    record = [l for l in p.stderr_lines if "Failed to start agent server" in l]
    assert record == ["ERROR lib: Failed to start agent server: Failed to bind to 127.0.0.1:9746: "
                      "Address already in use (os error 98)"]
    assert not any("Agent WebSocket server started" in l or "listening" in l for l in p.stderr_lines)


def test_hostile_clients_do_not_stop_a_well_behaved_agent(host):
    rng = random.Random(7)

    def raw(data=b""):
        s = socket.create_connection(("127.0.0.1", PORT))
        if data:
            s.sendall(data)
        return s

    async def hostile():
        loop = asyncio.get_running_loop()
        held = []
        # Random bytes instead of a handshake, and a handshake left half-sent.
        for _ in range(3):
            held.append(raw(bytes(rng.randrange(256) for _ in range(4096))))
        held.append(raw(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"))
        await asyncio.sleep(1.1)
        # A frame header announcing an enormous text frame, before any authentication.
        ws = await websockets.connect(URI)
        ws.transport.write(b"\x81\xff" + struct.pack(">Q", 1 << 62) + b"\0\0\0\0")
        assert (await closed_with(ws))[0] == 4001
        # A huge message from an authenticated peer.
        big = await authed(host)
        try:
            await big.send("x" * (17 * 1024 * 1024))
        except websockets.ConnectionClosed:
            pass
        assert (await closed_with(big))[0] == 1009
        await asyncio.sleep(1.1)
        # Thousands of connect/close cycles; most of them meet the connection limit.
        def churn():
            for _ in range(2000):
                raw().close()
        await loop.run_in_executor(None, churn)
        for s in held:
            s.close()

    async def go():
        ws = await authed(host, "good")
        await asyncio.gather(hostile(), steady(ws, "good", 60))
        host.emit("agent-command", {"agent_id": "good", "payload": "still there"})
        assert await asyncio.wait_for(ws.recv(), 10) == '{"payload":"still there","type":"command"}'
        await ws.close()

    run(go(), timeout=60)
    assert numbered_up_to(host, "good", 59) == list(range(60))
    assert host.proc.poll() is None
    assert host.ok("get_app_version") == "0.1.0"


def responsive(host):
    """The host still answers; the backstop is generous because CI may be a loaded 2-core machine."""
    assert host.ok("get_app_version", timeout=60) == "0.1.0"


def test_outside_texts_cannot_forge_log_records(host):
    # Agent ids went into records raw: a line break in one wrote a record of its own.
    ids = ["x\nERROR lib: forged", "y\rERROR lib: forged", "z\u2028ERROR lib: forged", 'q" from 1.2.3.4']

    async def go():
        for agent_id in ids:
            ws = await authed(host, agent_id)
            await answered(ws)
            host.emit("agent-command", {"agent_id": agent_id + "!", "payload": "to nobody"})
            await ws.close()
        # An Origin header is outside text too.
        with pytest.raises(websockets.exceptions.InvalidStatusCode):
            await websockets.connect(URI, origin="https://evil\tERROR lib: forged")

    run(go())
    for agent_id in ids:
        quoted = json.dumps(agent_id, ensure_ascii=False).replace("\u2028", "\\u2028")
        for record in ["Agent %s registered from", "Agent %s disconnected from", "No connection found for agent %s"]:
            text = record % (quoted[:-1] + '!"' if record.startswith("No") else quoted)
            assert log_lines(host, text, 1), (record, agent_id)
    host.wait_log('invalid Origin: "https://evil\\tERROR lib: forged"')
    assert not [l for l in host.stderr_lines if "forged" in l and not l.startswith(("INFO agent_server:", "WARN agent_server:"))]
    assert not [l for l in host.stderr_lines if "\r" in l or "\u2028" in l]


@pytest.mark.skipif(os.environ.get("QUISKON_SANITIZER") == "thread",
                    reason="a ThreadSanitizer build reads the flood slower than the byte limit, which then never trips")
def test_a_flooding_agent_is_closed_and_the_others_are_served(host):
    # Under the frame limit, 1 MiB frames used to pile up for the page by the gigabyte.
    async def flooder(agent_id):
        ws = await authed(host, agent_id, max_size=None)
        await answered(ws)  # authenticated and filed before the flood, however busy this client gets
        return ws

    async def flood(ws, agent_id):
        big = message(agent_id, "status_update", "x" * (1024 * 1024 - 200))
        sent = 0
        try:
            for _ in range(40):
                await ws.send(big)
                sent += 1
        except websockets.ConnectionClosed:
            pass
        return sent, await closed_with(ws)

    async def go():
        ws = await authed(host, "good")
        flooders = await asyncio.gather(*(flooder("flood%d" % k) for k in range(4)))
        floods = asyncio.gather(*(flood(f, "flood%d" % k) for k, f in enumerate(flooders)))
        await asyncio.sleep(0.2)
        await asyncio.get_running_loop().run_in_executor(None, responsive, host)
        results, _ = await asyncio.gather(floods, steady(ws, "good", 30))
        host.emit("agent-command", {"agent_id": "good", "payload": "still there"})
        assert await asyncio.wait_for(ws.recv(), 120) == '{"payload":"still there","type":"command"}'
        await ws.close()
        return results

    results = run(go(), timeout=300)
    for k, (sent, closed) in enumerate(results):
        assert closed == (4002, "Rate limit exceeded")
        # What the client had sent before it saw the close may exceed what the host took on.
        taken = [m for m in relayed(host) if m["agent_id"] == "flood" + str(k) and m["type"] == "status_update"]
        assert len(taken) < 10, len(taken)
    assert numbered_up_to(host, "good", 29) == list(range(30))
    host.wait_log("bytes in a second")
    responsive(host)


class StalledPipe(Pipe):
    """quiskon-pipe with a page that can stop taking events: while `flowing` is clear, its output stays unread."""

    def __init__(self, home):
        self.flowing = threading.Event()
        self.flowing.set()
        super().__init__(home)

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.flowing.wait()
            msg = json.loads(line)
            with self._cv:
                if "event" in msg:
                    self.events.append(msg)
                else:
                    self._answers[msg["id"]] = msg
                self._cv.notify_all()


def test_what_waits_for_the_page_is_bounded(tmp_path):
    # Messages within every rate limit used to queue for a page that did not take them, without end.
    p = StalledPipe(tmp_path)
    try:
        p.ok("get_app_version")
        p.wait_log("Agent WebSocket server started")
        p.token = open(os.path.join(p.data_dir, ".session_token")).read()
        p.flowing.clear()

        async def flooder():
            ws = await authed(p, "heavy", max_size=None)
            chunk = message("heavy", "status_update", "y" * (256 * 1024))
            sent = 0
            try:
                for _ in range(200):
                    await ws.send(chunk)
                    sent += 1
                    await asyncio.sleep(0.15)  # about 1.7 MiB a second: under the byte limit
            except websockets.ConnectionClosed:
                pass
            return sent, await closed_with(ws, timeout=60)

        async def go():
            ws = await authed(p, "light")
            (sent, closed), _ = await asyncio.gather(flooder(), steady(ws, "light", 10, gap=0.3))
            p.flowing.set()
            p.emit("agent-command", {"agent_id": "light", "payload": "served"})
            assert await asyncio.wait_for(ws.recv(), 60) == '{"payload":"served","type":"command"}'
            await ws.close()
            return sent, closed

        sent, closed = run(go(), timeout=120)
        assert closed == (4002, "Rate limit exceeded") and sent < 200
        p.wait_log('Message rate limit exceeded for "heavy" from 127.0.0.1:')
        responsive(p)
        assert numbered(p, "light") == list(range(10))
        heavy = [m for m in relayed(p) if m["agent_id"] == "heavy" and m["type"] == "status_update"]
        assert len(heavy) < sent
    finally:
        p.flowing.set()
        p.close()


def test_what_the_page_has_taken_is_held_no_longer(host):
    # An agent within every limit sends more, over time, than the host may hold for the page at once: each message
    # must stop counting once it has gone out, or the agent is closed for what the page took long ago.
    chunk = 256 * 1024
    frames = (AGENT_PAGE_BOUND // chunk) * 3 // 2

    async def go():
        ws = await authed(host, "busy", max_size=None)
        for n in range(frames):
            await ws.send(message("busy", "status_update", {"n": n, "fill": "z" * chunk}))
            await asyncio.sleep(0.15)  # about 1.7 MiB a second: under the byte limit
        await answered(ws)
        host.emit("agent-command", {"agent_id": "busy", "payload": "still open"})
        assert await asyncio.wait_for(ws.recv(), 60) == '{"payload":"still open","type":"command"}'
        await ws.close()

    run(go(), timeout=120)
    assert numbered_up_to(host, "busy", frames - 1) == list(range(frames))
    assert not [l for l in host.stderr_lines if "Message rate limit exceeded" in l]


def test_a_connect_and_close_loop_neither_keeps_agents_out_nor_floods_the_log(host):
    # Every refused connection counted against the limit and wrote a warning: an agent got in 1 time in 57.
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            socket.create_connection(("127.0.0.1", PORT)).close()

    lines_before = len(host.stderr_lines)
    churners = [threading.Thread(target=churn, daemon=True) for _ in range(4)]
    for t in churners:
        t.start()

    async def agents():
        for i in range(10):
            # A busy host may still turn one attempt away; it must not keep doing so.
            ws = await admitted(host, "churn%d" % i, attempts=3, pause=0.2)
            await ws.close()
            await asyncio.sleep(0.15)

    try:
        started = time.monotonic()
        run(agents(), timeout=120)
        responsive(host)
        elapsed = time.monotonic() - started
    finally:
        stop.set()
        for t in churners:
            t.join()
    assert len(log_lines(host, '" registered from', 10)) == 10
    # Each kind of warning a peer can provoke is held to a few lines a second.
    warnings = [l for l in host.stderr_lines[lines_before:] if l.startswith("WARN agent_server: Connection")]
    assert len(warnings) <= 2 * 20 * (elapsed + 2), len(warnings)


def idle_sockets(n):
    return [socket.create_connection(("127.0.0.1", PORT)) for _ in range(n)]


async def upgraded_sockets(n):
    return [await websockets.connect(URI) for _ in range(n)]


@pytest.mark.parametrize("held", ["idle sockets", "upgraded, never authenticated"])
def test_connections_held_without_the_token_do_not_keep_agents_out(host, held):
    # 300 such connections used to fill every place for those not yet authenticated, for 30 s each, again and again.
    async def go():
        holders = idle_sockets(300) if held == "idle sockets" else await upgraded_sockets(300)
        try:
            for i in range(12):
                # The 10-a-second limit of authentications may turn one away.
                ws = await admitted(host, "held%d" % i, attempts=5, pause=0.3)
                await ws.close()
        finally:
            for h in holders:
                h.close() if held == "idle sockets" else await h.close()

    run(go(), timeout=120)
    assert len(log_lines(host, '" registered from', 12)) == 12
    responsive(host)


async def flood_binary(ws, frame, count):
    try:
        for _ in range(count):
            await ws.send(frame)
    except websockets.ConnectionClosed:
        pass
    return await closed_with(ws)


@pytest.mark.parametrize("frame, count, record", [
    pytest.param(b"x", 150, 'Message rate limit exceeded for "bin" from 127.0.0.1:', id="many small binary"),
    pytest.param(b"x" * (1024 * 1024 - 16), 40, "bytes in a second", id="large binary",
                 marks=pytest.mark.skipif(os.environ.get("QUISKON_SANITIZER") == "thread",
                                          reason="a ThreadSanitizer build reads slower than the byte limit")),
])
def test_binary_frames_count_against_the_limits(host, frame, count, record):
    # Binary frames were skipped before either limit counted them: gigabytes of them passed.
    async def go():
        ws = await authed(host, "bin", max_size=None)
        await answered(ws)
        return await flood_binary(ws, frame, count)

    assert run(go(), timeout=120) == (4002, "Rate limit exceeded")
    host.wait_log(record)
    assert [e["payload"] for e in host.wait_event("agent-disconnected")] == [{"agent_id": "bin"}]


def test_deep_nesting_is_refused_before_it_is_parsed(host):
    # 80,000-90,000 levels in a request line or an agent's payload overflowed the stack in a recursive copy.
    deep = "[" * 90000 + "]" * 90000
    lines = {
        "deep id": '{"id":%s,"cmd":"get_app_version","args":{}}' % deep,
        "deep args": '{"id":1,"cmd":"get_app_version","args":%s}' % deep,
        "deep emit payload": '{"emit":"agent-command","payload":{"agent_id":"a","payload":%s}}' % deep,
    }
    for name, line in lines.items():
        host.proc.stdin.write(line + "\n")
        host.proc.stdin.flush()
        responsive(host)
        assert host.proc.poll() is None, name
    unreadable = log_lines(host, "WARN pipe_shell: Unreadable request line: \"JSON nested deeper than 128 levels", 3)
    assert len(unreadable) == 3

    async def agent():
        ws = await authed(host, "deep")
        await ws.send('{"agent_id":"deep","type":"x","timestamp":"t","payload":%s}' % deep)
        await answered(ws)
        await ws.close()

    run(agent())
    host.wait_log('Invalid WSMessage from "deep": "JSON nested deeper than 128 levels at line 1 column')
    responsive(host)


def end_by(how):
    """Ends the running application `how`: as a quit (end of input), by a restart, or by a signal."""
    def end(host):
        if how == "end of input":
            host.proc.stdin.close()
        elif how == "restart_app":
            host.request("restart_app")
        else:
            host.proc.send_signal(getattr(signal, how))
    return end


@pytest.mark.parametrize("how", ["end of input", "restart_app", "SIGTERM", "SIGINT", "SIGHUP"])
def test_every_ending_of_the_application_ends_its_shifts_and_tells_its_agents(host, how):
    """A restart and a terminating signal used to end the process without what a quit does: the agents saw no close
    frame, and the shifts stayed open until the next start closed them at the last recorded moment, up to 30 s
    early and without the work done since."""
    shift = host.ok("db_quisk_on", {"agentId": "a1"})
    db = os.path.join(host.data_dir, "db", "quiskon.db")
    start, = sqlite3.connect(db).execute("SELECT quisked_on_at FROM timesheets WHERE id = ?", (shift,)).fetchone()
    # Within the shift, and written as the interface writes its times.
    done = (datetime.fromisoformat(start) + timedelta(milliseconds=1)).isoformat(timespec="milliseconds")
    done = done.replace("+00:00", "Z")
    host.ok("db_save_task", {"task": {"id": "t1", "agent_id": "a1", "title": "T", "status": "completed",
                                      "tokens_used": 70, "cost_usd": 0.25, "duration_ms": 5, "started_at": done,
                                      "completed_at": done}})
    ended = {}

    async def go():
        ws = await authed(host, "ext-1")
        await answered(ws)
        ended["from"] = datetime.now(timezone.utc)
        end_by(how)(host)
        ended["code"] = (await closed_with(ws, 30 * SLOW))[0]

    run(go())
    if how == "restart_app":
        deadline = time.monotonic() + 30 * SLOW
        while len([l for l in host.stderr_lines if "Agent WebSocket server started" in l]) < 2:
            assert time.monotonic() < deadline and host.proc.poll() is None, host.stderr_lines
            time.sleep(0.05)
    else:
        assert host.proc.wait(30 * SLOW) == 0
    until = datetime.now(timezone.utc)
    assert ended["code"] == 1001
    row = sqlite3.connect(db).execute(
        "SELECT quisked_off_at, tasks_completed, tokens_used, cost_usd FROM timesheets WHERE id = ?",
        (shift,)).fetchone()
    assert row[0] is not None and ended["from"] <= datetime.fromisoformat(row[0]) <= until, row
    assert row[1:] == (1, 70, 0.25)
