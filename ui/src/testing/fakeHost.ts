// A recording stand-in for the desktop host's bridge object, for unit tests. Modules read
// the bridge once at load, so a test installs this and then imports them afresh.

import { vi } from 'vitest';
import type { HostEvent, QuiskonHost } from '../host/bridge';

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: HostCall[];
  emitted: Array<{ event: string; payload: unknown }>;
  answers: Record<string, Answer>;
  fire: (event: string, payload: unknown) => void;
  callsOf: (cmd: string) => Record<string, unknown>[];
}

export const installFakeHost = (answers: Record<string, Answer> = {}): FakeHost => {
  const listeners = new Map<string, Array<(e: HostEvent) => void>>();
  const fake: FakeHost = {
    calls: [],
    emitted: [],
    answers,
    fire: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  const host: QuiskonHost = {
    invoke: async (cmd, args = {}) => {
      fake.calls.push({ cmd, args: structuredClone(args) });
      const answer = fake.answers[cmd];
      return answer ? answer(args) : null;
    },
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
    emit: async (event, payload) => {
      fake.emitted.push({ event, payload: structuredClone(payload) });
    },
  };
  window.__quiskonHost = Object.freeze(host);
  vi.resetModules();
  return fake;
};

export const removeFakeHost = (): void => {
  delete window.__quiskonHost;
  vi.resetModules();
};

// Lets every pending promise callback run.
export const settle = () => new Promise((r) => setTimeout(r, 0));
