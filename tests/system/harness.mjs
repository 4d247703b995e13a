// The whole system as a user meets it: the built interface in headless Chromium, given the desktop shell's own
// bridge script, whose message channel is relayed to a real quiskon-pipe (real database, vault, agent files,
// agent server on 127.0.0.1:9746, watcher). Each system gets its own HOME and a search path with the fake runner
// and command-line agents first. Checks read files and database rows as well as the screen.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../../ui/e2e/harness.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const FIXTURES = join(ROOT, 'tests', 'fixtures');
const BUILD_DIR = resolve(ROOT, process.env.QUISKON_BUILD_DIR ?? 'build');
export const PIPE = join(BUILD_DIR, 'quiskon-pipe');
const PYTHON = '/usr/bin/python3';

// Every process a scenario starts; whatever still runs when this file's tests end is killed, so that no host
// outlives the suite holding the agent server's port.
const children = new Set();
const track = (child) => {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
};
const killAll = () => {
  for (const child of children) child.kill('SIGKILL');
};
after(killAll);
process.on('exit', killAll);

// Backstops only: every wait ends as soon as its condition holds.
export const LONG = 60_000;
const SCENARIO_LIMIT = 600_000;

// An update endpoint nothing listens on, so that no host of the suite asks anyone outside the machine.
const CLOSED_FEED = 'http://127.0.0.1:9/releases/latest/download/latest.json';

const bridgeScript = () => {
  const file = process.env.QUISKON_BRIDGE_SCRIPT_FILE;
  if (file) return readFileSync(file, 'utf8');
  return execFileSync(join(BUILD_DIR, 'quiskon-bridge-script'), { encoding: 'utf8' });
};

// Polls `check` (a Node-side function) until it answers something truthy; fails with `what` at the backstop.
export async function waitUntil(check, what, limit = LONG) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Settles with `promise`, or fails with `what` at the backstop (a page or process that stopped answering).
export const bounded = (promise, what, limit = LONG) => {
  let timer;
  const backstop = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), limit);
  });
  return Promise.race([promise, backstop]).finally(() => clearTimeout(timer));
};

// ---- Scenarios and rows, with expected-failure marks

// A check inside a scenario. With `knownFault` its failure is an expected failure, and its passing fails the suite
// (the mark is then to be removed). A failed check does not end the scenario: the next check runs.
export async function row(t, name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  const { knownFault } = options;
  await t.test(name, async (rt) => {
    let failure = null;
    try {
      await fn();
    } catch (e) {
      failure = e;
    }
    if (!knownFault) {
      if (failure) throw failure;
      return;
    }
    if (failure) {
      rt.todo(`known fault: ${knownFault}`);
      throw failure;
    }
    throw new Error(`passes although marked as a known fault: remove the mark ("${knownFault}")`);
  });
}

export const check = (condition, message) => {
  if (!condition) throw new Error(message);
};

export const equal = (actual, expected, what) => {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
};

// One scenario of the suite, on one system (started before and stopped after `fn`).
export function scenario(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  test(name, { timeout: options.timeout ?? SCENARIO_LIMIT }, async (t) => {
    const system = await startSystem(options);
    // A scenario cut off at its time limit still ends its processes, so that the next one finds the ports free.
    t.signal.addEventListener('abort', () => void system.close());
    try {
      await fn(t, system);
    } catch (e) {
      e.message += system.diagnostics();
      throw e;
    } finally {
      await system.close();
    }
  });
}

// Whether nothing listens on 127.0.0.1:`port` (the suite's ports are fixed; another program may hold one).
const portFree = (port) =>
  new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });

// Another program's hold on a port ends when that program does; the wait is long for machines that run other
// suites beside this one.
const waitPortFree = (port) => waitUntil(() => portFree(port), `127.0.0.1:${port} to be free`, 5 * LONG);

// ---- Outside stand-ins

// The fake Ollama on 127.0.0.1:11434, logging each request body to `log`. Its chat answers wait while the file
// `hold` exists.
export async function startFakeOllama(log, hold = `${log}.hold`) {
  await waitPortFree(11434);
  const child = track(spawn(PYTHON, [join(FIXTURES, 'fake_ollama.py'), '--port', '11434', '--log', log, '--hold', hold], {
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.once('line', (l) => (l === 'ready' ? resolve() : reject(new Error(`fake Ollama said ${l}`))));
    child.once('exit', () => reject(new Error(`fake Ollama did not start: ${stderr.trim()}`)));
  });
  await ready;
  return {
    log,
    // Holds every chat answer (those asked already and those to come) until `release`.
    hold: () => writeFileSync(hold, ''),
    release: () => rmSync(hold, { force: true }),
    // The request bodies so far, oldest first.
    requests: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    async stop() {
      if (child.exitCode === null) {
        child.kill();
        await once(child, 'exit');
      }
    },
  };
}

// ---- The host

// One quiskon-pipe process at a time on one HOME; `restart` ends it (end of input) and starts it again there.
class Host {
  constructor(home, env) {
    this.home = home;
    this.env = env;
    this.lineHandlers = [];
    this.stderrLines = [];
    this.lines = []; // every line the host wrote, in order: {generation, msg}
    this.generation = 0;
  }

  get dataDir() {
    return join(this.home, '.quiskon');
  }

  start() {
    if (!existsSync(PIPE)) throw new Error(`${PIPE} is missing: build it first`);
    this.generation += 1;
    this.stderrFrom = this.stderrLines.length;
    const generation = this.generation;
    this.proc = track(spawn(PIPE, [], { env: this.env, stdio: ['pipe', 'pipe', 'pipe'] }));
    this.proc.stdin.on('error', () => {}); // a host that ended refuses more input; its exit is what counts
    this.exited = once(this.proc, 'exit');
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      this.lines.push({ generation, msg });
      for (const h of this.lineHandlers) h(msg, line, generation);
    });
    createInterface({ input: this.proc.stderr }).on('line', (line) => this.stderrLines.push(line));
  }

  writeLine(text) {
    this.proc.stdin.write(`${text}\n`);
  }

  waitLog(text, limit = LONG) {
    return waitUntil(() => this.stderrLines.find((l) => l.includes(text)), `the log line "${text}"`, limit);
  }

  // The first event `name` of the running host, as it wrote it: {event, payload}.
  waitEvent(name, limit = LONG) {
    const found = () => this.lines.find((l) => l.generation === this.generation && l.msg.event === name)?.msg;
    return waitUntil(found, `a ${name} event`, limit);
  }

  // Starts the host once the agent server's port is free; a start that loses the port to another program on the
  // machine in the meantime is tried again.
  async startWhenFree(tries = 5) {
    for (let i = 1; ; i++) {
      await waitPortFree(9746);
      this.start();
      try {
        return await this.ready();
      } catch (e) {
        if (i >= tries || !e.message.includes('Address already in use')) throw e;
        await this.stop().catch(() => this.kill());
      }
    }
  }

  kill() {
    if (this.proc && this.proc.exitCode === null) this.proc.kill('SIGKILL');
  }

  // Sends `signal` and waits for the process to end, whatever its exit.
  async signal(signal) {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill(signal);
    await this.exited;
  }

  // Ends input (the exit request) and waits for the process; kills it only at the backstop.
  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.stdin.end();
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), LONG);
    const [code] = await this.exited;
    clearTimeout(timer);
    if (code !== 0) throw new Error(`quiskon-pipe exited with ${code}`);
  }

  async ready() {
    // The agent server's start is the last start-up task that the scenarios rely on.
    const line = await waitUntil(
      () =>
        this.stderrLines
          .slice(this.stderrFrom)
          .find((l) => l.includes('Agent WebSocket server started') || l.includes('Failed to start agent server')),
      'the agent server to start',
    ).catch(() => null);
    if (!line || line.includes('Failed')) throw new Error(line ?? 'the agent server did not start');
  }
}

// ---- The desktop's own services, as the window would give them (dialogs answered by the scenario)

class Desktop {
  constructor() {
    this.openAnswers = [];
    this.saveAnswers = [];
    this.savedPaths = new Set();
  }

  // The next open or save dialog returns `path` (null: the user cancels).
  willOpen(path) {
    this.openAnswers.push(path);
  }

  willSave(path) {
    this.saveAnswers.push(path);
  }

  // Answers a `shell.` command as the GTK window does here: no session bus, so no notifications.
  call(cmd, args) {
    const next = (list) => (list.length ? list.shift() : null);
    switch (cmd) {
      case 'shell.open_dialog':
        return { ok: next(this.openAnswers) };
      case 'shell.save_dialog': {
        const path = next(this.saveAnswers);
        if (path) this.savedPaths.add(path);
        return { ok: path };
      }
      case 'shell.ask':
      case 'shell.confirm':
        return { ok: true };
      case 'shell.message':
        return { ok: null };
      case 'shell.notification_permission':
        return { ok: false };
      case 'shell.request_notification_permission':
        return { ok: 'denied' };
      case 'shell.notify':
        return { err: 'Failed to show notification: no D-Bus session bus' };
      case 'shell.write_text_file': {
        if (!this.savedPaths.has(args.path))
          return { err: `Command ${cmd} not allowed: the path was not chosen in a save dialog` };
        writeFileSync(`${args.path}.tmp`, args.contents);
        renameSync(`${args.path}.tmp`, args.path);
        return { ok: null };
      }
      case 'shell.set_title':
        return { ok: null };
      default:
        return { err: `Command ${cmd} not allowed` };
    }
  }
}

// ---- The relay: the page's message channel, carried to the host's pipe

// The desktop shell's own reading of page messages (quiskon-bridge-script --parse), so that the relay takes
// exactly what the window takes and refuses the rest with the window's texts. Answers arrive in the order asked.
class MessageReader {
  constructor() {
    this.child = track(spawn(join(BUILD_DIR, 'quiskon-bridge-script'), ['--parse'], { stdio: ['pipe', 'pipe', 'inherit'] }));
    this.waiting = [];
    createInterface({ input: this.child.stdout }).on('line', (line) => this.waiting.shift()(JSON.parse(line)));
  }

  // The message as {kind, name, body (JSON text)}, or {error}.
  read(text) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(`${Buffer.from(text, 'utf8').toString('base64')}\n`);
    });
  }

  close() {
    this.child.stdin.end();
  }
}

// Defines the channel the bridge script posts to, as WebKit does: postMessage(text) answers a promise that
// resolves with the host's answer text, or rejects with an Error whose message is the host's error text.
function channelInitScript() {
  const pending = new Map();
  const documentId = `${Date.now()}-${Math.random()}`;
  let next = 0;
  Object.defineProperty(window, '__quiskonRelaySettle', {
    value: (id, ok, text) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(text);
      else p.reject(new Error(text));
    },
  });
  const quiskon = {
    postMessage(text) {
      const id = `${documentId}:${++next}`;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        window.__quiskonRelayPost(id, text);
      });
    },
  };
  window.webkit = { messageHandlers: { quiskon } };
  window.__QUISKON_TEST_HOOKS__ = {};
}

class Relay {
  constructor(host, desktop) {
    this.host = host;
    this.desktop = desktop;
    this.reader = new MessageReader();
    this.page = null;
    this.origin = '';
    this.chain = Promise.resolve();
    this.queued = 0;
    this.pipeIds = new Map(); // pipe request id -> page request id
    this.nextPipeId = 1;
    this.commands = []; // every command the page sent, in order
    this.reading = 0;
    host.lineHandlers.push((msg, line, generation) => this.fromHost(msg, line, generation));
  }

  attach(page, origin) {
    this.page = page;
    this.origin = origin;
  }

  // Work for the page, strictly one at a time and in the order it was queued.
  deliver(fn) {
    this.queued += 1;
    this.chain = this.chain
      .then(async () => {
        const page = this.page;
        if (!page || page.isClosed() || !page.url().startsWith(this.origin)) return;
        try {
          await bounded(fn(page), 'a delivery to the page');
        } catch {
          // The page went away (reload or close); like the window, the host does not wait for it.
        }
      })
      .finally(() => (this.queued -= 1));
  }

  // `answer` is {ok: value} or {err: text}; `okText`, when given, is the host's own JSON text of the value.
  settle(pageId, answer, okText) {
    const ok = 'ok' in answer;
    const text = ok ? (okText ?? JSON.stringify(answer.ok ?? null)) : String(answer.err);
    this.deliver((page) => page.evaluate(([id, o, t]) => window.__quiskonRelaySettle(id, o, t), [pageId, ok, text]));
  }

  // One message of the page's channel; the host sees the messages in the order the page posted them.
  fromPage(pageId, text) {
    // What WebKit hands the shell for a value that is not a string.
    if (typeof text !== 'string') return this.settle(pageId, { err: 'a bridge message is not text' });
    this.reading += 1;
    this.reader.read(text).then((message) => {
      this.reading -= 1;
      this.route(pageId, message);
    });
  }

  route(pageId, message) {
    if (message.error) return this.settle(pageId, { err: message.error });
    const name = JSON.stringify(message.name);
    if (message.kind === 'emit') {
      this.commands.push({ emit: message.name, payload: JSON.parse(message.body) });
      this.host.writeLine(`{"emit":${name},"payload":${message.body}}`);
      return this.settle(pageId, { ok: null });
    }
    const record = { cmd: message.name, args: JSON.parse(message.body), generation: this.host.generation };
    this.commands.push(record);
    if (message.name.startsWith('shell.')) return this.settle(pageId, (record.answer = this.desktop.call(message.name, record.args)));
    const id = this.nextPipeId++;
    record.pipeId = id;
    this.pipeIds.set(id, { pageId, generation: this.host.generation, record });
    this.host.writeLine(`{"id":${id},"cmd":${name},"args":${message.body}}`);
  }

  // One line of the host. Answers and events reach the page with the host's own JSON text of their value, as the
  // window passes them on (`rawValue` falls back to the parsed value should the line's form ever differ).
  fromHost(msg, line, generation) {
    const rawValue = (prefix, value) =>
      line.startsWith(prefix) && line.endsWith('}') ? line.slice(prefix.length, -1) : JSON.stringify(value ?? null);
    if ('event' in msg) {
      const payload = rawValue(`{"event":${JSON.stringify(msg.event)},"payload":`, msg.payload);
      this.deliver((page) => page.evaluate(([e, p]) => window.__quiskonHostEvent(e, p), [msg.event, payload]));
      return;
    }
    const waiting = this.pipeIds.get(msg.id);
    if (!waiting || waiting.generation !== generation) return;
    this.pipeIds.delete(msg.id);
    waiting.record.answer = 'ok' in msg ? { ok: msg.ok } : { err: msg.err };
    this.settle(waiting.pageId, msg, 'ok' in msg ? rawValue(`{"id":${msg.id},"ok":`, msg.ok) : undefined);
  }

  // Whether every request of the page has been answered and every line delivered. A request of a host that has
  // ended since (killed, or terminated before it answered) is answered by no one: only the running host's count.
  get idle() {
    if (this.reading !== 0 || this.queued !== 0) return false;
    for (const waiting of this.pipeIds.values()) if (waiting.generation === this.host.generation) return false;
    return true;
  }
}

// ---- One system: a HOME, a host, a browser page

async function startSystem({ feed = CLOSED_FEED, env = {}, viewport = { width: 1280, height: 800 }, ollama = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'quiskon-system-'));
  const fakeOllama = ollama ? await startFakeOllama(join(root, 'ollama-requests.jsonl')) : null;
  const home = join(root, 'home');
  const bin = join(root, 'bin');
  mkdirSync(home);
  mkdirSync(bin);
  symlinkSync(join(FIXTURES, 'fake_runner.py'), join(bin, 'quiskon'));
  for (const tool of ['claude', 'codex']) symlinkSync(join(FIXTURES, 'fake_cli'), join(bin, tool));
  writeFileSync(join(bin, 'claude.mode'), 'ok');
  writeFileSync(join(bin, 'codex.mode'), 'logged-out');
  const host = new Host(home, {
    HOME: home,
    PATH: `${bin}:/usr/bin:/bin`,
    LANG: 'C.UTF-8',
    QUISKON_PIPE_UPDATE_ENDPOINT: feed,
    FAKE_RUNNER_CONNECT: '1',
    ...env,
  });
  try {
    await host.startWhenFree();
  } catch (e) {
    host.kill();
    await fakeOllama?.stop();
    throw new Error(`the host did not start: ${e.message}\n    ${host.stderrLines.slice(-5).join('\n    ')}`);
  }

  const harness = await startHarness();
  const desktop = new Desktop();
  const relay = new Relay(host, desktop);
  const context = await harness.browser.newContext({ viewport });
  context.setDefaultTimeout(LONG);
  const consoleLines = [];
  const pageErrors = [];
  let page = null;
  const script = bridgeScript();
  let closing = null;

  const system = {
    root,
    home,
    bin,
    host,
    desktop,
    relay,
    ollama: fakeOllama,
    get page() {
      return page;
    },
    get dataDir() {
      return host.dataDir;
    },
    consoleLines,
    pageErrors,

    // Opens the interface as the window does: channel, then the shell's bridge script, at document start.
    async open() {
      page = await context.newPage();
      page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      await page.route((url) => !url.href.startsWith(harness.server.url), (route) => route.abort());
      await page.exposeBinding('__quiskonRelayPost', (source, id, text) => {
        if (source.frame !== page.mainFrame()) return relay.settle(id, { err: 'Command not allowed' });
        relay.fromPage(id, text);
      });
      await page.addInitScript(channelInitScript);
      // The window installs the script into the top frame only.
      await page.addInitScript({ content: `if (window.top === window) {\n${script}\n}` });
      relay.attach(page, harness.server.url);
      await page.goto(`${harness.server.url}/index.html`);
      await page.waitForFunction(() => window.__QUISKON_TEST_HOOKS__?.store !== undefined, null, { timeout: LONG });
      return page;
    },

    async reload() {
      await page.reload();
      await page.waitForFunction(() => window.__QUISKON_TEST_HOOKS__?.store !== undefined, null, { timeout: LONG });
    },

    // Quits the host (end of input; or `signal`, e.g. SIGTERM or SIGKILL), starts it again on the same HOME and
    // reloads the page.
    async restart({ reload = true, signal } = {}) {
      if (signal) await host.signal(signal);
      else await host.stop();
      await host.startWhenFree();
      if (reload && page) await system.reload();
    },

    // Waits until the page has nothing in flight: no request unanswered, no line undelivered, and a frame drawn
    // since, with no new request. Used only before a check that something did NOT happen.
    async quiet() {
      await waitUntil(async () => {
        const before = relay.commands.length;
        await waitUntil(() => relay.idle, 'the relay to drain');
        await bounded(page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))), 'a frame of the page');
        return relay.commands.length === before && relay.idle;
      }, 'the page to settle');
    },

    // Rows of the host's database, read-only, as objects.
    db(sql) {
      const out = execFileSync('sqlite3', ['-readonly', '-json', join(host.dataDir, 'db', 'quiskon.db'), sql], {
        encoding: 'utf8',
      });
      return out.trim() === '' ? [] : JSON.parse(out);
    },

    file(relative) {
      const path = join(host.dataDir, relative);
      return existsSync(path) ? readFileSync(path, 'utf8') : null;
    },

    diagnostics() {
      const tail = (list, n) => list.slice(-n).join('\n    ');
      const refused = relay.commands.filter((c) => c.answer?.err).map((c) => `${c.cmd}: ${c.answer.err}`);
      return (
        (refused.length ? `\n  commands the host refused:\n    ${tail(refused, 10)}` : '') +
        `\n  host log (last 15):\n    ${tail(host.stderrLines, 15)}` +
        `\n  page console (last 10):\n    ${tail(consoleLines, 10)}` +
        (pageErrors.length ? `\n  page errors:\n    ${tail(pageErrors, 5)}` : '')
      );
    },

    async close() {
      if (closing) return closing;
      closing = (async () => {
        await bounded(context.close(), 'closing the page').catch(() => {});
        await bounded(harness.close(), 'closing the browser').catch(() => {});
        await host.stop().catch(() => host.kill());
        relay.reader.close();
        await fakeOllama?.stop();
        rmSync(root, { recursive: true, force: true });
      })();
      return closing;
    },
  };
  return system;
}

// ---- Reading the store (only to wait on conditions and to compare with what is stored)

export const agents = (page) =>
  page.evaluate(() =>
    [...window.__QUISKON_TEST_HOOKS__.store.getState().agents.values()].map((a) => JSON.parse(JSON.stringify(a))),
  );

export const agentNamed = async (page, name) => (await agents(page)).find((a) => a.identity.name === name);

// Waits until `fn(agents)` (run in Node on the store's agents) answers something truthy.
export const untilAgents = (page, fn, what) => waitUntil(async () => fn(await agents(page)), what);

// ---- An external agent on the agent server, through a real WebSocket client

export class WsAgent {
  constructor(child) {
    this.child = child;
    this.frames = [];
    this.lines = [];
    this.exited = once(child, 'exit');
    createInterface({ input: child.stdout }).on('line', (line) => {
      this.lines.push(line);
      if (line.startsWith('{')) this.frames.push(JSON.parse(line));
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    this.stderr = () => stderr;
  }

  static async connect(uri = 'ws://127.0.0.1:9746') {
    const agent = new WsAgent(track(spawn(PYTHON, [join(ROOT, 'tests', 'system', 'ws_agent.py'), uri], { stdio: ['pipe', 'pipe', 'pipe'] })));
    await waitUntil(() => agent.lines.includes('open') || agent.child.exitCode !== null, 'the WebSocket to open');
    if (!agent.lines.includes('open')) throw new Error(`the agent could not connect: ${agent.stderr()}`);
    return agent;
  }

  send(frame) {
    this.child.stdin.write(`${JSON.stringify(frame)}\n`);
  }

  // One agent message: {agent_id, type, payload, timestamp}.
  message(agentId, type, payload) {
    this.send({ agent_id: agentId, type, payload, timestamp: new Date().toISOString() });
  }

  waitFrame(match, what) {
    return waitUntil(() => this.frames.find(match), what);
  }

  get closed() {
    return this.lines.some((l) => l.startsWith('closed'));
  }

  async close() {
    if (this.child.exitCode === null) {
      this.child.stdin.end();
      await this.exited;
    }
  }
}
