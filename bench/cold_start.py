#!/usr/bin/python3
"""Cold start of quiskon-pipe to its first answer, as a ratio to a minimal program that opens the same SQLite
file with the same pragma and exits. Each run gets a fresh HOME, so every start creates its data directory."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../build")
RUNS = 30


def time_pipe():
    with tempfile.TemporaryDirectory() as home:
        t0 = time.perf_counter()
        p = subprocess.Popen([os.path.join(BUILD, "quiskon-pipe")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env={"HOME": home, "PATH": "/usr/bin:/bin"}, text=True)
        p.stdin.write(json.dumps({"id": 1, "cmd": "get_app_version", "args": {}}) + "\n")
        p.stdin.flush()
        p.stdout.readline()
        t1 = time.perf_counter()
        p.stdin.close()
        p.wait()
        return t1 - t0


def time_ref():
    with tempfile.TemporaryDirectory() as home:
        db = os.path.join(home, "quiskon.db")
        t0 = time.perf_counter()
        subprocess.run([os.path.join(BUILD, "bench", "sqlite_open_ref"), db], stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - t0


pipe = statistics.median(time_pipe() for _ in range(RUNS))
ref = statistics.median(time_ref() for _ in range(RUNS))
print(f"quiskon-pipe cold start to first answer: {pipe * 1000:.2f} ms (median of {RUNS})")
print(f"minimal SQLite open + pragma program:   {ref * 1000:.2f} ms")
print(f"ratio: {pipe / ref:.2f}")
