"""Encrypted backup and restore through quiskon-pipe: the file's form, and a restore seen after a restart."""
import gzip
import io
import json
import os
import shutil
import sqlite3
import stat
import struct
import subprocess
import tarfile
import tempfile
import threading
import time
import tomllib
from http.server import BaseHTTPRequestHandler

import pytest

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

from conftest import PIPE, BackloggedHTTPServer, send_json, servers_on_the_ollama_port

NOBODY = 65534

AGENT_SQL = ("INSERT INTO agent_configs (id, name, role, connection_type, created_at, updated_at) "
             "VALUES (?, ?, 'dev', 'builtin', 't', 't')")


def agent_row(agent_id, name):
    row = {k: None for k in ["title", "department", "endpoint", "system_prompt", "model", "provider",
                             "daily_token_budget", "daily_cost_budget", "avatar_config", "config_json"]}
    row.update(id=agent_id, name=name, role="dev", connection_type="builtin", created_at="u", updated_at="u")
    return row


def decrypt(path, passphrase):
    data = open(path, "rb").read()
    assert data[:4] == b"QSBF" and struct.unpack("<I", data[4:8])[0] == 1
    salt, nonce = data[8:24], data[24:36]
    key = PBKDF2HMAC(hashes.SHA256(), 32, salt, 100000).derive(passphrase.encode())
    return AESGCM(key).decrypt(nonce, data[36:], None)


def put(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def tree(root, skip=("db", ".session_token")):
    """Every file and directory under root (links not followed) with its bytes."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if rel.split(os.sep)[0] in skip:
                continue
            out[rel] = None if os.path.isdir(full) else open(full, "rb").read()
    return out


def expected_order(root):
    """The walk the archive follows: a stack; a directory's entries pushed in listing order, then its own entry.
    The database's shared-memory index is left out."""
    names, stack = [], [""]
    while stack:
        rel = stack.pop()
        full = os.path.join(root, rel) if rel else root
        if os.path.isdir(full):
            stack.extend(c for c in (os.path.join(rel, n) if rel else n for n in os.listdir(full))
                         if c != os.path.join("db", "quiskon.db-shm"))
        names.append("quiskon/" + rel)
    return names


def test_backup_file_is_gzip_of_gnu_tar_in_walk_order(pipe, tmp_path):
    data = pipe.data_dir
    long_dir = os.path.join(data, "agents", "a1", "workspace", "d" * 110)
    put(os.path.join(long_dir, "f.txt"), b"deep")
    put(os.path.join(data, "agents", "a1.toml"), b'[identity]\nid = "a1"\n')
    os.mkfifo(os.path.join(data, "plugins", "fifo"))
    out = str(tmp_path / "form.quiskon-backup")
    assert pipe.ok("create_backup", {"passphrase": "pw", "outputPath": out}) is None
    info = pipe.ok("get_backup_info", {"backupPath": out})
    assert list(info) == ["valid", "version", "size_bytes"]
    assert info == {"valid": True, "version": 1, "size_bytes": os.path.getsize(out)}

    archive = decrypt(out, "pw")
    assert archive[:10] == bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF])  # no name, mtime 0, OS 255
    raw = gzip.decompress(archive)
    assert len(raw) % 512 == 0 and raw[-1024:] == bytes(1024)

    with tarfile.open(fileobj=io.BytesIO(raw), format=tarfile.GNU_FORMAT) as tar:
        members = tar.getmembers()
    # tarfile drops the slash of "quiskon/", which the raw header below shows.
    assert [m.name for m in members] == [n.rstrip("/") for n in expected_order(data)]
    by_name = {m.name: m for m in members}
    st = os.stat(os.path.join(data, "agents", "a1.toml"))
    toml = by_name["quiskon/agents/a1.toml"]
    assert (toml.uid, toml.gid, toml.mtime, toml.uname, toml.gname) == (st.st_uid, st.st_gid, int(st.st_mtime), "", "")
    assert by_name["quiskon/plugins/fifo"].isfifo()
    assert by_name["quiskon/" + os.path.relpath(os.path.join(long_dir, "f.txt"), data)].size == 4

    # Raw headers: GNU magic, the full mode with its type bits, a long-name record ahead of the long path.
    first = raw[:512]
    assert first[:9] == b"quiskon/\0" and first[257:265] == b"ustar  \0"
    assert int(first[100:107], 8) == os.stat(data).st_mode
    assert b"././@LongLink" in raw and raw[raw.index(b"././@LongLink") + 156] == ord("L")


def test_restore_then_restart_brings_back_files_rows_and_vault(pipe, pipe_factory, tmp_path):
    data = pipe.data_dir
    db_path = os.path.join(data, "db", "quiskon.db")
    db = sqlite3.connect(db_path)
    db.executemany(AGENT_SQL, [("a1", "Ada"), ("a2", "Bo")])
    db.commit()
    pipe.ok("vault_set_passphrase", {"passphrase": "vault pass"})
    pipe.ok("vault_store_key", {"provider": "anthropic", "keyValue": "sk-ant-api03-backedup", "label": "Work"})
    vault = open(os.path.join(data, "keys", "vault.enc"), "rb").read()
    put(os.path.join(data, "agents", "a1.toml"), b'[identity]\nid = "a1"\nname = "Ada"\n')
    put(os.path.join(data, "agents", "ada", "workspace", "report.md"), b"# Report\n" * 1000)
    put(os.path.join(data, "agents", "ada", "workspace", "img.bin"), os.urandom(70000))
    pipe.ok("save_office_layout", {"layout": '{"version":1}'})
    before = tree(data)
    out = str(tmp_path / "full.quiskon-backup")
    pipe.ok("create_backup", {"passphrase": "correct horse", "outputPath": out})

    # Everything changes after the backup.
    db.execute("DELETE FROM agent_configs")
    db.execute(AGENT_SQL, ("a9", "Zed"))
    db.commit()
    db.close()
    put(os.path.join(data, "keys", "vault.enc"), b"newer vault", 0o644)
    os.remove(os.path.join(data, "agents", "a1.toml"))
    put(os.path.join(data, "agents", "new.toml"), b"new")

    assert pipe.err("restore_backup", {"backupPath": out, "passphrase": "wrong"}) == \
        "Incorrect passphrase or corrupted backup"
    assert os.path.exists(os.path.join(data, "agents", "new.toml"))
    assert pipe.ok("restore_backup", {"backupPath": out, "passphrase": "correct horse"}) is None
    # The running host already works on the restored database, and what it writes now is kept.
    assert [a["id"] for a in pipe.ok("db_load_all_agents")] == ["a1", "a2"]
    pipe.ok("db_save_agent_config", {"config": agent_row("a3", "Cy")})
    assert pipe.close() == 0

    again = pipe_factory()
    again.ok("get_app_version")
    assert tree(again.data_dir) == before
    for secret in ["keys/vault.enc", ".session_token"]:
        assert stat.S_IMODE(os.stat(os.path.join(again.data_dir, secret)).st_mode) == 0o600, secret
    rows = sqlite3.connect(db_path).execute("SELECT id, name FROM agent_configs ORDER BY id").fetchall()
    assert rows == [("a1", "Ada"), ("a2", "Bo"), ("a3", "Cy")]
    assert open(os.path.join(again.data_dir, "keys", "vault.enc"), "rb").read() == vault
    again.ok("vault_unlock", {"passphrase": "vault pass"})
    assert [p["provider"] for p in again.ok("vault_list_providers")] == ["anthropic"]
    assert again.close() == 0


def test_restart_app_starts_the_host_again_on_the_restored_data(pipe, tmp_path):
    """The restore's dialog restarts the application: the same process becomes a new launch, which reads the
    restored vault that the old one could not open."""
    pipe.ok("vault_set_passphrase", {"passphrase": "vault pass"})
    pipe.ok("vault_store_key", {"provider": "openai", "keyValue": "sk-proj-backedupkey", "label": "Work"})
    out = str(tmp_path / "v.quiskon-backup")
    pipe.ok("create_backup", {"passphrase": "correct horse", "outputPath": out})
    pipe.ok("vault_store_key", {"provider": "google", "keyValue": "AIzaNewerKey", "label": "Later"})
    token_file = os.path.join(pipe.data_dir, ".session_token")
    assert pipe.ok("restore_backup", {"backupPath": out, "passphrase": "correct horse"}) is None
    token = open(token_file).read()
    pid = pipe.proc.pid

    pipe.request("restart_app")
    deadline = time.time() + 30
    while len([l for l in pipe.stderr_lines if "Agent WebSocket server started" in l]) < 2:
        assert time.time() < deadline and pipe.proc.poll() is None, pipe.stderr_lines
        time.sleep(0.05)
    assert pipe.proc.pid == pid and pipe.proc.poll() is None
    assert open(token_file).read() != token
    pipe.ok("vault_unlock", {"passphrase": "vault pass"})
    assert [p["provider"] for p in pipe.ok("vault_list_providers")] == ["openai"]
    assert pipe.close() == 0


def test_restore_over_an_open_vault_leaves_it_closed_for_the_restored_one(pipe, pipe_factory, tmp_path):
    """The vault open before a restore used to stay open on the old key: it listed nothing of the restored vault
    and refused every key stored into it, until a restart."""
    elsewhere = pipe_factory(tmp_path / "elsewhere")
    elsewhere.ok("vault_set_passphrase", {"passphrase": "backed up vault"})
    elsewhere.ok("vault_store_key", {"provider": "openai", "keyValue": "sk-proj-backedup", "label": "Kept"})
    out = str(tmp_path / "vault.quiskon-backup")
    elsewhere.ok("create_backup", {"passphrase": "backup pass", "outputPath": out})
    assert elsewhere.close() == 0

    pipe.ok("vault_set_passphrase", {"passphrase": "this machine"})
    assert pipe.err("restore_backup", {"backupPath": out, "passphrase": "wrong"}) == \
        "Incorrect passphrase or corrupted backup"
    assert pipe.ok("vault_is_unlocked") is True, "a failed restore closed the vault"
    assert pipe.ok("restore_backup", {"backupPath": out, "passphrase": "backup pass"}) is None
    assert pipe.ok("vault_is_unlocked") is False
    assert pipe.err("vault_unlock", {"passphrase": "this machine"}) == "Invalid passphrase"
    pipe.ok("vault_unlock", {"passphrase": "backed up vault"})
    assert [p["label"] for p in pipe.ok("vault_list_providers")] == ["Kept"]
    pipe.ok("vault_store_key", {"provider": "anthropic", "keyValue": "sk-ant-after", "label": "New"})
    assert [p["provider"] for p in pipe.ok("vault_list_providers")] == ["openai", "anthropic"]
    assert pipe.close() == 0


def test_restore_keeps_the_running_session_token_in_its_file(pipe, pipe_factory, tmp_path):
    """The restored file used to hold the backed-up run's token, which the running agent server refuses."""
    out = str(tmp_path / "token.quiskon-backup")
    old = pipe_factory(tmp_path / "old run")
    old.ok("create_backup", {"passphrase": "backup pass", "outputPath": out})
    assert old.close() == 0

    token = pipe.ok("get_session_token")
    assert pipe.ok("restore_backup", {"backupPath": out, "passphrase": "backup pass"}) is None
    path = os.path.join(pipe.data_dir, ".session_token")
    assert open(path).read() == token
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert pipe.close() == 0


def visible(tree_map):
    """A tree without the working directories that a restore may leave behind."""
    return {k: v for k, v in tree_map.items() if not k.split(os.sep)[0].startswith(".restore-")}


def locked_dir(path):
    """A directory holding a file, out of the host's reach: owned by root while the host runs as another user, or
    without write permission when the tests do not run as root."""
    os.makedirs(path)
    put(os.path.join(path, "f"), b"x")
    if os.geteuid() != 0:
        os.chmod(path, 0o555)


@pytest.fixture
def other_user_home():
    """A home directory, and the program that runs the host in it as a user other than root when the tests run as
    root (the host then cannot remove or move root's files); otherwise the host itself."""
    base = tempfile.mkdtemp(prefix="quiskon-other-")
    os.chmod(base, 0o755)
    home, out = os.path.join(base, "home"), os.path.join(base, "out")
    os.mkdir(home)
    os.mkdir(out)
    program = None
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is needed to run the host as another user")
        for d in (home, out):
            os.chown(d, NOBODY, NOBODY)
        program = os.path.join(base, "as-nobody")
        with open(program, "w") as f:
            f.write(f'#!/bin/sh\nexec setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups "{PIPE}" "$@"\n')
        os.chmod(program, 0o755)
    yield home, out, program
    for dirpath, dirs, _ in os.walk(base):
        for d in dirs:
            os.chmod(os.path.join(dirpath, d), 0o755)
    shutil.rmtree(base)


# Where the entry out of the host's reach stands, and what the restore then answers: it completes (the old entries
# are moved aside, not removed one by one) or it fails and puts every entry back.
LOCKED_CASES = [
    ("unremovable entry inside plugins", os.path.join("plugins", "locked"), None),
    ("unmovable entry at the top", "locked", "IO error: Permission denied (os error 13)"),
]


@pytest.mark.parametrize("name,where,error", LOCKED_CASES, ids=[c[0] for c in LOCKED_CASES])
def test_restore_completes_or_changes_nothing(pipe_factory, other_user_home, name, where, error):
    home, out_dir, program = other_user_home
    pipe = pipe_factory(home, path=program)
    pipe.ok("get_app_version")
    data = pipe.data_dir
    pipe.ok("db_save_agent_config", {"config": agent_row("a1", "Ada")})
    pipe.ok("save_office_layout", {"layout": "backed up"})
    pipe.ok("vault_set_passphrase", {"passphrase": "vault pass"})
    out = os.path.join(out_dir, "b.quiskon-backup")
    pipe.ok("create_backup", {"passphrase": "pw", "outputPath": out})
    backed_up = tree(data)

    pipe.ok("db_save_agent_config", {"config": agent_row("a2", "Bo")})
    pipe.ok("save_office_layout", {"layout": "changed since"})
    locked_dir(os.path.join(data, where))
    before = tree(data)

    kind, value = pipe.call("restore_backup", {"backupPath": out, "passphrase": "pw"})
    if error is None:
        assert (kind, value) == ("ok", None), name
        assert visible(tree(data)) == backed_up, name
        expected_ids = ["a1", "a3"]
    else:
        assert (kind, value) == ("err", error), name
        assert tree(data) == before, name
        expected_ids = ["a1", "a2", "a3"]
    # Whatever the outcome, what the host writes next is kept.
    pipe.ok("db_save_agent_config", {"config": agent_row("a3", "Cy")})
    assert pipe.close() == 0

    again = pipe_factory(home, path=program)
    assert [a["id"] for a in again.ok("db_load_all_agents")] == expected_ids, name
    assert again.ok("load_office_layout") == ("backed up" if error is None else "changed since"), name
    assert again.close() == 0


def unpacked_bytes(staging):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(staging) for f in files)


# When the process dies during a restore: while the backup is unpacked, or once the swap of entries has begun (when
# the plan of the swap is written; a swap may also end before it is seen).
KILL_POINTS = [
    ("while unpacking", lambda staging: unpacked_bytes(staging) > (2 << 20)),
    ("as the swap begins", lambda staging: os.path.exists(os.path.join(staging, "plan"))),
]


@pytest.mark.parametrize("name,ready", KILL_POINTS, ids=[k[0] for k in KILL_POINTS])
def test_killed_restore_leaves_old_or_new_data_and_no_working_directory(pipe_factory, tmp_path, name, ready):
    home = tmp_path / "home"
    pipe = pipe_factory(home)
    pipe.ok("get_app_version")
    data = pipe.data_dir
    for i in range(24):  # enough data that the restore takes a while
        put(os.path.join(data, "agents", "a1", "workspace", f"f{i}.bin"), os.urandom(512 * 1024))
    pipe.ok("save_office_layout", {"layout": "backed up"})
    out = str(tmp_path / "b.quiskon-backup")
    pipe.ok("create_backup", {"passphrase": "pw", "outputPath": out})
    backed_up = tree(data)
    assert pipe.close() == 0

    def changed():
        os.remove(os.path.join(data, "agents", "a1", "workspace", "f0.bin"))
        put(os.path.join(data, "office", "custom.json"), b"changed since")
        return tree(data)

    after = changed()
    for run in range(3):
        pipe = pipe_factory(home)
        pipe.ok("get_app_version")
        rid = pipe.request("restore_backup", {"backupPath": out, "passphrase": "pw"})
        deadline = time.monotonic() + 60
        killed = False
        while time.monotonic() < deadline and rid not in pipe._answers:
            stagings = [n for n in os.listdir(data) if n.startswith(".restore-")]
            if any(ready(os.path.join(data, s)) for s in stagings):
                pipe.proc.kill()
                killed = True
                break
            time.sleep(0.001)
        if killed:
            pipe.proc.wait(30)
        else:
            assert pipe.answer(rid) == {"id": rid, "ok": None}, f"{name}: the restore neither got there nor ended"
            assert pipe.close() == 0

        again = pipe_factory(home)
        again.ok("get_app_version")  # the next start settles what the restore left
        now = tree(data)
        assert now in (backed_up, after), f"{name}, run {run}: a mixture of old and new data"
        assert not [n for n in os.listdir(data) if n.startswith(".restore-")], f"{name}, run {run}"
        assert again.close() == 0
        if now != after:
            after = changed()


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def incompressible_tree(data, total_mb, files=8):
    for i in range(files):
        put(os.path.join(data, "agents", "a1", "workspace", "media", f"m{i}.bin"), os.urandom((total_mb << 20) // files))


def test_commands_are_answered_while_a_backup_runs(pipe, tmp_path):
    incompressible_tree(pipe.data_dir, 64)
    pipe.ok("db_save_agent_config", {"config": agent_row("a1", "Ada")})
    out = str(tmp_path / "big.quiskon-backup")
    backup = pipe.request("create_backup", {"passphrase": "pw", "outputPath": out})
    # Behind the backup: a plain command and one that needs the database.
    version = pipe.request("get_app_version")
    agents = pipe.request("db_load_all_agents")
    assert "ok" in pipe.answer(version, timeout=120)
    assert [a["id"] for a in pipe.answer(agents, timeout=120)["ok"]] == ["a1"]
    answered = [m.get("id") for m in pipe.lines if "id" in m]
    assert backup not in answered, "the backup ended before the commands sent behind it were answered"
    assert pipe.answer(backup, timeout=120) == {"id": backup, "ok": None}
    assert len(decrypt(out, "pw")) > 64 << 20


def test_memory_stays_bounded_whatever_the_size_of_the_data(pipe_factory, tmp_path):
    """A backup and a restore of 96 MB that does not compress: a host that held the archive whole would grow by
    at least that much."""
    home = tmp_path / "home"
    pipe = pipe_factory(home)
    pipe.ok("get_app_version")
    incompressible_tree(pipe.data_dir, 96)
    out = str(tmp_path / "big.quiskon-backup")
    bound_kb = 32 << 10
    for cmd, args in [("create_backup", {"passphrase": "pw", "outputPath": out}),
                      ("restore_backup", {"backupPath": out, "passphrase": "pw"})]:
        idle = vm_hwm_kb(pipe.proc.pid)
        pipe.ok(cmd, args, timeout=120)
        grown = vm_hwm_kb(pipe.proc.pid) - idle
        assert grown < bound_kb, f"{cmd}: peak memory grew by {grown >> 10} MB"
        if cmd == "create_backup":
            assert os.path.getsize(out) > 96 << 20
    assert pipe.close() == 0


SYNC_LOG = os.environ.get("QUISKON_SYNC_LOG", os.path.join(os.path.dirname(PIPE), "tests", "libsync_log.so"))


def test_every_restored_file_and_directory_reaches_the_disk_before_the_swap(pipe_factory, tmp_path):
    """Restored files used to be renamed into place without a sync: a power cut soon after could leave them
    empty, with the old ones gone."""
    assert os.path.exists(SYNC_LOG), f"the preloaded recorder {SYNC_LOG} is not built"
    old = pipe_factory(tmp_path / "old")
    old.ok("get_app_version")
    old.ok("db_save_agent_config", {"config": agent_row("a1", "Ada")})
    old.ok("vault_set_passphrase", {"passphrase": "vault pass"})
    old.ok("save_office_layout", {"layout": "backed up"})
    for rel in ["agents/ada/workspace/report.md", "agents/ada/workspace/deep/er/notes.txt", "agents/a1.toml"]:
        put(os.path.join(old.data_dir, rel), rel.encode())
    out = str(tmp_path / "b.quiskon-backup")
    old.ok("create_backup", {"passphrase": "pw", "outputPath": out})
    assert old.close() == 0

    log = tmp_path / "sync.log"
    pipe = pipe_factory(tmp_path / "home", env={"LD_PRELOAD": SYNC_LOG, "SYNC_LOG": str(log)})
    pipe.ok("get_app_version")
    log.write_text("")
    assert pipe.ok("restore_backup", {"backupPath": out, "passphrase": "pw"}) is None
    lines = [l.split(" ") for l in log.read_text().splitlines()]
    data = os.path.realpath(pipe.data_dir)
    swaps = [i for i, l in enumerate(lines) if l[0] == "rename" and "/.restore-" in l[1] and "/tree/" in l[1]]
    assert swaps, "no swap of entries seen"
    tree_root = lines[swaps[0]][1].split("/tree/")[0] + "/tree"
    synced = {l[1] for l in lines[:swaps[0]] if l[0] == "fsync"}

    restored = ["."]
    for dirpath, dirs, files in os.walk(data):
        for name in dirs + files:
            restored.append(os.path.relpath(os.path.join(dirpath, name), data))
    # The token file is written again after the swap; the database's log and index are the reopened connection's.
    later = {".session_token", os.path.join("db", "quiskon.db-wal"), os.path.join("db", "quiskon.db-shm")}
    unsynced = [rel for rel in restored if rel not in later and os.path.normpath(os.path.join(tree_root, rel)) not in synced]
    assert unsynced == []
    assert os.path.join("db", "quiskon.db") in restored and os.path.join("keys", "vault.enc") in restored
    assert pipe.close() == 0


@pytest.fixture
def small_home(tmp_path):
    """A home directory on a file system of its own, 16 MiB large (a tmpfs; mounting needs root)."""
    home = tmp_path / "small"
    home.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a small file system needs root")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", str(home)], check=True)
    try:
        yield home
    finally:
        subprocess.run(["umount", "-l", str(home)], check=False)


def test_a_backup_needs_no_room_beside_the_database(pipe_factory, small_home, tmp_path):
    """The database used to be copied into the data directory first, which failed with "No space left on device"
    when the home had less room than the database is large."""
    pipe = pipe_factory(small_home)
    pipe.ok("get_app_version")
    pipe.ok("db_save_agent_config", {"config": agent_row("a1", "Ada")})
    db = sqlite3.connect(os.path.join(pipe.data_dir, "db", "quiskon.db"))
    db.execute("CREATE TABLE blobs(b)")
    for _ in range(10):
        db.execute("INSERT INTO blobs VALUES (?)", (os.urandom(1 << 20),))
        db.commit()
    db.close()
    st = os.statvfs(small_home)
    db_size = sum(os.path.getsize(os.path.join(pipe.data_dir, "db", n)) for n in os.listdir(os.path.join(pipe.data_dir, "db")))
    assert st.f_bavail * st.f_frsize < db_size, "the home has room for a copy of the database"

    out = str(tmp_path / "elsewhere.quiskon-backup")
    assert pipe.ok("create_backup", {"passphrase": "pw", "outputPath": out}, timeout=120) is None
    assert pipe.close() == 0

    other = pipe_factory(tmp_path / "other")
    other.ok("get_app_version")
    assert other.ok("restore_backup", {"backupPath": out, "passphrase": "pw"}, timeout=120) is None
    assert [a["id"] for a in other.ok("db_load_all_agents")] == ["a1"]
    restored = sqlite3.connect(os.path.join(other.data_dir, "db", "quiskon.db"))
    assert restored.execute("SELECT count(*), sum(length(b)) FROM blobs").fetchone() == (10, 10 << 20)
    restored.close()
    assert other.close() == 0


def backup_file_open(pid, directory):
    """Whether the process holds a file open in `directory` (a backup being written has no name there yet)."""
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)).startswith(directory + "/"):
                return True
        except OSError:
            pass
    return False


def test_a_restore_asked_for_during_a_backup_is_refused_at_once(pipe, tmp_path):
    """The restore used to wait for the backup's end on the requests' thread, and every command with it."""
    earlier = str(tmp_path / "earlier.quiskon-backup")
    pipe.ok("create_backup", {"passphrase": "pw", "outputPath": earlier})
    with open(os.path.join(pipe.data_dir, "plugins", "zeros.bin"), "wb") as f:
        f.truncate(3 << 30)  # sparse: the backup reads 3 GiB, the disk holds nothing
    out_dir = str(tmp_path / "out")
    os.mkdir(out_dir)
    backup = pipe.request("create_backup", {"passphrase": "pw", "outputPath": os.path.join(out_dir, "b")})
    deadline = time.monotonic() + 60
    while not backup_file_open(pipe.proc.pid, out_dir):
        assert time.monotonic() < deadline and backup not in pipe._answers, "the backup never got under way"
        time.sleep(0.01)
    restore = pipe.request("restore_backup", {"backupPath": earlier, "passphrase": "pw"})
    assert pipe.answer(restore) == {"id": restore, "err": "A backup is in progress"}
    answered = [m.get("id") for m in pipe.lines if "id" in m]
    assert backup not in answered, "the backup ended before the restore was answered"
    assert pipe.answer(backup, timeout=300) == {"id": backup, "ok": None}
    assert pipe.ok("restore_backup", {"backupPath": earlier, "passphrase": "pw"}) is None
    assert not os.path.exists(os.path.join(pipe.data_dir, "plugins", "zeros.bin"))
    assert pipe.close() == 0


def whole_text(writer, n):
    """What one save writes: its length follows from its first unit, so a part or a mixture never reads whole."""
    return f"w{writer}n{n};" * (1 + n % 64)


def is_whole_text(text):
    unit = text.split(";", 1)[0]
    try:
        writer, n = unit[1:].split("n")
        return text == whole_text(writer, int(n))
    except ValueError:
        return False


class FileWritingOllama:
    """A fake Ollama whose every chat reply asks the agent to write one more file of its workspace."""

    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with fake.lock:
                    fake.count += 1
                    n = fake.count
                call = {"function": {"name": "file_write",
                                     "arguments": {"path": f"notes/f{n % 5}.txt", "content": whole_text("o", n)}}}
                data = json.dumps({"message": {"content": "", "tool_calls": [call]}, "eval_count": 1}).encode()
                send_json(self, 200, data)

            def log_message(self, *args):
                pass

        self.server = BackloggedHTTPServer(("127.0.0.1", 11434), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def writing_ollama():
    yield from servers_on_the_ollama_port(FileWritingOllama)


def ollama_agent(agent_id, prompt=""):
    return {"identity": {"id": agent_id, "name": agent_id, "role": "r", "title": "t", "department": "d"},
            "model": {"provider": "ollama", "model": "m"},
            "preferences": {"max_concurrent_tasks": 1, "tools": ["file_system"]},
            "system_prompt": {"content": prompt}, "avatar": None}


def test_backups_while_agents_write_and_saves_loop_each_restore_a_consistent_office(pipe, pipe_factory, writing_ollama,
                                                                                    tmp_path):
    """With 16 agents writing files, 7 of 10 backups used to fail on a temporary sibling that vanished after its
    directory was listed, and a loop of configuration saves beside them failed 4 of 20."""
    fake = writing_ollama()
    incompressible_tree(pipe.data_dir, 8)  # so that each backup takes a while
    agents = [f"w{i}" for i in range(16)]
    for a in agents:
        pipe.ok("save_agent_config", {"config": ollama_agent(a)})

    def results():
        return [json.loads(e["payload"]) for e in pipe.events if e["event"] == "agent-message"
                and json.loads(e["payload"])["type"] == "task_result"]

    def start_tasks(done):
        for a in agents:
            if done.get(a, 0) == started.get(a, 0):
                started[a] = started.get(a, 0) + 1
                pipe.request("execute_task", {"agentId": a, "taskId": f"{a}-{started[a]}", "taskTitle": "Write",
                                              "taskDescription": "Write notes"})

    started = {}
    start_tasks({})
    pipe.wait_event("agent-message", count=16, where=lambda p: json.loads(p)["type"] == "status_update")
    saves, outs = [], []
    for b in range(6):
        out = str(tmp_path / f"busy{b}.quiskon-backup")
        outs.append(out)
        rid = pipe.request("create_backup", {"passphrase": "pw", "outputPath": out})
        while rid not in pipe._answers:
            n = len(saves)
            saves.append(pipe.request("save_agent_config", {"config": ollama_agent(f"s{n % 3}", whole_text("s", n))}))
            done = {}
            for r in results():
                done[r["payload"]["agentId"]] = done.get(r["payload"]["agentId"], 0) + 1
            start_tasks(done)
            time.sleep(0.02)
        assert pipe.answer(rid) == {"id": rid, "ok": None}, f"backup {b}"
    assert all("ok" in pipe.answer(s) for s in saves)
    assert fake.count > 16, "the agents wrote nothing while the backups ran"

    for b, out in enumerate(outs):
        target = tmp_path / f"restored{b}"
        with tarfile.open(fileobj=io.BytesIO(gzip.decompress(decrypt(out, "pw")))) as tar:
            tar.extractall(target)
        root = target / "quiskon"
        texts = 0
        for dirpath, _, files in os.walk(root / "agents"):
            for name in files:
                assert not name.endswith(".tmp"), f"backup {b}: {name}"
                if name.endswith(".txt"):
                    texts += 1
                    assert is_whole_text(open(os.path.join(dirpath, name)).read()), f"backup {b}: {name}"
                if name.startswith("s") and name.endswith(".toml"):
                    prompt = tomllib.load(open(os.path.join(dirpath, name), "rb"))["system_prompt"]["content"]
                    assert is_whole_text(prompt), f"backup {b}: {name}"
        assert texts > 0, f"backup {b}"
        db = sqlite3.connect(root / "db" / "quiskon.db")
        assert db.execute("PRAGMA quick_check").fetchall() == [("ok",)], f"backup {b}"
        db.close()
    assert pipe.close(timeout=120) == 0

    # And the host takes each of them back.
    other = pipe_factory(tmp_path / "other")
    other.ok("get_app_version")
    for b, out in enumerate(outs):
        assert other.ok("restore_backup", {"backupPath": out, "passphrase": "pw"}, timeout=120) is None, f"backup {b}"
    assert {a["identity"]["id"] for a in other.ok("list_agent_configs")} >= set(agents)
    assert other.close() == 0


def test_leftovers_of_saves_cut_short_are_gone_after_a_restart(pipe_factory, tmp_path):
    """A kill during a save left its temporary sibling for good, and every later backup archived it (a
    `keys/vault.tmp` can hold keys deleted since)."""
    home = tmp_path / "home"
    pipe = pipe_factory(home)
    pipe.ok("get_app_version")
    data = pipe.data_dir
    published = tmp_path / "out" / ".b.qb.0011223344556677.tmp"
    put(str(published), b"a backup cut short")
    leftovers = ["keys/vault.tmp", "config.tmp", "office/custom.tmp", "agents/a1.tmp",
                 "agents/ada/workspace/.f1599.txt.0123456789abcdef.tmp"]
    kept = ["agents/ada/workspace/draft.tmp", "agents/ada/workspace/f1599.txt"]
    pipe.proc.kill()
    pipe.proc.wait()
    for rel in leftovers + kept:
        put(os.path.join(data, rel), b"x")
    put(os.path.join(data, ".backup-pending"), str(published).encode())

    again = pipe_factory(home)
    again.ok("get_app_version")
    assert [rel for rel in leftovers if os.path.exists(os.path.join(data, rel))] == []
    assert [rel for rel in kept if not os.path.exists(os.path.join(data, rel))] == []
    assert not published.exists() and not os.path.exists(os.path.join(data, ".backup-pending"))
    assert again.close() == 0
