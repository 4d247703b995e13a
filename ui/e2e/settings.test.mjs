import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, openPage, readStore, startHarness } from './harness.mjs';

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
const TOKEN = 'Zk3_aQ9-xY7wV5uT3sR1qP0oN8mL6kJ4iH2gF0eD9cB';
const key = (provider, label, masked, addedAt = '2026-03-05T10:00:00Z') => ({ provider, label, masked_key: masked, added_at: addedAt });

const button = (page, name) => page.getByRole('button', { name, exact: true });
const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeHost.setAnswer(c, a), [cmd, answer]);
const section = (page, name) => page.locator(`[data-settings-section=${name}]`);
// The centre of a cell of the mapmaker's grid on the screen, where the grid is now.
const cellCentre = async (page, x, y) => {
  const box = await page.locator('[data-mapmaker-grid]').boundingBox();
  return [box.x + x * 32 + 16, box.y + y * 32 + 16];
};

// The settings page of a returning user, reached through the sidebar's page switch. With
// `offered` the host finds tools for a user without agents, so the first-launch hire dialog
// opens first; it is put off.
const openSettings = async (answers = {}, host = true, offered = false) => {
  const opened = await openPage(h, { host: host ? { answers: { ...returning, ...answers } } : null });
  await opened.page.locator('[data-shell=main]').waitFor();
  if (offered) {
    const modal = opened.page.locator('[data-cli-hire-modal]');
    await modal.waitFor();
    await button(modal, "I'll set up later").click();
    await modal.waitFor({ state: 'detached' });
  }
  await opened.page.locator('[data-panel=sidebar]').getByRole('button', { name: 'Settings', exact: true }).click();
  await opened.page.locator('[data-settings-page]').waitFor();
  return opened;
};

describe('vault screens', () => {
  it('set up, store, list, delete, lock and unlock through the host', async () => {
    const { page, seen } = await openSettings({ vault_exists: ok(false), vault_list_providers: ok([]) });
    const keys = section(page, 'api-keys');
    await keys.getByText('Set Up Your Vault').waitFor();

    const pass = keys.getByPlaceholder('Enter a strong passphrase');
    const confirm = keys.getByPlaceholder('Confirm passphrase');
    for (const [p, c, error] of [
      ['1234567', '1234567', 'Passphrase must be at least 8 characters.'],
      ['12345678', '12345679', 'Passphrases do not match.'],
    ]) {
      await pass.fill(p);
      await confirm.fill(c);
      await button(keys, 'Create Vault').click();
      await keys.getByRole('alert').getByText(error, { exact: true }).waitFor();
    }
    assert.deepEqual(await hostCalls(page, 'vault_set_passphrase'), []);
    await setAnswer(page, 'vault_set_passphrase', { err: 'Vault already exists' });
    await confirm.fill('12345678');
    await confirm.press('Enter');
    await keys.getByText('Vault already exists').waitFor();
    await setAnswer(page, 'vault_set_passphrase', ok(null));
    await button(keys, 'Create Vault').click();
    await keys.getByText('No API keys stored yet. Add one to get started.').waitFor();
    assert.deepEqual((await hostCalls(page, 'vault_set_passphrase')).map((c) => c.args), [
      { passphrase: '12345678' },
      { passphrase: '12345678' },
    ]);

    // Add a key: the key is checked before the label and sent as typed.
    await button(keys, '+ Add API Key').click();
    await button(keys, 'Save Key').click();
    await keys.getByText('API key is required.').waitFor();
    await keys.locator('[data-add-key] input[type=password]').fill(' sk-proj-abc123 ');
    await button(keys, 'Save Key').click();
    await keys.getByText('Label is required.').waitFor();
    await keys.locator('[data-add-key] select').selectOption('OpenAI');
    await keys.getByPlaceholder('My Anthropic Key').fill('work key');
    await setAnswer(page, 'vault_list_providers', ok([key('openai', 'work key', 'sk-p...123')]));
    await button(keys, 'Save Key').click();
    const row = keys.locator('[data-key-row=openai]');
    await row.waitFor();
    assert.deepEqual((await hostCalls(page, 'vault_store_key')).map((c) => c.args), [
      { provider: 'openai', keyValue: ' sk-proj-abc123 ', label: 'work key' },
    ]);
    assert.deepEqual((await row.innerText()).split('\n'), ['Work Key', 'OpenAI', 'Added 5 Mar 2026', 'sk-p...123', 'Delete']);
    assert.equal(await keys.locator('[data-add-key]').count(), 0);
    await button(keys, '+ Add API Key').click();
    assert.equal(await keys.locator('[data-add-key] select').inputValue(), 'OpenAI');
    await button(keys.locator('[data-add-key]'), 'Cancel').click();

    // Delete: a failure keeps the confirmation; success reloads the list.
    await button(row, 'Delete').click();
    await setAnswer(page, 'vault_delete_key', { err: 'Provider not found: openai' });
    await button(row, 'Confirm').click();
    await page.waitForFunction(() => window.__fakeHost.calls.some((c) => c.cmd === 'vault_delete_key'));
    assert.ok(await button(row, 'Confirm').isVisible());
    await setAnswer(page, 'vault_delete_key', ok(null));
    await setAnswer(page, 'vault_list_providers', ok([]));
    await button(row, 'Confirm').click();
    await keys.getByText('No API keys stored yet. Add one to get started.').waitFor();
    assert.deepEqual((await hostCalls(page, 'vault_delete_key')).map((c) => c.args), [{ provider: 'openai' }, { provider: 'openai' }]);

    // Lock, then unlock: the host's reason for a refusal is not shown.
    await button(keys, 'Lock Vault').click();
    await keys.getByText('Unlock Vault').waitFor();
    assert.deepEqual(await hostCalls(page, 'vault_lock'), [{ cmd: 'vault_lock', args: {} }]);
    await setAnswer(page, 'vault_unlock', { err: 'Invalid passphrase' });
    await button(keys, 'Unlock').click();
    await keys.getByText('Invalid passphrase. Try again.').waitFor();
    await setAnswer(page, 'vault_unlock', ok(null));
    await setAnswer(page, 'vault_list_providers', ok([key('anthropic', 'mine', 'sk-a...xyz')]));
    await keys.getByPlaceholder('Enter your passphrase').fill('12345678');
    await keys.getByPlaceholder('Enter your passphrase').press('Enter');
    await keys.locator('[data-key-row=anthropic]').waitFor();
    assert.deepEqual((await hostCalls(page, 'vault_unlock')).map((c) => c.args), [{ passphrase: '' }, { passphrase: '12345678' }]);
    assert.deepEqual(seen.errors, []);
  });

  it('an existing closed vault opens on the unlock form', async () => {
    const { page } = await openSettings({ vault_exists: ok(true), vault_is_unlocked: ok(false) });
    await section(page, 'api-keys').getByText('Unlock Vault').waitFor();
    assert.deepEqual(await hostCalls(page, 'vault_list_providers'), []);
  });
});

describe('settings page', () => {
  // Opening Settings used to store the picker's first model as a default the user never chose.
  it('saves the models the user picks as the default model, and none on opening', async () => {
    const { page, seen } = await openSettings({ load_default_model: ok(null) });
    const picker = section(page, 'default-model');
    assert.equal(await picker.getByLabel('Model').inputValue(), 'claude-sonnet-4-5-20250929');
    await picker.getByLabel('Provider').selectOption('google');
    await picker.getByLabel('Model').selectOption('gemini-2.5-pro');
    await setAnswer(page, 'save_default_model', { err: 'No space left on device (os error 28)' });
    await picker.getByLabel('Provider').selectOption('ollama');
    await picker.getByLabel('Model').fill(' llama3');
    await page.waitForFunction(() => window.__fakeHost.calls.filter((c) => c.cmd === 'save_default_model').length === 3);
    assert.deepEqual((await hostCalls(page, 'save_default_model')).map((c) => c.args), [
      { provider: 'google', model: 'gemini-2.0-flash' },
      { provider: 'google', model: 'gemini-2.5-pro' },
      { provider: 'ollama', model: ' llama3' },
    ]);
    assert.deepEqual((await readStore(page)).defaultModel, { provider: 'ollama', model: ' llama3' });
    assert.ok(seen.console.some((m) => m.type === 'error' && m.text.startsWith('Failed to save default model:') && m.text.includes('os error 28')));
  });

  it('shows a stored default model without saving it again, and tests the connection', async () => {
    const { page } = await openSettings({
      load_default_model: ok(['openai', 'gpt-4o-mini']),
      vault_is_unlocked: ok(true),
      vault_exists: ok(true),
      vault_list_providers: ok([key('openai', 'work', 'sk-p...123')]),
      test_model_connection: ok({ success: true, latency_ms: 412, error: null }),
    });
    const picker = section(page, 'default-model');
    assert.equal(await picker.getByLabel('Model').inputValue(), 'gpt-4o-mini');
    await button(picker, 'Test Connection').click();
    await picker.getByText('✅ Connected (412ms)').waitFor();
    await setAnswer(page, 'test_model_connection', { err: 'Vault is locked' });
    await button(picker, 'Test Connection').click();
    await picker.getByText('❌ Failed: Vault is locked').waitFor();
    assert.deepEqual((await hostCalls(page, 'test_model_connection')).map((c) => c.args), [
      { provider: 'openai', model: 'gpt-4o-mini' },
      { provider: 'openai', model: 'gpt-4o-mini' },
    ]);
    await picker.getByLabel('Provider').selectOption('anthropic');
    await picker.getByText('No API key stored for Anthropic. Add one in Settings > API Keys.').waitFor();
    assert.ok(await button(picker, 'Test Connection').isDisabled());
    assert.equal(await picker.locator('[data-test-result]').count(), 0);
    assert.deepEqual((await hostCalls(page, 'save_default_model')).map((c) => c.args), [
      { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' },
    ]);
    assert.deepEqual((await readStore(page)).defaultModel, { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' });
  });

  it('shows the session token masked until revealed and copies it either way', async () => {
    const { page } = await openSettings({ get_session_token: ok(TOKEN) });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    const conn = section(page, 'agent-connection');
    const box = conn.locator('[data-session-token]');
    await box.getByText('•'.repeat(43)).waitFor();
    assert.ok(!(await page.locator('body').innerText()).includes(TOKEN));
    await button(conn, 'Copy').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), TOKEN);
    await button(conn, 'Reveal').click();
    assert.equal(await box.innerText(), TOKEN);
    await button(conn, 'Hide').click();
    assert.equal(await box.innerText(), '•'.repeat(43));
    assert.ok(await conn.getByText('WebSocket endpoint: ws://localhost:9746').isVisible());
    assert.deepEqual((await hostCalls(page, 'get_session_token')).map((c) => c.args), [{}]);
  });

  // Used to scroll sideways as a whole at 1024 x 700, the mapmaker's grid being wider than the
  // page area: every section's left edge went out of view with it. Then the section scrolled, but
  // its sideways scroll bar lay below the part of the page that the window shows.
  it('at the smallest window does not scroll sideways; the mapmaker grid scrolls in a box that fits in view', async () => {
    const { page } = await openSettings();
    await page.setViewportSize({ width: 1024, height: 700 });
    const view = page.locator('[data-mapmaker-view]');
    await view.evaluate((e) => e.scrollIntoView({ block: 'end' }));
    const fit = await view.evaluate((box) => {
      const settings = document.querySelector('[data-settings-page]');
      const r = box.getBoundingClientRect();
      const s = settings.getBoundingClientRect();
      return {
        page: [settings.scrollWidth, settings.clientWidth],
        scrolls: [box.scrollWidth > box.clientWidth, box.scrollHeight > box.clientHeight],
        inView: r.top >= s.top && r.bottom <= s.bottom && r.left >= s.left && r.right <= s.right,
      };
    });
    assert.ok(fit.page[0] <= fit.page[1], `the page is ${fit.page[0]} wide in ${fit.page[1]}`);
    assert.deepEqual(fit.scrolls, [true, true], 'the grid scrolls both ways inside its box');
    assert.ok(fit.inView, 'the box, with its scroll bars, is in view');
    // The grid still takes a press where it was scrolled to: a desk at its far right is selected.
    await view.evaluate((e) => (e.scrollLeft = e.scrollWidth));
    await page.mouse.click(...(await cellCentre(page, 21, 4)));
    await page.getByText('desk-6', { exact: true }).waitFor();
  });

  it('in web mode has no token and no detected tools', async () => {
    const { page } = await openSettings({}, false);
    await section(page, 'agent-connection').getByText('Not available in web mode').waitFor();
    await section(page, 'cli-agents').getByText('No CLI tools detected. Install one to get started.').waitFor();
  });
});

describe('settings sections', () => {
  const tool = (binary, display, available) => ({
    binary_name: binary, binary_path: available ? `/usr/bin/${binary}` : '', display_name: display, provider: 'anthropic', available,
  });

  it('checks detected tools, logs in, starts runners and resets the first-hire prompt', async () => {
    const { page } = await openSettings({
      detect_cli_agents: ok([tool('claude', 'Claude Code', true), tool('codex', 'Codex CLI', false), tool('aider', 'Aider', true)]),
      check_cli_auth: ok(false),
      list_managed_agents: ok([]),
    }, true, true);
    const modal = page.locator('[data-cli-hire-modal]');
    const cli = section(page, 'cli-agents');
    const badgeOf = (binary) => cli.locator(`[data-cli-row=${binary}] [data-badge]`).innerText();
    await cli.getByText('Installed, needs login').first().waitFor();
    assert.deepEqual([await badgeOf('claude'), await badgeOf('codex'), await badgeOf('aider')], [
      'Installed, needs login', 'Not found', 'Installed, needs login',
    ]);
    assert.ok(await cli.getByText('npm install -g @openai/codex').isVisible());
    assert.deepEqual((await hostCalls(page, 'check_cli_auth')).map((c) => c.args), [{ binary: 'claude' }, { binary: 'aider' }]);
    await button(cli.locator('[data-cli-row=aider]'), 'Log in').click();
    await page.waitForFunction(() => window.__fakeHost.calls.some((c) => c.cmd === 'launch_cli_login'));
    assert.deepEqual((await hostCalls(page, 'launch_cli_login')).map((c) => c.args), [{ binary: 'aider' }]);
    // Where no terminal can be opened the host answers the command to run, and the row shows it.
    const runIt = 'Run `claude auth login` in a terminal, then check again.';
    await setAnswer(page, 'launch_cli_login', ok(runIt));
    await button(cli.locator('[data-cli-row=claude]'), 'Log in').click();
    await cli.locator('[data-cli-row=claude]').getByText(runIt).waitFor();

    await page.evaluate(() =>
      window.__QUISKON_TEST_HOOKS__.store.getState().registerAgent(
        { id: 'c1', name: 'Code  Bot', role: 'coder', title: 'CLI Agent', department: 'Engineering' }, 'desk-1', 'cli_agent'),
    );
    const mine = cli.locator('[data-office-cli-agent=c1]');
    await mine.getByText('coder · Engineering').waitFor();
    await setAnswer(page, 'list_managed_agents', ok([{ slug: 'code-bot', pid: 7, running: true, started_at: 't' }]));
    await button(mine, 'Start').click();
    await mine.getByText('Running').waitFor();
    assert.deepEqual((await hostCalls(page, 'start_managed_agent')).map((c) => c.args), [
      { agentSlug: 'code-bot', quiskonDir: '~/.quiskon', agentId: 'c1' },
    ]);

    const detections = (await hostCalls(page, 'detect_cli_agents')).length;
    await button(cli, 'Hire a New Agent').click();
    await page.waitForFunction((n) => window.__fakeHost.calls.filter((c) => c.cmd === 'detect_cli_agents').length === n + 1, detections);
    await modal.waitFor();
    await button(modal, "I'll set up later").click();

    await page.evaluate(() => localStorage.setItem('quiskon_first_hire_dismissed', 'true'));
    await button(cli, 'Reset first-hire wizard').click();
    await cli.getByText('First-hire prompt will appear next time you visit the Office.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('quiskon_first_hire_dismissed')), null);
  });

  it('exports and restores backups through the native dialogs', async () => {
    const out = '/home/me/quiskon-backup.quiskon-backup';
    const { page } = await openSettings({ 'shell.save_dialog': ok(null) });
    const data = section(page, 'backup');
    await button(data, 'Export Backup').click();
    const exp = page.getByRole('dialog', { name: 'EXPORT BACKUP' });
    const pass = exp.getByPlaceholder('Enter passphrase (8+ characters)');
    for (const [p, strength] of [['1234567', 'Too short'], ['12345678', 'Okay'], ['123456789012', 'Strong']]) {
      await pass.fill(p);
      assert.equal(await exp.locator('[data-strength]').innerText(), strength);
    }
    await pass.fill('1234567');
    await exp.getByPlaceholder('Confirm passphrase').fill('1234567');
    await button(exp, 'Create Backup').click();
    await exp.getByText('Passphrase must be at least 8 characters', { exact: true }).waitFor();
    await pass.fill('12345678');
    await exp.getByPlaceholder('Confirm passphrase').fill('12345678');
    await button(exp, 'Create Backup').click();
    await page.waitForFunction(() => window.__fakeHost.calls.some((c) => c.cmd === 'shell.save_dialog'));
    assert.ok(await exp.isVisible());
    assert.deepEqual(await hostCalls(page, 'create_backup'), []);
    await setAnswer(page, 'shell.save_dialog', ok(out));
    await button(exp, 'Create Backup').click();
    await data.getByText('Backup created successfully').waitFor();
    assert.equal(await exp.count(), 0);
    assert.deepEqual((await hostCalls(page, 'shell.save_dialog'))[0].args, {
      defaultPath: 'quiskon-backup.quiskon-backup', filters: [{ name: 'QuiskOn Backup', extensions: ['quiskon-backup'] }],
    });
    assert.deepEqual((await hostCalls(page, 'create_backup')).map((c) => c.args), [{ passphrase: '12345678', outputPath: out }]);

    await setAnswer(page, 'shell.open_dialog', ok('/home/me/old.quiskon-backup'));
    await setAnswer(page, 'get_backup_info', ok({ valid: false, version: 0, size_bytes: 4 }));
    await button(data, 'Import Backup').click();
    await data.getByText('Not a valid QuiskOn backup file').waitFor();
    await setAnswer(page, 'get_backup_info', ok({ valid: true, version: 1, size_bytes: 900 }));
    await button(data, 'Import Backup').click();
    const res = page.getByRole('dialog', { name: 'RESTORE BACKUP' });
    await res.getByText('Enter the passphrase for "old.quiskon-backup"').waitFor();
    await button(res, 'Restore').click();
    await res.getByText('Please enter the backup passphrase').waitFor();
    await setAnswer(page, 'restore_backup', { err: 'Incorrect passphrase or corrupted backup' });
    await res.getByPlaceholder('Enter backup passphrase').fill('guess');
    await button(res, 'Restore').click();
    await res.getByText('Incorrect passphrase', { exact: true }).waitFor();
    await setAnswer(page, 'restore_backup', ok(null));
    await button(res, 'Restore').click();
    const done = page.getByRole('dialog', { name: 'RESTORE COMPLETE' });
    await done.getByText('Your data has been restored successfully. Please restart the app to load the restored data.').waitFor();
    await button(done, 'OK').click();
    assert.equal(await done.count(), 0);
    assert.deepEqual((await hostCalls(page, 'restore_backup')).map((c) => c.args), [
      { backupPath: '/home/me/old.quiskon-backup', passphrase: 'guess' },
      { backupPath: '/home/me/old.quiskon-backup', passphrase: 'guess' },
    ]);
  });
});
