import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, settle } from '../../testing/fakeHost';
import type { UpdateAction } from './update';

const NOTICE = { version: '0.2.0', body: 'Fixes', date: null };

const listen = async (kept: unknown, installsItself: boolean | null = true) => {
  const host = installFakeHost({ get_update_notice: () => kept, can_install_update: () => installsItself });
  const { listenForUpdates } = await import('./updateEvents');
  const actions: UpdateAction[] = [];
  await listenForUpdates((a) => actions.push(a));
  return { host, actions };
};

afterEach(removeFakeHost);

describe('listenForUpdates', () => {
  // The host sends its notice 3 s after start; a page that subscribed later never saw it.
  it('asks for the notice the host kept once it listens', async () => {
    const { host, actions } = await listen(NOTICE);
    expect(host.calls.map((c) => c.cmd)).toEqual(['can_install_update', 'get_update_notice']);
    expect(actions).toEqual([{ type: 'install-place', installsItself: true }, { type: 'available', info: NOTICE }]);
  });

  // An install the package manager owns must never show "Update Now", not even for a moment.
  it.each([
    [false, false],
    [true, true],
    [null, true],
  ])('learns where the program is installed (host says %s) before it takes any notice', async (answer, itself) => {
    const { actions } = await listen(NOTICE, answer);
    expect(actions).toEqual([{ type: 'install-place', installsItself: itself }, { type: 'available', info: NOTICE }]);
  });

  it('takes the event when the notice comes after subscribing, and the later events too', async () => {
    const { host, actions } = await listen(null);
    host.fire('update-available', NOTICE);
    host.fire('update-progress', 40);
    host.fire('update-progress', 'x');
    host.fire('update-installing', null);
    await settle();
    expect(actions.slice(1)).toEqual([{ type: 'available', info: NOTICE }, { type: 'progress', value: 40 }, { type: 'installing' }]);
  });
});
