#!/usr/bin/python3
"""Agent WebSocket server figures, each as a ratio to a bare Beast echo server (bench/agent_server_echo_bench.cpp)
measured by the same clients in the same run.

1. Load: N authenticated agents each send R messages per second for D seconds. Latency is taken from the client's
   send to the message's line reaching the reader of the server's standard output: quiskon-pipe's `agent-message`
   event (the shell), or the echo server's line. CPU time is the server process's user + system time over the load
   (and, apart, that of its main thread: the host's hand-off of events to its main loop). The load runs in rounds
   (--rounds), echo and host in each; the figures are medians over the rounds.
2. Idle: resident memory per idle authenticated connection, with M connections opened within the server's
   connection limit (10 per second).
3. Hostile (--hostile): the round trip of `get_app_version` while the host is attacked (four agents sending 1 MiB
   frames as fast as they can, a connect-and-close loop, request lines nested 90,000 deep), as its worst and median
   against the same command on an idle host, with the host's peak resident memory.

Run after a build: /usr/bin/python3 bench/agent_server_bench.py [--quick | --hostile SECONDS]
"""
import argparse
import asyncio
import json
import multiprocessing as mp
import os
import random
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUISKON_BUILD_DIR", os.path.join(ROOT, "build"))
PIPE = os.path.join(BUILD, "quiskon-pipe")
ECHO = os.path.join(BUILD, "bench", "agent_server_echo_bench")
HOST_URI = "ws://127.0.0.1:9746"
CONNECT_SPACING = 0.125  # 8 new connections a second: under the limit of 10 with room for jitter
CLIENT_PROCESSES = 4


def cpu_seconds(pid, tid=None):
    """User + system time of the process, or of its thread `tid`."""
    path = f"/proc/{pid}/stat" if tid is None else f"/proc/{pid}/task/{tid}/stat"
    fields = open(path).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


class Server:
    """A server process whose standard output carries one line per relayed message: quiskon-pipe's
    `agent-message` events, or the echo server's raw messages. Collects the latency of every benchmark message."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self.messages = 0
        self._stamped = []  # (time read, line), decoded only when the latencies are asked for
        self._cv = threading.Condition()
        threading.Thread(target=self._read_out, daemon=True).start()

    def _read_out(self):
        # Each chunk is stamped when it is read, and the reader does no more than split and count its lines: a host
        # line takes two JSON decodes (the event, then its payload) to an echo line's one, and a reader busy
        # decoding one chunk would stamp the next one late, charging the server for the reader's own work.
        fd = self.proc.stdout.fileno()
        pending = b""
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            now = time.monotonic_ns()
            *lines, pending = (pending + chunk).split(b"\n")
            taken = [line for line in lines if not line.startswith(b'{"event":') or
                     line.startswith(b'{"event":"agent-message",')]
            with self._cv:
                self._stamped.extend((now, line) for line in taken)
                self.messages += len(taken)
                self._cv.notify_all()

    @property
    def latencies(self):
        with self._cv:
            stamped = list(self._stamped)
        out = []
        for now, line in stamped:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if "event" in msg:
                msg = json.loads(msg["payload"])
            payload = msg.get("payload")
            sent = payload.get("sent") if isinstance(payload, dict) else None
            if sent is not None:
                out.append(now - sent)
        return out

    def wait_messages(self, n, timeout):
        with self._cv:
            return self._cv.wait_for(lambda: self.messages >= n, timeout)


class Host(Server):
    """quiskon-pipe on a temporary HOME."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="quiskon-bench-")
        super().__init__([PIPE], {"HOME": self.home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        self.started = threading.Event()
        threading.Thread(target=self._read_err, daemon=True).start()
        if not self.started.wait(20):
            raise RuntimeError("agent server did not start")
        self.uri = HOST_URI
        self.token = open(os.path.join(self.home, ".quiskon", ".session_token")).read()

    def _read_err(self):
        for line in self.proc.stderr:
            if b"Agent WebSocket server started" in line:
                self.started.set()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Echo(Server):
    def __init__(self):
        port = free_port()
        super().__init__([ECHO, str(port)])
        self.proc.stderr.readline()  # "listening"
        self.uri = f"ws://127.0.0.1:{port}"
        self.token = None

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def message(agent_id, type_, payload):
    return json.dumps({"agent_id": agent_id, "type": type_, "payload": payload, "timestamp": "2024-01-01T00:00:00Z"})


async def sleep_until(t):
    delay = t - time.monotonic()
    if delay > 0:
        await asyncio.sleep(delay)


async def open_agent(uri, token, agent_id, slot):
    await sleep_until(slot)
    for _ in range(5):
        try:
            ws = await websockets.connect(uri, max_size=None, ping_interval=None)
            break
        except (OSError, websockets.exceptions.WebSocketException):
            await asyncio.sleep(random.uniform(1.0, 2.0))  # met the connection limit: try again later
    else:
        raise RuntimeError(f"{agent_id} could not connect")
    if token:
        await ws.send(json.dumps({"type": "auth", "token": token}))
    await ws.send(message(agent_id, "register", {"id": agent_id, "name": agent_id, "role": "coder"}))
    return ws


async def load_clients(uri, token, agents, start_at, duration, rate):
    """One client process: opens its agents at their slots, then sends at `rate` per agent from `start_at`."""
    conns = await asyncio.gather(*(open_agent(uri, token, a, slot) for a, slot in agents))
    count = int(duration * rate)

    async def send(ws, agent_id):
        for i in range(count):
            await sleep_until(start_at + i / rate)
            await ws.send(message(agent_id, "status_update", {
                "agentId": agent_id, "status": "working",
                "currentTask": {"taskId": "bench", "title": "Benchmark task", "progress": i % 101},
                "sent": time.monotonic_ns()}))

    await asyncio.wait_for(asyncio.gather(*(send(ws, a) for ws, (a, _) in zip(conns, agents))), duration + 60)
    await asyncio.sleep(1)
    for ws in conns:
        await ws.close()


def client_process(uri, token, agents, start_at, duration, rate):
    asyncio.run(load_clients(uri, token, agents, start_at, duration, rate))


def run_load(server, agents, duration, rate):
    first = time.monotonic() + 0.5
    slots = [(f"agent-{i:04d}", first + i * CONNECT_SPACING) for i in range(agents)]
    start_at = first + agents * CONNECT_SPACING + 2.0
    procs = [mp.Process(target=client_process,
                        args=(server.uri, server.token, slots[k::CLIENT_PROCESSES], start_at, duration, rate))
             for k in range(CLIENT_PROCESSES)]
    for p in procs:
        p.start()
    time.sleep(max(0.0, start_at - time.monotonic()))
    pid = server.proc.pid
    cpu0, main0 = cpu_seconds(pid), cpu_seconds(pid, pid)
    expected = agents + agents * int(duration * rate)
    if not server.wait_messages(expected, duration + 60):
        raise RuntimeError(f"{server.messages} of {expected} messages arrived")
    cpu, main_cpu = cpu_seconds(pid) - cpu0, cpu_seconds(pid, pid) - main0
    latencies = list(server.latencies)
    for p in procs:
        p.join()
    return {"p50_ms": percentile(latencies, 0.50) / 1e6, "p99_ms": percentile(latencies, 0.99) / 1e6,
            "cpu_s": cpu, "main_cpu_s": main_cpu, "messages": len(latencies)}


async def idle_clients(uri, token, count):
    first = time.monotonic() + 0.5
    conns = await asyncio.gather(*(open_agent(uri, token, f"idle-{i:04d}", first + i * CONNECT_SPACING)
                                   for i in range(count)))
    await asyncio.sleep(2)
    return conns


def run_idle(server, count):
    before = rss_kib(server.proc.pid)

    async def go():
        conns = await idle_clients(server.uri, server.token, count)
        if not server.wait_messages(count, 30):
            raise RuntimeError("not every idle agent registered")
        after = rss_kib(server.proc.pid)
        for ws in conns:
            await ws.close()
        return after

    after = asyncio.run(go())
    return {"kib_per_connection": (after - before) / count, "rss_before_kib": before, "rss_after_kib": after}


class Commanded(Host):
    """quiskon-pipe whose command answers are timed: `call` sends get_app_version and waits for its line."""

    def __init__(self):
        self.answers = {}
        self.next_id = 1
        super().__init__()

    def _read_out(self):
        for line in self.proc.stdout:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if "id" in msg:
                with self._cv:
                    self.answers[msg["id"]] = time.monotonic()
                    self._cv.notify_all()

    def call(self, timeout=60):
        rid, self.next_id = self.next_id, self.next_id + 1
        sent = time.monotonic()
        self.proc.stdin.write(json.dumps({"id": rid, "cmd": "get_app_version", "args": {}}).encode() + b"\n")
        self.proc.stdin.flush()
        with self._cv:
            if not self._cv.wait_for(lambda: rid in self.answers, timeout):
                raise RuntimeError("get_app_version was not answered")
            return self.answers.pop(rid) - sent


def round_trips(host, seconds):
    """get_app_version every 20 ms for `seconds`; the round trips in ms and the peak RSS in MiB."""
    times, peak, end = [], 0, time.monotonic() + seconds
    while time.monotonic() < end:
        times.append(host.call() * 1000)
        peak = max(peak, rss_kib(host.proc.pid) / 1024)
        time.sleep(0.02)
    return times, peak


async def flood_agents(uri, token, seconds):
    frame = message("flood", "status_update", "x" * (1024 * 1024 - 200))
    end = time.monotonic() + seconds

    async def one(k):
        while time.monotonic() < end:
            try:
                ws = await websockets.connect(uri, max_size=None)
                await ws.send(json.dumps({"type": "auth", "token": token}))
                while time.monotonic() < end:
                    await ws.send(frame)
            except (OSError, websockets.exceptions.WebSocketException):
                await asyncio.sleep(0.1)
    await asyncio.gather(*(one(k) for k in range(4)))


def run_hostile(seconds):
    host = Commanded()
    try:
        idle, _ = round_trips(host, 2)
        stop = threading.Event()

        def flood():
            asyncio.run(flood_agents(host.uri, host.token, seconds))

        def churn():
            while not stop.is_set():
                try:
                    socket.create_connection(("127.0.0.1", 9746)).close()
                except OSError:
                    pass

        def deep():
            line = '{"id":0,"cmd":"get_app_version","args":%s}\n' % ("[" * 90000 + "]" * 90000)
            while not stop.is_set():
                host.proc.stdin.write(line.encode())
                host.proc.stdin.flush()
                time.sleep(0.05)

        rows = {}
        for name, attack in [("1 MiB frame flood x4", flood), ("connect-and-close loop", churn),
                             ("request lines 90,000 deep", deep)]:
            stop.clear()
            threads = [threading.Thread(target=attack, daemon=True) for _ in range(4 if attack is churn else 1)]
            for t in threads:
                t.start()
            rows[name] = round_trips(host, seconds)
            stop.set()
            for t in threads:
                t.join(seconds + 30)
        print(f"hostile inputs, {seconds:g} s each; get_app_version round trip against an idle host "
              f"(median {statistics.median(idle):.2f} ms)")
        print(f"{'':28}{'median ms':>11}{'worst ms':>10}{'worst/idle':>12}{'peak RSS MiB':>14}")
        for name, (times, peak) in rows.items():
            print(f"{name:28}{statistics.median(times):11.2f}{max(times):10.1f}"
                  f"{max(times) / statistics.median(idle):12.1f}{peak:14.1f}")
    finally:
        host.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agents", type=int, default=100)
    ap.add_argument("--rate", type=float, default=50)
    ap.add_argument("--duration", type=float, default=10)
    ap.add_argument("--idle", type=int, default=1000, help="idle connections to measure memory with (0: none)")
    ap.add_argument("--rounds", type=int, default=3, help="load rounds, echo and host in each")
    ap.add_argument("--quick", action="store_true", help="20 agents for 2 s, one round, 50 idle connections")
    ap.add_argument("--hostile", type=float, metavar="SECONDS", help="only the hostile inputs, each this long")
    a = ap.parse_args()
    if a.hostile:
        run_hostile(a.hostile)
        return
    if a.quick:
        a.agents, a.duration, a.idle, a.rounds = 20, 2, 50, 1
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))

    # The load runs in rounds, echo and host side by side in each (their order swapped every round, so that a drift
    # of the machine's speed falls on both alike); each figure is the median over the rounds, and so is its ratio.
    rounds = []
    for r in range(a.rounds):
        pair = [("echo", Echo), ("host", Host)]
        results = {}
        for name, make in pair if r % 2 == 0 else pair[::-1]:
            server = make()
            try:
                results[name] = run_load(server, a.agents, a.duration, a.rate)
            finally:
                server.stop()
        rounds.append(results)
    if a.idle > 0:
        for name, make in [("echo", Echo), ("host", Host)]:
            server = make()
            try:
                rounds[0][name].update(run_idle(server, a.idle))
            finally:
                server.stop()

    print(f"load: {a.agents} agents x {a.rate:g} msg/s x {a.duration:g} s, {a.rounds} round(s), medians; "
          f"idle: {a.idle} connections")
    print(f"{'':30}{'host':>10}{'echo':>10}{'ratio':>8}   ratio in each round")
    rows = [("p50_ms", "latency p50 (ms)"), ("p99_ms", "latency p99 (ms)"), ("cpu_s", "CPU time (s)"),
            ("main_cpu_s", "  of it the main thread (s)")]
    if a.idle > 0:
        rows.append(("kib_per_connection", "RSS/idle conn (KiB)"))
    for key, label in rows:
        taken = [rd for rd in rounds if key in rd["host"]]
        h = statistics.median(rd["host"][key] for rd in taken)
        e = statistics.median(rd["echo"][key] for rd in taken)
        each = [rd["host"][key] / rd["echo"][key] if rd["echo"][key] else float("nan") for rd in taken]
        ratio = statistics.median(each) if key != "main_cpu_s" else float("nan")
        print(f"{label:30}{h:10.3f}{e:10.3f}{ratio:8.2f}   " + " ".join(f"{x:.2f}" for x in each))
    print(json.dumps(rounds))

if __name__ == "__main__":
    main()
