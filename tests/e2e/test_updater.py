"""Update check, signed download, install and restart against a feed on loopback."""
import base64
import http.server
import json
import os
import shutil
import socket
import sqlite3
import struct
import subprocess
import threading
import time
from datetime import datetime, timezone

import pytest

from conftest import PIPE, Pipe

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


class Feed:
    """A release host on 127.0.0.1: serves the manifest and the artifact; `hang` makes it never answer, and a path in
    `errors` answers with that (status, body)."""

    def __init__(self):
        self.files = {}
        self.errors = {}
        self.hang = False
        self.requests = []
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                feed.requests.append(self.path)
                if feed.hang:
                    time.sleep(30)
                    return
                status, body = feed.errors.get(self.path, (200, feed.files.get(self.path)))
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(status)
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


def platform():
    m = os.uname().machine
    return "linux-" + {"amd64": "x86_64", "arm64": "aarch64"}.get(m, m)


def sign(sec, path, version, for_platform=None):
    sig = path + ".minisig"
    comment = f"quiskon version:{version} platform:{for_platform or platform()}"
    subprocess.run(["minisign", "-S", "-s", sec, "-m", path, "-t", comment, "-x", sig], check=True, capture_output=True)
    return base64.b64encode(open(sig, "rb").read()).decode()


def elf_variant(data, case):
    """The host's own executable changed as `case` says: another machine's, or one whose loader does not exist."""
    out = bytearray(data)
    if case == "other_machine":
        machine, = struct.unpack_from("<H", data, 18)
        struct.pack_into("<H", out, 18, 183 if machine != 183 else 62)  # aarch64, or x86-64 on aarch64
        return bytes(out)
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        at = phoff + i * phentsize
        if struct.unpack_from("<I", data, at)[0] == 3:  # PT_INTERP
            offset, = struct.unpack_from("<Q", data, at + 8)
            size, = struct.unpack_from("<Q", data, at + 32)
            out[offset + size - 2] = ord("X")  # "/lib64/ld-linux-x86-64.so.X": execv fails
            return bytes(out)
    raise AssertionError("no interpreter in the executable")


@pytest.fixture
def release(tmp_path):
    """A feed offering 0.2.0 (the fake updated app), signed with a fresh key; and a copy of the host to replace."""
    feed = Feed()
    pubkey, sec = make_key(str(tmp_path), "release")
    # The new build: the host's own executable with a few bytes more, so that it runs here and its bytes differ.
    artifact = str(tmp_path / "artifact")
    with open(artifact, "wb") as f:
        f.write(open(PIPE, "rb").read() + b"\nquiskon test build 0.2.0\n")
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

    def start(endpoint=None, key=None, extra_env=None):
        env = {"QUISKON_PIPE_UPDATE_ENDPOINT": endpoint or feed.url + "/latest.json",
               "QUISKON_PIPE_UPDATE_PUBKEY": key or pubkey, **(extra_env or {})}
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
    # A page that subscribes after the event asks for the notice instead.
    kept = p.ok("get_update_notice")
    assert kept == ev["payload"] and list(kept.keys()) == ["version", "body", "date"]
    assert p.ok("check_for_update")["version"] == "0.2.0"

    release.publish(version="0.1.0", notes=None, pub_date=None)
    assert p.ok("check_for_update") is None
    p.wait_log("INFO updater: No update available")
    assert p.err("install_update") == "No update available"


@pytest.mark.parametrize("owner", ["no package", "another package", "the package"])
def test_only_an_install_no_package_owns_downloads_its_update(release, tmp_path, owner):
    lists = tmp_path / "dpkg-info"
    lists.mkdir()
    if owner != "no package":
        listed = release.exe if owner == "the package" else "/usr/bin/quiskon-desktop"
        (lists / "quiskon.list").write_text(f"/.\n/usr\n{listed}\n")
    itself = owner != "the package"
    p = release.start(extra_env={"QUISKON_PIPE_PACKAGE_LISTS": str(lists)})
    # The notice comes either way: the user learns of the release, whoever installs it.
    (ev,) = p.wait_event("update-available", timeout=15)
    assert ev["payload"]["version"] == "0.2.0"
    assert p.ok("can_install_update") is itself
    if itself:
        return
    before = open(release.exe, "rb").read()
    assert p.err("install_update") == (
        "This installation cannot update itself: update it with the system's package manager")
    assert "/artifact" not in release.feed.requests, "the update was downloaded"
    assert not [e for e in p.events if e["event"] in ("update-progress", "update-installing")]
    assert open(release.exe, "rb").read() == before


def test_install_replaces_executable_and_restarts(release):
    # The manifest as the release script makes it.
    script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "make-release")
    release.feed.files["/latest.json"] = subprocess.run(
        [script, release.sec, release.artifact, "0.2.0", release.feed.url + "/artifact", "Fixes"],
        check=True, capture_output=True).stdout
    assert platform() in json.loads(release.feed.files["/latest.json"])["platforms"]
    p = release.start()
    p.ok("get_app_version")
    token_file = os.path.join(p.home, ".quiskon", ".session_token")
    token = open(token_file).read()
    shift = p.ok("db_quisk_on", {"agentId": "a1"})
    asked = datetime.now(timezone.utc)
    rid = p.request("install_update")
    p.wait_event("update-installing", timeout=30)
    progress = [e["payload"] for e in p.events if e["event"] == "update-progress"]
    assert progress and progress == sorted(progress) and progress[-1] == 100
    assert len([e for e in p.events if e["event"] == "update-installing"]) == 1
    deadline = time.time() + 20
    while open(release.exe, "rb").read() != open(release.artifact, "rb").read():
        assert time.time() < deadline, "executable not replaced"
        time.sleep(0.1)
    # The restarted process is the new build, on the same pipes: a new launch writes a new session token.
    # The first run's line is already in the log, so the wait is for the second.
    p.wait_log("Agent WebSocket server started", count=2)
    assert p.ok("get_app_version") == "0.1.0", p.stderr_lines
    assert open(token_file).read() != token
    # The old run ended as a quit ends it: its shift at that moment, not at the last moment the new one found.
    end, = sqlite3.connect(os.path.join(p.home, ".quiskon", "db", "quiskon.db")).execute(
        "SELECT quisked_off_at FROM timesheets WHERE id = ?", (shift,)).fetchone()
    assert end is not None and datetime.fromisoformat(end) >= asked, end
    # The old executable was kept until the new one had started, and no temporary file is left.
    deadline = time.time() + 20
    while os.listdir(os.path.dirname(release.exe)) != ["quiskon-pipe"]:
        assert time.time() < deadline, os.listdir(os.path.dirname(release.exe))
        time.sleep(0.1)


@pytest.mark.parametrize("case", ["flipped_byte", "wrong_key", "version_mismatch", "platform_mismatch", "not_elf",
                                  "other_machine", "error_page"])
def test_bad_updates_leave_the_executable(release, case):
    before = open(release.exe, "rb").read()
    not_for_here = "Invalid update: not an executable for " + platform()
    if case == "flipped_byte":
        body = bytearray(release.feed.files["/artifact"])
        body[len(body) // 2] ^= 1
        release.feed.files["/artifact"] = bytes(body)
        want = "Invalid update: signature does not match the update"
    elif case == "wrong_key":
        _, other = make_key(str(release.tmp), "other")
        release.publish(signature=sign(other, release.artifact, "0.2.0"))
        want = "Invalid update: signature was made with another key"
    elif case == "version_mismatch":
        # A genuinely signed 0.2.0 offered as 9.9.9 must not pass for it.
        release.publish(version="9.9.9")
        want = "Invalid update: the signed version does not match the offered version"
    elif case == "platform_mismatch":
        # A build signed for another machine, offered under this machine's name.
        release.publish(signature=sign(release.sec, release.artifact, "0.2.0", "linux-riscv64"))
        want = "Invalid update: the signed platform does not match " + platform()
    elif case in ("not_elf", "other_machine"):
        # Validly signed, but not a program for this machine: renamed over the executable, it bricked the install.
        art = str(release.tmp / case)
        data = open(os.path.join(FIXTURES, "fake_updated_app.py"), "rb").read() if case == "not_elf" else \
            elf_variant(open(release.artifact, "rb").read(), case)
        open(art, "wb").write(data)
        release.feed.files["/artifact"] = data
        release.publish(signature=sign(release.sec, art, "0.2.0"))
        want = not_for_here
    else:
        # An error page is no download: its chunks were reported as progress.
        release.feed.errors["/artifact"] = (404, b"<html>" + b"not here " * 2000 + b"</html>")
        want = "Failed to download the update: HTTP status 404"
    p = release.start()
    assert p.err("install_update", timeout=30) == want
    assert open(release.exe, "rb").read() == before
    assert p.ok("get_app_version") == "0.1.0"
    if case in ("error_page", "not_elf", "other_machine", "platform_mismatch"):
        assert os.listdir(os.path.dirname(release.exe)) == ["quiskon-pipe"]
    if case == "error_page":
        assert not [e for e in p.events if e["event"] in ("update-progress", "update-installing")]


def test_an_update_that_cannot_start_is_rolled_back(release):
    # An ELF for this machine whose loader does not exist: execv fails after the swap. The old executable used to be
    # gone for good; it is put back, and the running host says why.
    data = elf_variant(open(release.artifact, "rb").read(), "no_loader")
    art = str(release.tmp / "no_loader")
    open(art, "wb").write(data)
    release.feed.files["/artifact"] = data
    release.publish(signature=sign(release.sec, art, "0.2.0"))
    before = open(release.exe, "rb").read()
    p = release.start()
    assert p.err("install_update", timeout=30) == \
        "Failed to restart into the update: No such file or directory (os error 2)"
    assert open(release.exe, "rb").read() == before
    assert os.listdir(os.path.dirname(release.exe)) == ["quiskon-pipe"]
    assert p.ok("get_app_version") == "0.1.0"
    p.wait_log("ERROR updater: Failed to restart into the update: No such file or directory (os error 2)")
    # The attempt ended the run as a quit does, its agent server too; the run goes on, with a new one.
    deadline = time.time() + 20
    while len([l for l in p.stderr_lines if "Agent WebSocket server started" in l]) < 2:
        assert time.time() < deadline, p.stderr_lines
        time.sleep(0.05)
    with socket.create_connection(("127.0.0.1", 9746), timeout=10):
        pass
    # The next launch still works.
    assert p.close() == 0
    assert release.start().ok("get_app_version") == "0.1.0"


def test_concurrent_installs_restart_once_and_leave_no_partial_file(release):
    p = release.start()
    p.ok("get_app_version")
    for _ in range(3):
        p.request("install_update")
    deadline = time.time() + 60
    while open(release.exe, "rb").read() != open(release.artifact, "rb").read() or \
            os.listdir(os.path.dirname(release.exe)) != ["quiskon-pipe"]:
        assert time.time() < deadline, os.listdir(os.path.dirname(release.exe))
        time.sleep(0.1)
    p.wait_log("Agent WebSocket server started", count=2)
    assert p.ok("get_app_version") == "0.1.0"
    assert len([l for l in p.stderr_lines if "installed, restarting" in l]) == 1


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
    assert p.ok("get_update_notice") is None


def test_https_only_outside_the_harness(release):
    # The product's updater refuses plain http; only the harness's loopback allowance lets these tests run.
    p = release.start(endpoint="ftp://127.0.0.1/latest.json")
    assert p.ok("check_for_update") is None
    p.wait_log("WARN updater: Update check failed: \"only HTTPS URLs are allowed\"")


def test_the_restart_comes_after_every_answer_and_event_queued_before_it(release, tmp_path):
    script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "make-release")
    release.feed.files["/latest.json"] = subprocess.run(
        [script, release.sec, release.artifact, "0.2.0", release.feed.url + "/artifact", "Fixes"],
        check=True, capture_output=True).stdout
    p = release.start()
    p.ok("get_app_version")
    token_file = os.path.join(p.home, ".quiskon", ".session_token")
    token = open(token_file).read()
    p.request("install_update")
    # A command right behind the install: it runs on the main loop while the install downloads.
    backup = p.request("create_backup", {"passphrase": "pw", "outputPath": str(tmp_path / "behind.quiskon-backup")})
    deadline = time.time() + 60
    while open(token_file).read() == token:  # the new launch writes its own token
        assert time.time() < deadline, "no restart"
        time.sleep(0.05)
    assert p.answer(backup, timeout=10) == {"id": backup, "ok": None}
    assert [e["payload"] for e in p.events if e["event"] == "update-progress"][-1] == 100
    assert len([e for e in p.events if e["event"] == "update-installing"]) == 1
