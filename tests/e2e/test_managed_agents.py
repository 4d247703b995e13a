"""Managed bridge runners, command-line agent detection and the workspace watcher, end to end through quiskon-pipe.

The search path is a directory of stand-ins from tests/fixtures; the agent server may or may not be running, and
the tests hold either way.
"""
import json
import os
import shutil
import time

from conftest import PIPE

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
STDERR_FILE = "/memfd:quiskon-stderr (deleted)"


def make_bin(directory, programs):
    """A search path holding `which` and each name of `programs` as the fixture it maps to."""
    directory.mkdir()
    os.symlink("/usr/bin/which", directory / "which")
    for name, fixture in programs.items():
        os.symlink(os.path.abspath(os.path.join(FIXTURES, fixture)), directory / name)
    return str(directory)


def lone_pipe(tmp_path):
    """A copy of quiskon-pipe with no bridge runner beside it, so that the search path decides."""
    directory = tmp_path / "lone"
    directory.mkdir()
    shutil.copy2(PIPE, directory / "quiskon-pipe")
    return str(directory / "quiskon-pipe")


def alive(pid):
    return os.path.exists(f"/proc/{pid}")


def wait_for(predicate, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return predicate()


def fd_targets(pid, lowest=0):
    out = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if int(fd) < lowest:
            continue
        try:
            out.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return out


def listener_inode(port):
    """The socket inode of a listener on 127.0.0.1:`port`, or None."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if cols[1] == f"0100007F:{port:04X}" and cols[3] == "0A":
                return cols[9]
    return None


def test_runners_start_list_report_files_and_stop_at_exit(tmp_path, pipe_factory):
    reports = tmp_path / "reports"
    reports.mkdir()
    home = tmp_path / "home"
    home.mkdir()
    path = make_bin(tmp_path / "bin", {"quiskon": "fake_runner.py"})
    p = pipe_factory(home, env={"PATH": path, "FAKE_RUNNER_REPORT_DIR": str(reports),
                                "FAKE_RUNNER_CONNECT": "1"}, path=lone_pipe(tmp_path))
    p.ok("get_app_version")

    alpha = p.ok("start_managed_agent", {"agentSlug": "alpha", "quiskonDir": "~/.quiskon", "agentId": None})
    beta = p.ok("start_managed_agent", {"agentSlug": "beta", "quiskonDir": "~/.quiskon", "agentId": "agent-b"})
    assert p.ok("start_managed_agent", {"agentSlug": "alpha", "quiskonDir": "~/.quiskon", "agentId": None}) == alpha
    rows = p.ok("list_managed_agents")
    assert [(r["slug"], r["pid"], r["running"]) for r in rows] == [("alpha", alpha, True), ("beta", beta, True)]
    assert list(rows[0].keys()) == ["slug", "pid", "running", "started_at"]

    report = json.loads(wait_for(lambda: (reports / "alpha.json").exists() and (reports / "alpha.json").read_text()))
    assert report["argv"] == ["agent", "start", "--name", "alpha"]
    assert report["quiskon_dir"] == str(home / ".quiskon")
    # Standard error goes to a file of the host's, which tells why the runner ended.
    assert report["fds"] == {"0": "/dev/null", "1": "/dev/null", "2": STDERR_FILE}
    # The runner learns its agent's id when one is given, so it can register under it.
    assert report["agent_id"] is None
    beta_report = json.loads(wait_for(lambda: (reports / "beta.json").exists() and (reports / "beta.json").read_text()))
    assert beta_report["agent_id"] == "agent-b"

    # Nothing the host holds (its database, its listener on 9746 when the server runs) is held by a runner; the
    # runners' own standard error files, which the host holds too, are theirs.
    host_held = {t for t in fd_targets(p.proc.pid, lowest=3)
                 if (t.startswith("socket:") or t.startswith("/")) and t not in ("/dev/null", STDERR_FILE)}
    inode = listener_inode(9746)
    for runner in (alpha, beta):
        assert not (fd_targets(runner) & host_held)
        if inode is not None:
            assert f"socket:[{inode}]" not in fd_targets(runner)

    if any("Agent WebSocket server started" in line for line in p.stderr_lines):
        for agent_id in ("alpha", "agent-b"):
            p.wait_event("agent-message", where=lambda m, a=agent_id: json.loads(m)["type"] == "register"
                         and json.loads(m)["agent_id"] == a and json.loads(m)["payload"]["id"] == a)

    workspace = home / ".quiskon" / "agents" / "beta" / "workspace"
    (workspace / "result.md").write_text("done")
    event = p.wait_event("workspace-file-changed")[0]["payload"]
    assert list(event.keys()) == ["agentId", "filePath", "fileName", "fileSize", "modifiedAt", "eventType"]
    assert (event["agentId"], event["filePath"], event["fileName"], event["eventType"]) == (
        "agent-b", str(workspace / "result.md"), "result.md", "created")

    assert p.close() == 0
    assert not alive(alpha) and not alive(beta), "runners outlived the application"


def test_start_refusals(tmp_path, pipe_factory):
    p = pipe_factory(tmp_path / "home", env={"PATH": make_bin(tmp_path / "bin", {})}, path=lone_pipe(tmp_path))
    for slug in ["", "/etc", "a/b", ".."]:
        assert p.err("start_managed_agent", {"agentSlug": slug, "quiskonDir": "~/.quiskon"}) == "Invalid path"
    assert p.err("start_managed_agent", {"agentSlug": "x", "quiskonDir": "~/.quiskon"}) == \
        "Quisk On CLI not found. Install with: pip install quiskon-sdk"
    assert p.ok("list_managed_agents") == []
    assert p.ok("stop_managed_agent", {"agentSlug": "x"}) is None


def test_cli_detection_auth_check_and_login(tmp_path, pipe_factory):
    path = make_bin(tmp_path / "bin", {"claude": "fake_cli", "codex": "fake_cli"})
    (tmp_path / "bin" / "claude.mode").write_text("ok")
    (tmp_path / "bin" / "codex.mode").write_text("logged-out")
    p = pipe_factory(tmp_path / "home", env={"PATH": path})

    rows = p.ok("detect_cli_agents")
    assert [(r["binary_name"], r["available"]) for r in rows] == [
        ("claude", True), ("codex", True), ("aider", False), ("gemini", False), ("opencode", False)]
    assert rows[0]["binary_path"] == os.path.join(path, "claude") and rows[2]["binary_path"] == ""
    assert list(rows[0].keys()) == ["binary_name", "binary_path", "display_name", "provider", "available"]

    assert p.ok("check_cli_auth", {"binary": "claude"}) is True
    assert p.err("check_cli_auth", {"binary": "codex"}) == \
        "codex exited with status 1: Reading additional input from stdin...\n" \
        "Error: Not logged in. Run `codex login` or set CODEX_API_KEY."
    assert p.err("check_cli_auth", {"binary": "which"}) == "Failed to run which: unknown command-line agent"
    assert p.err("launch_cli_login", {"binary": "/bin/sh"}) == \
        "Failed to launch /bin/sh login: unknown command-line agent"
    assert p.err("launch_cli_login", {"binary": "gemini"}) == \
        "Failed to launch gemini login: No such file or directory (os error 2)"
    # No terminal on this search path: the user is told what to run.
    assert p.ok("launch_cli_login", {"binary": "codex"}) == "Run `codex login` in a terminal, then check again."

    os.symlink(os.path.abspath(os.path.join(FIXTURES, "fake_terminal")), tmp_path / "bin" / "x-terminal-emulator")
    pid_file = tmp_path / "bin" / "codex.pid"
    pid_file.unlink()  # left by the check
    assert p.ok("launch_cli_login", {"binary": "codex"}) is None
    assert wait_for(lambda: pid_file.exists() and pid_file.read_text().endswith("\n"))
    assert (tmp_path / "bin" / "codex.args").read_text() == "login\n"
    login = int(pid_file.read_text())
    assert alive(login)
    assert p.close() == 0
    assert not alive(login), "the login outlived the application"
