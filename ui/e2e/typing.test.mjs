// Fields keep exactly what was typed, however fast, also when the next press follows at once.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, startHarness, until } from './harness.mjs';
import { ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const returning = {
  db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true),
  load_default_model: ok(null), vault_exists: ok(false),
};
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const button = (scope, name) => scope.getByRole('button', { name, exact: true });

// Types one letter after the other within one task of the page, each as its own input event,
// so nothing the page schedules in between can run.
const burst = (field, text) =>
  field.evaluate((el, letters) => {
    const setValue = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
    for (const letter of letters) {
      setValue.call(el, el.value + letter);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }, text);

describe('typed text', () => {
  for (const { name, reach, typed, stored, expect } of [
    {
      name: 'the default model for Ollama',
      reach: async (page) => {
        await showPage(page, 'Settings');
        const picker = page.locator('[data-settings-section=default-model]');
        await picker.getByLabel('Provider').selectOption('ollama');
        return picker.getByLabel('Model');
      },
      typed: 'llama3.1:8b',
      stored: async (page) => {
        await until(page, () => window.__fakeHost.calls.filter((c) => c.cmd === 'save_default_model').length > 0);
        const saves = await hostCalls(page, 'save_default_model');
        return [saves.at(-1).args, (await readStore(page)).defaultModel];
      },
      expect: (text) => [{ provider: 'ollama', model: text }, { provider: 'ollama', model: text }],
    },
    {
      name: "the custom wizard's Ollama model",
      reach: async (page) => {
        await showPage(page, 'Hire');
        await button(page, 'Build Custom Agent →').click();
        await page.getByPlaceholder('e.g. Ada Lovelace').fill('Lola');
        await button(page, 'Next →').click();
        await page.getByLabel('Provider').selectOption('ollama');
        return page.locator('[data-hire-wizard]').getByLabel('Model');
      },
      typed: 'codellama:13b',
      stored: async (page) => {
        await button(page, 'Next →').click();
        await button(page, 'Next →').click();
        return page.locator('[data-review] [data-review-row]').evaluateAll((els) => els[5].children[1].textContent);
      },
      expect: (text) => text,
    },
  ].map((c) => ({ ...c, expect: c.expect(c.typed) }))) {
    it(`keeps every letter of ${name}`, async () => {
      const { page } = await openPage(h, { host: { answers: returning } });
      await page.locator('[data-shell=main]').waitFor();
      const field = await reach(page);
      await burst(field, typed);
      assert.equal(await field.inputValue(), typed);
      assert.deepEqual(await stored(page), expect);
    });
  }

  it('keeps the last letter of a zone label when a colour is clicked right after it', async () => {
    const { page } = await openPage(h, { host: { answers: { ...returning, save_office_layout: ok(null) } } });
    await page.setViewportSize({ width: 1800, height: 1400 });
    await page.locator('[data-shell=main]').waitFor();
    await showPage(page, 'Settings');
    await button(page, '+ Zone').click();
    const grid = page.locator('[data-mapmaker-grid]');
    await grid.scrollIntoViewIfNeeded();
    const box = await grid.boundingBox();
    await page.mouse.move(box.x + 22 * 32 + 16, box.y + 12 * 32 + 16);
    await page.mouse.down();
    await page.mouse.move(box.x + 25 * 32 + 16, box.y + 15 * 32 + 16);
    await page.mouse.up();
    const dialog = page.getByRole('dialog');
    const label = dialog.getByPlaceholder('e.g. Marketing');
    await label.fill('Sale');
    // The last letter and the press on a colour within one task.
    await label.evaluate((el) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setValue.call(el, `${el.value}s`);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.closest('[role=dialog]').querySelector('button[aria-label="Royal"]').click();
    });
    await button(dialog, 'Create').click();
    await button(page, 'Save').click();
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'save_office_layout'));
    const [{ args }] = await hostCalls(page, 'save_office_layout');
    const zone = JSON.parse(args.layout).zones.at(-1);
    assert.deepEqual([zone.label, zone.color], ['Sales', '#6B4FA0']);
  });
});
