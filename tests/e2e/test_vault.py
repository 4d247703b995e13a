"""The key vault through quiskon-pipe: a whole life across restarts, the file's layout, and a killed writer."""
import hashlib
import json
import os
import stat
import threading
import time

import pytest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PASS = "pass phrase ü"


def vault_path(pipe):
    return os.path.join(pipe.data_dir, "keys", "vault.enc")


def open_vault(path, passphrase):
    """Decrypts the file by its documented layout: salt 16, nonce 12, ciphertext, tag 16."""
    data = open(path, "rb").read()
    key = hashlib.pbkdf2_hmac("sha256", passphrase.encode(), data[:16], 100000, 32)
    return json.loads(AESGCM(key).decrypt(data[16:28], data[28:], None))


def test_vault_life_across_restarts(tmp_path, pipe_factory):
    p = pipe_factory()
    assert p.ok("vault_exists") is False
    assert p.err("vault_unlock", {"passphrase": PASS}) == "Vault does not exist"
    p.ok("vault_set_passphrase", {"passphrase": PASS})
    assert os.path.getsize(vault_path(p)) == 55
    assert stat.S_IMODE(os.stat(vault_path(p)).st_mode) == 0o600
    p.ok("vault_store_key", {"provider": "anthropic", "keyValue": "sk-ant-api03-secretvalue", "label": "Work"})
    p.ok("vault_store_key", {"provider": "openai", "keyValue": "sk-proj-otherkey", "label": ""})
    assert p.close() == 0

    p = pipe_factory()
    assert p.ok("vault_exists") is True
    assert p.ok("vault_is_unlocked") is False  # every launch begins locked
    assert p.err("vault_list_providers") == "Vault is locked"
    assert p.err("vault_unlock", {"passphrase": "wrong"}) == "Invalid passphrase"
    p.ok("vault_unlock", {"passphrase": PASS})
    listed = p.ok("vault_list_providers")
    assert [list(e.keys()) for e in listed] == [["provider", "label", "masked_key", "added_at"]] * 2
    assert [(e["provider"], e["label"], e["masked_key"]) for e in listed] == [
        ("anthropic", "Work", "sk-a...lue"), ("openai", "", "sk-p...key")]
    assert time.strptime(listed[0]["added_at"], "%Y-%m-%dT%H:%M:%SZ")

    plain = open_vault(vault_path(p), PASS)
    assert [e["key_value"] for e in plain["keys"]] == ["sk-ant-api03-secretvalue", "sk-proj-otherkey"]
    assert list(plain["keys"][0].keys()) == ["provider", "key_value", "label", "added_at"]

    p.ok("vault_delete_key", {"provider": "anthropic"})
    assert p.err("vault_delete_key", {"provider": "anthropic"}) == "Provider not found: anthropic"
    p.ok("vault_lock")
    assert p.err("vault_store_key", {"provider": "a", "keyValue": "b", "label": "c"}) == "Vault is locked"
    assert p.close() == 0

    p = pipe_factory()
    p.ok("vault_unlock", {"passphrase": PASS})
    assert [e["provider"] for e in p.ok("vault_list_providers")] == ["openai"]
    # No key or passphrase ever reaches the log.
    assert not any("secret" in l or "sk-" in l or PASS in l for l in p.stderr_lines)
    p.close()


def test_short_and_damaged_files(pipe):
    pipe.ok("vault_set_passphrase", {"passphrase": PASS})
    pipe.ok("vault_store_key", {"provider": "google", "keyValue": "AIzaSyKEYKEYKEY", "label": "g"})
    path = vault_path(pipe)
    good = open(path, "rb").read()
    open(path, "wb").write(good[:43])
    assert pipe.err("vault_list_providers") == "Encryption error: Vault file too small"
    pipe.ok("vault_lock")
    assert pipe.err("vault_unlock", {"passphrase": PASS}) == "Encryption error: Vault file too small"
    open(path, "wb").write(good[:28] + bytes([good[28] ^ 1]) + good[29:])
    assert pipe.err("vault_unlock", {"passphrase": PASS}) == "Invalid passphrase"
    assert pipe.ok("vault_is_unlocked") is False


def store_until_killed(p, make_args, delay):
    """Calls one command after another until a SIGKILL sent after `delay` seconds ends the process; returns the
    number of calls that were answered."""
    # The clock starts at the first answer, so that a slow start (a loaded machine) still leaves calls to kill.
    kind, value = p.call(*make_args(0), timeout=30)
    assert kind == "ok", value
    killer = threading.Timer(delay, p.proc.kill)
    killer.start()
    acked = 1
    try:
        while True:
            kind, value = p.call(*make_args(acked), timeout=1)
            assert kind == "ok", value
            acked += 1
    except (TimeoutError, BrokenPipeError, OSError):
        pass
    killer.join()
    p.proc.wait()
    return acked


def test_killed_during_many_stores_leaves_a_sound_vault(tmp_path, pipe_factory):
    first = pipe_factory()
    first.ok("vault_set_passphrase", {"passphrase": PASS})
    first.close()
    for round_no, delay in enumerate([0.1, 0.25, 0.5]):
        p = pipe_factory()
        p.ok("vault_unlock", {"passphrase": PASS})
        acked = store_until_killed(p, lambda i: ("vault_store_key", {
            "provider": f"r{round_no}-{i}", "keyValue": f"key-{i}-xxxxxxxx", "label": str(i)}), delay)
        assert acked > 0

        again = pipe_factory()
        again.ok("vault_unlock", {"passphrase": PASS})
        stored = [e["provider"] for e in again.ok("vault_list_providers") if e["provider"].startswith(f"r{round_no}-")]
        # The old content or the new one: every answered store, and at most the one in flight.
        assert stored == [f"r{round_no}-{i}" for i in range(len(stored))]
        assert acked <= len(stored) <= acked + 1
        again.close()


def memory_holds(pid, needles):
    """Which of `needles` (bytes) stand anywhere in the readable memory of process `pid`."""
    found = set()
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for line in maps:
            span, perms = line.split()[:2]
            if not perms.startswith("r") or line.rstrip().endswith(("[vvar]", "[vsyscall]")):
                continue
            start, end = (int(x, 16) for x in span.split("-"))
            try:
                mem.seek(start)
                chunk = mem.read(end - start)
            except OSError:
                continue
            found.update(n for n in needles if n in chunk)
    return found


FIRST, SECOND, KEY = "first-Pass-7Q2xWv9k", "second-Pass-R4mZt8Ld", "sk-ant-api03-Kq9xZ2mW7rT4vB8nY3cF"
REFUSED_KEY = "sk-proj-Zr5Tq8Wm2Xc7Vb4Ny9Lk"


def vault_steps(pipe):
    return [
        ("vault_store_key", {"provider": "openai", "keyValue": REFUSED_KEY, "label": "r"}, "err"),  # no vault yet
        ("vault_set_passphrase", {"passphrase": FIRST}, "ok"),
        ("vault_store_key", {"provider": "anthropic", "keyValue": KEY, "label": "k"}, "ok"),
        ("vault_lock", {}, "ok"),
        ("vault_unlock", {"passphrase": SECOND}, "err"),  # a refused passphrase leaves no copy either
        ("vault_unlock", {"passphrase": FIRST}, "ok"),
        ("vault_lock", {}, "ok"),
    ]


def backup_steps(pipe):
    out = os.path.join(pipe.home, "b.quiskon-backup")
    return [
        ("create_backup", {"passphrase": FIRST, "outputPath": out}, "ok"),
        ("restore_backup", {"backupPath": out, "passphrase": SECOND}, "err"),
        ("restore_backup", {"backupPath": out, "passphrase": FIRST}, "ok"),
    ]


@pytest.mark.skipif(bool(os.environ.get("QUISKON_SANITIZER")),
                    reason="a sanitizer's runtime keeps its own heap and terabytes of shadow mappings")
@pytest.mark.parametrize("steps", [vault_steps, backup_steps], ids=["vault", "backup"])
def test_no_secret_stays_in_memory_after_lock(pipe, steps):
    # Copies of the request line and of its parse held both passphrases and the key after the vault was locked.
    for cmd, args, kind in steps(pipe):
        assert pipe.call(cmd, args, timeout=60)[0] == kind, cmd
    assert pipe.ok("vault_is_unlocked") is False
    needles = {s.encode(): s for s in (FIRST, SECOND, KEY, REFUSED_KEY, pipe.data_dir)}
    # The data directory's path is held for good: finding it proves that the memory could be read.
    assert sorted(needles[n] for n in memory_holds(pipe.proc.pid, list(needles))) == [pipe.data_dir]
    limits = open("/proc/%d/limits" % pipe.proc.pid).read()
    assert [l.split()[-3:] for l in limits.splitlines() if l.startswith("Max core file size")] == [["0", "0", "bytes"]]
