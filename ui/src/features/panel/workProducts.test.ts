import { describe, expect, it } from 'vitest';
import {
  isSafeSlug,
  readWorkspaceFileEvent,
  watchesWorkspace,
  withWorkProduct,
  workspacePath,
  type WorkspaceFileEvent,
} from './workProducts';

const event = (filePath: string, extra: Partial<WorkspaceFileEvent> = {}): WorkspaceFileEvent => ({
  agentId: 'a', filePath, fileName: filePath.split('/').pop()!, fileSize: 10, modifiedAt: '2026-03-10T12:00:00+00:00', eventType: 'created', ...extra,
});

describe('readWorkspaceFileEvent', () => {
  it('takes the object or its JSON text', () => {
    const e = event('/w/a.md');
    expect(readWorkspaceFileEvent(e)).toEqual(e);
    expect(readWorkspaceFileEvent(JSON.stringify({ ...e, extra: 1 }))).toEqual(e);
  });

  it.each([
    ['not JSON', '{'],
    ['a list', [1]],
    ['a missing path', { ...event('x'), filePath: undefined }],
    ['a size as text', { ...event('x'), fileSize: '10' }],
    ['a negative size', { ...event('x'), fileSize: -1 }],
    ['a fractional size', { ...event('x'), fileSize: 1.5 }],
  ])('refuses %s', (_, payload) => expect(readWorkspaceFileEvent(payload)).toBeNull());
});

describe('withWorkProduct', () => {
  it('puts a new path first and updates a listed one where it stands', () => {
    let list = withWorkProduct([], event('/w/a'));
    list = withWorkProduct(list, event('/w/b'));
    list = withWorkProduct(list, event('/w/c'));
    const before = list;
    list = withWorkProduct(list, event('/w/b', { fileSize: 99, eventType: 'modified' }));
    expect(list.map((p) => [p.filePath, p.fileSize])).toEqual([['/w/c', 10], ['/w/b', 99], ['/w/a', 10]]);
    expect(before[1].fileSize).toBe(10);
  });
});

describe('workspace path', () => {
  it('is written from ~/.quiskon with the slug', () => {
    expect(workspacePath('ada-lovelace')).toBe('~/.quiskon/agents/ada-lovelace/workspace');
  });

  it.each([
    ['ada-lovelace', true],
    ['claude.code', true],
    ['', false],
    ['..', false],
    ['../../etc', false],
    ['a/b', false],
    ['a\\b', false],
    ['nul\0', false],
  ])('slug %j is safe: %s', (slug, safe) => expect(isSafeSlug(slug)).toBe(safe));
});

describe('watchesWorkspace', () => {
  // After "Quisk Off" the tab started the watcher that had just been stopped.
  it.each([
    ['cli_agent', 'quisked_on', true],
    ['cli_agent', 'working', true],
    ['cli_agent', 'error', true],
    ['cli_agent', 'offline', false],
    ['cli_agent', 'quisked_off', false],
    ['websocket', 'quisked_on', false],
    ['builtin', 'working', false],
    [undefined, 'quisked_on', false],
  ] as const)('%s, %s: %s', (type, status, watched) => expect(watchesWorkspace(type, status)).toBe(watched));
});
