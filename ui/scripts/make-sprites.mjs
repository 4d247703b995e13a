// Draws the office and avatar sprite sheets into public/sprites as small RGBA PNGs.
// Deterministic: running it again rewrites the same bytes. Run: node scripts/make-sprites.mjs
//
// Avatar layers are drawn in the figure's own coordinates (the origin is the middle of the
// body, one unit is one pixel on the canvas, two pixels in the image) so that they line up
// when the scene draws every layer at half size with its anchor and offset. Pixels that take
// the chosen hair or outfit colour are painted in the key colours: base FF00FF, shade
// CC00CC, highlight FF66FF.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'sprites');

// ---- PNG ----------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};
const encodePng = ({ width, height, px }) => {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) px.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
};

// ---- Drawing ------------------------------------------------------------------------

const image = (width, height) => ({ width, height, px: Buffer.alloc(width * height * 4) });

const rgb = (hex) => [(hex >> 16) & 0xff, (hex >> 8) & 0xff, hex & 0xff];
const shade = (hex, amount) => {
  const [r, g, b] = rgb(hex).map((c) => Math.max(0, Math.min(255, c + amount)));
  return (r << 16) | (g << 8) | b;
};

const plot = (img, x, y, hex, a = 255) => {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  const i = (y * img.width + x) * 4;
  const [r, g, b] = rgb(hex);
  img.px[i] = r;
  img.px[i + 1] = g;
  img.px[i + 2] = b;
  img.px[i + 3] = a;
};
const rect = (img, x, y, w, h, hex) => {
  for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) plot(img, i, j, hex);
};
// A rectangle with its corner pixels left out.
const rounded = (img, x, y, w, h, hex) => {
  rect(img, x + 1, y, w - 2, h, hex);
  rect(img, x, y + 1, 1, h - 2, hex);
  rect(img, x + w - 1, y + 1, 1, h - 2, hex);
};
// A rectangle whose outer ring is darker.
const framed = (img, x, y, w, h, hex, edge) => {
  rounded(img, x, y, w, h, edge);
  rect(img, x + 1, y + 1, w - 2, h - 2, hex);
};

// A figure layer: figure coordinates (cx, cy) -> image pixels, for a sprite of the given
// size anchored at (ax, ay) and placed at figure height y0, drawn at half size.
const layer = (width, height, ax, ay, y0) => {
  const img = image(width, height);
  const toX = (fx) => Math.round(fx * 2 + ax * width);
  const toY = (fy) => Math.round((fy - y0) * 2 + ay * height);
  return {
    img,
    // Fills the figure rectangle from (x0, y0) to (x1, y1).
    fill(fx0, fy0, fx1, fy1, hex) {
      rect(img, toX(fx0), toY(fy0), toX(fx1) - toX(fx0), toY(fy1) - toY(fy0), hex);
    },
    round(fx0, fy0, fx1, fy1, hex) {
      rounded(img, toX(fx0), toY(fy0), toX(fx1) - toX(fx0), toY(fy1) - toY(fy0), hex);
    },
  };
};

const KEY = 0xff00ff;
const KEY_SHADE = 0xcc00cc;
const KEY_LIGHT = 0xff66ff;
const INK = 0x2c2416;
const SHIRT = 0xf0f0e8;
const TROUSERS = 0x3a3a4a;

const SKIN_TONES = [0xffdcb5, 0xf5c8a0, 0xd4a574, 0xb07b4f, 0x8b5e3c, 0x5c3d2e];

// ---- Avatar layers ------------------------------------------------------------------

const body = (skin) => {
  const l = layer(64, 80, 0.5, 0.5, 0);
  const edge = shade(skin, -40);
  l.fill(-2, -6, 2, -3, shade(skin, -20)); // neck
  l.round(-8, -4, 8, 10, edge); // torso under the outfit
  l.fill(-7.5, -3.5, 7.5, 9.5, skin);
  for (const side of [-1, 1]) {
    const x0 = side < 0 ? -10 : 7.5;
    l.round(x0, -3, x0 + 2.5, 8, edge); // arms
    l.fill(x0 + 0.5, -2.5, x0 + 2, 7.5, skin);
  }
  return l.img;
};

const head = (skin) => {
  const l = layer(64, 80, 0.5, 0.5, -10);
  const edge = shade(skin, -45);
  l.round(-7.5, -12, -5.5, -8, edge); // ears
  l.round(5.5, -12, 7.5, -8, edge);
  l.round(-6.5, -18.5, 6.5, -3.5, edge);
  l.round(-6, -18, 6, -4, skin);
  l.fill(-5, -5, 5, -4, shade(skin, -15)); // chin shadow
  l.fill(-4.5, -7, -3, -6, shade(skin, 12)); // cheeks
  l.fill(3, -7, 4.5, -6, shade(skin, 12));
  return l.img;
};

// Whole canvas pixels at half size: two image columns per eye, mirrored about the middle.
const eyes = (working) => {
  const img = image(12, 6);
  for (const x of [2, 8]) rect(img, x, working ? 2 : 1, 2, working ? 2 : 4, INK); // focused: narrowed
  return img;
};

const mouth = (working) => {
  const img = image(8, 4);
  if (working) {
    rect(img, 2, 0, 4, 4, 0x6b2e24);
    rect(img, 3, 1, 2, 2, 0x3a1510);
  } else {
    rect(img, 1, 1, 6, 2, 0x8b4a3a);
    rect(img, 2, 2, 4, 1, 0x6b2e24);
  }
  return img;
};

const hair = (spiky) => {
  const l = layer(30, 35, 0.5, 1, -12.5);
  l.round(-7, -20.5, 7, -15.5, KEY_SHADE); // cap outline
  l.round(-6.5, -20, 6.5, -16, KEY);
  l.fill(-7.5, -17, -5.5, -12.5, KEY_SHADE); // sideburns
  l.fill(5.5, -17, 7.5, -12.5, KEY_SHADE);
  l.fill(-4, -16, 2, -15, KEY); // fringe
  l.fill(-3, -19.5, 2, -18.5, KEY_LIGHT); // shine
  if (spiky) {
    const spikes = [
      [-7, -23.5],
      [-3.5, -26],
      [0.5, -27.5],
      [4.5, -25],
    ];
    for (const [x, top] of spikes) {
      l.fill(x, top, x + 2.5, -19, KEY);
      l.fill(x + 0.5, top - 1.5, x + 2, top, KEY);
      l.fill(x + 2, top, x + 2.5, -19, KEY_SHADE);
    }
    l.fill(-0.5, -26, 0.5, -21, KEY_LIGHT);
  }
  return l.img;
};

const outfit = (kind) => {
  const l = layer(30, 40, 0.5, 0.5, 0);
  l.round(-7.5, -4, 7.5, 10, KEY_SHADE);
  l.fill(-7, -3.5, 7, 9.5, KEY);
  if (kind === 'blazer') {
    l.fill(-2, -4, 2, 3, SHIRT); // shirt
    l.fill(-0.5, -3, 0.5, 3, 0x8b3a2f); // tie
    l.fill(-3.5, -4, -2, 4, KEY_SHADE); // lapels
    l.fill(2, -4, 3.5, 4, KEY_SHADE);
    l.fill(-0.5, 5, 0.5, 6, KEY_SHADE); // button
    l.fill(-6.5, -3, -5.5, 9, KEY_LIGHT); // sheen
  } else {
    l.round(-5, -5.5, 5, -2.5, KEY_SHADE); // hood about the neck
    l.fill(-1.5, -3, -1, 1, SHIRT); // drawstrings
    l.fill(1, -3, 1.5, 1, SHIRT);
    l.fill(-4, 5, 4, 8, KEY_SHADE); // pocket
    l.fill(-3.5, 5.5, 3.5, 6, KEY_LIGHT);
  }
  return l.img;
};

const legs = () => {
  const l = layer(20, 20, 0.5, 0, 10);
  for (const x0 of [-4.5, 0.5]) {
    l.fill(x0, 10, x0 + 4, 18, TROUSERS);
    l.fill(x0 + 3, 10, x0 + 4, 18, shade(TROUSERS, -20));
    l.fill(x0 - 0.5, 18, x0 + 4.5, 20, INK); // shoes
  }
  return l.img;
};

// ---- Office -------------------------------------------------------------------------

const floorTile = () => {
  const img = image(32, 32);
  rect(img, 0, 0, 32, 32, 0xc4a97d);
  for (let y = 0; y < 32; y += 8) {
    rect(img, 0, y + 7, 32, 1, 0xaf946a); // plank edges
    const seam = (y / 8) % 2 === 0 ? 10 : 26;
    rect(img, seam, y, 1, 7, 0xaf946a);
    rect(img, (seam + 13) % 32, y + 3, 2, 1, 0xcfb68c); // grain
  }
  return img;
};

const wallTile = () => {
  const img = image(32, 32);
  rect(img, 0, 0, 32, 32, 0xf5ecd7);
  for (let y = 0; y < 32; y += 8) {
    rect(img, 0, y + 7, 32, 1, 0xe0d2b4);
    const offset = (y / 8) % 2 === 0 ? 0 : 8;
    for (let x = offset; x < 32; x += 16) rect(img, x, y, 1, 7, 0xe0d2b4);
  }
  return img;
};

const carpetTile = () => {
  const img = image(32, 32);
  rect(img, 0, 0, 32, 32, 0x2d8b46);
  for (let y = 0; y < 32; y += 4) for (let x = (y / 4) % 2 ? 2 : 0; x < 32; x += 4) plot(img, x, y, 0x267a3d);
  rect(img, 0, 0, 1, 32, 0x3a9a54);
  rect(img, 31, 0, 1, 32, 0x226e37);
  return img;
};

const desk = () => {
  const img = image(64, 32);
  framed(img, 0, 0, 64, 32, 0xa8865a, 0x6e5636);
  rect(img, 1, 22, 62, 9, 0x8b6f47); // front panel
  rect(img, 1, 22, 62, 1, 0x6e5636);
  rect(img, 40, 6, 14, 10, 0xfff8e7); // papers
  rect(img, 42, 8, 10, 1, 0xc4a97d);
  rect(img, 42, 11, 8, 1, 0xc4a97d);
  rect(img, 10, 14, 8, 4, 0x5c4f3a); // keyboard
  return img;
};

const chairTop = () => {
  const img = image(32, 32);
  framed(img, 6, 4, 20, 20, 0x4a4a5c, 0x2a2a36);
  rect(img, 9, 7, 14, 2, 0x5c5c70);
  rect(img, 4, 8, 2, 12, 0x2a2a36); // arm rests
  rect(img, 26, 8, 2, 12, 0x2a2a36);
  rect(img, 15, 24, 2, 5, 0x2a2a36); // stem
  rect(img, 10, 28, 12, 2, 0x2a2a36);
  return img;
};

// Drawn at half size with its top 48 pixels above the chair cell, so only the back shows
// over the desk that is drawn in front of it.
const chairEmpty = () => {
  const img = image(64, 80);
  framed(img, 12, 4, 40, 34, 0x4a4a5c, 0x2a2a36); // back
  rect(img, 16, 8, 32, 3, 0x5c5c70);
  rect(img, 16, 30, 32, 2, 0x3a3a4a);
  rect(img, 30, 38, 4, 8, 0x2a2a36);
  framed(img, 8, 46, 48, 18, 0x4a4a5c, 0x2a2a36); // seat
  rect(img, 30, 64, 4, 10, 0x2a2a36);
  rect(img, 16, 74, 32, 3, 0x2a2a36);
  return img;
};

// ---- Files --------------------------------------------------------------------------

const sheets = {
  ...Object.fromEntries(SKIN_TONES.map((s, i) => [`bodies/body_tone${i + 1}.png`, body(s)])),
  ...Object.fromEntries(SKIN_TONES.map((s, i) => [`heads/head_tone${i + 1}.png`, head(s)])),
  'eyes/eyes_round_idle.png': eyes(false),
  'eyes/eyes_round_working.png': eyes(true),
  'mouths/mouth_neutral_idle.png': mouth(false),
  'mouths/mouth_neutral_working.png': mouth(true),
  'hair/hair_short_front.png': hair(false),
  'hair/hair_spiky_front.png': hair(true),
  'outfits/outfit_blazer.png': outfit('blazer'),
  'outfits/outfit_hoodie.png': outfit('hoodie'),
  'legs/legs_trousers.png': legs(),
  'office/tile_floor.png': floorTile(),
  'office/tile_wall.png': wallTile(),
  'office/tile_carpet.png': carpetTile(),
  'office/desk.png': desk(),
  'office/chair_top.png': chairTop(),
  'office/chair_empty.png': chairEmpty(),
};

for (const [name, img] of Object.entries(sheets)) {
  const path = join(OUT, name);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, encodePng(img));
}
console.log(`wrote ${Object.keys(sheets).length} sprite sheets to ${OUT}`);
