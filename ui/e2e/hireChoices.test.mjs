// What the hire screens create is what they showed: the custom wizard's provider and model,
// and the command-line tool whose login was checked.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, startHarness, until } from './harness.mjs';
import { ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const emptyDb = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true) };
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const button = (page, name) => page.getByRole('button', { name, exact: true });
const text = (locator) => locator.evaluate((e) => e.textContent);
const wizardStep = (page) => page.locator('[data-wizard-step]').getAttribute('data-wizard-step');

describe('the custom wizard creates what its screens showed', () => {
  const openWizardAtModel = async () => {
    const { page } = await openPage(h, { host: { answers: { ...emptyDb, vault_exists: ok(false) } } });
    await showPage(page, 'Hire');
    await button(page, 'Build Custom Agent →').click();
    await page.getByPlaceholder('e.g. Ada Lovelace').fill('Lola Local');
    await button(page, 'Next →').click();
    await until(page, () => document.querySelector('[data-wizard-step]')?.dataset.wizardStep === 'Model');
    return page;
  };
  const model = (page) => page.locator('[data-hire-wizard]').getByLabel('Model');

  for (const [name, typed] of [
    ['Ollama with the model left empty', null],
    ['Ollama with a model typed and cleared again', ''],
    ['Ollama with a model of blanks', '   '],
  ]) {
    it(`refuses ${name} with "Model is required"`, async () => {
      const page = await openWizardAtModel();
      await page.getByLabel('Provider').selectOption('ollama');
      if (typed !== null) {
        await model(page).fill('llama3');
        await model(page).fill(typed);
      }
      await button(page, 'Next →').click();
      await page.locator('[data-hire-wizard]').getByText('Model is required').waitFor();
      assert.equal(await wizardStep(page), 'Model');
    });
  }

  it('reviews and creates the Ollama model that was typed', async () => {
    const page = await openWizardAtModel();
    await page.getByLabel('Provider').selectOption('ollama');
    await model(page).fill('qwen2.5');
    for (let i = 0; i < 2; i++) await button(page, 'Next →').click();
    const review = page.locator('[data-review] [data-review-row]');
    const rows = await review.evaluateAll((els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent]));
    assert.deepEqual(rows.slice(4, 6), [['Provider', 'Ollama'], ['Model', 'qwen2.5']]);
    await button(page, 'Create Agent').click();
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'save_agent_config'));
    const [{ args }] = await hostCalls(page, 'save_agent_config');
    assert.deepEqual(args.config.model, { provider: 'ollama', model: 'qwen2.5' });
  });
});

const claude = { binary_name: 'claude', binary_path: '/usr/local/bin/claude', display_name: 'Claude Code', provider: 'anthropic', available: true };
const codex = { binary_name: 'codex', binary_path: '/usr/local/bin/codex', display_name: 'Codex CLI', provider: 'openai', available: true };
const modal = (page) => page.locator('[data-cli-hire-modal]');
const cliStep = (page, step) => until(page, (s) => document.querySelector('[data-cli-hire-modal]')?.dataset.step === s, step);

describe('the command-line hire hires the tool it checked', () => {
  for (const { name, reach, answer } of [
    {
      name: 'while the check runs',
      reach: async (page) => {
        await button(page, 'Hire Claude Code').click();
        await cliStep(page, 'checking');
      },
      answer: (page) => page.evaluate(() => window.__fakeHost.release('check_cli_auth', 0, { ok: true })),
    },
    {
      name: 'while it waits for the login',
      reach: async (page) => {
        await page.evaluate(() => window.__fakeHost.setAnswer('check_cli_auth', { ok: false }));
        await button(page, 'Hire Claude Code').click();
        await cliStep(page, 'auth_failed');
        await page.evaluate(() => window.__fakeHost.setAnswer('check_cli_auth', { ok: true }));
        await button(page, 'Log in & Hire').click();
        await cliStep(page, 'logging_in');
      },
      answer: async (page) => {
        await page.evaluate(() => window.__fakeHost.release('launch_cli_login', 0, { ok: null }));
        await page.clock.fastForward(3000);
      },
    },
  ]) {
    it(`keeps the other tools out of reach ${name}`, async () => {
      const answers = {
        ...emptyDb, detect_cli_agents: ok([claude, codex]), check_cli_auth: { hold: true }, launch_cli_login: { hold: true },
        start_managed_agent: ok(7), list_managed_agents: ok([]),
      };
      const { page } = await openPage(h, { host: { answers }, clock: true });
      await modal(page).waitFor();
      await reach(page);
      const other = page.locator('[data-tool="codex"]');
      assert.equal(await other.isDisabled(), true);
      await other.click({ force: true });
      assert.equal(await page.locator('[data-tool="claude"]').getAttribute('aria-pressed'), 'true');
      await answer(page);
      await cliStep(page, 'customise');
      await button(page, 'Hire Claude Code').click();
      await cliStep(page, 'success');
      const [agent] = (await readStore(page)).agents;
      assert.deepEqual([agent.identity.name, agent.identity.provider], ['Claude Code', 'anthropic']);
      assert.deepEqual([...new Set((await hostCalls(page, 'check_cli_auth')).map((c) => c.args.binary))], ['claude']);
    });
  }

  it('starts over at the tool list when another tool is picked after a failed check', async () => {
    const answers = { ...emptyDb, detect_cli_agents: ok([claude, codex]), check_cli_auth: ok(false) };
    const { page } = await openPage(h, { host: { answers } });
    await modal(page).waitFor();
    await button(page, 'Hire Claude Code').click();
    await cliStep(page, 'auth_failed');
    await page.locator('[data-tool="codex"]').click();
    await cliStep(page, 'select');
    assert.doesNotMatch(await text(modal(page)), /not logged in|Log in & Hire/);
    assert.equal(await button(page, 'Hire Codex CLI').count(), 1);
  });
});
