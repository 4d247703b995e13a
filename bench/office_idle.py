#!/usr/bin/python3
"""Office figures in the real window under Xvfb (1280 x 800): CPU of all the application's processes together while
the Office page is shown and nobody works (5, 20 and 100 agents on shift), with one agent working, and while the
page is hidden; the web process's memory after loading the Office, and after 20 and 200 Office/Dashboard switches; and
the CPU a status change at 100 agents costs, beside the bare React + pixi page making the same number of changes.

The floor, in the same run: a bare GTK + WebKitGTK window of the same size showing a static page (CPU), and the same
window, with the application's web-process settings, showing a bare React + pixi page drawing a canvas of the size the
office's canvas had (memory; both windows sampled the same time after their canvas first shows). Agents come through the
agent WebSocket server as one external agent registering them all, so run it in its own network namespace:
    /work/bin/isolated bench/office_idle.py [--seconds 20] [--switches 200] [--skip-floor] [--memory-only|--changes-only]
or, as root where that is missing, unshare -n sh -c 'ip link set lo up; bench/office_idle.py ...'.
CPU is also split by thread for the web process (main thread: script and canvas drawing; the compositor's threads)
and shown for the X server (the window's copy lands there). `--memory-only` takes the memory figures alone (the
bare React + pixi page, the Office loaded, the switches), without the CPU spans; `--changes-only` the status change
alone, beside the bare page's.

A status change's cost: with a third of the 100 agents working, as ui/bench/browser.mjs sets them, CHANGE_HZ changes a
second (an agent between working and on shift) over a span, less a span without changes just before, per change; for
the web process alone (the page's own work, as the bare page's) and for all processes (the host's part with it). The
bare page on demand makes as many changes, from a timer on the page. Prints figures; asserts nothing.
"""
import argparse
import asyncio
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUISKON_BUILD_DIR", os.path.join(ROOT, "build"))
TEST_BUILD = os.path.join(BUILD, "quiskon-desktop-test")
TICK = os.sysconf("SC_CLK_TCK")
# Seconds from a canvas's first showing to a memory sample, the same for both windows: a page's garbage of its start
# is there in both until the collector's first pass, and a sample taken at once in one window and later in the other
# would count it for one of them only.
SAMPLE_DELAY = 3
# Seconds from a shift's last agent in the roster to the idle measurement. Taking the agents in is no idle: with the
# first agents the page also loads its emoji face, about a core for 2-3 s that ends 4-5 s after the roster is
# complete (measured second by second), and a 20 s span begun 3 s after it took in a part of that.
SETTLE = 10
# Status changes a second for the status-change figure: few enough that each is drawn in a display frame of its own.
CHANGE_HZ = 10
# Seconds of changes before their span: the engine's compiler keeps working on the code they run for the first ones.
CHANGE_WARMUP = 10


def load_desktop_helpers():
    """The window helpers of scripts/test-desktop (Xvfb, the app runner, the page driver), one place for each."""
    path = os.path.join(ROOT, "scripts", "test-desktop")
    loader = importlib.machinery.SourceFileLoader("test_desktop", path)
    spec = importlib.util.spec_from_loader("test_desktop", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


td = load_desktop_helpers()

# A bare window: GTK 3 + one WebKitGTK view, 1280 x 800, showing the URL it is given (composited as WebKit does by
# default, or painted without compositing as the application's window is); prints "loaded" once loaded, prints each
# title the page takes, and runs each line of stdin as page script. For the memory figure it is set up as the
# application's window is (make_context and make_view in src/shell/gtk_shell.cpp): the same memory budget for its
# web process and the web-process sandbox where bubblewrap works, so that the two windows differ only in their page.
BARE_WINDOW = r"""
import subprocess, sys, gi
gi.require_version('Gtk', '3.0'); gi.require_version('WebKit2', '4.1')
from gi.repository import Gtk, GLib, WebKit2
win = Gtk.Window(title='bare'); win.set_default_size(1280, 800)
if sys.argv[3] == 'app':
    pressure = WebKit2.MemoryPressureSettings.new()
    pressure.set_memory_limit(256); pressure.set_conservative_threshold(0.33); pressure.set_strict_threshold(0.5)
    pressure.set_poll_interval(10); pressure.set_kill_threshold(0)
    context = WebKit2.WebContext(memory_pressure_settings=pressure)
    probe = ['/usr/bin/bwrap', '--unshare-all', '--die-with-parent', '--ro-bind', '/', '/', '--proc', '/proc', '--dev', '/dev', 'true']
    if subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        context.set_sandbox_enabled(True)
    view = WebKit2.WebView(web_context=context)
else:
    view = WebKit2.WebView()
win.add(view)
if sys.argv[2] == 'never':
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
def loaded(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        print('loaded', flush=True)
view.connect('load-changed', loaded)
view.connect('notify::title', lambda v, _: print(v.get_title() or '', flush=True))
def line(source, cond):
    text = sys.stdin.readline()
    if not text:
        Gtk.main_quit(); return False
    view.evaluate_javascript(text, -1, None, None, None, None, None)
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN, line)
win.connect('destroy', Gtk.main_quit); win.show_all(); view.load_uri(sys.argv[1]); Gtk.main()
"""

STATIC_PAGE = """<!doctype html><html><body style="margin:0;background:#f5ecd7;font:14px sans-serif">
<h1>A static page</h1><p>Nothing on it moves.</p></body></html>"""


def proc_tree(root):
    """`root` and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    tree, changed = {root}, True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def comm(path):
    try:
        with open(f"{path}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ticks(path):
    try:
        with open(f"{path}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return 0


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def web_process(root):
    return next((p for p in sorted(proc_tree(root)) if comm(f"/proc/{p}").startswith("WebKitWebProc")), None)


def sample(root, xvfb_pid):
    """CPU ticks per process of the tree, per thread of its web process, and of the X server."""
    procs = {p: (comm(f"/proc/{p}"), cpu_ticks(f"/proc/{p}")) for p in proc_tree(root)}
    threads = {}
    web = web_process(root)
    if web:
        for tid in os.listdir(f"/proc/{web}/task"):
            name = comm(f"/proc/{web}/task/{tid}")
            threads[name] = threads.get(name, 0) + cpu_ticks(f"/proc/{web}/task/{tid}")
    return procs, threads, cpu_ticks(f"/proc/{xvfb_pid}")


def cpu_over(root, xvfb_pid, seconds):
    """Cores used over `seconds`: all processes of the tree together, per process name, per web-process thread, and
    the X server."""
    p0, t0, x0 = sample(root, xvfb_pid)
    time.sleep(seconds)
    p1, t1, x1 = sample(root, xvfb_pid)
    per = {}
    for pid, (name, ticks) in p1.items():
        per[name] = per.get(name, 0) + (ticks - p0.get(pid, (name, 0))[1]) / TICK / seconds
    threads = {n: (v - t0.get(n, 0)) / TICK / seconds for n, v in t1.items()}
    busy = {n: round(v, 3) for n, v in sorted(threads.items(), key=lambda kv: -kv[1]) if v >= 0.005}
    return {"total": round(sum(per.values()), 3), "processes": {n: round(v, 3) for n, v in per.items()},
            "web threads": busy, "X server": round((x1 - x0) / TICK / seconds, 3)}


class BareWindow:
    def __init__(self, display, url, compositing="never", context="default"):
        env = {**td.clean_env(tempfile.mkdtemp(prefix="quiskon-bare-"), display)}
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", BARE_WINDOW, url, compositing, context], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.loaded = self.wait_line("loaded")

    def wait_line(self, text):
        """Until the window prints `text`, its load or a title (False if the window ends first)."""
        for line in self.proc.stdout:
            if line.strip() == text:
                return True
        return False

    def run(self, script):
        self.proc.stdin.write(script.replace("\n", " ") + "\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def build_bare_page(out):
    """ui/bench/bare built into `out` as browser.mjs builds it, with the interface's own packages."""
    script = ("const { build } = await import('vite'); const { default: react } = await import('@vitejs/plugin-react');"
              f"await build({{ root: 'bench/bare', base: './', configFile: false, logLevel: 'warn', plugins: [react()],"
              f" build: {{ outDir: '{out}', emptyOutDir: true, modulePreload: {{ polyfill: false }} }} }});")
    subprocess.run(["node", "--input-type=module", "-e", script], cwd=os.path.join(ROOT, "ui"), check=True)


class LocalSite:
    """A loopback HTTP server for a folder, for as long as the block runs."""

    def __init__(self, folder):
        from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

        class Quiet(SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=folder, **k)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def shift_frames(count, start=0):
    """Agents bench-<start> on: registered and on shift."""
    now = "2026-03-01T09:00:00.000Z"
    depts = ["Marketing", "Engineering", "Research", "Operations"]
    out = []
    for i in range(start, start + count):
        aid = f"bench-{i}"
        out.append({"agent_id": aid, "type": "register", "timestamp": now,
                    "payload": {"id": aid, "name": f"Agent{i} Bench", "role": "coder", "title": "Engineer",
                                "department": depts[i % 4]}})
        out.append({"agent_id": aid, "type": "punch", "timestamp": now,
                    "payload": {"agentId": aid, "type": "quisk_on", "timestamp": now}})
    return out


def status_frame(aid, status, progress=None):
    payload = {"agentId": aid, "status": status}
    if progress is not None:
        payload["currentTask"] = {"taskId": "bench-task", "title": "Write the weekly report", "progress": progress}
    return {"agent_id": aid, "type": "status_update", "timestamp": "2026-03-01T09:00:00.000Z", "payload": payload}


class AgentLink:
    """An external agent's connection on its own thread; `send` queues frames, paced under the server's limit."""

    def __init__(self, home):
        import websockets

        self.queue = asyncio.Queue()
        self.loop = asyncio.new_event_loop()
        token = open(os.path.join(home, ".quiskon", ".session_token")).read().strip()
        self.ready = threading.Event()

        async def run():
            async with websockets.connect("ws://127.0.0.1:9746") as ws:
                await ws.send(json.dumps({"type": "auth", "token": token}))
                self.ready.set()
                while True:
                    frame = await self.queue.get()
                    if frame is None:
                        return
                    await ws.send(json.dumps(frame))
                    await asyncio.sleep(0.025)

        self.thread = threading.Thread(target=lambda: self.loop.run_until_complete(run()), daemon=True)
        self.thread.start()
        self.ready.wait(30)

    def send(self, frames):
        for f in frames:
            self.loop.call_soon_threadsafe(self.queue.put_nowait, f)

    def close(self):
        self.loop.call_soon_threadsafe(self.queue.put_nowait, None)
        self.thread.join(10)


def per_change(busy, quiet, changes, seconds):
    """Milliseconds of CPU a change adds, for all processes and for the web process, from spans with and without."""
    web = lambda f: next((v for n, v in f["processes"].items() if n.startswith("WebKitWebProc")), 0.0)
    per = lambda b, q: round((b - q) * seconds * 1000 / max(changes, 1), 2)
    threads = {n: per(v, quiet["web threads"].get(n, 0.0)) for n, v in busy["web threads"].items()}
    return {"all processes": per(busy["total"], quiet["total"]), "web process": per(web(busy), web(quiet)),
            "web threads": {n: v for n, v in threads.items() if v >= 0.05}, "changes": changes}


def status_changes(link, agents, seconds, measure):
    """A third of `agents` set working, then `measure` over a span without changes and one of CHANGE_HZ changes a
    second (the agent 3i + 1 between working and on shift at the i-th), as browser.mjs changes them."""
    working = set(range(0, agents, 3))
    link.send([status_frame(f"bench-{i}", "working", 40) for i in sorted(working)])
    time.sleep(SETTLE)
    quiet = measure()
    sent = [0]
    stop = threading.Event()

    def change():
        i = 0
        while not stop.is_set():
            k = (3 * i + 1) % agents
            if k in working:
                working.remove(k)
                link.send([status_frame(f"bench-{k}", "quisked_on")])
            else:
                working.add(k)
                link.send([status_frame(f"bench-{k}", "working", 10)])
            i += 1
            sent[0] = i
            stop.wait(1 / CHANGE_HZ)

    changer = threading.Thread(target=change, daemon=True)
    changer.start()
    time.sleep(CHANGE_WARMUP)
    first = sent[0]
    busy = measure()
    changes = sent[0] - first
    stop.set()
    changer.join()
    return per_change(busy, quiet, changes, seconds)


def office_page(page, name):
    page.run(f"""__desk.find('[data-panel=sidebar] button', {json.dumps(name)}).click();""")


# Desks for a hundred agents, ten rows of ten, each row under a row of cells for the heads.
def hundred_desks():
    return {"version": 1, "gridWidth": 32, "gridHeight": 33, "tileSize": 32,
            "desks": [{"id": f"desk-{i + 1}", "gridX": 1 + 3 * (i % 10), "gridY": 2 + 3 * (i // 10),
                       "department": "Engineering"} for i in range(100)],
            "zones": [{"id": "zone-eng", "label": "Engineering", "gridX": 1, "gridY": 1, "width": 30, "height": 30,
                       "color": "#4A9BD9"}],
            "punchQuisk": {"gridX": 1, "gridY": 31},
            "createdAt": "2026-03-01T00:00:00.000Z", "modifiedAt": "2026-03-01T00:00:00.000Z"}


def start_app(display, tmp, layout=None):
    home = tempfile.mkdtemp(dir=tmp)
    os.makedirs(os.path.join(home, ".quiskon", "office"))
    with open(os.path.join(home, ".quiskon", "config.toml"), "w") as f:
        f.write("[app]\nonboarding_complete = true\n")  # straight to the office
    if layout:
        with open(os.path.join(home, ".quiskon", "office", "custom.json"), "w") as f:
            json.dump(layout, f)
    page = td.PageDriver()
    path = os.path.join(tmp, "driver.js")
    with open(path, "w") as f:
        f.write(page.script())
    app = page.app = td.App(TEST_BUILD, display, home, {"QUISKON_TEST_SCRIPT": path})
    page.wait("document.querySelector('[data-office-page] canvas')", "the office")
    shown = time.monotonic()
    return home, app, page, shown


def idle_figures(display, xvfb, tmp, counts, seconds, figures, layout=None, working=False, switches=0, changes=False):
    home, app, page, shown_at = start_app(display, tmp, layout)
    try:
        web = web_process(app.proc.pid)
        time.sleep(max(0.0, shown_at + SAMPLE_DELAY - time.monotonic()))
        figures["office loaded, web process MiB"] = round(rss_mib(web), 1)
        canvas = page.run("const c = document.querySelector('[data-office-page] canvas'); return [c.width, c.height];")
        link = AgentLink(home)
        shown = 0
        for n in counts:
            link.send(shift_frames(n - shown, shown))
            shown = n
            page.wait(f"document.querySelectorAll('[data-roster-agent]').length >= {n}", f"{n} agents", 120)
            time.sleep(SETTLE)
            figures[f"office idle, {n} agents"] = cpu_over(app.proc.pid, xvfb.pid, seconds)
        if changes:
            figures[f"status change, {shown} agents, ms of CPU"] = status_changes(
                link, shown, seconds, lambda: cpu_over(app.proc.pid, xvfb.pid, seconds))
        if working:
            link.send([status_frame("bench-0", "working", 10)])
            time.sleep(2)

            def progress():
                for p in range(20, 100, 10):
                    time.sleep(seconds / 9)
                    link.send([status_frame("bench-0", "working", p)])

            mover = threading.Thread(target=progress, daemon=True)
            mover.start()
            figures[f"office, one of {shown} working"] = cpu_over(app.proc.pid, xvfb.pid, seconds)
            mover.join()
            office_page(page, "Dashboard")
            time.sleep(3)
            figures[f"dashboard shown, {shown} agents"] = cpu_over(app.proc.pid, xvfb.pid, seconds)
            office_page(page, "Office")
        link.close()
        for i in range(1, switches + 1):
            office_page(page, "Dashboard")
            page.wait("document.querySelector('[data-page-area=Dashboard]')", "the dashboard")
            office_page(page, "Office")
            page.wait("document.querySelector('[data-page-area=Office] canvas')", "the office")
            if i in (1, 20, switches):
                time.sleep(2)
                figures[f"web process MiB after {i} switches"] = round(rss_mib(web), 1)
    except td.StepFailed:
        print("\n".join(app.stderr[-15:]), file=sys.stderr)
        raise
    finally:
        app.stop()
        page.close()
    return canvas


def bare_scene(display, url, canvas, figures, on_demand=False):
    """The bare page in a window set up as the application's, drawing `figures` shapes on a canvas of the office's
    size; None if the window ends before it shows. The page sets up its hook in an effect, which may run after the load
    has finished."""
    bare = BareWindow(display, f"{url}/index.html", context="app")
    width, height = canvas
    bare.run("(async () => { while (!window.__bench) await new Promise((r) => setTimeout(r, 20));"
             f" await window.__bench.scene({width}, {height}, {figures}, {json.dumps(on_demand)});"
             " document.title = 'shown'; })();")
    if bare.wait_line("shown"):
        return bare
    bare.stop()
    return None


def bare_changes(display, xvfb, url, canvas, seconds):
    """The bare page drawn on demand with 100 figures on a canvas of the office's size: the CPU of a change, as
    status_changes measures the office's."""
    bare = bare_scene(display, url, canvas, 100, on_demand=True)
    if bare is None:
        return None
    try:
        time.sleep(SETTLE)
        measure = lambda: cpu_over(bare.proc.pid, xvfb.pid, seconds)
        quiet = measure()
        bare.run(f"window.__changes = 0; window.__changer = setInterval(() => window.__bench.change(window.__changes++ % 5),"
                 f" {1000 // CHANGE_HZ});")
        time.sleep(CHANGE_WARMUP)
        bare.run("document.title = `count ${window.__changes}`;")
        busy = measure()
        bare.run("document.title = `count ${window.__changes}`; clearInterval(window.__changer);")
        counts = []
        for line in bare.proc.stdout:
            if line.startswith("count "):
                counts.append(int(line.split()[1]))
                if len(counts) == 2:
                    break
        return per_change(busy, quiet, counts[1] - counts[0] if len(counts) == 2 else 0, seconds)
    finally:
        bare.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--switches", type=int, default=200)
    parser.add_argument("--skip-floor", action="store_true")
    parser.add_argument("--memory-only", action="store_true")
    parser.add_argument("--changes-only", action="store_true")
    opts = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="quiskon-office-bench-")
    xvfb, display = td.start_xvfb()
    figures = {}
    try:
        if opts.changes_only:
            canvas_100 = idle_figures(display, xvfb, tmp, [100], opts.seconds, figures, layout=hundred_desks(),
                                      changes=True)
        else:
            if not opts.skip_floor and not opts.memory_only:
                static = os.path.join(tmp, "static.html")
                with open(static, "w") as f:
                    f.write(STATIC_PAGE)
                bare = BareWindow(display, f"file://{static}")
                time.sleep(2)
                figures["floor: bare window, static page"] = cpu_over(bare.proc.pid, xvfb.pid, opts.seconds)
                bare.stop()
            if opts.memory_only:
                canvas = idle_figures(display, xvfb, tmp, [], opts.seconds, figures, switches=opts.switches)
            else:
                canvas = idle_figures(display, xvfb, tmp, [5], opts.seconds, figures, working=True,
                                      switches=opts.switches)
                canvas_100 = idle_figures(display, xvfb, tmp, [20, 100], opts.seconds, figures,
                                          layout=hundred_desks(), changes=True)
        if not opts.skip_floor:
            bare_dist = os.path.join(tmp, "bare")
            build_bare_page(bare_dist)
            site = LocalSite(bare_dist)
            # The office's canvas as the application drew it in the same size of window.
            bare = None if opts.changes_only else bare_scene(display, site.url, canvas, 20)
            if bare:
                time.sleep(SAMPLE_DELAY)
                figures["floor: bare React + pixi page, web process MiB"] = round(rss_mib(web_process(bare.proc.pid)), 1)
                bare.stop()
            if not opts.memory_only:
                figures["floor: bare React + pixi page on demand, ms of CPU a change"] = bare_changes(
                    display, xvfb, site.url, canvas_100, opts.seconds)
            site.close()
    finally:
        xvfb.terminate()
        xvfb.wait()
    for k, v in figures.items():
        print(f"{k}: {json.dumps(v)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
