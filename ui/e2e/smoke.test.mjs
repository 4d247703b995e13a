import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, startHarness } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

describe('the built page', () => {
  for (const mode of ['web mode', 'host mode']) {
    it(`loads under the strict policy in ${mode}, fonts bundled, renders into its root`, async () => {
      const empty = { ok: [] };
      const answers = { db_load_all_agents: empty, db_load_recent_tasks: empty, db_load_token_ledger: empty };
      const { page, seen } = await openPage(h, { host: mode === 'host mode' ? { answers } : null });
      const facts = await page.evaluate(async () => {
        await document.fonts.ready;
        const families = ['12px "Press Start 2P"', '400 16px Outfit', '700 16px Outfit', '500 14px "JetBrains Mono"'];
        const loaded = await Promise.all(families.map(async (f) => (await document.fonts.load(f)).length > 0));
        const root = document.getElementById('root');
        const css = getComputedStyle(document.documentElement);
        const body = getComputedStyle(document.body);
        return {
          title: document.title,
          lang: document.documentElement.lang,
          charset: document.characterSet,
          viewport: document.querySelector('meta[name=viewport]')?.content,
          scripts: [...document.scripts].map((s) => [s.type, new URL(s.src).pathname.startsWith('/assets/'), s.crossOrigin]),
          sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => [new URL(l.href).pathname.startsWith('/assets/'), l.crossOrigin]),
          inlineStyles: document.querySelectorAll('style').length,
          rootChildren: root?.childNodes.length,
          loaded,
          forest: css.getPropertyValue('--color-forest').trim(),
          display: css.getPropertyValue('--font-display').trim(),
          bodyMargin: body.margin,
          bodyOverflow: body.overflow,
          rootHeight: root.getBoundingClientRect().height === window.innerHeight,
          csp: window.__cspViolations,
        };
      });
      assert.deepEqual(facts, {
        title: 'QuiskOn',
        lang: 'en',
        charset: 'UTF-8',
        viewport: 'width=device-width, initial-scale=1.0',
        scripts: [['module', true, 'anonymous']],
        sheets: [[true, 'anonymous']],
        inlineStyles: 0,
        rootChildren: 1,
        loaded: [true, true, true, true],
        forest: '#2d8b46',
        display: '"Press Start 2P", "Twemoji", "Noto Sans Symbols", "Noto Sans Symbols 2", cursive',
        bodyMargin: '0px',
        bodyOverflow: 'hidden',
        rootHeight: true,
        csp: [],
      });
      assert.deepEqual(seen.errors, []);
      assert.deepEqual(seen.remote, []);
      assert.deepEqual(seen.console.filter((m) => m.type === 'error'), []);
    });
  }

  it('exposes no store unless the test asked for it before load', async () => {
    const { page } = await openPage(h, { host: null, hooks: false });
    await page.waitForLoadState('load');
    assert.equal(await page.evaluate(() => typeof window.__QUISKON_TEST_HOOKS__), 'undefined');
  });
});
