// A first user is never stuck: onboarding with only a local Ollama, steps that can be gone
// back through, and the first-hire dialog only when the office is still empty.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, nextFrames, openPage, readStore, startHarness, until } from './harness.mjs';
import { agentRow, ok } from './fixtures.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const emptyDb = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]) };
const claude = { binary_name: 'claude', binary_path: '/usr/local/bin/claude', display_name: 'Claude Code', provider: 'anthropic', available: true };
// A first launch on a machine with a command-line tool, so a first-hire offer is pending.
const firstLaunch = {
  ...emptyDb, is_onboarding_complete: ok(false), vault_exists: ok(false), vault_list_providers: ok([]), detect_cli_agents: ok([claude]),
};

const button = (page, name) => page.getByRole('button', { name, exact: true });
const onboarding = (page) => page.locator('[data-onboarding]');
const heading = (page) => onboarding(page).locator('h1').textContent();
const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeHost.setAnswer(c, a), [cmd, answer]);

describe('onboarding with only a local Ollama', () => {
  it('reaches a working agent and a first task without any key', async () => {
    const { page, seen } = await openPage(h, { host: { answers: firstLaunch } });
    await button(page, 'Get Started →').click();
    await page.getByText('STEP 1: ADD YOUR API KEY').waitFor();
    await button(page, 'Next →').click();

    // A template's hosted provider needs a key; the error's previous step can be reached.
    await page.locator('[data-template=blog-writer]').click();
    await page.getByText('Add an Anthropic API key first (previous step)').waitFor();
    await button(page, 'Back').click();
    assert.equal(await heading(page), 'STEP 1: ADD YOUR API KEY');
    await button(page, 'Next →').click();

    await page.getByLabel('Run it on a local Ollama model (no API key needed)').check();
    await page.locator('[data-template=blog-writer]').click();
    await onboarding(page).getByText('Model is required').waitFor();
    await page.getByLabel('Ollama model', { exact: true }).fill('llama3');
    await page.locator('[data-template=blog-writer]').click();
    await page.getByText('Type a task for Blog Writer:').waitFor();
    const [config] = (await hostCalls(page, 'save_agent_config')).map((c) => c.args.config);
    assert.deepEqual(config.model, { provider: 'ollama', model: 'llama3' });

    await page.getByPlaceholder('e.g. Write a blog post about AI trends...').fill('Write a haiku about tea');
    await button(page, 'Assign Task →').click();
    await page.getByText('Blog Writer is ready to work. Check the office to see them in action.').waitFor();
    const [task] = (await hostCalls(page, 'execute_task')).map((c) => c.args);
    assert.deepEqual([task.agentId, task.taskTitle], [config.identity.id, 'Write a haiku about tea']);
    const [agent] = (await readStore(page)).agents;
    assert.deepEqual([agent.identity.provider, agent.identity.model, agent.status], ['ollama', 'llama3', 'working']);
    for (const cmd of ['vault_set_passphrase', 'vault_store_key']) assert.deepEqual(await hostCalls(page, cmd), [], cmd);
    assert.deepEqual(seen.errors, []);
  });

  it('asks for no key when Ollama is chosen in the key form', async () => {
    const answers = { ...firstLaunch, vault_exists: ok(false) };
    const { page } = await openPage(h, { host: { answers } });
    await button(page, 'Get Started →').click();
    await page.getByPlaceholder('Enter a strong passphrase').fill('correct horse');
    await page.getByPlaceholder('Confirm passphrase').fill('correct horse');
    await button(page, 'Create Vault').click();
    await button(page, '+ Add API Key').click();
    await page.locator('[data-add-key] select').selectOption('Ollama');
    await page.locator('[data-add-key]').getByText('Ollama runs on this machine and needs no API key.', { exact: false }).waitFor();
    assert.equal(await page.locator('[data-add-key] input[type=password]').count(), 0);
    assert.equal(await button(page, 'Save Key').count(), 0);
  });

  for (const [from, reach, back] of [
    ['the key step', ['Get Started →'], 'Welcome to QuiskOn!'],
    ['the hire step', ['Get Started →', 'Next →'], 'STEP 1: ADD YOUR API KEY'],
    ['the task step', ['Get Started →', 'Next →', 'Skip this step →'], 'STEP 2: HIRE YOUR FIRST AGENT'],
  ]) {
    it(`goes back from ${from}`, async () => {
      const { page } = await openPage(h, { host: { answers: firstLaunch } });
      for (const name of reach) await button(page, name).click();
      await button(page, 'Back').click();
      assert.equal(await heading(page), back);
    });
  }
});

describe('the first-hire dialog', () => {
  for (const { name, end, agents } of [
    {
      name: 'onboarding hired an agent',
      end: async (page) => {
        await setAnswer(page, 'vault_list_providers', ok([{ provider: 'anthropic', label: 'k', masked_key: 'sk-a...xyz', added_at: '2026-03-05T10:00:00Z' }]));
        await button(page, 'Get Started →').click();
        await button(page, 'Next →').click();
        await page.locator('[data-template=research-analyst]').click();
        await button(page, 'Skip →').click();
      },
      agents: ['Research Analyst'],
    },
    {
      name: 'onboarding restored a backup',
      end: async (page) => {
        await button(page, 'Restore from Backup →').click();
        await page.getByPlaceholder('Backup passphrase').fill('right one');
        await setAnswer(page, 'db_load_all_agents', ok([agentRow('r1', 'Rita Restored')]));
        await button(page, 'Restore →').click();
        await page.getByText('Your office is open!').waitFor();
        // Said, not left for the user to find out at the next launch.
        assert.equal(await onboarding(page).locator('p').first().textContent(), 'Your office has been restored from the backup. Check the office to see your agents.');
      },
      agents: ['Rita Restored'],
    },
  ]) {
    it(`stays closed after ${name}, and the office shows its agents at once`, async () => {
      const answers = {
        ...firstLaunch, 'shell.open_dialog': ok('/home/me/office.quiskon-backup'),
        get_backup_info: ok({ valid: true, version: 1, size_bytes: 900 }), restore_backup: ok(null),
      };
      const { page } = await openPage(h, { host: { answers } });
      await onboarding(page).waitFor();
      await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'detect_cli_agents'));
      await end(page);
      await button(page, 'Go to Office →').click();
      await page.locator('[data-shell=main]').waitFor();
      await page.locator('[data-roster-agent]').first().waitFor();
      assert.equal(await page.locator('[data-roster-agent]').count(), 1);
      assert.deepEqual((await readStore(page)).agents.map((a) => a.identity.name), agents);
      // The dialog would open right after the onboarding; give it that moment.
      await nextFrames(page);
      assert.equal(await page.locator('[data-cli-hire-modal]').count(), 0);
    });
  }

  for (const [name, close] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['a click beside it', (page) => page.mouse.click(5, 5)],
  ]) {
    it(`is put off by ${name}`, async () => {
      const answers = { ...emptyDb, is_onboarding_complete: ok(true), detect_cli_agents: ok([claude]) };
      const { page } = await openPage(h, { host: { answers } });
      await page.locator('[data-cli-hire-modal]').waitFor();
      await close(page);
      await page.locator('[data-cli-hire-modal]').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => localStorage.getItem('quiskon_first_hire_dismissed')), 'true');
    });
  }
});
