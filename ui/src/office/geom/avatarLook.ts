// An agent's pixel-art figure as data: the look's option tables, the colours and hashes it
// is built from, the sprite layers of the office figure and the shapes of the vector one.
// The scene turns these plans into renderer objects.

import { hexToNumber } from '../../theme';
import type { AvatarCustomisation } from '../../types';

export interface SkinToneOption {
  id: string;
  hex: string;
  label: string;
}
export interface HairColourOption {
  id: string;
  hex: string;
  category: 'natural' | 'anime';
}
export interface LabelledOption {
  id: string;
  label: string;
}
export interface ColourOption {
  id: string;
  hex: string;
}

export const AVATAR_OPTIONS = {
  skinTones: [
    { id: 'tone-1', hex: '#FFDCB5', label: 'Light' },
    { id: 'tone-2', hex: '#F5C8A0', label: 'Fair' },
    { id: 'tone-3', hex: '#D4A574', label: 'Medium' },
    { id: 'tone-4', hex: '#B07B4F', label: 'Tan' },
    { id: 'tone-5', hex: '#8B5E3C', label: 'Brown' },
    { id: 'tone-6', hex: '#5C3D2E', label: 'Dark' },
  ] as readonly SkinToneOption[],
  hairStyles: [
    { id: 'short', label: 'Short' },
    { id: 'spiky', label: 'Spiky' },
    { id: 'long', label: 'Long' },
    { id: 'braided', label: 'Braided' },
    { id: 'cropped', label: 'Cropped' },
    { id: 'curly', label: 'Curly' },
    { id: 'ponytail', label: 'Ponytail' },
    { id: 'bob', label: 'Bob' },
  ] as readonly LabelledOption[],
  hairColours: [
    { id: 'black', hex: '#1A1A2E', category: 'natural' },
    { id: 'dark-brown', hex: '#3D2B1F', category: 'natural' },
    { id: 'brown', hex: '#6B4226', category: 'natural' },
    { id: 'auburn', hex: '#8B3A2F', category: 'natural' },
    { id: 'blonde', hex: '#D4A843', category: 'natural' },
    { id: 'light-blonde', hex: '#F0D58C', category: 'natural' },
    { id: 'blue', hex: '#4A6FA5', category: 'anime' },
    { id: 'pink', hex: '#D4728C', category: 'anime' },
    { id: 'silver', hex: '#B8C0CC', category: 'anime' },
    { id: 'red', hex: '#C0392B', category: 'anime' },
    { id: 'green', hex: '#4A8B5C', category: 'anime' },
    { id: 'purple', hex: '#7B5EA0', category: 'anime' },
  ] as readonly HairColourOption[],
  outfits: [
    { id: 'suit', label: 'Suit' },
    { id: 'blazer', label: 'Blazer' },
    { id: 'hoodie', label: 'Hoodie' },
    { id: 'lab-coat', label: 'Lab Coat' },
    { id: 'polo', label: 'Polo' },
  ] as readonly LabelledOption[],
  outfitColours: [
    { id: 'navy', hex: '#2C3E6B' },
    { id: 'forest', hex: '#2D8B46' },
    { id: 'brick', hex: '#D94F3D' },
    { id: 'cream', hex: '#E8DCC8' },
    { id: 'sky', hex: '#4A9BD9' },
    { id: 'charcoal', hex: '#3A3A4A' },
    { id: 'white', hex: '#F0F0E8' },
    { id: 'pink', hex: '#D4728C' },
  ] as readonly ColourOption[],
  accessories: [
    { id: 'none', label: 'None' },
    { id: 'glasses', label: 'Glasses' },
    { id: 'headset', label: 'Headset' },
    { id: 'hat', label: 'Hat' },
  ] as readonly LabelledOption[],
} as const;

export const DEFAULT_AVATAR_CUSTOMISATION: Readonly<AvatarCustomisation> = {
  skinTone: 'tone-2',
  hairStyle: 'short',
  hairColor: 'dark-brown',
  outfitType: 'blazer',
  outfitColor: 'navy',
  accessory: 'none',
};

// A look from its six choices in order, for tables of ready-made agents.
export const avatarLook = (
  skinTone: string,
  hairStyle: string,
  hairColor: string,
  outfitType: string,
  outfitColor: string,
  accessory: string,
): AvatarCustomisation => ({ skinTone, hairStyle, hairColor, outfitType, outfitColor, accessory });

const DEFAULT_SKIN_HEX = '#F5C8A0';
const DEFAULT_HAIR_HEX = '#3D2B1F';
const DEFAULT_OUTFIT_HEX = '#2C3E6B';

const hexOf = (rows: readonly { id: string; hex: string }[], id: string, fallback: string) =>
  rows.find((r) => r.id === id)?.hex ?? fallback;

export const skinHex = (id: string) => hexOf(AVATAR_OPTIONS.skinTones, id, DEFAULT_SKIN_HEX);
export const hairHex = (id: string) => hexOf(AVATAR_OPTIONS.hairColours, id, DEFAULT_HAIR_HEX);
export const outfitHex = (id: string) => hexOf(AVATAR_OPTIONS.outfitColours, id, DEFAULT_OUTFIT_HEX);

// The colour that stands for an agent in lists and charts.
export const avatarColourOf = (look?: AvatarCustomisation): string =>
  look ? outfitHex(look.outfitColor) : DEFAULT_OUTFIT_HEX;

export const hashString = (text: string): number => {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h); // a JS number holds 2147483648 without overflow
};

export const pickByHash = <T>(list: readonly T[], key: string): T => list[hashString(key) % list.length];

const channels = (hex: string): [number, number, number] => {
  const n = parseInt(hex.replace('#', ''), 16);
  return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
};
const toNumber = ([r, g, b]: number[]): number => (r << 16) | (g << 8) | b;

export const darkenHex = (hex: string, amount: number): number =>
  toNumber(channels(hex).map((c) => Math.max(0, c - amount)));
export const lightenHex = (hex: string, amount: number): number =>
  toNumber(channels(hex).map((c) => Math.min(255, c + amount)));

// Key colours mark the pixels of a sprite that take the chosen colour; alpha is kept.
const KEY_BASE = 0xff00ff;
const KEY_SHADE = 0xcc00cc;
const KEY_HIGHLIGHT = 0xff66ff;

// Recolours RGBA pixels in place: base, shade and highlight keys become the colour, the
// colour darkened by 40 and the colour lightened by 50. Every other pixel stays.
export const recolourPixels = (pixels: Uint8ClampedArray, hex: string): void => {
  const swaps: Array<[number, number]> = [
    [KEY_BASE, hexToNumber(hex)],
    [KEY_SHADE, darkenHex(hex, 40)],
    [KEY_HIGHLIGHT, lightenHex(hex, 50)],
  ];
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const rgb = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    const swap = swaps.find(([key]) => key === rgb);
    if (!swap) continue;
    pixels[i] = (swap[1] >> 16) & 0xff;
    pixels[i + 1] = (swap[1] >> 8) & 0xff;
    pixels[i + 2] = swap[1] & 0xff;
  }
};

// ---- Vector shapes ------------------------------------------------------------------

export type ShapePath =
  | { kind: 'rect'; x: number; y: number; w: number; h: number }
  | { kind: 'roundRect'; x: number; y: number; w: number; h: number; r: number }
  | { kind: 'circle'; x: number; y: number; r: number }
  | { kind: 'poly'; points: number[] } // closed
  | { kind: 'polyline'; points: number[] } // open
  | { kind: 'arc'; x: number; y: number; r: number; start: number; end: number };

export interface Shape {
  path: ShapePath;
  fill?: { color: number; alpha?: number };
  stroke?: { width: number; color: number; alpha?: number };
}

const INK = 0x2c2416;
const BARK = 0x8b6f47;
const CHARCOAL = 0x3a3a4a;

const filled = (path: ShapePath, color: number, alpha?: number): Shape => ({
  path,
  fill: alpha === undefined ? { color } : { color, alpha },
});
const stroked = (path: ShapePath, width: number, color: number, alpha?: number): Shape => ({
  path,
  stroke: alpha === undefined ? { width, color } : { width, color, alpha },
});

// Scales a path's coordinates and sizes by s; line widths are not scaled.
const scaled = (p: ShapePath, s: number): ShapePath => {
  switch (p.kind) {
    case 'rect':
      return { ...p, x: p.x * s, y: p.y * s, w: p.w * s, h: p.h * s };
    case 'roundRect':
      return { ...p, x: p.x * s, y: p.y * s, w: p.w * s, h: p.h * s, r: p.r * s };
    case 'circle':
    case 'arc':
      return { ...p, x: p.x * s, y: p.y * s, r: p.r * s };
    case 'poly':
    case 'polyline':
      return { ...p, points: p.points.map((v) => v * s) };
  }
};
const scaleShape = (shape: Shape, s: number): Shape => ({ ...shape, path: scaled(shape.path, s) });

const rect = (x: number, y: number, w: number, h: number): ShapePath => ({ kind: 'rect', x, y, w, h });
const roundRect = (x: number, y: number, w: number, h: number, r: number): ShapePath => ({ kind: 'roundRect', x, y, w, h, r });
const circle = (x: number, y: number, r: number): ShapePath => ({ kind: 'circle', x, y, r });

// The hair of a style at scale 1, filled with the hair colour.
export const vectorHair = (style: string, color: number): Shape[] => {
  const f = (p: ShapePath) => filled(p, color);
  switch (style) {
    case 'spiky':
      return [f({ kind: 'poly', points: [-8, -16, -4, -24, 0, -16, 4, -26, 8, -16] })];
    case 'long':
      return [f(roundRect(-10, -20, 20, 6, 2)), f(rect(-10, -16, 3, 20)), f(rect(7, -16, 3, 20))];
    case 'braided':
      return [f(roundRect(-8, -20, 16, 6, 2)), f(rect(7, -16, 3, 22))];
    case 'cropped':
      return [f(roundRect(-8, -20, 16, 4, 2))];
    case 'curly':
      return [f(circle(-6, -18, 4)), f(circle(0, -20, 4)), f(circle(6, -18, 4))];
    case 'ponytail':
      return [f(roundRect(-8, -20, 16, 5, 2)), f(rect(8, -18, 3, 16))];
    case 'bob':
      return [f(roundRect(-10, -20, 20, 6, 2)), f(rect(-10, -16, 3, 10)), f(rect(7, -16, 3, 10))];
    default:
      return [f(roundRect(-7, -20, 14, 5, 2))];
  }
};

const outfitDetail = (outfit: string, skin: number): Shape[] => {
  switch (outfit) {
    case 'suit':
      return [stroked({ kind: 'polyline', points: [-4, 0, 0, 6, 4, 0] }, 1, skin)];
    case 'hoodie':
      return [stroked(roundRect(-6, -2, 12, 5, 2), 1, 0x000000, 0.2)];
    case 'lab-coat':
      return [filled(rect(-10, 0, 3, 24), 0xf0f0e8, 0.4), filled(rect(7, 0, 3, 24), 0xf0f0e8, 0.4)];
    case 'polo':
      return [
        stroked({ kind: 'polyline', points: [-3, 0, -1, 3] }, 1, skin),
        stroked({ kind: 'polyline', points: [3, 0, 1, 3] }, 1, skin),
      ];
    default:
      return [];
  }
};

const accessoryShapes = (accessory: string): Shape[] => {
  switch (accessory) {
    case 'glasses':
      return [stroked(circle(-3, -9, 3), 1, BARK), stroked(circle(3, -9, 3), 1, BARK)];
    case 'headset':
      return [
        // From the left point over the top to the right point.
        stroked({ kind: 'arc', x: 0, y: -8, r: 11, start: Math.PI, end: 2 * Math.PI }, 1.5, CHARCOAL),
        filled(circle(-11, -8, 2), CHARCOAL),
        stroked({ kind: 'polyline', points: [-11, -6, -6, -2] }, 1, CHARCOAL),
      ];
    case 'hat':
      return [filled(roundRect(-12, -20, 24, 3, 1), BARK), filled(roundRect(-8, -28, 16, 10, 2), BARK)];
    default:
      return [];
  }
};

const eyes = (): Shape[] => [filled(circle(-3, -9, 1.5), INK), filled(circle(3, -9, 1.5), INK)];

// The whole vector figure of a look at scale s (the preview's drawing).
export const vectorAvatarShapes = (look: AvatarCustomisation | undefined, s = 1): Shape[] => {
  const l = look ?? DEFAULT_AVATAR_CUSTOMISATION;
  const skin = hexToNumber(skinHex(l.skinTone));
  const shapes = [
    filled(roundRect(-10, 0, 20, 24, 3), hexToNumber(outfitHex(l.outfitColor))),
    ...outfitDetail(l.outfitType, skin),
    filled(circle(0, -8, 10), skin),
    ...vectorHair(l.hairStyle, hexToNumber(hairHex(l.hairColor))),
    ...eyes(),
    ...accessoryShapes(l.accessory),
  ];
  return shapes.map((shape) => scaleShape(shape, s));
};

// ---- Sprite layers --------------------------------------------------------------------

export const SPRITE_ROOT = '/sprites';
export const AVATAR_SPRITE_SCALE = 0.5;

const SPRITE_HAIR_STYLES = ['short', 'spiky'] as const;
const SPRITE_OUTFITS = ['blazer', 'hoodie'] as const;
const EXPRESSIONS = ['idle', 'working'] as const;

const toneNumber = (toneId: string): string | null => {
  const m = /^tone-([1-6])$/.exec(toneId);
  return m && AVATAR_OPTIONS.skinTones.some((t) => t.id === toneId) ? m[1] : null;
};

export const spritePaths = {
  body: (toneId: string) => (toneNumber(toneId) ? `${SPRITE_ROOT}/bodies/body_tone${toneNumber(toneId)}.png` : null),
  head: (toneId: string) => (toneNumber(toneId) ? `${SPRITE_ROOT}/heads/head_tone${toneNumber(toneId)}.png` : null),
  eyes: (expression: string) => `${SPRITE_ROOT}/eyes/eyes_round_${expression === 'working' ? 'working' : 'idle'}.png`,
  mouth: (expression: string) => `${SPRITE_ROOT}/mouths/mouth_neutral_${expression === 'working' ? 'working' : 'idle'}.png`,
  hair: (style: string) => `${SPRITE_ROOT}/hair/hair_${style}_front.png`,
  outfit: (outfit: string) => `${SPRITE_ROOT}/outfits/outfit_${outfit}.png`,
  legs: `${SPRITE_ROOT}/legs/legs_trousers.png`,
};

// Every avatar sprite the office figure can use: preloaded before the scene is drawn.
export const AVATAR_SPRITE_PATHS: readonly string[] = [
  ...AVATAR_OPTIONS.skinTones.map((t) => spritePaths.body(t.id)!),
  ...AVATAR_OPTIONS.skinTones.map((t) => spritePaths.head(t.id)!),
  ...EXPRESSIONS.map(spritePaths.eyes),
  ...EXPRESSIONS.map(spritePaths.mouth),
  ...SPRITE_HAIR_STYLES.map(spritePaths.hair),
  ...SPRITE_OUTFITS.map(spritePaths.outfit),
  spritePaths.legs,
];

// The choices the office figure draws: only some styles and outfits have sprites, so the
// others are replaced by one picked from the agent id (the same on every redraw).
export interface OfficeLook {
  skinTone: string;
  hairStyle: (typeof SPRITE_HAIR_STYLES)[number];
  outfit: (typeof SPRITE_OUTFITS)[number];
  skinHex: string;
  hairHex: string;
  outfitHex: string;
}

const isOneOf = <T extends string>(list: readonly T[], v: string): v is T => (list as readonly string[]).includes(v);

export const officeLook = (agentId: string, look?: AvatarCustomisation): OfficeLook => {
  const l = look ?? DEFAULT_AVATAR_CUSTOMISATION;
  const skinTone = l.skinTone !== '' ? l.skinTone : pickByHash(AVATAR_OPTIONS.skinTones, `${agentId}:skin`).id;
  const hairStyle = isOneOf(SPRITE_HAIR_STYLES, l.hairStyle)
    ? l.hairStyle
    : pickByHash(SPRITE_HAIR_STYLES, `${agentId}:hair`);
  const outfit = isOneOf(SPRITE_OUTFITS, l.outfitType) ? l.outfitType : pickByHash(SPRITE_OUTFITS, `${agentId}:outfit`);
  return {
    skinTone,
    hairStyle,
    outfit,
    skinHex: skinHex(skinTone),
    hairHex: hairHex(l.hairColor),
    outfitHex: outfitHex(l.outfitColor),
  };
};

export interface SpriteLayer {
  name: 'body' | 'legs' | 'outfit' | 'head' | 'eyes' | 'mouth' | 'hair';
  path: string | null; // null: this choice has no sprite
  anchor: [x: number, y: number];
  y: number;
  recolour?: string; // the hex that replaces the key colours
  fallback: Shape[]; // drawn unscaled when the sprite is missing
}

// The office figure's layers, bottom first, centred on x = 0 of a container whose origin is
// the middle of the figure's body. Accessories are not drawn in the office.
export const avatarLayers = (agentId: string, expression: string, look?: AvatarCustomisation): SpriteLayer[] => {
  const o = officeLook(agentId, look);
  const skin = hexToNumber(o.skinHex);
  const centre: [number, number] = [0.5, 0.5];
  return [
    {
      name: 'body',
      path: spritePaths.body(o.skinTone),
      anchor: centre,
      y: 0,
      fallback: [filled(roundRect(-10, 0, 20, 24, 3), hexToNumber(o.outfitHex)), filled(circle(0, -2, 4), skin)],
    },
    { name: 'legs', path: spritePaths.legs, anchor: [0.5, 0], y: 10, fallback: [] },
    { name: 'outfit', path: spritePaths.outfit(o.outfit), anchor: centre, y: 0, recolour: o.outfitHex, fallback: [] },
    { name: 'head', path: spritePaths.head(o.skinTone), anchor: centre, y: -10, fallback: [filled(circle(0, -8, 10), skin)] },
    { name: 'eyes', path: spritePaths.eyes(expression), anchor: centre, y: -10, fallback: eyes() },
    { name: 'mouth', path: spritePaths.mouth(expression), anchor: centre, y: -7.5, fallback: [] },
    {
      name: 'hair',
      path: spritePaths.hair(o.hairStyle),
      anchor: [0.5, 1],
      y: -12.5,
      recolour: o.hairHex,
      fallback: vectorHair(o.hairStyle, hexToNumber(o.hairHex)),
    },
  ];
};
