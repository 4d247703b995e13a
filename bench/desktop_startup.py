#!/usr/bin/python3
"""Desktop start-up figures under Xvfb: time from process start to the page's first load-finished, and the host
process's resident memory once loaded (WebKit's web and network processes not counted).

Uses quiskon-desktop-test, which differs from the product only by printing "QUISKON_TEST load-finished". The
reference in the same run is the time until the window is mapped, so the ratio shows how much of the start is
the web view loading the page. Each run has a fresh HOME (a cold WebKit cache).
    bench/desktop_startup.py [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(os.environ.get("QUISKON_BUILD_DIR", os.path.join(ROOT, "build")), "quiskon-desktop-test")


def start_xvfb():
    for number in range(190, 290):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        display = f":{number}"
        proc = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if proc.poll() is not None:
                break
            if subprocess.run(["xdpyinfo"], env={**os.environ, "DISPLAY": display},
                              capture_output=True).returncode == 0:
                return proc, display
            time.sleep(0.1)
        proc.kill()
    raise RuntimeError("Xvfb did not start")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(display):
    home = tempfile.mkdtemp(prefix="quiskon-bench-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND_", "DBUS_"))}
    env.update(HOME=home, DISPLAY=display)
    start = time.monotonic()
    proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    mapped = []

    def watch_window():
        r = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^QuiskOn$"],
                           env={**os.environ, "DISPLAY": display}, capture_output=True, timeout=60)
        if r.returncode == 0:
            mapped.append(time.monotonic() - start)

    watcher = threading.Thread(target=watch_window)
    watcher.start()
    loaded = None
    for line in proc.stdout:
        if line.strip() == "QUISKON_TEST load-finished":
            loaded = time.monotonic() - start
            break
    watcher.join()
    time.sleep(1.0)  # let the first paint and the page's launch requests settle
    rss = rss_kib(proc.pid)
    proc.terminate()
    proc.wait(timeout=10)
    subprocess.run(["rm", "-rf", home])
    return loaded, (mapped[0] if mapped else None), rss


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    xvfb, display = start_xvfb()
    try:
        one_run(display)  # warm the file cache; not counted
        samples = [one_run(display) for _ in range(runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()
    loads = [s[0] * 1000 for s in samples if s[0] is not None]
    maps = [s[1] * 1000 for s in samples if s[1] is not None]
    rss = [s[2] / 1024 for s in samples]
    print(f"runs: {runs}")
    print(f"process start -> first load-finished: median {statistics.median(loads):.0f} ms "
          f"(min {min(loads):.0f}, max {max(loads):.0f})")
    print(f"process start -> window mapped (reference): median {statistics.median(maps):.0f} ms")
    print(f"load-finished / window mapped: {statistics.median(loads) / statistics.median(maps):.2f}")
    print(f"host process RSS after load: median {statistics.median(rss):.1f} MiB "
          f"(min {min(rss):.1f}, max {max(rss):.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
