"""The agent WebSocket server on 127.0.0.1:9746, driven by real WebSocket clients against quiskon-pipe."""
import asyncio
import json
import os
import random
import socket
import struct
import time

import pytest
import websockets

URI = "ws://127.0.0.1:9746"
PORT = 9746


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


async def closed_with(ws, timeout=15):
    await asyncio.wait_for(ws.wait_closed(), timeout)
    return ws.close_code, ws.close_reason


def log_lines(host, text, count, timeout=10):
    """Waits until `count` log lines hold `text`; returns them (more may have arrived)."""
    deadline = time.monotonic() + timeout
    while True:
        found = [l for l in host.stderr_lines if text in l]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def relayed(host):
    return [json.loads(e["payload"]) for e in host.events if e["event"] == "agent-message"]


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


def test_authentication_failures_close_with_4001(host):
    token = host.token

    async def attempt(first_frame):
        ws = await websockets.connect(URI)
        if first_frame is not None:
            await ws.send(first_frame)
        return await closed_with(ws)

    async def go():
        frames = {
            "silence": None,
            "wrong token": json.dumps({"type": "auth", "token": "x" * 43}),
            "trailing blank": json.dumps({"type": "auth", "token": token + " "}),
            "binary": json.dumps({"type": "auth", "token": token}).encode(),
            "wrong type": json.dumps({"type": "Auth", "token": token}),
            "not json": "auth " + token,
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
    assert len(log_lines(host, "WARN agent_server: Authentication failed from 127.0.0.1:", 6)) == 6
    assert len(log_lines(host, "failed: Authentication failed", 6)) == 6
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
    assert len(log_lines(host, "INFO agent_server: Agent a1 registered from 127.0.0.1:", 1)) == 1
    assert len(log_lines(host, "WARN agent_server: No connection found for agent other", 1)) == 1
    assert len(log_lines(host, "WARN agent_server: No connection found for agent ghost", 1)) == 1
    gone = host.wait_event("agent-disconnected")
    assert [e["payload"] for e in gone] == [{"agent_id": "a1"}]
    host.wait_log("INFO agent_server: Agent a1 disconnected from 127.0.0.1:")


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


def test_the_11th_connection_in_a_second_is_dropped_before_the_handshake(host):
    socks = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(11)]
    try:
        time.sleep(0.3)
        dropped = []
        for s in socks:
            s.settimeout(0.2)
            try:
                if s.recv(1) == b"":
                    dropped.append(s.getsockname()[1])
            except socket.timeout:
                pass
        assert len(dropped) == 1
        host.wait_log("WARN agent_server: Connection rate limit exceeded from 127.0.0.1:%d" % dropped[0])
    finally:
        for s in socks:
            s.close()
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
        assert (await closed_with(ws))[0] == 1009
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

    async def agent(ws):
        for i in range(60):
            await ws.send(message("good", "status_update", {"n": i}))
            await asyncio.sleep(0.05)

    async def go():
        ws = await authed(host, "good")
        await asyncio.gather(hostile(), agent(ws))
        host.emit("agent-command", {"agent_id": "good", "payload": "still there"})
        assert await asyncio.wait_for(ws.recv(), 10) == '{"payload":"still there","type":"command"}'
        await ws.close()

    run(go(), timeout=60)
    numbers = [m["payload"]["n"] for m in relayed(host) if m["agent_id"] == "good" and m["type"] == "status_update"]
    assert numbers == list(range(60))
    assert host.proc.poll() is None
    assert host.ok("get_app_version") == "0.1.0"
