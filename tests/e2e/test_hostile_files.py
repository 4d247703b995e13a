"""Hostile files where the host expects its own or the user's files: a FIFO, a device, a file too large. Each is
refused with an error at once, and the host keeps answering other requests while it is tried."""
import os

import pytest

# Generous: the host answers at once; this only keeps a hang from stalling the suite.
BACKSTOP = 60


def fifo(rel):
    def make(data, outside):
        path = os.path.join(data if not rel.startswith("/") else outside, rel.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.mkfifo(path)
        return path
    return make


def link_to(rel, target):
    def make(data, outside):
        path = os.path.join(data, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)
        return path
    return make


def huge_file(data, outside):
    path = os.path.join(outside, "huge.quiskon-backup")
    with open(path, "wb") as f:
        f.truncate(5 << 30)  # sparse: nothing is written, but the file claims 5 GiB
    return path


def device(data, outside):
    return "/dev/zero"


def config(agent_id):
    return {"identity": {"id": agent_id, "name": "A", "role": "r", "title": "t", "department": "d"},
            "model": {"provider": "ollama", "model": "m"}, "preferences": {"max_concurrent_tasks": 1},
            "system_prompt": {"content": ""}}


# name, what stands in the way, the command and its arguments (with the path), the answer expected: ("err", start
# of the text) or ("ok", value).
CASES = [
    ("backup info of a FIFO", fifo("/b.fifo"), "get_backup_info", lambda p: {"backupPath": p},
     ("err", "IO error: <path> is not a regular file")),
    ("backup info of a device", device, "get_backup_info", lambda p: {"backupPath": p},
     ("err", "IO error: /dev/zero is not a regular file")),
    ("backup info of a 5 GiB file", huge_file, "get_backup_info", lambda p: {"backupPath": p},
     ("ok", {"valid": False, "version": 0, "size_bytes": 5 << 30})),
    ("restore from a FIFO", fifo("/b.fifo"), "restore_backup", lambda p: {"backupPath": p, "passphrase": "pw"},
     ("err", "IO error: <path> is not a regular file")),
    ("restore from a device", device, "restore_backup", lambda p: {"backupPath": p, "passphrase": "pw"},
     ("err", "IO error: /dev/zero is not a regular file")),
    ("restore from a 5 GiB file", huge_file, "restore_backup", lambda p: {"backupPath": p, "passphrase": "pw"},
     ("err", "IO error: File too large")),
    ("backup into a FIFO", fifo("/out.fifo"), "create_backup", lambda p: {"passphrase": "pw", "outputPath": p},
     ("err", "IO error: <path> is not a regular file")),
    ("backup into a device", device, "create_backup", lambda p: {"passphrase": "pw", "outputPath": p},
     ("err", "IO error: /dev/zero is not a regular file")),
    ("office layout is a FIFO", fifo("office/custom.json"), "load_office_layout", lambda p: {},
     ("err", "Failed to read office layout: Invalid argument")),
    ("office layout is a FIFO, saved", fifo("office/custom.json"), "save_office_layout", lambda p: {"layout": "{}"},
     ("err", "Failed to write office layout: No such device or address")),
    ("office layout links to a device", link_to("office/custom.json", "/dev/zero"), "load_office_layout",
     lambda p: {}, ("err", "Failed to read office layout: Invalid argument")),
    ("settings are a FIFO", fifo("config.toml"), "load_default_model", lambda p: {},
     ("err", "Invalid argument")),
    ("settings are a FIFO, saved", fifo("config.toml"), "save_default_model",
     lambda p: {"provider": "ollama", "model": "m"}, ("err", "No such device or address")),
    ("settings are a FIFO, onboarding", fifo("config.toml"), "complete_onboarding", lambda p: {},
     ("err", "No such device or address")),
    ("settings link to a device", link_to("config.toml", "/dev/zero"), "is_onboarding_complete", lambda p: {},
     ("ok", False)),
    ("agent file is a FIFO", fifo("agents/a1.toml"), "load_agent_config", lambda p: {"agentId": "a1"},
     ("err", "IO error: Invalid argument")),
    ("agent file is a FIFO, listed", fifo("agents/a1.toml"), "list_agent_configs", lambda p: {},
     ("err", "IO error: Invalid argument")),
    ("agent temporary is a FIFO", fifo("agents/a1.tmp"), "save_agent_config", lambda p: {"config": config("a1")},
     ("ok", None)),
    ("vault temporary is a FIFO", fifo("keys/vault.tmp"), "vault_set_passphrase", lambda p: {"passphrase": "pw"},
     ("ok", None)),
    ("vault is a FIFO", fifo("keys/vault.enc"), "vault_unlock", lambda p: {"passphrase": "pw"},
     ("err", "IO error: Invalid argument")),
]


@pytest.mark.parametrize("name,make,cmd,args,want", CASES, ids=[c[0] for c in CASES])
def test_hostile_file_is_refused_while_the_host_keeps_answering(pipe_factory, tmp_path, name, make, cmd, args, want):
    outside = tmp_path / "outside"
    outside.mkdir()
    pipe = pipe_factory(tmp_path / "home")
    pipe.ok("get_app_version", timeout=BACKSTOP)
    path = make(pipe.data_dir, str(outside))

    hostile = pipe.request(cmd, args(path))
    version = pipe.request("get_app_version")
    assert "ok" in pipe.answer(version, timeout=BACKSTOP), name
    answer = pipe.answer(hostile, timeout=BACKSTOP)
    kind, text = want
    if kind == "err":
        text = text.replace("<path>", path)
    if kind == "ok":
        assert answer == {"id": hostile, "ok": text}, name
    else:
        assert "err" in answer and answer["err"].startswith(text), (name, answer)
    # End of input still ends the process.
    assert pipe.close(timeout=BACKSTOP) == 0
