"""Shared fixtures: a quiskon-pipe process on a temporary HOME, driven line by line."""
import json
import os
import queue
import subprocess
import threading
import time
from http.server import ThreadingHTTPServer

import pytest

PIPE = os.environ.get("QUISKON_PIPE", os.path.join(os.path.dirname(__file__), "../../build/quiskon-pipe"))

# A ThreadSanitizer build runs several times slower: every backstop below stretches with it. Its options reach the
# host, so that a race ends it at once.
SLOW = 4 if os.environ.get("QUISKON_SANITIZER") == "thread" else 1
PASSED_ON = {k: os.environ[k] for k in ("TSAN_OPTIONS",) if k in os.environ}


class Pipe:
    """One quiskon-pipe process. `call` sends a command and waits for its answer; events are kept in order."""

    def __init__(self, home, env=None, path=None):
        self.home = str(home)
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LANG": "C.UTF-8", **PASSED_ON}
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            [path or PIPE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=full_env, text=True, encoding="utf-8", bufsize=1)
        self._next_id = 1
        self._answers = {}
        self._cv = threading.Condition()
        self.events = []
        self.lines = []  # every answer and event, in the order the host wrote them
        self.stderr_lines = []
        self._out = threading.Thread(target=self._read_stdout, daemon=True)
        self._err = threading.Thread(target=self._read_stderr, daemon=True)
        self._out.start()
        self._err.start()

    @property
    def data_dir(self):
        return os.path.join(self.home, ".quiskon")

    def _read_stdout(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._cv:
                self.lines.append(msg)
                if "event" in msg:
                    self.events.append(msg)
                else:
                    self._answers[msg["id"]] = msg
                self._cv.notify_all()

    def _read_stderr(self):
        for line in self.proc.stderr:
            with self._cv:
                self.stderr_lines.append(line.rstrip("\n"))
                self._cv.notify_all()

    def send(self, obj):
        self.proc.stdin.write(json.dumps(obj) + "\n")
        self.proc.stdin.flush()

    def request(self, cmd, args=None):
        """Sends a request and returns its id without waiting."""
        rid = self._next_id
        self._next_id += 1
        self.send({"id": rid, "cmd": cmd, "args": {} if args is None else args})
        return rid

    def answer(self, rid, timeout=30):
        with self._cv:
            if not self._cv.wait_for(lambda: rid in self._answers, timeout * SLOW):
                raise TimeoutError(f"no answer to request {rid}")
            return self._answers.pop(rid)

    def call(self, cmd, args=None, timeout=30):
        """Returns ("ok", value) or ("err", text)."""
        msg = self.answer(self.request(cmd, args), timeout)
        return ("ok", msg["ok"]) if "ok" in msg else ("err", msg["err"])

    def ok(self, cmd, args=None, timeout=30):
        kind, value = self.call(cmd, args, timeout)
        assert kind == "ok", f"{cmd} failed: {value}"
        return value

    def err(self, cmd, args=None, timeout=30):
        kind, value = self.call(cmd, args, timeout)
        assert kind == "err", f"{cmd} unexpectedly answered {value!r}"
        return value

    def emit(self, event, payload):
        self.send({"emit": event, "payload": payload})

    def wait_event(self, name, count=1, timeout=20, where=None):
        """Waits until `count` events named `name` (matching `where`) arrived; returns them."""
        def matching():
            return [e for e in self.events if e["event"] == name and (where is None or where(e["payload"]))]
        with self._cv:
            self._cv.wait_for(lambda: len(matching()) >= count, timeout * SLOW)
            found = matching()
        if len(found) < count:
            raise TimeoutError(f"{len(found)} of {count} {name} events")
        return found

    def wait_log(self, text, timeout=20, count=1):
        """Waits until `count` log lines hold `text`; returns them."""
        def matching():
            return [l for l in self.stderr_lines if text in l]
        with self._cv:
            if not self._cv.wait_for(lambda: len(matching()) >= count, timeout * SLOW):
                raise TimeoutError(f"{len(matching())} of {count} log lines {text!r}; got {self.stderr_lines}")
            return matching()

    def close(self, timeout=30):
        """Ends input (the exit request) and waits for the process; returns its exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            return self.proc.wait(timeout * SLOW)
        finally:
            self._out.join(5)
            self._err.join(5)


@pytest.fixture
def pipe_factory(tmp_path):
    started = []

    def start(home=None, **kw):
        p = Pipe(home or tmp_path, **kw)
        started.append(p)
        return p

    yield start
    for p in started:
        if p.proc.poll() is None:
            p.proc.kill()
            p.proc.wait()


@pytest.fixture
def pipe(pipe_factory):
    p = pipe_factory()
    # The first answer proves start-up is complete.
    p.ok("get_app_version")
    return p


def run_to_end(home, env=None, timeout=30):
    """Runs quiskon-pipe with no input and returns (status, stderr)."""
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", **PASSED_ON}
    if home is not None:
        full_env["HOME"] = str(home)
    full_env.update(env or {})
    r = subprocess.run([PIPE], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=full_env,
                       timeout=timeout * SLOW)
    return r.returncode, r.stderr


def servers_on_the_ollama_port(make):
    """A fixture's body: yields a starter of fake servers that listen on 127.0.0.1:11434 (the test is skipped
    when that port is taken) and closes every one started."""
    started = []

    def start(*args, **kw):
        try:
            server = make(*args, **kw)
        except OSError:
            pytest.skip("127.0.0.1:11434 is taken on this machine")
        started.append(server)
        return server

    yield start
    for server in started:
        server.close()


def send_json(handler, status, data):
    """A fake provider's answer: `data` (bytes) as a JSON body with its length."""
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class BackloggedHTTPServer(ThreadingHTTPServer):
    """A fake provider's server with a real server's listen backlog: with the default of 5, connections made by many
    tasks at once are dropped and retried for seconds."""
    request_queue_size = 512
    daemon_threads = True
