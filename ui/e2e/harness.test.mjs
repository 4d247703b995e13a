// The tests of a file share one tab: what one test leaves there must not reach the next.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, startHarness } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const answers = (name) => ({
  db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true),
  get_session_token: ok(name),
});
const token = (page) => page.evaluate(() => window.__quiskonHost.invoke('get_session_token'));
const leftovers = (page) =>
  page.evaluate(async () => ({
    local: localStorage.getItem('left'),
    session: sessionStorage.getItem('left'),
    clipboard: (await navigator.permissions.query({ name: 'clipboard-read' })).state,
    size: [innerWidth, innerHeight],
  }));
const seenByLastTest = [];

describe('a shared tab', () => {
  it('is left with storage, a permission, a size, a route, a listener and a host', async () => {
    const { page } = await openPage(h, { host: { answers: answers('first') } });
    await page.evaluate(() => {
      localStorage.setItem('left', 'x');
      sessionStorage.setItem('left', 'x');
    });
    await page.context().grantPermissions(['clipboard-read']);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.route('**/sprites/**', (route) => route.fulfill({ status: 404 }));
    page.on('console', (m) => seenByLastTest.push(m.text()));
    assert.deepEqual(await leftovers(page), { local: 'x', session: 'x', clipboard: 'granted', size: [900, 600] });
    assert.equal(await token(page), 'first');
  });

  it('shows the next test none of it, and only its own host', async () => {
    const { page, seen } = await openPage(h, { host: { answers: answers('second') } });
    assert.deepEqual(await leftovers(page), { local: null, session: null, clipboard: 'prompt', size: [1280, 720] });
    assert.equal(await token(page), 'second');
    assert.deepEqual((await hostCalls(page, 'get_session_token')).length, 1);
    const sprite = await page.evaluate(async () => (await fetch('/sprites/office/desk.png')).status);
    assert.equal(sprite, 200);
    await page.evaluate(() => console.log('second test'));
    assert.ok(seen.console.some((m) => m.text === 'second test'));
    assert.deepEqual(seenByLastTest.filter((t) => t === 'second test'), []);
    assert.deepEqual(seen.errors, []);
  });
});
