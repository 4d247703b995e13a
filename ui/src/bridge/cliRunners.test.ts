import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';

let host: FakeHost;
let runners: typeof import('./cliRunners');
let bridge: typeof import('./agentBridge');
let store: (typeof import('../store/appStore'))['useAppStore'];
let timesheets: typeof import('../store/openTimesheets');
vi.spyOn(console, 'info').mockImplementation(() => {});
vi.spyOn(console, 'warn').mockImplementation(() => {});

const hire = (id: string, connectionType: 'cli_agent' | 'builtin' = 'cli_agent') =>
  store.getState().registerAgent({ id, name: `Bot ${id}`, role: 'coder', title: 'CLI Agent', department: 'Engineering' }, 'desk-1', connectionType);
const punch = (agentId: string) =>
  host.fire('agent-message', JSON.stringify({ agent_id: agentId, type: 'punch', payload: { agentId, type: 'quisk_on', timestamp: 't' }, timestamp: 't' }));

beforeEach(async () => {
  host = installFakeHost({ db_quisk_on: () => 'ts-1', start_managed_agent: () => 77 });
  runners = await import('./cliRunners');
  bridge = await import('./agentBridge');
  store = (await import('../store/appStore')).useAppStore;
  timesheets = await import('../store/openTimesheets');
  await bridge.initAgentBridge();
  await runners.initRunnerExits();
});
afterEach(removeFakeHost);

describe('the runner of a command-line hire', () => {
  it('punching on opens the hire\'s one shift, which a later punch does not open again', async () => {
    hire('c1');
    punch('c1');
    await settle();
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'c1' }]);
    expect(timesheets.openTimesheetOf('c1')).toBe('ts-1');
    expect(store.getState().agents.get('c1')?.status).toBe('quisked_on');
    // The runner's own punch starts no second runner.
    expect(host.callsOf('start_managed_agent')).toEqual([]);

    store.getState().updateStatus('c1', 'offline');
    punch('c1');
    await settle();
    expect(host.callsOf('db_quisk_on')).toHaveLength(1);
    expect(store.getState().agents.get('c1')?.status).toBe('quisked_on');
  });

  it('an agent of another kind punches as before', async () => {
    hire('b1', 'builtin');
    punch('b1');
    await settle();
    expect(host.callsOf('db_quisk_on')).toEqual([{ agentId: 'b1' }]);
    expect(timesheets.openTimesheetOf('b1')).toBeUndefined();
  });

  it('ending by itself leaves the agent offline with the reason in the feed', async () => {
    hire('c2');
    store.getState().updateStatus('c2', 'working');
    host.fire('managed-agent-exited', { slug: 'bot-c2', agentId: 'c2', reason: 'The agent server refused this launch\'s session token' });
    await settle();
    expect(store.getState().agents.get('c2')?.status).toBe('offline');
    expect(store.getState().activityFeed[0]).toMatchObject({
      agentId: 'c2',
      message: runners.runnerStoppedText('Bot c2', 'The agent server refused this launch\'s session token'),
    });
  });

  it('is started again at launch for the command-line agents on shift only', async () => {
    hire('on');
    hire('off');
    hire('builtin-on', 'builtin');
    timesheets.keepOpenTimesheet('on', 'ts-on');
    timesheets.keepOpenTimesheet('builtin-on', 'ts-b');
    await runners.startRestoredRunners();
    expect(host.callsOf('start_managed_agent')).toEqual([{ agentSlug: 'bot-on', quiskonDir: '~/.quiskon', agentId: 'on' }]);
  });
});
