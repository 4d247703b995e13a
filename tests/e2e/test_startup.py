"""Start-up of the host core, end to end through quiskon-pipe."""
import os
import sqlite3
import stat
import subprocess

import pytest

from conftest import PIPE, run_to_end


def test_startup_makes_data_dir_token_and_database(pipe):
    data = pipe.data_dir
    for sub in ["agents", "db", "office", "keys", "logs", "plugins"]:
        assert os.path.isdir(os.path.join(data, sub)), sub
    token_path = os.path.join(data, ".session_token")
    token = open(token_path).read()
    assert len(token) == 43 and "\n" not in token
    assert set(token) <= set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
    assert stat.S_IMODE(os.stat(token_path).st_mode) == 0o600
    assert pipe.ok("get_session_token") == token
    assert pipe.ok("get_app_version") == "0.1.0"

    db = sqlite3.connect(os.path.join(data, "db", "quiskon.db"))
    assert db.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
    tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}
    assert tables == {"token_ledger", "task_history", "agent_configs", "timesheets"}
    indexes = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'")}
    assert indexes == {
        "idx_task_history_agent", "idx_task_history_status", "idx_token_ledger_agent", "idx_token_ledger_timestamp",
        "idx_timesheets_agent", "idx_timesheets_date",
        # made after the schema batch, for the store's own reads
        "idx_task_history_started_at", "idx_agent_configs_created_at",
    }
    assert pipe.close() == 0


def test_each_launch_rewrites_the_token(tmp_path, pipe_factory):
    token_path = tmp_path / ".quiskon" / ".session_token"
    tmp_path.joinpath(".quiskon").mkdir()
    token_path.write_text("left by an earlier launch\n")
    os.chmod(token_path, 0o644)
    first = pipe_factory()
    t1 = first.ok("get_session_token")
    first.close()
    second = pipe_factory()
    t2 = second.ok("get_session_token")
    assert t1 != t2 and token_path.read_text() == t2
    assert stat.S_IMODE(os.stat(token_path).st_mode) == 0o600


def test_unknown_and_differently_cased_names(pipe):
    for name in ["nope", "GET_APP_VERSION", "get_app_version "]:
        assert pipe.err(name) == f"Command {name} not found"


def test_startup_failures_exit_101_and_keep_earlier_steps(tmp_path):
    # A file where a subdirectory must be.
    home = tmp_path / "a"
    (home / ".quiskon").mkdir(parents=True)
    (home / ".quiskon" / "office").write_text("not a directory")
    status, err = run_to_end(home)
    assert status == 101
    lines = err.strip().splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("Failed to create ~/.quiskon/ directories: CreateFailed { path: ")
    assert os.path.isdir(home / ".quiskon" / "db") and not (home / ".quiskon" / "keys").exists()

    # A database that cannot be opened: the token has been rewritten already.
    home = tmp_path / "b"
    (home / ".quiskon" / "db" / "quiskon.db").mkdir(parents=True)
    status, err = run_to_end(home)
    assert status == 101
    assert err.strip().startswith("Failed to initialise SQLite database: Sqlite(")
    assert len((home / ".quiskon" / ".session_token").read_text()) == 43


def test_no_home_directory_exits_101_before_writing(tmp_path):
    # With HOME empty the password database decides; a uid without an entry has no home.
    if os.getuid() != 0:
        pytest.skip("needs root to run as a user without a password entry")
    r = subprocess.run(["setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", PIPE],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       env={"PATH": "/usr/bin:/bin", "HOME": ""}, timeout=30, cwd=str(tmp_path))
    assert r.returncode == 101
    assert r.stderr.strip() == "Failed to create ~/.quiskon/ directories: NoHomeDir"
