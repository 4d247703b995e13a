import { beforeEach, describe, expect, it, vi } from 'vitest';

// The renderer's loader stands in for the network: it answers each path once, on demand.
const loads: Array<{ path: string; settle: (ok: boolean) => void }> = [];
vi.mock('pixi.js/unsafe-eval', () => ({}));
vi.mock('pixi.js', () => ({
  TextureSource: { defaultOptions: {} },
  Texture: { from: (source: unknown) => ({ source: { resource: source } }) },
  Application: class {},
  Assets: {
    setPreferences: () => {},
    load: (path: string) =>
      new Promise((resolve, reject) =>
        loads.push({ path, settle: (ok) => (ok ? resolve({ path, source: { resource: null } }) : reject(new Error('404'))) }),
      ),
  },
}));

const sprites = await import('./avatarSprites');
const { assetUrl } = await import('./pixi');

beforeEach(() => {
  loads.length = 0;
});

describe('loadSprite', () => {
  it('shares one load between concurrent requests and keeps the texture', async () => {
    const a = sprites.loadSprite('/sprites/a.png');
    const b = sprites.loadSprite('/sprites/a.png');
    expect(loads.map((l) => new URL(l.path).pathname)).toEqual(['/sprites/a.png']); // resolved against the page
    expect(sprites.spriteOrNone('/sprites/a.png')).toBeNull(); // not loaded yet
    loads[0].settle(true);
    const [ta, tb] = await Promise.all([a, b]);
    expect(ta).toBe(tb);
    expect(sprites.spriteOrNone('/sprites/a.png')).toBe(ta);
    expect(await sprites.loadSprite('/sprites/a.png')).toBe(ta);
    expect(loads).toHaveLength(1);
  });

  it('answers none for a failed path and never requests it again', async () => {
    const first = sprites.loadSprite('/sprites/missing.png');
    loads[0].settle(false);
    expect(await first).toBeNull();
    expect(await sprites.loadSprite('/sprites/missing.png')).toBeNull();
    expect(sprites.spriteOrNone('/sprites/missing.png')).toBeNull();
    expect(loads).toHaveLength(1);
  });
});

// Regression: the loader's own resolution sent "/sprites/..." to quiskon://sprites/..., off
// the page's origin, under the host's scheme.
it.each([
  ['quiskon://app/index.html', 'quiskon://app/sprites/office/desk.png'],
  ['http://127.0.0.1:4000/index.html', 'http://127.0.0.1:4000/sprites/office/desk.png'],
])('resolves sprite paths against the page at %s', (base, url) => expect(assetUrl('/sprites/office/desk.png', base)).toBe(url));

describe('recolourSprite', () => {
  it('answers none, caching nothing, for a texture without a readable image', () => {
    const texture = { source: { resource: { width: 10, height: 10 } } } as never;
    expect(sprites.recolourSprite(texture, '/sprites/hair.png', '#C0392B')).toBeNull();
    const empty = { source: { resource: Object.assign(document.createElement('canvas'), { width: 0, height: 0 }) } } as never;
    expect(sprites.recolourSprite(empty, '/sprites/hair.png', '#C0392B')).toBeNull();
  });
});
