import { describe, expect, it } from 'vitest';
import { availableText, INITIAL_UPDATE_VIEW, progressFill, readUpdateInfo, type UpdateAction, updateReducer } from './update';

const info = (body: string | null) => ({ version: '0.2.0', body, date: null });

describe('update banner text', () => {
  it.each([
    ['no body', null, 'QuiskOn v0.2.0 is available'],
    ['empty body', '', 'QuiskOn v0.2.0 is available'],
    ['80 characters stay whole', 'b'.repeat(80), `QuiskOn v0.2.0 is available — ${'b'.repeat(80)}`],
    ['81 characters are cut', 'b'.repeat(81), `QuiskOn v0.2.0 is available — ${'b'.repeat(80)}...`],
  ])('%s', (_, body, text) => expect(availableText(info(body))).toBe(text));

  it.each([
    [42, 42],
    [150, 100],
    [-5, 0],
    [NaN, 0],
  ])('progress %d fills %d%%', (p, fill) => expect(progressFill(p)).toBe(fill));

  it.each([
    [{ version: '1.0.0', body: 'notes', date: '2026-01-01' }, { version: '1.0.0', body: 'notes', date: '2026-01-01' }],
    [{ version: '1.0.0' }, { version: '1.0.0', body: null, date: null }],
    [{ body: 'no version' }, null],
    ['1.0.0', null],
  ])('reads %j', (payload, read) => expect(readUpdateInfo(payload)).toEqual(read));
});

describe('update banner states', () => {
  const run = (...actions: UpdateAction[]) => actions.reduce(updateReducer, INITIAL_UPDATE_VIEW);
  const available: UpdateAction = { type: 'available', info: info(null) };

  it.each([
    ['an announcement shows the banner', [available], { bannerVisible: true, state: 'available', progress: 0 }],
    ['update now starts the download at 0', [available, { type: 'progress', value: 30 }, { type: 'install-start' }], { bannerVisible: true, state: 'downloading', progress: 0 }],
    ['progress as it came', [available, { type: 'install-start' }, { type: 'progress', value: 150 }], { bannerVisible: true, state: 'downloading', progress: 150 }],
    ['a failed install offers the update again and says why', [available, { type: 'install-start' }, { type: 'install-failed', error: 'invalid signature' }], { bannerVisible: true, state: 'available', progress: 0, failure: 'invalid signature' }],
    ['a new try clears the last failure', [available, { type: 'install-start' }, { type: 'install-failed', error: 'invalid signature' }, { type: 'install-start' }], { bannerVisible: true, state: 'downloading', progress: 0, failure: null }],
    ['installing from any state', [available, { type: 'installing' }], { bannerVisible: true, state: 'installing', progress: 0 }],
    ['installing after a dismissal stays hidden', [available, { type: 'dismiss' }, { type: 'installing' }], { bannerVisible: false, state: 'installing', progress: 0 }],
    ['the same notice again after a dismissal stays hidden', [available, { type: 'dismiss' }, available], { bannerVisible: false, state: 'available', progress: 0 }],
    ['the same notice again keeps a download going', [available, { type: 'install-start' }, available], { bannerVisible: true, state: 'downloading', progress: 0 }],
  ] as const)('%s', (_, actions, want) => {
    const v = run(...actions);
    expect({ bannerVisible: v.bannerVisible, state: v.state, progress: v.progress, failure: v.failure }).toEqual({ failure: null, ...want });
  });
});
