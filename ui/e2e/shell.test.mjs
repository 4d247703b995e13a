import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, nextFrames, openPage, startHarness } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const returning = {
  db_load_all_agents: ok([]),
  db_load_recent_tasks: ok([]),
  db_load_token_ledger: ok([]),
  is_onboarding_complete: ok(true),
};
const button = (page, name) => page.getByRole('button', { name, exact: true });
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeHost.fire(e, p), [event, payload]);
const banner = (page) => page.locator('[data-update-banner]');

const openShell = async (answers = {}) => {
  const opened = await openPage(h, { host: { answers: { ...returning, ...answers } } });
  await opened.page.locator('[data-shell=main]').waitFor();
  await opened.page.waitForFunction(() => window.__fakeHost.listening('update-installing') === 1);
  return opened;
};

describe('update banner', () => {
  it('offers the update, downloads with progress and installs', async () => {
    const { page, seen } = await openShell();
    assert.equal(await banner(page).count(), 0);
    await fire(page, 'update-available', { version: '0.2.0', body: `${'a'.repeat(79)}bc`, date: null });
    await banner(page).waitFor();
    assert.equal(await page.locator('[data-update-text]').innerText(), `QuiskOn v0.2.0 is available — ${'a'.repeat(79)}b...`);

    await button(page, 'Update Now').click();
    await page.getByText('Downloading update...').waitFor();
    assert.deepEqual(await hostCalls(page, 'install_update'), [{ cmd: 'install_update', args: {} }]);
    assert.equal(await page.locator('[data-update-progress]').innerText(), '0%');
    await fire(page, 'update-progress', 150);
    await page.locator('[data-update-progress]').getByText('150%').waitFor();
    const fill = await page.locator('[data-update-fill]').evaluate((e) => e.style.width);
    assert.equal(fill, '100%');

    await fire(page, 'update-installing', null);
    await page.getByText('Installing update... QuiskOn will restart shortly.').waitFor();
    assert.deepEqual(seen.errors, []);
  });

  it('a failed install offers the update again; a body of 80 characters shows whole', async () => {
    const { page, seen } = await openShell({ install_update: { err: 'Download request failed with status: 404' } });
    await fire(page, 'update-available', { version: '0.3.0', body: 'n'.repeat(80), date: '2026-04-01' });
    assert.equal(await page.locator('[data-update-text]').innerText(), `QuiskOn v0.3.0 is available — ${'n'.repeat(80)}`);
    await button(page, 'Update Now').click();
    await button(page, 'Update Now').waitFor();
    assert.ok(seen.console.some((m) => m.type === 'error' && m.text.startsWith('Update failed:') && m.text.includes('status: 404')));
  });

  for (const dismiss of ['Later', 'Dismiss']) {
    it(`"${dismiss}" hides the banner for the run, also when installing begins`, async () => {
      const { page } = await openShell();
      await fire(page, 'update-available', { version: '0.2.0', body: null, date: null });
      assert.equal(await page.locator('[data-update-text]').innerText(), 'QuiskOn v0.2.0 is available');
      await button(page, dismiss).click();
      assert.equal(await banner(page).count(), 0);
      await fire(page, 'update-installing', null);
      await nextFrames(page);
      assert.equal(await banner(page).count(), 0);
    });
  }
});

describe('page switch', () => {
  it('shows the settings page, and the office frame for the other pages', async () => {
    const { page } = await openShell();
    const setPage = (p) => page.evaluate((x) => window.__QUISKON_TEST_HOOKS__.store.getState().setCurrentPage(x), p);
    assert.equal(await page.locator('[data-office-page]').count(), 1);
    await setPage('Settings');
    await page.locator('[data-settings-page]').waitFor();
    await setPage('Dashboard');
    assert.equal(await page.locator('[data-page-area=Dashboard]').count(), 1);
    assert.equal(await page.locator('[data-settings-page], [data-office-page]').count(), 0);
    await setPage('Office');
    await page.locator('[data-office-page]').waitFor();
  });
});
