// Errors never take the controls away: the page's error strip leaves its own height free and
// can be put away, and a refusal of the user's own action is shown where they acted, with
// the way out.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, startHarness, until } from './harness.mjs';
import { agentRow, ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const emptyDb = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true) };
const withBea = { ...emptyDb, db_load_all_agents: ok([agentRow('b1', 'Bea')]), db_quisk_on: ok('ts-1') };
const LOCKED = 'Vault is locked. Please unlock the vault first.';

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const panel = (page) => page.locator('[data-panel="agent-panel"]');
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const onShiftWithBea = async (page) => {
  await page.locator('[data-roster-agent="b1"]').click();
  await button(panel(page), 'Quisk On').click();
  await button(panel(page), 'Quisk Off').waitFor();
};
const overlayLines = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#error-overlay > div')].filter((e) => e.offsetParent !== null).length);

describe('the error strip', () => {
  for (const { name, answers, reach } of [
    {
      name: "the chat's input and Send",
      answers: withBea,
      reach: async (page) => {
        await onShiftWithBea(page);
        return [page.locator('[data-panel="chat-input"]'), button(panel(page), 'Send')];
      },
    },
    {
      name: "the hire wizard's Next",
      answers: { ...emptyDb, vault_exists: ok(false) },
      reach: async (page) => {
        await showPage(page, 'Hire');
        await button(page, 'Build Custom Agent →').click();
        return [button(page.locator('[data-hire-wizard]'), 'Next →')];
      },
    },
  ]) {
    it(`leaves ${name} in view and in reach, and goes when dismissed`, async () => {
      const { page } = await openPage(h, { host: { answers } });
      await page.locator('[data-shell=main]').waitFor();
      const controls = await reach(page);
      await page.evaluate(() => {
        for (let i = 0; i < 6; i++) setTimeout(() => Promise.reject(`unexpected failure ${i}`));
        setTimeout(() => {
          throw new Error('something broke');
        });
      });
      await until(page, () => document.querySelectorAll('#error-overlay > div').length === 7);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (const control of controls) {
        // A control may lie further down a page that scrolls; there it is reached, not covered.
        await control.scrollIntoViewIfNeeded();
        const free = await control.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.bottom <= window.innerHeight && (hit === el || el.contains(hit));
        });
        assert.equal(free, true, `${await control.evaluate((e) => e.outerHTML.slice(0, 80))} is covered`);
      }
      await button(page, 'Dismiss errors').click();
      assert.equal(await overlayLines(page), 0);
      assert.equal(await page.locator('#error-overlay').isVisible(), false);
    });
  }
});

describe('a task refused for a locked vault', () => {
  for (const { name, give } of [
    {
      name: 'a chat line',
      give: async (page) => {
        await page.locator('[data-panel="chat-input"]').fill('Write the report');
        await button(panel(page), 'Send').click();
      },
    },
    {
      name: 'the assignment form',
      give: async (page) => {
        if ((await page.locator('[data-panel=assign-form]').count()) === 0) {
          await panel(page).getByRole('tab', { name: 'Tasks' }).click();
          await button(panel(page), '+ New').click();
          await page.getByPlaceholder('Enter task title').fill('Write the report');
        }
        await button(page.locator('[data-panel=assign-form]'), 'Assign').click();
      },
    },
  ]) {
    it(`given by ${name} says so there, and the vault opens right there for another try`, async () => {
      const answers = { ...withBea, execute_task: { err: LOCKED }, vault_exists: ok(true), vault_unlock: ok(null) };
      const { page, seen } = await openPage(h, { host: { answers } });
      await onShiftWithBea(page);
      await give(page);
      const refusal = panel(page).locator('[data-action-error]');
      await refusal.getByRole('alert').getByText(LOCKED).waitFor();
      assert.equal(await overlayLines(page), 0, 'the refusal is not left to the error strip');
      assert.deepEqual(seen.errors, []);

      await refusal.getByPlaceholder('Enter your passphrase').fill('correct horse');
      await button(refusal, 'Unlock').click();
      await refusal.waitFor({ state: 'detached' });
      assert.deepEqual((await hostCalls(page, 'vault_unlock')).map((c) => c.args), [{ passphrase: 'correct horse' }]);

      await page.evaluate(() => window.__fakeHost.setAnswer('execute_task', { ok: null }));
      await give(page);
      await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().agents.get('b1').taskHistory.length === 1);
      const [bea] = (await readStore(page)).agents;
      assert.deepEqual(bea.taskHistory.map((t) => [t.title, t.status]), [['Write the report', 'in_progress']]);
    });
  }

  // The host says "locked" also when no vault was ever made; the unlock form then refused every passphrase.
  it('with no vault yet offers to make one there', async () => {
    const answers = { ...withBea, execute_task: { err: LOCKED }, vault_exists: ok(false), vault_set_passphrase: ok(null) };
    const { page } = await openPage(h, { host: { answers } });
    await onShiftWithBea(page);
    await page.locator('[data-panel="chat-input"]').fill('Write the report');
    await button(panel(page), 'Send').click();
    const refusal = panel(page).locator('[data-action-error]');
    await refusal.getByText('Set Up Your Vault').waitFor();
    assert.equal(await refusal.getByPlaceholder('Enter your passphrase').count(), 0, 'an unlock form');
    await refusal.getByPlaceholder('Enter a strong passphrase').fill('correct horse');
    await refusal.getByPlaceholder('Confirm passphrase').fill('correct horse');
    await button(refusal, 'Create Vault').click();
    await refusal.waitFor({ state: 'detached' });
    assert.deepEqual((await hostCalls(page, 'vault_set_passphrase')).map((c) => c.args), [{ passphrase: 'correct horse' }]);
  });
});
