import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fakeHost';

let host: FakeHost;
let check: (typeof import('./cliAuth'))['checkCliAuthWithTimeout'];

beforeEach(async () => {
  vi.useFakeTimers();
  host = installFakeHost();
  check = (await import('./cliAuth')).checkCliAuthWithTimeout;
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

const never = () => new Promise(() => {});

describe('checkCliAuthWithTimeout', () => {
  it.each([
    ['true', () => true, 'authenticated'],
    ['false', () => false, 'auth_failed'],
    ['a failure', () => Promise.reject('Failed to run claude: x'), 'auth_failed'],
  ])('host answers %s -> %s', async (_, answer, outcome) => {
    host.answers.check_cli_auth = answer;
    await expect(check('claude')).resolves.toBe(outcome);
    expect(host.callsOf('check_cli_auth')).toEqual([{ binary: 'claude' }]);
  });

  it('hands on what the tool printed when the host refuses the check, and nothing otherwise', async () => {
    const said: string[] = [];
    host.answers.check_cli_auth = () => Promise.reject('claude exited with status 1: Not logged in · Please run /login');
    await expect(check('claude', 15_000, undefined, (t) => said.push(t))).resolves.toBe('auth_failed');
    host.answers.check_cli_auth = () => false;
    await expect(check('claude', 15_000, undefined, (t) => said.push(t))).resolves.toBe('auth_failed');
    expect(said).toEqual(['claude exited with status 1: Not logged in · Please run /login']);
  });

  it('times out after the given time', async () => {
    host.answers.check_cli_auth = never;
    const outcome = check('codex', 1000);
    await vi.advanceTimersByTimeAsync(999);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe('timeout');
  });

  it('answers timeout on abort, but keeps an answer that came first', async () => {
    host.answers.check_cli_auth = never;
    const aborted = new AbortController();
    const early = check('aider', 15_000, aborted.signal);
    aborted.abort();
    await expect(early).resolves.toBe('timeout');

    host.answers.check_cli_auth = () => true;
    const late = new AbortController();
    const answered = check('aider', 15_000, late.signal);
    await vi.advanceTimersByTimeAsync(0);
    late.abort();
    await expect(answered).resolves.toBe('authenticated');
  });
});
