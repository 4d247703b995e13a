#!/usr/bin/python3
"""Backup and restore of data directories of 20 MB and 200 MB (and 1 GB with --large).

For each size: create_backup is timed against `tar -cf - DIR | gzip -6 > /dev/null` on the same tree (a ratio; the
backup also derives its key, encrypts and writes the file), peak resident memory is the VmHWM of a fresh
quiskon-pipe after the one command (it should stay flat across sizes), and `get_app_version` is sent every 20 ms
while the backup runs: its worst and median round trip show whether the host keeps answering (within 100 ms).
Usage: bench/backup_bench.py [--large] [path/to/quiskon-pipe]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from conftest import PIPE, Pipe  # noqa: E402

MB = 1 << 20
PROBE_EVERY = 0.02
WORDS = [w.encode() for w in "agent task token ledger office desk quisk report model provider vault config "
         "workspace the of and a to in is it for on with as was at by".split()]


class Text:
    """Word text of any length, cut from one pool so that large trees are quick to make."""

    def __init__(self, rng, pool=8 * MB):
        out = bytearray()
        while len(out) < pool:
            out += b" ".join(rng.choice(WORDS) for _ in range(12)) + b"\n"
        self.pool, self.rng = bytes(out), rng

    def __call__(self, size):
        parts = []
        while size > 0:
            start = self.rng.randrange(len(self.pool) // 2)
            piece = self.pool[start:start + min(size, len(self.pool) // 2)]
            parts.append(piece)
            size -= len(piece)
        return b"".join(parts)


def build_tree(root, rng, mb):
    """About `mb` MB in the proportions of a busy office: many small notes, mid-sized mixed files (half text, half
    random), and a few large media and log files."""
    text = Text(rng)
    scale = mb / 200
    total = 0

    def put(rel, data):
        nonlocal total
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    agents = max(4, int(40 * scale ** 0.5))
    notes = max(10, int(4000 * scale) // agents)
    for a in range(agents):
        put(f"agents/agent-{a}.toml", text(600))
        for i in range(notes):
            put(f"agents/agent-{a}/workspace/notes/n{i}.md", text(rng.randint(512, 16384)))
    for i in range(max(1, int(20 * scale))):
        put(f"agents/agent-{i % agents}/workspace/data/mixed{i}.bin", text(MB) + rng.randbytes(MB))
    for i in range(2):
        put(f"agents/agent-{i}/workspace/media/blob{i}.bin", rng.randbytes(int(40 * MB * scale)))
        put(f"agents/agent-{i}/workspace/logs/run{i}.log", text(int(25 * MB * scale)))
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


def timed_command(pipe_path, home, cmd, args, probe=False):
    """Runs one command in a fresh host: its seconds, the host's peak RSS after it and when idle, and the round
    trips (seconds) of the get_app_version probes sent while it ran."""
    p = Pipe(home, path=pipe_path)
    try:
        p.ok("get_app_version")
        idle = peak_rss_mb(p.proc.pid)
        start = time.perf_counter()
        rid = p.request(cmd, args)
        trips = []
        while probe:
            with p._cv:
                if rid in p._answers:
                    break
            sent = time.perf_counter()
            p.ok("get_app_version", timeout=600)
            trips.append(time.perf_counter() - sent)
            time.sleep(PROBE_EVERY)
        answer = p.answer(rid, timeout=1800)
        seconds = time.perf_counter() - start
        assert "ok" in answer, f"{cmd} failed: {answer}"
        return seconds, peak_rss_mb(p.proc.pid), idle, trips
    finally:
        p.close()


def bench_size(pipe_path, work, mb, runs):
    home = os.path.join(work, f"home-{mb}")
    data_dir = os.path.join(home, ".quiskon")
    size = build_tree(data_dir, random.Random(7), mb)
    out = os.path.join(work, f"bench-{mb}.quiskon-backup")
    files = sum(len(f) for _, _, f in os.walk(data_dir))
    ref = min(tar_gzip_seconds(data_dir) for _ in range(runs))
    creates = [timed_command(pipe_path, home, "create_backup", {"passphrase": "bench", "outputPath": out}, probe=True)
               for _ in range(runs)]
    restores = [timed_command(pipe_path, home, "restore_backup", {"backupPath": out, "passphrase": "bench"})
                for _ in range(runs)]
    trips = [t for c in creates for t in c[3]]
    row = {
        "size": size / MB, "files": files, "ref": ref, "create": min(c[0] for c in creates),
        "create_rss": max(c[1] for c in creates), "idle_rss": creates[0][2],
        "file": os.path.getsize(out) / MB, "restore": min(r[0] for r in restores),
        "restore_rss": max(r[1] for r in restores),
        "probes": len(trips), "probe_max": max(trips) * 1000 if trips else float("nan"),
        "probe_p50": statistics.median(trips) * 1000 if trips else float("nan"),
    }
    shutil.rmtree(home, ignore_errors=True)
    os.remove(out)
    return row


def main():
    args = [a for a in sys.argv[1:] if a != "--large"]
    sizes = [20, 200] + ([1024] if "--large" in sys.argv[1:] else [])
    pipe_path = args[0] if args else PIPE
    work = tempfile.mkdtemp(prefix="quiskon-backup-bench-")
    try:
        rows = [bench_size(pipe_path, work, mb, 3 if mb <= 200 else 1) for mb in sizes]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{'tree':>9} {'files':>6} {'tar|gzip':>9} {'create':>8} {'ratio':>6} {'RSS peak':>9} {'(idle)':>7} "
          f"{'restore':>8} {'RSS peak':>9} {'version during backup':>26}")
    for r in rows:
        print(f"{r['size']:7.0f}MB {r['files']:6d} {r['ref']:8.2f}s {r['create']:7.2f}s {r['create'] / r['ref']:6.2f} "
              f"{r['create_rss']:7.0f}MB {r['idle_rss']:5.0f}MB {r['restore']:7.2f}s {r['restore_rss']:7.0f}MB "
              f"  max {r['probe_max']:5.1f} ms, p50 {r['probe_p50']:4.1f} ms ({r['probes']})")
    print("(best of 3 for 20 and 200 MB, one run at 1 GB; RSS is the host's VmHWM after the command)")


if __name__ == "__main__":
    main()
