import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle } from '../testing/fakeHost';

afterEach(removeFakeHost);

describe('listenWorkspaceFileChanged', () => {
  it('delivers payloads until stopped', async () => {
    const host = installFakeHost();
    const { listenWorkspaceFileChanged } = await import('./workspaceEvents');
    const seen = vi.fn();
    const stop = listenWorkspaceFileChanged(seen);
    await settle();
    host.fire('workspace-file-changed', { filePath: '/a' });
    stop();
    host.fire('workspace-file-changed', { filePath: '/b' });
    expect(seen.mock.calls).toEqual([[{ filePath: '/a' }]]);
  });

  // A tab that left the screen before the subscription was in place kept listening.
  it('ends a subscription that is set up only after it was stopped', async () => {
    const host = installFakeHost();
    const { listenWorkspaceFileChanged } = await import('./workspaceEvents');
    const seen = vi.fn();
    listenWorkspaceFileChanged(seen)();
    await settle();
    host.fire('workspace-file-changed', { filePath: '/a' });
    expect(seen).not.toHaveBeenCalled();
  });

  it('listens to nothing in web mode', async () => {
    removeFakeHost();
    const { listenWorkspaceFileChanged } = await import('./workspaceEvents');
    expect(() => listenWorkspaceFileChanged(() => {})()).not.toThrow();
  });
});
