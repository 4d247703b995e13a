import { describe, expect, it } from 'vitest';
import type { AvatarCustomisation } from '../../types';
import {
  AVATAR_SPRITE_PATHS,
  DEFAULT_AVATAR_CUSTOMISATION,
  avatarColourOf,
  avatarLayers,
  darkenHex,
  hashString,
  lightenHex,
  officeLook,
  pickByHash,
  recolourPixels,
  vectorAvatarShapes,
} from './avatarLook';

const look = (patch: Partial<AvatarCustomisation>): AvatarCustomisation => ({ ...DEFAULT_AVATAR_CUSTOMISATION, ...patch });

describe('hashes and colours', () => {
  it.each([
    ['', 0],
    ['abc', 96354],
    ['hello world', 1794106052], // wraps past 2^31 on the way
    ['polygenelubricants', 2147483648], // its 32-bit hash is -2^31: no overflow on abs
  ])('hashString(%j) = %d', (text, h) => expect(hashString(text)).toBe(h));

  it('picks by hash modulo the list length', () => {
    expect(pickByHash(['a', 'b', 'c'], '')).toBe('a');
    expect(pickByHash(['a', 'b', 'c'], 'abc')).toBe(['a', 'b', 'c'][96354 % 3]);
  });

  it.each([
    [darkenHex('#2C3E6B', 40), 0x04_16_43],
    [lightenHex('#2C3E6B', 50), 0x5e_70_9d],
    [lightenHex('#F0F0E8', 50), 0xff_ff_ff],
    [darkenHex('#100000', 40), 0x000000],
  ])('channel arithmetic %#', (got, want) => expect(got).toBe(want));

  it('gives the outfit colour, or navy without a look', () => {
    expect(avatarColourOf(undefined)).toBe('#2C3E6B');
    expect(avatarColourOf(look({ outfitColor: 'brick' }))).toBe('#D94F3D');
    expect(avatarColourOf(look({ outfitColor: 'mauve' }))).toBe('#2C3E6B');
  });
});

describe('recolourPixels', () => {
  it('swaps the three keys at any alpha and leaves near misses alone', () => {
    const px = new Uint8ClampedArray([
      0xff, 0x00, 0xff, 0x80, // base, half alpha
      0xcc, 0x00, 0xcc, 0xff, // shade
      0xff, 0x66, 0xff, 0x10, // highlight
      0xfe, 0x00, 0xff, 0xff, // not a key
    ]);
    recolourPixels(px, '#2C3E6B');
    expect([...px]).toEqual([0x2c, 0x3e, 0x6b, 0x80, 0x04, 0x16, 0x43, 0xff, 0x5e, 0x70, 0x9d, 0x10, 0xfe, 0x00, 0xff, 0xff]);
  });
});

describe('the office figure', () => {
  const names = (id: string, l?: AvatarCustomisation, e = 'idle') =>
    Object.fromEntries(avatarLayers(id, e, l).map((x) => [x.name, x.path]));

  it('draws the default look without a customisation: tone 2, short dark brown hair, navy blazer', () => {
    const layers = avatarLayers('any', 'idle');
    expect(layers.map((l) => [l.name, l.path, l.anchor, l.y])).toEqual([
      ['body', '/sprites/bodies/body_tone2.png', [0.5, 0.5], 0],
      ['legs', '/sprites/legs/legs_trousers.png', [0.5, 0], 10],
      ['outfit', '/sprites/outfits/outfit_blazer.png', [0.5, 0.5], 0],
      ['head', '/sprites/heads/head_tone2.png', [0.5, 0.5], -10],
      ['eyes', '/sprites/eyes/eyes_round_idle.png', [0.5, 0.5], -10],
      ['mouth', '/sprites/mouths/mouth_neutral_idle.png', [0.5, 0.5], -7.5],
      ['hair', '/sprites/hair/hair_short_front.png', [0.5, 1], -12.5],
    ]);
    expect(layers.find((l) => l.name === 'outfit')?.recolour).toBe('#2C3E6B');
    expect(layers.find((l) => l.name === 'hair')?.recolour).toBe('#3D2B1F');
  });

  it('replaces styles and outfits without sprites by a pick from the agent id, stable across redraws', () => {
    const l = look({ hairStyle: 'long', outfitType: 'lab-coat' });
    const first = officeLook('agent-7', l);
    expect(['short', 'spiky']).toContain(first.hairStyle);
    expect(['blazer', 'hoodie']).toContain(first.outfit);
    expect(officeLook('agent-7', l)).toEqual(first);
    expect(first.hairStyle).toBe(pickByHash(['short', 'spiky'], 'agent-7:hair'));
    expect(first.outfit).toBe(pickByHash(['blazer', 'hoodie'], 'agent-7:outfit'));
  });

  it('picks a skin tone by hash for an empty one', () => {
    const tones = ['tone-1', 'tone-2', 'tone-3', 'tone-4', 'tone-5', 'tone-6'];
    expect(officeLook('x', look({ skinTone: '' })).skinTone).toBe(pickByHash(tones, 'x:skin'));
  });

  it('uses the working sprites for the working expression and the idle ones otherwise', () => {
    expect(names('a', undefined, 'working').eyes).toBe('/sprites/eyes/eyes_round_working.png');
    expect(names('a', undefined, 'sleepy').mouth).toBe('/sprites/mouths/mouth_neutral_idle.png');
  });

  it('has no body or head sprite for a tone outside the table; its fallbacks take the default skin', () => {
    const layers = avatarLayers('a', 'idle', look({ skinTone: 'tone-9' }));
    const head = layers.find((l) => l.name === 'head')!;
    expect([layers[0].path, head.path]).toEqual([null, null]);
    expect(head.fallback).toEqual([{ path: { kind: 'circle', x: 0, y: -8, r: 10 }, fill: { color: 0xf5c8a0 } }]);
  });

  it('preloads every avatar sprite once', () => {
    expect(AVATAR_SPRITE_PATHS).toHaveLength(21);
    expect(new Set(AVATAR_SPRITE_PATHS).size).toBe(21);
  });
});

describe('the vector figure', () => {
  const kinds = (l?: AvatarCustomisation) => vectorAvatarShapes(l).map((s) => s.path.kind);

  it('draws body, head, hair and eyes, and the hat only when asked', () => {
    expect(kinds(undefined)).toEqual(['roundRect', 'circle', 'roundRect', 'circle', 'circle']);
    expect(kinds(look({ accessory: 'hat' })).slice(-2)).toEqual(['roundRect', 'roundRect']);
    expect(kinds(look({ hairStyle: 'long', outfitType: 'lab-coat' }))).toEqual([
      'roundRect', 'rect', 'rect', 'circle', 'roundRect', 'rect', 'rect', 'circle', 'circle',
    ]);
  });

  it('scales coordinates and sizes but not line widths', () => {
    const [body] = vectorAvatarShapes(undefined, 2.5);
    expect(body.path).toEqual({ kind: 'roundRect', x: -25, y: 0, w: 50, h: 60, r: 7.5 });
    const glasses = vectorAvatarShapes(look({ accessory: 'glasses' }), 2).slice(-2);
    expect(glasses.map((g) => [g.path, g.stroke?.width])).toEqual([
      [{ kind: 'circle', x: -6, y: -18, r: 6 }, 1],
      [{ kind: 'circle', x: 6, y: -18, r: 6 }, 1],
    ]);
  });

  it('shows the default skin colour in the preview for an empty tone', () => {
    const head = vectorAvatarShapes(look({ skinTone: '' }))[1];
    expect(head.fill?.color).toBe(0xf5c8a0);
  });
});
