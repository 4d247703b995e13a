import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const emptyDb = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]) };
const firstLaunch = { ...emptyDb, is_onboarding_complete: ok(false), vault_exists: ok(false), vault_list_providers: ok([]) };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const anthropicKey = { provider: 'anthropic', label: 'Mine', masked_key: 'sk-a...xyz', added_at: '2026-03-05T10:00:00Z' };

const button = (page, name) => page.getByRole('button', { name, exact: true });
const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeHost.setAnswer(c, a), [cmd, answer]);
const onboardingStep = (page) => page.evaluate(() => document.querySelector('[data-onboarding]')?.dataset.onboarding ?? null);

describe('onboarding gate', () => {
  it('a first launch in host mode covers the window with the wizard after the hydration', async () => {
    const { page, seen } = await openPage(h, { host: { answers: firstLaunch } });
    await page.getByText('Welcome to QuiskOn!').waitFor();
    const cmds = (await hostCalls(page)).map((c) => c.cmd);
    const at = (cmd) => cmds.indexOf(cmd);
    assert.ok(at('db_load_token_ledger') < at('is_onboarding_complete'), cmds.join());
    assert.ok(at('is_onboarding_complete') < at('vault_exists'), cmds.join());
    // The first-hire check ran too; its dialog waits until the wizard has gone.
    assert.ok(at('detect_cli_agents') > at('db_load_token_ledger'), cmds.join());
    assert.equal(await page.locator('[data-shell=main]').count(), 0);
    assert.ok(await page.getByText("Your AI agents are about to quisk on for the first time.Let's get your office set up.").isVisible());
    assert.deepEqual(seen.errors, []);
  });

  for (const [name, answers, host, calls] of [
    ['onboarding already complete', { ...emptyDb, is_onboarding_complete: ok(true) }, true, ['is_onboarding_complete']],
    ['a vault but no agents', { ...emptyDb, is_onboarding_complete: ok(false), vault_exists: ok(true) }, true, ['is_onboarding_complete', 'vault_exists']],
    ['a failed check', { ...emptyDb, is_onboarding_complete: { err: 'Permission denied (os error 13)' } }, true, ['is_onboarding_complete']],
    ['web mode', null, false, []],
  ]) {
    it(`shows no onboarding with ${name}`, async () => {
      const { page } = await openPage(h, { host: host ? { answers } : null });
      await page.locator('[data-shell=main]').waitFor();
      assert.equal(await page.locator('[data-onboarding]').count(), 0);
      if (host) {
        const gate = (await hostCalls(page)).filter((c) => c.cmd === 'is_onboarding_complete' || c.cmd === 'vault_exists');
        assert.deepEqual(gate.map((c) => c.cmd), calls);
      }
    });
  }
});

describe('onboarding wizard', () => {
  it('stores a key, hires from a template, gives the first task and completes onboarding', async () => {
    const { page, seen } = await openPage(h, { host: { answers: firstLaunch } });
    await button(page, 'Get Started →').click();

    // Step 1: the vault set-up and key form of the key manager.
    await page.getByText('STEP 1: ADD YOUR API KEY').waitFor();
    await page.getByPlaceholder('Enter a strong passphrase').fill('correct horse');
    await page.getByPlaceholder('Confirm passphrase').fill('correct horse');
    await button(page, 'Create Vault').click();
    await page.getByText('No API keys stored yet. Add one to get started.').waitFor();
    await button(page, '+ Add API Key').click();
    await page.getByPlaceholder('My Anthropic Key').fill('Mine');
    await page.locator('[data-add-key] input[type=password]').fill('sk-ant-123');
    await setAnswer(page, 'vault_list_providers', ok([anthropicKey]));
    await button(page, 'Save Key').click();
    await page.locator('[data-key-row=anthropic]').waitFor();
    await button(page, 'Next →').click();

    // Step 2: a template whose provider has no key is refused, then the Blog Writer is hired.
    await page.getByText('STEP 2: HIRE YOUR FIRST AGENT').waitFor();
    assert.deepEqual(await page.locator('[data-template]').allInnerTexts(), [
      'Blog Writer\nWriter · Marketing',
      'Research Analyst\nResearcher · Research',
      'Code Reviewer\nCoder · Engineering',
      'Email Drafter\nWriter · Marketing',
    ]);
    await page.locator('[data-template=email-drafter]').click();
    await page.getByText('Add an OpenAI API key first (previous step)').waitFor();
    assert.equal(await onboardingStep(page), 'create-agent');
    await page.locator('[data-template=blog-writer]').click();
    await page.getByText('STEP 3: GIVE THEM WORK!').waitFor();
    await page.getByText('Type a task for Blog Writer:').waitFor();

    const [config] = (await hostCalls(page, 'save_agent_config')).map((c) => c.args.config);
    const id = config.identity.id;
    assert.match(id, UUID);
    assert.deepEqual(config.preferences, { max_concurrent_tasks: 1, daily_token_budget: 100000, daily_cost_budget: 5, tools: ['file_system'] });
    assert.deepEqual(config.model, { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' });
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_save_agent_config'));
    const [row] = (await hostCalls(page, 'db_save_agent_config')).map((c) => c.args.config);
    assert.deepEqual([row.id, row.name, row.connection_type, row.provider], [id, 'Blog Writer', 'builtin', 'anthropic']);
    // The first hire starts on a shift of its own, as any agent quisked on (it used to work without one).
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_quisk_on'));
    assert.deepEqual((await hostCalls(page, 'db_quisk_on')).map((c) => c.args), [{ agentId: id }]);
    let { agents, activityFeed } = await readStore(page);
    assert.deepEqual(agents.map((a) => [a.identity.id, a.deskId, a.status, a.identity.avatar.color]), [[id, 'desk-1', 'quisked_on', '#2D8B46']]);
    assert.ok(agents[0].quiskedOnAt, 'the first hire shows no shift start');
    assert.deepEqual(activityFeed.slice(0, 2).map((e) => e.message), ['Blog Writer quisked on', 'Blog Writer hired during onboarding']);

    // Step 3: the button waits for text, then the task starts and the agent works on it.
    assert.ok(await button(page, 'Skip →').isVisible());
    await page.getByPlaceholder('e.g. Write a blog post about AI trends...').fill('  Write a post about AI trends  ');
    await button(page, 'Assign Task →').click();
    await page.getByText('Your office is open!').waitFor();
    const [task] = (await hostCalls(page, 'execute_task')).map((c) => c.args);
    assert.match(task.taskId, UUID);
    assert.deepEqual(task, { agentId: id, taskId: task.taskId, taskTitle: 'Write a post about AI trends', taskDescription: 'Write a post about AI trends' });
    ({ agents, activityFeed } = await readStore(page));
    assert.deepEqual(agents[0].currentTask, { taskId: task.taskId, title: 'Write a post about AI trends', progress: 0 });
    assert.deepEqual([agents[0].status, agents[0].taskHistory], ['working', []]);
    assert.deepEqual([activityFeed[0].type, activityFeed[0].message], ['task_start', 'Blog Writer started: Write a post about AI trends']);

    // The closing screen, then the office.
    await page.getByText('Blog Writer is ready to work. Check the office to see them in action.').waitFor();
    assert.deepEqual(await hostCalls(page, 'complete_onboarding'), []);
    await button(page, 'Go to Office →').click();
    await page.locator('[data-shell=main]').waitFor();
    assert.deepEqual(await hostCalls(page, 'complete_onboarding'), [{ cmd: 'complete_onboarding', args: {} }]);
    assert.equal(await page.locator('[data-page-area]').getAttribute('data-page-area'), 'Office');
    assert.deepEqual(seen.errors, []);
  });

  // Used to hire two Blog Writers at desk-1, and to run the first task twice.
  it('a second press while the hire or the first task is under way does nothing', async () => {
    const answers = { ...firstLaunch, vault_list_providers: ok([anthropicKey]), save_agent_config: { hold: true }, execute_task: { hold: true } };
    const { page } = await openPage(h, { host: { answers } });
    await button(page, 'Get Started →').click();
    await button(page, 'Next →').click();
    const card = page.locator('[data-template=blog-writer]');
    await card.dblclick();
    await until(page, () => window.__fakeHost.held('save_agent_config') > 0);
    assert.ok(await card.isDisabled());
    await page.locator('[data-template=code-reviewer]').click({ force: true });
    await page.evaluate(() => window.__fakeHost.release('save_agent_config', 0, { ok: null }));
    await page.getByText('STEP 3: GIVE THEM WORK!').waitFor();
    assert.equal((await hostCalls(page, 'save_agent_config')).length, 1);
    assert.deepEqual((await readStore(page)).agents.map((a) => a.identity.name), ['Blog Writer']);

    const field = page.getByPlaceholder('e.g. Write a blog post about AI trends...');
    await field.fill('Write a post');
    await button(page, 'Assign Task →').dblclick();
    await until(page, () => window.__fakeHost.held('execute_task') > 0);
    await field.press('Enter');
    await page.evaluate(() => window.__fakeHost.release('execute_task', 0, { ok: null }));
    await page.getByText('Your office is open!').waitFor();
    assert.equal((await hostCalls(page, 'execute_task')).length, 1);
  });

  it('skipping the hire leads to a task step without an agent and a closing screen for the Hire page', async () => {
    const { page } = await openPage(h, { host: { answers: firstLaunch } });
    await button(page, 'Get Started →').click();
    await button(page, 'Next →').click();
    await button(page, 'Skip this step →').click();
    await page.getByText('Type a task for your agent:').waitFor();
    await page.getByPlaceholder('e.g. Write a blog post about AI trends...').fill('Write something');
    assert.equal(await button(page, 'Assign Task →').count(), 0);
    await button(page, 'Skip →').click();
    await page.getByText('Your office is set up. Hire agents from the Hire page to get started.').waitFor();
    assert.deepEqual(await hostCalls(page, 'execute_task'), []);
  });

  it('Skip ends the wizard for good; a failing completion keeps it and says why in it', async () => {
    const { page, seen } = await openPage(h, { host: { answers: { ...firstLaunch, complete_onboarding: { err: 'Read-only file system (os error 30)' } } } });
    await button(page, 'Skip').click();
    await page.locator('[data-onboarding] [role=alert]').getByText('Read-only file system (os error 30)').waitFor();
    assert.deepEqual(seen.errors, []);
    assert.equal(await onboardingStep(page), 'welcome');
    await setAnswer(page, 'complete_onboarding', ok(null));
    await button(page, 'Skip').click();
    await page.locator('[data-shell=main]').waitFor();
    assert.equal((await hostCalls(page, 'complete_onboarding')).length, 2);
  });

  it('restores a backup from the welcome step', async () => {
    const path = '/home/me/office.quiskon-backup';
    const answers = { ...firstLaunch, 'shell.open_dialog': ok(path), get_backup_info: ok({ valid: false, version: 0, size_bytes: 3 }) };
    const { page } = await openPage(h, { host: { answers } });
    await button(page, 'Restore from Backup →').click();
    await page.getByText('Not a valid QuiskOn backup file').waitFor();
    // A file the host cannot read says so; it used to read "only available in desktop mode", in the desktop.
    await setAnswer(page, 'get_backup_info', { err: 'IO error: Permission denied (os error 13)' });
    await button(page, 'Restore from Backup →').click();
    await page.locator('[data-onboarding] [role=alert]').getByText('IO error: Permission denied (os error 13)', { exact: true }).waitFor();
    await setAnswer(page, 'get_backup_info', ok({ valid: false, version: 0, size_bytes: 3 }));
    const [dialog] = await hostCalls(page, 'shell.open_dialog');
    assert.deepEqual(dialog.args, { multiple: false, filters: [{ name: 'QuiskOn Backup', extensions: ['quiskon-backup'] }] });
    assert.deepEqual((await hostCalls(page, 'get_backup_info')).map((c) => c.args), [{ backupPath: path }, { backupPath: path }]);

    await setAnswer(page, 'get_backup_info', ok({ valid: true, version: 1, size_bytes: 900 }));
    await button(page, 'Restore from Backup →').click();
    await page.getByText('RESTORE FROM BACKUP').waitFor();
    assert.equal(await page.locator('[data-backup-file]').textContent(), 'office.quiskon-backup');
    assert.ok(await button(page, 'Restore →').isDisabled());
    await setAnswer(page, 'restore_backup', { err: 'Incorrect passphrase or corrupted backup' });
    await page.getByPlaceholder('Backup passphrase').fill('wrong one');
    await page.getByPlaceholder('Backup passphrase').press('Enter');
    await page.getByText('Incorrect passphrase', { exact: true }).waitFor();

    await setAnswer(page, 'restore_backup', ok(null));
    await page.getByPlaceholder('Backup passphrase').fill('right one');
    await button(page, 'Restore →').click();
    await page.getByText('Your office has been restored from the backup. Check the office to see your agents.').waitFor();
    assert.deepEqual((await hostCalls(page, 'restore_backup')).map((c) => c.args), [
      { backupPath: path, passphrase: 'wrong one' },
      { backupPath: path, passphrase: 'right one' },
    ]);
    assert.equal((await hostCalls(page, 'complete_onboarding')).length, 1);
    await button(page, 'Go to Office →').click();
    await page.locator('[data-shell=main]').waitFor();
    assert.equal((await hostCalls(page, 'complete_onboarding')).length, 2);
  });
});
