"""Update check, signed download, install and restart against a feed on loopback."""
import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import PIPE, Pipe

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


class Feed:
    """A release host on 127.0.0.1: serves the manifest and the artifact; `hang` makes it never answer."""

    def __init__(self):
        self.files = {}
        self.hang = False
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if feed.hang:
                    time.sleep(30)
                    return
                body = feed.files.get(self.path)
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for i in range(0, len(body), 4096):
                    self.wfile.write(body[i:i + 4096])

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def make_key(d, name):
    pub, sec = os.path.join(d, name + ".pub"), os.path.join(d, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    return base64.b64encode(open(pub, "rb").read()).decode(), sec


def sign(sec, path, version):
    sig = path + ".minisig"
    subprocess.run(["minisign", "-S", "-s", sec, "-m", path, "-t", f"quiskon version:{version}", "-x", sig],
                   check=True, capture_output=True)
    return base64.b64encode(open(sig, "rb").read()).decode()


def platform():
    m = os.uname().machine
    return "linux-" + {"amd64": "x86_64", "arm64": "aarch64"}.get(m, m)


@pytest.fixture
def release(tmp_path):
    """A feed offering 0.2.0 (the fake updated app), signed with a fresh key; and a copy of the host to replace."""
    feed = Feed()
    pubkey, sec = make_key(str(tmp_path), "release")
    artifact = str(tmp_path / "artifact")
    shutil.copy(os.path.join(FIXTURES, "fake_updated_app.py"), artifact)
    sig = sign(sec, artifact, "0.2.0")
    feed.files["/artifact"] = open(artifact, "rb").read()

    def publish(version="0.2.0", signature=sig, notes="Fixes", pub_date="2026-12-01T09:05:03.250Z"):
        feed.files["/latest.json"] = json.dumps({
            "version": version, "notes": notes, "pub_date": pub_date,
            "platforms": {platform(): {"url": feed.url + "/artifact", "signature": signature}}}).encode()

    publish()
    bindir = tmp_path / "bin"
    bindir.mkdir()
    exe = str(bindir / "quiskon-pipe")
    shutil.copy(PIPE, exe)
    home = tmp_path / "home"
    home.mkdir()
    started = []

    def start(endpoint=None, key=None):
        env = {"QUISKON_PIPE_UPDATE_ENDPOINT": endpoint or feed.url + "/latest.json",
               "QUISKON_PIPE_UPDATE_PUBKEY": key or pubkey}
        p = Pipe(home, env=env, path=exe)
        started.append(p)
        return p

    r = type("Release", (), {})()
    r.feed, r.sec, r.exe, r.artifact, r.publish, r.start, r.tmp = feed, sec, exe, artifact, publish, start, tmp_path
    yield r
    for p in started:
        if p.proc.poll() is None:
            p.proc.kill()
            p.proc.wait()
    feed.close()


def test_startup_notice_and_check(release):
    p = release.start()
    (ev,) = p.wait_event("update-available", timeout=15)
    assert list(ev["payload"].keys()) == ["version", "body", "date"]
    assert ev["payload"] == {"version": "0.2.0", "body": "Fixes", "date": "2026-12-01 9:05:03.25 +00:00:00"}
    p.wait_log("INFO lib: Update available: v0.2.0")
    assert p.ok("check_for_update")["version"] == "0.2.0"

    release.publish(version="0.1.0", notes=None, pub_date=None)
    assert p.ok("check_for_update") is None
    p.wait_log("INFO updater: No update available")
    assert p.err("install_update") == "No update available"


def test_install_replaces_executable_and_restarts(release):
    # The manifest as the release script makes it.
    script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "make-release")
    release.feed.files["/latest.json"] = subprocess.run(
        [script, release.sec, release.artifact, "0.2.0", release.feed.url + "/artifact", "Fixes"],
        check=True, capture_output=True).stdout
    p = release.start()
    p.ok("get_app_version")
    rid = p.request("install_update")
    p.wait_event("update-installing", timeout=30)
    progress = [e["payload"] for e in p.events if e["event"] == "update-progress"]
    assert progress and progress == sorted(progress) and progress[-1] == 100
    assert len([e for e in p.events if e["event"] == "update-installing"]) == 1
    deadline = time.time() + 20
    while open(release.exe, "rb").read() != open(release.artifact, "rb").read():
        assert time.time() < deadline, "executable not replaced"
        time.sleep(0.1)
    # The restarted process is the new build, on the same pipes.
    time.sleep(0.5)
    assert p.ok("get_app_version") == "0.2.0", p.stderr_lines
    leftovers = [f for f in os.listdir(os.path.dirname(release.exe)) if "update" in f]
    assert leftovers == []


@pytest.mark.parametrize("case", ["flipped_byte", "wrong_key", "version_mismatch"])
def test_bad_updates_leave_the_executable(release, case):
    before = open(release.exe, "rb").read()
    if case == "flipped_byte":
        body = bytearray(release.feed.files["/artifact"])
        body[len(body) // 2] ^= 1
        release.feed.files["/artifact"] = bytes(body)
        want = "Invalid update: signature does not match the update"
    elif case == "wrong_key":
        _, other = make_key(str(release.tmp), "other")
        release.publish(signature=sign(other, release.artifact, "0.2.0"))
        want = "Invalid update: signature was made with another key"
    else:
        # A genuinely signed 0.2.0 offered as 9.9.9 must not pass for it.
        release.publish(version="9.9.9")
        want = "Invalid update: the signed version does not match the offered version"
    p = release.start()
    assert p.err("install_update", timeout=30) == want
    assert open(release.exe, "rb").read() == before
    assert p.ok("get_app_version") == "0.1.0"


def test_feed_failures_are_logged(release):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = f"http://127.0.0.1:{s.getsockname()[1]}/latest.json"
    p = release.start(endpoint=closed)
    assert p.ok("check_for_update") is None
    p.wait_log("WARN updater: Update check failed: ")
    p.close()

    release.feed.hang = True
    p = release.start()
    t0 = time.time()
    assert p.ok("check_for_update", timeout=30) is None
    assert 9 < time.time() - t0 < 20
    p.wait_log("WARN updater: Update check timed out after 10s")
    assert not [e for e in p.events if e["event"] == "update-available"]


def test_https_only_outside_the_harness(release):
    # The product's updater refuses plain http; only the harness's loopback allowance lets these tests run.
    p = release.start(endpoint="ftp://127.0.0.1/latest.json")
    assert p.ok("check_for_update") is None
    p.wait_log("WARN updater: Update check failed: only HTTPS URLs are allowed")
