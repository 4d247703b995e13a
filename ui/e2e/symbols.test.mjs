// Every symbol the interface's own code shows (icons, arrows, dashes) is drawn from a font it
// bundles, in each of its three font stacks: on a machine with only a few system fonts an
// emoji would otherwise be an empty box. The symbols are read from the sources, so a new one
// is checked as soon as it is used.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { openPage, startHarness } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'src');
const sources = (dir) =>
  readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(n) && !n.includes('.test.') ? [p] : [];
  });
const graphemes = new Intl.Segmenter('en', { granularity: 'grapheme' });
const SYMBOLS = [
  ...new Set(
    sources(SRC).flatMap((p) => [...graphemes.segment(readFileSync(p, 'utf8'))].map((g) => g.segment).filter((g) => /[^\x00-\x7F]/.test(g))),
  ),
].sort();

describe('the bundled fonts', () => {
  it(`draw each of the ${SYMBOLS.length} symbols of the sources in every font stack`, async () => {
    const { page } = await openPage(h, { host: null });
    await page.locator('[data-shell=main]').waitFor();
    await page.evaluate((symbols) => {
      const box = document.createElement('div');
      box.id = 'symbol-probes';
      for (const stack of ['display', 'body', 'terminal']) {
        symbols.forEach((s, i) => {
          const probe = document.createElement('span');
          probe.id = `probe-${stack}-${i}`;
          probe.style.fontFamily = `var(--font-${stack})`;
          probe.style.fontSize = '16px';
          probe.textContent = s;
          box.appendChild(probe);
        });
      }
      document.body.appendChild(box);
    }, SYMBOLS);
    await page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(r));
      await Promise.all([...document.fonts].map((f) => f.load().catch(() => null)));
      await document.fonts.ready;
    });

    // A glyph that no face has is drawn as the first face's empty box, the same box as for
    // a code point that no font has; a glyph the engine cannot draw leaves the canvas blank.
    const boxes = await page.evaluate((symbols) => {
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 48;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const css = getComputedStyle(document.documentElement);
      const drawn = (font, text) => {
        ctx.clearRect(0, 0, 64, 48);
        ctx.font = `32px ${font}`;
        ctx.fillText(text, 4, 36);
        return ctx.getImageData(0, 0, 64, 48).data.join(',');
      };
      return ['display', 'body', 'terminal'].flatMap((stack) => {
        const font = css.getPropertyValue(`--font-${stack}`);
        const unseen = [drawn(font, '\u0378'), drawn(font, ' ')];
        return symbols.filter((s) => unseen.includes(drawn(font, s))).map((s) => `${stack} ${s}`);
      });
    }, SYMBOLS);
    assert.deepEqual(boxes, []);

    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const unbundled = [];
    for (const stack of ['display', 'body', 'terminal']) {
      for (const [i, symbol] of SYMBOLS.entries()) {
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: `#probe-${stack}-${i}` });
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        const system = fonts.filter((f) => !f.isCustomFont).map((f) => f.familyName);
        if (system.length > 0) unbundled.push(`${stack} ${symbol} (U+${symbol.codePointAt(0).toString(16)}): ${system.join(', ')}`);
      }
    }
    assert.deepEqual(unbundled, []);
  });
});
