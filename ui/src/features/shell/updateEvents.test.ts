import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, settle } from '../../testing/fakeHost';
import type { UpdateAction } from './update';

const NOTICE = { version: '0.2.0', body: 'Fixes', date: null };

const listen = async (kept: unknown) => {
  const host = installFakeHost({ get_update_notice: () => kept });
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
    expect(host.calls.map((c) => c.cmd)).toEqual(['get_update_notice']);
    expect(actions).toEqual([{ type: 'available', info: NOTICE }]);
  });

  it('takes the event when the notice comes after subscribing, and the later events too', async () => {
    const { host, actions } = await listen(null);
    host.fire('update-available', NOTICE);
    host.fire('update-progress', 40);
    host.fire('update-progress', 'x');
    host.fire('update-installing', null);
    await settle();
    expect(actions).toEqual([{ type: 'available', info: NOTICE }, { type: 'progress', value: 40 }, { type: 'installing' }]);
  });
});
