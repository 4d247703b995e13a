// The recording stand-in for window.__quiskonHost, run in the page before its scripts.
// `answers` maps a command to {ok: value}, {err: text} or {hold: true} (the call waits until
// the test answers it with window.__fakeHost.release); the test reads what was called
// through window.__fakeHost and fires host events with window.__fakeHost.fire.
export function fakeHostInitScript({ answers = {}, hooks = true } = {}) {
  const calls = [];
  const emitted = [];
  const listeners = {};
  const held = {};
  const refused = [];
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  // The real bridge sends JSON.stringify's text to the host, whose JSON reader refuses the
  // escape of a lone surrogate; the whole message is then lost with this text.
  const NOT_JSON = 'a bridge message is not a JSON object';
  const wellFormed = (v) =>
    typeof v === 'string'
      ? v.isWellFormed()
      : Array.isArray(v)
        ? v.every(wellFormed)
        : v !== null && typeof v === 'object'
          ? Object.entries(v).every(([k, x]) => k.isWellFormed() && wellFormed(x))
          : true;
  const host = {
    invoke(cmd, args) {
      if (!wellFormed({ cmd, args })) {
        refused.push({ cmd, args });
        return Promise.reject(NOT_JSON);
      }
      calls.push({ cmd, args: clone(args ?? {}) });
      const a = answers[cmd];
      if (a && 'err' in a) return Promise.reject(a.err);
      if (a && a.hold) return new Promise((resolve, reject) => (held[cmd] ||= []).push({ resolve, reject }));
      return Promise.resolve(a ? clone(a.ok) : null);
    },
    listen(event, handler) {
      (listeners[event] ||= []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      });
    },
    emit(event, payload) {
      if (!wellFormed({ event, payload })) {
        refused.push({ event, payload });
        return Promise.reject(NOT_JSON);
      }
      emitted.push({ event, payload: clone(payload) });
      return Promise.resolve();
    },
  };
  Object.defineProperty(window, '__quiskonHost', { value: Object.freeze(host), configurable: false, writable: false });
  window.__fakeHost = {
    calls,
    emitted,
    // Messages the host's reader would have refused, for tests to show none was sent.
    refused,
    setAnswer: (cmd, answer) => {
      answers[cmd] = answer;
    },
    listening: (event) => (listeners[event] || []).length,
    held: (cmd) => (held[cmd] || []).length,
    release: (cmd, index, answer) => {
      const call = held[cmd][index];
      if ('err' in answer) call.reject(answer.err);
      else call.resolve(clone(answer.ok));
    },
    fire: (event, payload) => (listeners[event] || []).forEach((h) => h({ event, payload })),
  };
  if (hooks) window.__QUISKON_TEST_HOOKS__ = {};
}

export function testHooksInitScript() {
  window.__QUISKON_TEST_HOOKS__ = {};
}
