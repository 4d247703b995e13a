#!/usr/bin/python3
"""Backup and restore of a 200 MB data directory.

create_backup is timed against `tar -cf - DIR | gzip -6 > /dev/null` on the same tree (a ratio; the backup also
derives its key, encrypts and writes the file). Peak resident memory is the VmHWM of a fresh quiskon-pipe after
the one command. Usage: bench/backup_bench.py [path/to/quiskon-pipe]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from conftest import PIPE, Pipe  # noqa: E402

RUNS = 3
MB = 1 << 20
WORDS = [w.encode() for w in "agent task token ledger office desk quisk report model provider vault config "
         "workspace the of and a to in is it for on with as was at by".split()]


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(WORDS) for _ in range(12)) + b"\n"
    return bytes(out[:size])


def build_tree(root, rng):
    """About 200 MB: many small text files, some mid-sized mixed files, a few large ones."""
    total = 0

    def put(rel, data):
        nonlocal total
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    for a in range(40):
        put(f"agents/agent-{a}.toml", text(rng, 600))
        for i in range(100):
            put(f"agents/agent-{a}/workspace/notes/n{i}.md", text(rng, rng.randint(512, 16384)))
    for i in range(20):
        put(f"agents/agent-{i}/workspace/data/mixed{i}.bin", text(rng, MB) + rng.randbytes(MB))
    for i in range(2):
        put(f"agents/agent-{i}/workspace/media/blob{i}.bin", rng.randbytes(40 * MB))
        put(f"agents/agent-{i}/workspace/logs/run{i}.log", text(rng, 25 * MB))
    return total


def tar_gzip_seconds(data_dir):
    start = time.perf_counter()
    subprocess.run(f"tar -cf - -C {os.path.dirname(data_dir)} {os.path.basename(data_dir)} | gzip -6 > /dev/null",
                   shell=True, check=True)
    return time.perf_counter() - start


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def timed_command(pipe_path, home, cmd, args):
    p = Pipe(home, path=pipe_path)
    try:
        p.ok("get_app_version")
        idle = peak_rss_mb(p.proc.pid)
        start = time.perf_counter()
        p.ok(cmd, args, timeout=600)
        seconds = time.perf_counter() - start
        return seconds, peak_rss_mb(p.proc.pid), idle
    finally:
        p.close()


def main():
    pipe_path = sys.argv[1] if len(sys.argv) > 1 else PIPE
    work = tempfile.mkdtemp(prefix="quiskon-backup-bench-")
    try:
        home = os.path.join(work, "home")
        data_dir = os.path.join(home, ".quiskon")
        size = build_tree(data_dir, random.Random(7))
        out = os.path.join(work, "bench.quiskon-backup")
        print(f"tree: {size / MB:.0f} MB in {sum(len(f) for _, _, f in os.walk(data_dir))} files")

        ref = min(tar_gzip_seconds(data_dir) for _ in range(RUNS))
        creates = [timed_command(pipe_path, home, "create_backup", {"passphrase": "bench", "outputPath": out})
                   for _ in range(RUNS)]
        best = min(c[0] for c in creates)
        print(f"tar | gzip -6:   {ref:.2f} s (best of {RUNS})")
        print(f"create_backup:   {best:.2f} s (best of {RUNS}), ratio {best / ref:.2f}; "
              f"peak RSS {max(c[1] for c in creates):.0f} MB (idle {creates[0][2]:.0f} MB); "
              f"file {os.path.getsize(out) / MB:.0f} MB")

        restores = [timed_command(pipe_path, home, "restore_backup", {"backupPath": out, "passphrase": "bench"})
                    for _ in range(RUNS)]
        print(f"restore_backup:  {min(r[0] for r in restores):.2f} s (best of {RUNS}); "
              f"peak RSS {max(r[1] for r in restores):.0f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
