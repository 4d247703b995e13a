// What the user sees right after acting, and what the keyboard alone reaches: dialogs that close
// by Escape or the shade, the export menu, board cards, the layout editor and the wizard's budget
// by keys, short confirmations, template hires on the default model, the roster, and names
// where ids used to show.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, nextFrames, openPage, readStore, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ok = (value) => ({ ok: value });
const returning = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true) };
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeHost.setAnswer(c, a), [cmd, answer]);
const section = (page, name) => page.locator(`[data-settings-section=${name}]`);
const storeState = (page, pick) => page.evaluate(pick);
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? '');

const agentRow = (id, name, extra = {}) => ({
  id, name, role: 'writer', title: `${name} the Writer`, department: 'Marketing', connection_type: 'builtin', endpoint: null,
  system_prompt: null, model: 'claude-x', provider: 'anthropic', daily_token_budget: null, daily_cost_budget: null,
  avatar_config: JSON.stringify({ color: '#2D8B46' }), config_json: null, created_at: '2026-01-01T00:00:00.000Z',
  updated_at: '2026-01-01T00:00:00.000Z', ...extra,
});
const taskRow = (id, agentId, output) => ({
  id, agent_id: agentId, title: null, description: null, status: 'completed', output, output_type: 'text', tokens_used: 10,
  cost_usd: 0.01, duration_ms: 1000, started_at: '2026-03-02T09:00:00.000Z', completed_at: null,
});

const open = async (answers = {}) => {
  const opened = await openPage(h, { host: { answers: { ...returning, ...answers } } });
  await opened.page.locator('[data-shell=main]').waitFor();
  return opened;
};

const shadeClick = (page) => page.mouse.click(6, 6);

describe('dialogs close by Escape and by a click on the shade', () => {
  const backup = {
    'shell.open_dialog': ok('/home/me/old.quiskon-backup'),
    'shell.save_dialog': ok('/home/me/new.quiskon-backup'),
    get_backup_info: ok({ valid: true, version: 1, size_bytes: 900 }),
    restore_backup: ok(null),
  };
  const restore = async (page) => {
    await button(section(page, 'backup'), 'Import Backup').click();
    const res = page.getByRole('dialog', { name: 'RESTORE BACKUP' });
    await res.getByPlaceholder('Enter backup passphrase').fill('passphrase');
    return res;
  };
  // Each used to ignore both.
  const DIALOGS = [
    { name: 'EXPORT BACKUP', at: 'Settings', open: (page) => button(section(page, 'backup'), 'Export Backup').click() },
    { name: 'RESTORE BACKUP', at: 'Settings', open: restore },
    { name: 'RESTORE COMPLETE', at: 'Settings', open: async (page) => button(await restore(page), 'Restore').click() },
    { name: 'Vault locked', at: 'Hire', open: (page) => button(page, 'Build Custom Agent →').click() },
  ];
  for (const d of DIALOGS) {
    for (const way of ['Escape', 'shade']) {
      it(`${d.name}: ${way}`, async () => {
        const { page } = await open({ ...backup, vault_exists: ok(true), vault_is_unlocked: ok(false) });
        await showPage(page, d.at);
        await d.open(page);
        const dialog = page.getByRole('dialog', { name: d.name, exact: true });
        await dialog.waitFor();
        if (way === 'Escape') await page.keyboard.press('Escape');
        else await shadeClick(page);
        await dialog.waitFor({ state: 'detached' });
      });
    }
  }

  // A backup being written or a restore under way cannot be walked away from.
  for (const [name, cmd, start] of [
    ['EXPORT BACKUP', 'create_backup', async (page) => {
      await button(section(page, 'backup'), 'Export Backup').click();
      const exp = page.getByRole('dialog', { name: 'EXPORT BACKUP' });
      await exp.getByPlaceholder('Enter passphrase (8+ characters)').fill('12345678');
      await exp.getByPlaceholder('Confirm passphrase').fill('12345678');
      await button(exp, 'Create Backup').click();
    }],
    ['RESTORE BACKUP', 'restore_backup', async (page) => button(await restore(page), 'Restore').click()],
  ]) {
    it(`${name} stays while ${cmd} runs`, async () => {
      const { page } = await open({ ...backup, [cmd]: { hold: true } });
      await showPage(page, 'Settings');
      await start(page);
      await until(page, (c) => window.__fakeHost.held(c) === 1, cmd);
      await page.keyboard.press('Escape');
      await shadeClick(page);
      await nextFrames(page);
      assert.ok(await page.getByRole('dialog', { name, exact: true }).isVisible());
    });
  }
});

describe('short confirmations', () => {
  it('the restore offers the restart, and says when it fails', async () => {
    const { page } = await open({
      'shell.open_dialog': ok('/home/me/old.quiskon-backup'),
      get_backup_info: ok({ valid: true, version: 1, size_bytes: 900 }),
      restore_backup: ok(null),
      restart_app: { err: 'Failed to restart: No such file or directory (os error 2)' },
    });
    await showPage(page, 'Settings');
    await button(section(page, 'backup'), 'Import Backup').click();
    const res = page.getByRole('dialog', { name: 'RESTORE BACKUP' });
    await res.getByPlaceholder('Enter backup passphrase').fill('passphrase');
    await button(res, 'Restore').click();
    const done = page.getByRole('dialog', { name: 'RESTORE COMPLETE' });
    await button(done, 'Restart Now').click();
    await done.getByText('Failed to restart: No such file or directory (os error 2)').waitFor();
    await setAnswer(page, 'restart_app', { hold: true });
    await button(done, 'Restart Now').click();
    await button(done, 'Restarting...').waitFor();
    assert.equal((await hostCalls(page, 'restart_app')).length, 2);
    assert.ok(await button(done, 'OK').isDisabled());
  });

  for (const [name, answers, act, status] of [
    ['the token copied', { get_session_token: ok('tok-123') }, async (page) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await showPage(page, 'Settings');
      await button(section(page, 'agent-connection'), 'Copy').click();
      return page.locator('[data-token-copied]');
    }, 'Token copied'],
    ['a CSV saved', { 'shell.save_dialog': ok('/home/me/ledger.csv'), 'shell.write_text_file': ok(null) }, async (page) => {
      await showPage(page, 'Dashboard');
      await button(page, 'Export CSV ▼').click();
      await page.getByRole('menuitem', { name: 'Token Ledger' }).click();
      return page.locator('[data-export-saved]');
    }, 'Saved quiskon-token-ledger.csv'],
    ['a CSV whose save dialog was cancelled', { 'shell.save_dialog': ok(null) }, async (page) => {
      await showPage(page, 'Dashboard');
      await button(page, 'Export CSV ▼').click();
      await page.getByRole('menuitem', { name: 'Token Ledger' }).click();
      await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'shell.save_dialog'));
      await nextFrames(page);
      return page.locator('[data-export-saved]');
    }, null],
  ]) {
    it(name, async () => {
      const { page } = await open(answers);
      const shown = await act(page);
      if (status === null) assert.equal(await shown.count(), 0);
      else assert.equal(await shown.innerText(), status);
    });
  }
});

describe('the keyboard', () => {
  it('works the Export CSV menu: arrows open and move, Escape closes back to its button', async () => {
    const { page } = await open();
    await showPage(page, 'Dashboard');
    const toggle = button(page, 'Export CSV ▼');
    await toggle.focus();
    const steps = [
      ['ArrowDown', 'Token Ledger'],
      ['ArrowDown', 'Task History'],
      ['ArrowDown', 'Agent Summary'],
      ['ArrowDown', 'Token Ledger'],
      ['ArrowUp', 'Agent Summary'],
      ['Home', 'Token Ledger'],
      ['End', 'Agent Summary'],
    ];
    for (const [key, item] of steps) {
      await page.keyboard.press(key);
      await until(page, (t) => document.activeElement?.textContent === t, item);
    }
    await page.keyboard.press('Escape');
    await page.locator('[data-dashboard=export-menu]').waitFor({ state: 'detached' });
    assert.equal(await focusedText(page), 'Export CSV ▼');
  });

  for (const key of ['Enter', ' ']) {
    it(`opens the wizard's budget value for typing with ${JSON.stringify(key)}`, async () => {
      const { page } = await open({ vault_exists: ok(false) });
      await showPage(page, 'Hire');
      await button(page, 'Build Custom Agent →').click();
      await page.getByPlaceholder('e.g. Ada Lovelace').fill('Ada');
      for (let i = 0; i < 3; i++) await button(page, 'Next →').click();
      const budget = page.locator('[data-budget=tokens]');
      await budget.locator('[data-budget-text]').focus();
      await page.keyboard.press(key);
      const typed = budget.getByLabel('Daily Token Budget value');
      await until(page, () => document.activeElement?.getAttribute('aria-label') === 'Daily Token Budget value');
      await typed.fill('250000');
      await page.keyboard.press('Enter');
      assert.equal(await budget.locator('[data-budget-text]').innerText(), '250K');
      // Focus is back on the value, so the keyboard goes on from where it was.
      assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-budget-text')), true);
    });
  }

  it('reaches a board card and opens its task in the agent panel', async () => {
    const output = 'Here is the quarterly summary of every campaign we ran across the spring season';
    const { page } = await open({ db_load_all_agents: ok([agentRow('a1', 'Zoe')]), db_load_recent_tasks: ok([taskRow('t1', 'a1', output)]) });
    await page.locator('[data-roster-agent]').first().waitFor();
    await showPage(page, 'Dashboard');
    await page.getByRole('tab', { name: 'Tasks' }).click();
    const card = page.locator('[data-dashboard=board-card][data-task-id=t1]');
    // Cut at a word, marked: it used to end mid-word, and the panel showed the bare id.
    const title = 'Here is the quarterly summary of every campaign we ran…';
    assert.equal(await card.locator('[data-dashboard=card-title]').innerText(), title);
    await card.focus();
    await page.keyboard.press('Enter');
    // The panel's task card (the board's has no expanded state).
    const task = page.locator('[data-task-id=t1][aria-expanded]');
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().currentPage === 'Office');
    assert.deepEqual(
      await storeState(page, () => {
        const s = window.__QUISKON_TEST_HOOKS__.store.getState();
        return [s.selectedAgentId, s.activeAgentTab, s.highlightedTaskId];
      }),
      ['a1', 'Tasks', 't1'],
    );
    await task.locator('[data-panel=task-title]').getByText(title, { exact: true }).waitFor();
  });

  it('places and moves a desk in the layout editor', async () => {
    const { page } = await open();
    await page.setViewportSize({ width: 1800, height: 1400 });
    await showPage(page, 'Settings');
    const grid = page.locator('[data-mapmaker-grid]');
    const cursor = page.locator('[data-mapmaker-cursor]');
    const press = async (...keys) => {
      for (const key of keys) await page.keyboard.press(key);
    };
    await button(page, '+ Desk').click();
    await grid.focus();
    // The cursor starts on the punch quisk at (14, 2); (10, 8) is free floor.
    assert.equal(await cursor.getAttribute('data-mapmaker-cursor'), '14,2');
    await press(...Array(4).fill('ArrowLeft'), ...Array(6).fill('ArrowDown'), 'Enter');
    await page.getByText('16/30 desks').waitFor();
    await page.getByText('Position: (10, 8)').waitFor();
    // Enter picks the selected desk up, the arrows carry it, Enter puts it down.
    await press('Enter', 'ArrowDown', 'ArrowDown', 'Enter');
    await page.getByText('Position: (10, 10)').waitFor();
    // Escape drops what is carried without moving it; Delete removes the desk under the cursor.
    await press('Enter', 'ArrowRight', 'Escape', 'ArrowLeft', 'Enter');
    await page.getByText('Position: (10, 10)').waitFor();
    await press('Escape', 'Delete');
    await page.getByText('15/30 desks').waitFor();
  });
});

describe('templates on the default model', () => {
  const ollamaOnly = { vault_exists: ok(false), vault_list_providers: { err: 'Vault is locked' }, load_default_model: ok(['ollama', 'llama3']) };
  const cardText = (page, id) =>
    page.locator(`[data-template="${id}"]`).evaluate((e) => [e.querySelector('[data-provider-badge]').textContent, e.querySelector('[data-model]').textContent]);

  // Every template used to ask a user with only Ollama for a hosted provider's key.
  it('a user with only Ollama hires a template on the default model', async () => {
    const { page } = await open(ollamaOnly);
    await showPage(page, 'Hire');
    await until(page, () => document.querySelector('[data-template="blog-writer"] [data-model]')?.textContent === 'llama3');
    assert.deepEqual(await cardText(page, 'email-drafter'), ['Ollama', 'llama3']);
    await button(page.locator('[data-template="blog-writer"]'), 'Hire →').click();
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'save_agent_config'));
    const [{ args }] = await hostCalls(page, 'save_agent_config');
    assert.deepEqual([args.config.identity.name, args.config.model], ['Blog Writer', { provider: 'ollama', model: 'llama3' }]);
  });

  it('the custom wizard starts on the default model', async () => {
    const { page } = await open(ollamaOnly);
    await showPage(page, 'Hire');
    await button(page, 'Build Custom Agent →').click();
    await page.getByPlaceholder('e.g. Ada Lovelace').fill('Lola');
    await button(page, 'Next →').click();
    const wizard = page.locator('[data-hire-wizard]');
    assert.equal(await wizard.getByLabel('Provider').inputValue(), 'ollama');
    assert.equal(await wizard.getByLabel('Model').inputValue(), 'llama3');
  });

  // The notice said the vault was locked and gave no way to unlock it there.
  it('a closed vault is unlocked from the notice, and the hire goes on', async () => {
    const { page } = await open({ vault_exists: ok(true), vault_list_providers: { err: 'Vault is locked' }, vault_unlock: ok(null) });
    await showPage(page, 'Hire');
    await button(page.locator('[data-template="blog-writer"]'), 'Hire →').click();
    const notice = page.locator('[data-hire-notice]');
    await notice.getByText('Vault is locked', { exact: true }).waitFor();
    await button(notice, 'Unlock').click();
    const dialog = page.getByRole('dialog', { name: 'Vault locked' });
    assert.equal(await button(dialog, 'Use Ollama instead').count(), 0);
    await setAnswer(page, 'vault_list_providers', ok([{ provider: 'anthropic', label: 'a', masked_key: 'sk-a...xyz', added_at: 'x' }]));
    await dialog.getByPlaceholder('Enter your vault passphrase').fill('vault pass');
    await button(dialog, 'Unlock & Continue').click();
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'save_agent_config'));
    const [{ args }] = await hostCalls(page, 'save_agent_config');
    assert.deepEqual(args.config.model, { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' });
    assert.deepEqual((await hostCalls(page, 'vault_unlock')).map((c) => c.args), [{ passphrase: 'vault pass' }]);
  });
});

describe('the roster', () => {
  const two = { db_load_all_agents: ok([agentRow('a1', 'Ada'), agentRow('b2', 'Bo')]) };
  const rows = (page) => page.locator('[data-roster-agent]').evaluateAll((els) => els.map((e) => e.dataset.rosterAgent));

  // A status change re-sorted the rows under the pointer, so a click landed on another agent.
  it('keeps its rows in place while the pointer is over it', async () => {
    const { page } = await open(two);
    await page.locator('[data-roster-agent=b2]').waitFor();
    assert.deepEqual(await rows(page), ['a1', 'b2']);
    await page.locator('[data-roster-agent=a1]').hover();
    await page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().updateStatus('b2', 'working'));
    await nextFrames(page);
    assert.deepEqual(await rows(page), ['a1', 'b2']);
    await page.locator('[data-roster-agent=a1]').click();
    assert.equal(await storeState(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().selectedAgentId), 'a1');
    await page.mouse.move(900, 400);
    await until(page, () => document.querySelector('[data-roster-agent]')?.dataset.rosterAgent === 'b2');
  });

  for (const from of ['Dashboard', 'Hire', 'Settings']) {
    // It only highlighted the row there.
    it(`opens the agent's panel from ${from}`, async () => {
      const { page } = await open(two);
      await page.locator('[data-roster-agent=b2]').waitFor();
      await showPage(page, from);
      await page.locator('[data-roster-agent=b2]').click();
      await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().currentPage === 'Office');
      assert.equal(await storeState(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().selectedAgentId), 'b2');
    });
  }
});

describe('names where ids showed', () => {
  it('a tool that is not installed shows no provider where its path goes', async () => {
    const tool = (binary_name, display_name, binary_path, available) => ({ binary_name, display_name, binary_path, provider: 'various', available });
    const { page } = await open({
      detect_cli_agents: ok([tool('aider', 'Aider', '', false), tool('opencode', 'OpenCode', '/usr/bin/opencode', true)]),
      check_cli_auth: ok(true),
    });
    // Tools found for a user without agents: the first-hire dialog comes first, and is put off.
    const modal = page.locator('[data-cli-hire-modal]');
    await button(modal, "I'll set up later").click();
    await modal.waitFor({ state: 'detached' });
    await showPage(page, 'Settings');
    const row = (b) => page.locator(`[data-cli-row=${b}]`);
    await row('opencode').getByText('/usr/bin/opencode').waitFor();
    await row('aider').getByText('Not found').waitFor();
    assert.ok(!(await row('aider').innerText()).includes('various'), await row('aider').innerText());
  });

  it('the missing-key notice names the provider', async () => {
    const { page } = await open({ vault_list_providers: ok([]), vault_exists: ok(true) });
    await showPage(page, 'Hire');
    await button(page.locator('[data-template="code-reviewer"]'), 'Hire →').click();
    await page.locator('[data-hire-notice]').getByText('Add an Anthropic API key first (Settings > API Keys)', { exact: true }).waitFor();
    assert.deepEqual((await readStore(page)).agents, []);
  });
});
