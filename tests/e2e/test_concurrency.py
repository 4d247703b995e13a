"""The host under load through quiskon-pipe: many tasks waiting on a provider at once, a reply far past the cap,
many watchers waiting for missing directories, and pipelined requests cut off by the end of input.

The provider is a fake Ollama on 127.0.0.1:11434 (the only provider the harness can reach); a test is skipped when
that port is taken.
"""
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
from conftest import BackloggedHTTPServer, servers_on_the_ollama_port

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")

# The host's own threads are fixed whatever the load: the main loop, the harness's reader, the watcher of the
# terminating signals, 4 runtime workers and 8 blocking threads; one more is ThreadSanitizer's background thread
# when the host is built with it.
THREAD_BOUND = 16
CAP = 4 << 20  # the reply cap of the provider client


def agent_config(agent_id):
    return {
        "identity": {"id": agent_id, "name": "Ada", "role": "Research", "title": "Analyst", "department": "Lab"},
        "model": {"provider": "ollama", "model": "m-1"},
        "preferences": {"max_concurrent_tasks": 1, "tools": []},
        "system_prompt": {"content": ""},
        "avatar": None,
    }


def task_args(agent_id, task_id):
    return {"agentId": agent_id, "taskId": task_id, "taskTitle": "Write", "taskDescription": "Say hi"}


def engine_messages(pipe):
    return [json.loads(e["payload"]) for e in pipe.events if e["event"] == "agent-message"]


def proc_status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


class Provider:
    """A fake Ollama. /api/generate answers {} at once. /api/chat answers the next scripted body (bytes, or a
    (prefix, size) pair streamed without being held in memory); while `hold` is set, every chat reply waits until
    `release()`. Counts the chat requests it holds."""

    def __init__(self, chats=None, hold=False):
        self.chats = list(chats or [])
        self.released = threading.Event()
        if not hold:
            self.released.set()
        self.cv = threading.Condition()
        self.chat_requests = 0
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path != "/api/chat":
                    return self.reply(b"{}")
                with fake.cv:
                    fake.chat_requests += 1
                    body = fake.chats.pop(0) if fake.chats else b'{"message":{"content":"done"},"eval_count":1}'
                    fake.cv.notify_all()
                fake.released.wait(120)
                self.reply(body)

            def reply(self, body):
                prefix, size = body if isinstance(body, tuple) else (body, len(body))
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(size))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(prefix)
                    filler = b"x" * (1 << 20)
                    left = size - len(prefix)
                    while left > 0:
                        self.wfile.write(filler[:left])
                        left -= len(filler)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the host stopped reading
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = BackloggedHTTPServer(("127.0.0.1", 11434), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_chats(self, n, timeout):
        with self.cv:
            return self.cv.wait_for(lambda: self.chat_requests >= n, timeout)

    def release(self):
        self.released.set()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def provider():
    yield from servers_on_the_ollama_port(Provider)


class NoUpdateFeed:
    """A release feed that offers nothing (204)."""

    def __init__(self):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/latest.json"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_a_hundred_waiting_tasks_leave_the_host_free(tmp_path, pipe_factory, provider):
    fake = provider(hold=True)
    feed = NoUpdateFeed()
    bindir = tmp_path / "bin"
    bindir.mkdir()
    os.symlink("/usr/bin/which", bindir / "which")
    os.symlink(os.path.abspath(os.path.join(FIXTURES, "fake_cli")), bindir / "claude")
    (bindir / "claude.mode").write_text("ok")
    home = tmp_path / "home"
    home.mkdir()
    try:
        p = pipe_factory(home, env={"PATH": str(bindir), "QUISKON_PIPE_UPDATE_ENDPOINT": feed.url})
        p.ok("get_app_version")
        # The host never consults max_concurrent_tasks, so one agent could carry all of them; four show that
        # runs of different agents wait side by side too.
        for a in range(4):
            p.ok("save_agent_config", {"config": agent_config(f"ag{a}")})
        tasks = [f"t{i}" for i in range(100)]
        ids = [p.request("execute_task", task_args(f"ag{i % 4}", t)) for i, t in enumerate(tasks)]
        assert all(p.answer(rid, timeout=120).get("ok", "err") is None for rid in ids)

        # Every run is under way, and reported "working", while the provider still holds every reply.
        assert fake.wait_chats(100, timeout=120), f"{fake.chat_requests} of 100 runs reached the provider"
        working = p.wait_event("agent-message", count=100, timeout=60,
                               where=lambda m: json.loads(m)["payload"].get("status") == "working")
        assert {json.loads(e["payload"])["payload"]["currentTask"]["taskId"] for e in working} == set(tasks)
        threads = [proc_status(p.proc.pid, "Threads")]

        # The other background commands answer while all hundred wait.
        started = time.monotonic()
        result = p.ok("test_model_connection", {"provider": "ollama", "model": "m-1"})
        took_ms = (time.monotonic() - started) * 1000
        assert result["success"] is True and result["error"] is None
        assert result["latency_ms"] <= took_ms + 1, "latency_ms counts more than the exchange"
        assert p.ok("check_for_update") is None
        assert p.ok("check_cli_auth", {"binary": "claude"}) is True
        threads.append(proc_status(p.proc.pid, "Threads"))
        assert not fake.released.is_set() and not [m for m in engine_messages(p) if m["type"] == "task_result"]
        assert max(threads) <= THREAD_BOUND, threads

        fake.release()
        p.wait_event("agent-message", count=100, timeout=120,
                     where=lambda m: json.loads(m)["type"] == "task_result")
        results = [m["payload"] for m in engine_messages(p) if m["type"] == "task_result"]
        assert sorted(r["taskId"] for r in results) == sorted(tasks)
        assert all(r["status"] == "completed" and r["output"] == "done" for r in results)
        assert p.close() == 0
    finally:
        feed.close()


def test_a_reply_far_past_the_cap_ends_the_task_without_taking_its_memory(pipe, provider):
    just_under = b'{"message":{"content":"' + b"y" * (CAP - 100) + b'"},"eval_count":1}'
    provider(chats=[just_under, (b'{"message":{"content":"', 150 << 20)])
    pipe.ok("save_agent_config", {"config": agent_config("big")})

    def run(task_id):
        assert pipe.ok("execute_task", task_args("big", task_id)) is None
        pipe.wait_event("agent-message", timeout=60, where=lambda m: json.loads(m)["type"] == "task_result"
                        and json.loads(m)["payload"]["taskId"] == task_id)
        peak = proc_status(pipe.proc.pid, "VmHWM")
        (result,) = [m["payload"] for m in engine_messages(pipe)
                     if m["type"] == "task_result" and m["payload"]["taskId"] == task_id]
        return result, peak

    under, peak_under = run("under")
    assert under["status"] == "completed" and under["output"] == "y" * 100_000 + "\n... [output truncated]"
    over, peak_over = run("over")
    assert (over["status"], over["output"]) == ("failed",
                                                "LLM error: Failed to parse response: the reply is larger than 4 MiB")
    # 150 MiB cost no more than a reply just under the cap, within a few MiB.
    assert peak_over - peak_under <= 4 << 10, (peak_under, peak_over)


def test_watchers_waiting_for_missing_directories_take_no_thread_and_end_with_their_stop(tmp_path, pipe):
    before = proc_status(pipe.proc.pid, "Threads")
    ids = [pipe.request("start_workspace_watcher", {"agentId": f"w{i}", "workspacePath": str(tmp_path / f"ws{i}")})
           for i in range(500)]
    assert all(pipe.answer(rid)["ok"] is None for rid in ids)
    assert proc_status(pipe.proc.pid, "Threads") <= before

    assert pipe.ok("stop_workspace_watcher", {"agentId": "w0"}) is None
    stopped, waiting = tmp_path / "ws0", tmp_path / "ws1"
    stopped.mkdir()
    waiting.mkdir()

    def reported(agent):
        return [e for e in pipe.events if e["event"] == "workspace-file-changed" and e["payload"]["agentId"] == agent]

    # Files appear in both until the waiting one's watcher is in place (the wait looks every 2 s); one more look
    # after that, and the stopped one has had every chance to report too.
    for n in range(300):
        for d in (stopped, waiting):
            (d / f"f{n}.txt").write_text("x")
        if reported("w1"):
            break
        time.sleep(0.1)
    (stopped / "last.txt").write_text("x")
    (waiting / "last.txt").write_text("x")
    pipe.wait_event("workspace-file-changed", where=lambda e: e["agentId"] == "w1" and e["fileName"] == "last.txt")
    assert reported("w0") == []


def test_pipelined_async_requests_then_end_of_input_are_all_answered(pipe_factory, provider):
    provider()
    p = pipe_factory()
    p.ok("save_agent_config", {"config": agent_config("pl")})
    ids = [p.request("execute_task", task_args("pl", f"t{i}")) for i in range(200)]
    ids += [p.request("test_model_connection", {"provider": "ollama", "model": "m-1"}) for _ in range(20)]
    assert p.close(timeout=120) == 0
    missing = [rid for rid in ids if rid not in p._answers]
    assert missing == [], f"{len(missing)} of {len(ids)} requests unanswered"
