import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hostCalls, nextFrames, openPage, readStore, startHarness, until } from './harness.mjs';

let h;
before(async () => (h = await startHarness()));
after(() => h?.close());

const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ok = (value) => ({ ok: value });
// A returning user with onboarding behind them and no agents yet.
const emptyDb = { db_load_all_agents: ok([]), db_load_recent_tasks: ok([]), db_load_token_ledger: ok([]), is_onboarding_complete: ok(true) };
const key = (provider) => ({ provider, label: provider, masked_key: 'sk-a...xyz', added_at: '2026-03-01T00:00:00Z' });

// The page switch in the sidebar, as a user reaches a page.
const showPage = (page, name) => page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }).click();
const currentPage = (page) => page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().currentPage);
const text = (locator) => locator.evaluate((e) => e.textContent);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const argsOf = async (page, cmd) => (await hostCalls(page, cmd)).map((c) => c.args);

describe('hiring from a template', () => {
  const answers = { ...emptyDb, vault_list_providers: ok([key('anthropic')]) };

  it('shows the eight cards, writes the configuration and the row, and seats the agent', async () => {
    const { page, seen } = await openPage(h, { host: { answers } });
    await showPage(page, 'Hire');
    const hirePage = page.locator('[data-hire-page]');
    await hirePage.waitFor();
    assert.equal(await text(page.locator('h1')), 'HIRE AN AGENT');
    const cards = page.locator('[data-template]');
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.querySelector('h3').textContent)), [
      'Blog Writer', 'Research Analyst', 'Code Reviewer', 'Email Drafter', 'Data Analyst', 'Meeting Summariser',
      'Social Media Manager', 'Proofreader',
    ]);
    const blog = page.locator('[data-template="blog-writer"]');
    assert.deepEqual(
      await Promise.all(['[data-provider-badge]', '[data-model]', 'button'].map((s) => text(blog.locator(s)))),
      ['Anthropic', 'claude-sonnet-4-5-20...', 'Hire →'],
    );
    assert.equal(await text(page.locator('[data-template="email-drafter"] [data-provider-badge]')), 'OpenAI');
    assert.match(await text(hirePage), /Want something custom\?Build a custom agent with your own name, model, system prompt, and tools\.Build Custom Agent →/);

    await blog.getByRole('button', { name: 'Hire →' }).click();
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().agents.size === 1);
    const { agents, activityFeed } = await readStore(page);
    const [agent] = agents;
    const id = agent.identity.id;
    assert.match(id, UUID);
    assert.deepEqual([agent.deskId, agent.status, agent.connectionType], ['desk-1', 'offline', 'builtin']);
    assert.equal(await currentPage(page), 'Office');

    const systemPrompt =
      'You are a skilled blog writer. You create engaging, well-structured blog posts and articles. Adapt your tone and style to match the brand voice provided. Focus on clarity, readability, and SEO best practices.';
    assert.deepEqual(await argsOf(page, 'save_agent_config'), [
      {
        config: {
          identity: { id, name: 'Blog Writer', role: 'writer', title: 'Senior Content Writer', department: 'Marketing' },
          model: { provider: 'anthropic', model: 'claude-sonnet-4-5-20250929' },
          preferences: { max_concurrent_tasks: 1, daily_token_budget: 100000, daily_cost_budget: 5, tools: ['file_system'] },
          system_prompt: { content: systemPrompt },
          avatar: { skin_tone: 'tone-3', hair_style: 'bob', hair_color: 'auburn', outfit_type: 'blazer', outfit_color: 'forest', accessory: 'glasses' },
        },
      },
    ]);
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_save_agent_config'));
    const [row] = await argsOf(page, 'db_save_agent_config');
    assert.match(row.config.created_at, ISO);
    assert.match(row.config.updated_at, ISO);
    assert.deepEqual(row, {
      config: {
        id, name: 'Blog Writer', role: 'writer', title: 'Senior Content Writer', department: 'Marketing', connection_type: 'builtin',
        system_prompt: systemPrompt, model: 'claude-sonnet-4-5-20250929', provider: 'anthropic',
        avatar_config: JSON.stringify({
          color: '#2D8B46',
          customisation: { skinTone: 'tone-3', hairStyle: 'bob', hairColor: 'auburn', outfitType: 'blazer', outfitColor: 'forest', accessory: 'glasses' },
        }),
        config_json: '{"deskId":"desk-1"}',
        created_at: row.config.created_at, updated_at: row.config.updated_at,
      },
    });
    assert.deepEqual(activityFeed.map((e) => [e.agentId, e.agentName, e.type, e.message]), [
      [id, 'Blog Writer', 'status_change', 'Blog Writer hired from template'],
    ]);
    assert.deepEqual(seen.errors, []);
  });

  it('shows the add-key notice and the busy card, and dismisses the notice', async () => {
    const { page } = await openPage(h, { host: { answers: { ...answers, save_agent_config: { hold: true } } } });
    await showPage(page, 'Hire');
    await page.locator('[data-template="email-drafter"] button').click();
    const notice = page.locator('[data-hire-notice]');
    await notice.waitFor();
    assert.equal(await text(notice), '⚠️Add an OpenAI API key first (Settings > API Keys)dismiss');
    assert.deepEqual(await argsOf(page, 'save_agent_config'), []);

    // A second card can be hired while the first waits; only the waiting one reads Hiring...
    await page.locator('[data-template="code-reviewer"] button').click();
    await until(page, () => window.__fakeHost.held('save_agent_config') === 1);
    assert.equal(await notice.count(), 0, 'a new hire clears the notice');
    const busy = page.locator('[data-template="code-reviewer"] button');
    assert.deepEqual([await text(busy), await busy.isDisabled()], ['Hiring...', true]);
    assert.equal(await page.locator('[data-template="proofreader"] button').isDisabled(), false);
    await page.evaluate(() => window.__fakeHost.release('save_agent_config', 0, { err: 'IO error: No space left on device (os error 28)' }));
    await notice.waitFor();
    assert.equal(await text(notice), '⚠️IO error: No space left on device (os error 28)dismiss');
    assert.equal(await text(busy), 'Hire →');
    assert.equal((await readStore(page)).agents.length, 0);
    await button(page, 'dismiss').click();
    assert.equal(await notice.count(), 0);
  });

  it('says no desk is free when the layout is full, and a 20-desk layout seats twenty', async () => {
    const { page } = await openPage(h, { host: { answers } });
    await page.evaluate(() => {
      const s = window.__QUISKON_TEST_HOOKS__.store.getState();
      const desks = Array.from({ length: 20 }, (_, i) => ({ id: `desk-${i + 1}`, gridX: 1 + 3 * (i % 9), gridY: 2 + 3 * Math.floor(i / 9), department: 'Research' }));
      s.setMapmakerLayout({ ...s.mapmakerLayout, desks });
    });
    for (let i = 0; i < 21; i++) {
      await showPage(page, 'Hire');
      await page.locator('[data-template="code-reviewer"] button').click();
      if (i < 20) await until(page, (n) => window.__QUISKON_TEST_HOOKS__.store.getState().agents.size === n, i + 1);
    }
    const notice = page.locator('[data-notice-text]');
    await notice.waitFor();
    assert.equal(await text(notice), 'No available desks. Remove an existing agent first.');
    const { agents } = await readStore(page);
    assert.deepEqual(agents.map((a) => a.deskId), Array.from({ length: 20 }, (_, i) => `desk-${i + 1}`));
  });
});

// Walks the wizard's first three steps; `model` is typed for Ollama.
const fillWizard = async (page, { name, role, department, provider, model }) => {
  await page.getByPlaceholder('e.g. Ada Lovelace').fill(name);
  await page.locator('label', { hasText: 'Role' }).locator('select').selectOption(role);
  await page.locator('label', { hasText: 'Department' }).locator('select').selectOption(department);
  await button(page, 'Next →').click();
  if (provider) await page.getByLabel('Provider').selectOption(provider);
  if (model) await page.getByLabel('Model').fill(model);
  await button(page, 'Next →').click();
};

describe('the custom agent wizard', () => {
  it('walks the four steps and hires the draft', async () => {
    const answers = { ...emptyDb, vault_exists: ok(false), vault_is_unlocked: ok(false) };
    const { page, seen } = await openPage(h, { host: { answers } });
    await showPage(page, 'Hire');
    await button(page, 'Build Custom Agent →').click();
    const wizard = page.locator('[data-hire-wizard]');
    await wizard.waitFor();
    assert.equal(await text(wizard.locator('h2')), 'BUILD CUSTOM AGENT');
    assert.equal(await text(wizard.locator('ol')), '1Identity2Model3Prompt & Tools4Budget & Review');
    assert.equal(await button(page, 'Back').isDisabled(), true);

    await page.getByPlaceholder('e.g. Ada Lovelace').fill('   ');
    await button(page, 'Next →').click();
    assert.match(await text(wizard), /Name is required/);
    await page.getByPlaceholder('e.g. Ada Lovelace').fill('Pixel Pat');
    assert.doesNotMatch(await text(wizard), /Name is required/);
    await page.locator('label', { hasText: 'Role' }).locator('select').selectOption('designer');
    await button(page, 'pink').first().click(); // the anime hair swatch
    await button(page, 'Next →').click();

    assert.equal(await wizard.locator('[data-wizard-step]').getAttribute('data-wizard-step'), 'Model');
    assert.equal(await text(wizard.locator('ol')), '✓Identity2Model3Prompt & Tools4Budget & Review');
    assert.match(await text(wizard), /Vault is locked\. Unlock it in Settings > API Keys to test connections\./);
    await page.getByLabel('Provider').selectOption('ollama');
    await page.getByLabel('Model').fill('llama3');
    await button(page, 'Next →').click();

    await page.getByPlaceholder('e.g. You are a helpful assistant that specialises in...').fill('You draw.');
    await page.locator('[data-tool="web_search"] input').check();
    await page.locator('[data-tool="file_system"] input').check();
    await button(page, 'Next →').click();

    const review = wizard.locator('[data-review]');
    const rows = () => review.locator('[data-review-row]').evaluateAll((els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent]));
    assert.deepEqual(await rows(), [
      ['Name', 'Pixel Pat'], ['Role', 'Designer'], ['Title', 'Designer'], ['Department', 'General'], ['Provider', 'Ollama'],
      ['Model', 'llama3'], ['Tools', 'web_search, file_system'], ['Token Budget', 'Unlimited'], ['Cost Budget', 'Unlimited'],
    ]);
    assert.equal(await text(review.locator('[data-review-avatar]')), 'Avatar: short hair, blazer outfit');

    // Tokens: switched on at the default, a typed 5000 is ignored, a typed 3000000 is taken.
    const tokens = wizard.locator('[data-budget="tokens"]');
    await tokens.getByRole('checkbox').check();
    assert.equal(await text(tokens.locator('[data-budget-text]')), '100K');
    assert.equal(await tokens.locator('[data-budget-text]').getAttribute('title'), 'Click to type a custom value');
    for (const [typed, shown] of [['5000', '100K'], ['3000000', '3M']]) {
      await tokens.locator('[data-budget-text]').click();
      await tokens.getByRole('spinbutton').fill(typed);
      await tokens.getByRole('spinbutton').press('Enter');
      assert.equal(await text(tokens.locator('[data-budget-text]')), shown);
    }
    const cost = wizard.locator('[data-budget="cost"]');
    await cost.getByRole('checkbox').check();
    await cost.locator('[data-budget-text]').click();
    assert.equal(await cost.getByRole('spinbutton').inputValue(), '5');
    await cost.getByRole('spinbutton').fill('12.345');
    await cost.getByRole('spinbutton').blur();
    assert.equal(await text(cost.locator('[data-budget-text]')), '$12.35');
    assert.deepEqual((await rows()).slice(7), [['Token Budget', '3M/day'], ['Cost Budget', '$12.35/day']]);

    // An open input closes when the step is left and entered again; leaving it open does not
    // swallow the press on "Back".
    await tokens.locator('[data-budget-text]').click();
    await button(page, 'Back').click();
    await button(page, 'Next →').click();
    assert.equal(await text(wizard.locator('[data-budget="tokens"] [data-budget-text]')), '3M');

    await button(page, 'Create Agent').click();
    await until(page, () => window.__QUISKON_TEST_HOOKS__.store.getState().agents.size === 1);
    const { agents, activityFeed } = await readStore(page);
    const [agent] = agents;
    const id = agent.identity.id;
    const look = { skinTone: 'tone-2', hairStyle: 'short', hairColor: 'pink', outfitType: 'blazer', outfitColor: 'navy', accessory: 'none' };
    assert.deepEqual(await argsOf(page, 'save_agent_config'), [
      {
        config: {
          identity: { id, name: 'Pixel Pat', role: 'designer', title: 'Designer', department: 'General' },
          model: { provider: 'ollama', model: 'llama3' },
          preferences: { max_concurrent_tasks: 1, tools: ['web_search', 'file_system'], daily_token_budget: 3000000, daily_cost_budget: 12.345 },
          system_prompt: { content: 'You draw.' },
          avatar: { skin_tone: 'tone-2', hair_style: 'short', hair_color: 'pink', outfit_type: 'blazer', outfit_color: 'navy', accessory: 'none' },
        },
      },
    ]);
    assert.deepEqual(agent.identity.avatar, { color: '#2C3E6B', customisation: look });
    assert.deepEqual([agent.deskId, agent.connectionType, agent.identity.capabilities], ['desk-1', 'builtin', ['web_search', 'file_system']]);
    assert.equal(activityFeed[0].message, 'Pixel Pat hired (custom build)');
    assert.equal(await currentPage(page), 'Office');
    assert.equal(await hostCalls(page, 'vault_list_providers').then((c) => c.length), 0, 'no key check for a custom hire');
    await until(page, () => window.__fakeHost.calls.some((c) => c.cmd === 'db_save_agent_config'));
    assert.equal((await argsOf(page, 'db_save_agent_config'))[0].config.connection_type, 'builtin');
    assert.deepEqual(seen.errors, []);
  });

  it('guards a closed vault: wrong passphrase, then Ollama only, then unlock', async () => {
    const answers = { ...emptyDb, vault_exists: ok(true), vault_is_unlocked: ok(false), vault_unlock: { err: 'Invalid passphrase' } };
    const { page } = await openPage(h, { host: { answers } });
    await showPage(page, 'Hire');
    await button(page, 'Build Custom Agent →').click();
    const dialog = page.locator('[data-vault-locked-dialog]');
    await dialog.waitFor();
    assert.equal(
      await text(dialog),
      'VAULT LOCKEDUnlock your API key vault to use cloud providers, or use Ollama for local models.PassphraseUnlock & ContinueorUse Ollama insteadCancel',
    );
    assert.equal(await button(page, 'Unlock & Continue').isDisabled(), true);
    await page.getByPlaceholder('Enter your vault passphrase').fill(' wrong ');
    await page.getByPlaceholder('Enter your vault passphrase').press('Enter');
    await dialog.getByText('Invalid passphrase. Try again.').waitFor();
    assert.deepEqual(await argsOf(page, 'vault_unlock'), [{ passphrase: ' wrong ' }]);

    await button(page, 'Use Ollama instead').click();
    await fillWizard(page, { name: 'Local Lu', role: 'writer', department: 'Research' });
    const wizard = page.locator('[data-hire-wizard]');
    assert.match(await text(wizard), /Model is required/);
    assert.equal(await page.getByLabel('Model').inputValue(), '');
    await page.getByLabel('Model').fill('mistral');
    assert.doesNotMatch(await text(wizard), /Model is required/);
    await button(page, 'Next →').click();
    assert.equal(await page.getByLabel('Provider').count(), 0);
    await button(page, 'Back').click();
    assert.deepEqual([await page.getByLabel('Provider').isDisabled(), await page.getByLabel('Provider').inputValue()], [true, 'ollama']);
    await button(page, 'Cancel').click();

    await page.evaluate(() => window.__fakeHost.setAnswer('vault_unlock', { ok: null }));
    await button(page, 'Build Custom Agent →').click();
    await page.getByPlaceholder('Enter your vault passphrase').fill('right one');
    await button(page, 'Unlock & Continue').click();
    await page.locator('[data-hire-wizard]').waitFor();
    await button(page, 'Next →').click();
    await page.getByPlaceholder('e.g. Ada Lovelace').fill('Cloud Cy');
    await button(page, 'Next →').click();
    assert.deepEqual([await page.getByLabel('Provider').isDisabled(), await page.getByLabel('Provider').inputValue()], [false, 'anthropic']);
  });

  // The failure used to show only on the page behind the wizard, once the wizard was closed.
  it('keeps the wizard open on a failed hire and says why in it', async () => {
    const answers = { ...emptyDb, vault_exists: ok(false), vault_is_unlocked: ok(false), save_agent_config: { err: 'Invalid path' } };
    const { page } = await openPage(h, { host: { answers } });
    await showPage(page, 'Hire');
    await button(page, 'Build Custom Agent →').click();
    await fillWizard(page, { name: 'Ada', role: 'coder', department: 'Engineering' });
    await button(page, 'Next →').click();
    await button(page, 'Create Agent').click();
    const wizard = page.locator('[data-hire-wizard]');
    await wizard.locator('[data-action-error]').getByText('Invalid path').waitFor();
    assert.equal(await button(page, 'Create Agent').isDisabled(), false);
    await button(page, 'Cancel').click();
    assert.equal(await page.locator('[data-hire-notice]').count(), 0);
    assert.equal((await readStore(page)).agents.length, 0);
  });
});

const claude = { binary_name: 'claude', binary_path: '/usr/local/bin/claude', display_name: 'Claude Code', provider: 'anthropic', available: true };
const codex = { binary_name: 'codex', binary_path: '', display_name: 'Codex CLI', provider: 'openai', available: false };
const aider = { binary_name: 'aider', binary_path: '/usr/bin/aider', display_name: 'Aider', provider: 'various', available: true };

const modal = (page) => page.locator('[data-cli-hire-modal]');
const step = (page) => modal(page).getAttribute('data-step');

describe('hiring a command-line agent', () => {
  it('finds one tool, checks it, customises and hires it with its runner', async () => {
    const answers = {
      ...emptyDb, detect_cli_agents: ok([claude, codex]), check_cli_auth: ok(true), start_managed_agent: ok(4242), list_managed_agents: ok([]),
    };
    const { page, seen } = await openPage(h, { host: { answers } });
    await modal(page).waitFor();
    assert.equal(
      await text(modal(page)),
      "We found Claude CodeQuisk On detected Claude Code on your machine. Hire them as your first employee — they'll use your existing subscription." +
        'Claude Code/usr/local/bin/claudeHire Claude CodeI\'ll set up later',
    );
    assert.equal(await page.locator('[data-tool="claude"]').getAttribute('aria-pressed'), 'true');
    await button(page, 'Hire Claude Code').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'customise');
    assert.deepEqual(await argsOf(page, 'check_cli_auth'), [{ binary: 'claude' }]);
    assert.match(await text(modal(page)), /^Customise your hireYour first hire reports directly to you as CEO\. Give them a name and role that fits your office\./);
    const name = page.getByPlaceholder('Claude Code');
    assert.equal(await name.inputValue(), 'Claude Code');
    assert.equal(await page.getByPlaceholder('CLI Agent').inputValue(), 'CLI Agent');
    await name.fill('  Code  Bot ');
    await page.locator('label', { hasText: 'Department' }).locator('select').selectOption('Research');
    await button(page, 'Hire Code  Bot').click();
    // The success step closes itself after 1.2 s: read its text in the same look that sees it.
    const status = await until(page, () => {
      const m = document.querySelector('[data-cli-hire-modal]');
      return m?.dataset.step === 'success' && m.querySelector('[data-status]')?.textContent;
    });
    assert.equal(await status.jsonValue(), 'Code  Bot has been hired!');

    const { agents, activityFeed } = await readStore(page);
    const [agent] = agents;
    const id = agent.identity.id;
    assert.deepEqual(await argsOf(page, 'start_managed_agent'), [{ agentSlug: 'code-bot', quiskonDir: '~/.quiskon', agentId: id }]);
    const [row] = await argsOf(page, 'db_save_agent_config');
    assert.deepEqual(row, {
      config: {
        id, name: 'Code  Bot', role: 'coder', title: 'CLI Agent', department: 'Research', connection_type: 'cli_agent',
        model: '', provider: 'anthropic', avatar_config: '{"color":"#2D8B46"}', config_json: '{"deskId":"desk-9","slug":"code-bot","tool":"claude"}',
        created_at: agent.identity.createdAt, updated_at: row.config.updated_at,
      },
    });
    const calls = (await hostCalls(page)).map((c) => c.cmd);
    assert.ok(calls.indexOf('db_save_agent_config') < calls.indexOf('start_managed_agent'), 'the row is written before the runner starts');
    // The first free desk of its department, where the office draws it.
    assert.deepEqual([agent.deskId, agent.connectionType, agent.identity.capabilities], ['desk-9', 'cli_agent', ['code', 'chat']]);
    assert.deepEqual(activityFeed.map((e) => [e.type, e.message, e.timestamp]), [['system', 'Code  Bot has been hired!', agent.identity.createdAt]]);
    assert.ok(seen.console.some((m) => m.text === 'Bridge runner started for code-bot, PID: 4242'));

    await until(page, () => !document.querySelector('[data-cli-hire-modal]'));
    assert.equal(await page.evaluate(() => localStorage.getItem('quiskon_first_hire_dismissed')), null);

    // Opened again from Settings: the tool list afresh.
    await showPage(page, 'Settings');
    await button(page, 'Hire a New Agent').click();
    await modal(page).waitFor();
    assert.equal(await step(page), 'select');
    assert.match(await text(modal(page)), /^Hire a New AgentSelect a CLI tool to create a new agent\./);
    await button(page, "I'll set up later").click();
    assert.equal(await page.evaluate(() => localStorage.getItem('quiskon_first_hire_dismissed')), null);
  });

  it('logs a tool in and checks again three seconds later; a failed launch keeps the button', async () => {
    const answers = { ...emptyDb, detect_cli_agents: ok([claude, aider]), check_cli_auth: ok(false), launch_cli_login: { err: 'Failed to launch claude login: No such file or directory (os error 2)' } };
    const { page } = await openPage(h, { host: { answers }, clock: true });
    await modal(page).waitFor();
    assert.match(await text(modal(page)), /^Your first hire is readyQuisk On detected CLI agents on your machine\./);
    await button(page, 'Hire Claude Code').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'auth_failed');
    assert.match(await text(modal(page)), /Claude Code is not logged in\.Log in & HireCheck againI'll set up later$/);

    await button(page, 'Log in & Hire').click();
    await modal(page).getByText('Failed to launch login. Please try again.').waitFor();
    assert.equal(await step(page), 'auth_failed');
    assert.equal(await button(page, 'Log in & Hire').count(), 1);

    await page.evaluate(() => {
      window.__fakeHost.setAnswer('launch_cli_login', { ok: null });
      window.__fakeHost.setAnswer('check_cli_auth', { ok: true });
    });
    await button(page, 'Log in & Hire').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'logging_in');
    assert.match(await text(modal(page)), /Waiting for login\.\.\.Cancel$/);
    assert.deepEqual(await argsOf(page, 'launch_cli_login'), [{ binary: 'claude' }, { binary: 'claude' }]);
    assert.equal((await argsOf(page, 'check_cli_auth')).length, 1, 'no check while the login runs');
    await page.clock.fastForward(3000);
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'customise');
    assert.equal((await argsOf(page, 'check_cli_auth')).length, 2);

    // Cancel while waiting for the login: no check follows.
    await button(page, 'Back').click();
    await page.locator('[data-tool="aider"]').click();
    await page.evaluate(() => window.__fakeHost.setAnswer('check_cli_auth', { ok: false }));
    await button(page, 'Hire Aider').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'auth_failed');
    await button(page, 'Log in & Hire').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'logging_in');
    await button(page, 'Cancel').click();
    assert.equal(await step(page), 'select');
    await page.clock.fastForward(5000);
    assert.deepEqual((await argsOf(page, 'check_cli_auth')).map((a) => a.binary), ['claude', 'claude', 'aider']);
    assert.equal(await step(page), 'select');
    await button(page, "I'll set up later").click();
    assert.equal(await modal(page).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('quiskon_first_hire_dismissed')), 'true');
  });

  it('shows what a refused check printed, and the command to run where no terminal can start the login', async () => {
    const refusal = 'claude exited with status 1: Not logged in · Please run /login';
    const hint = 'Run `claude auth login` in a terminal, then check again.';
    const answers = { ...emptyDb, detect_cli_agents: ok([claude]), check_cli_auth: { err: refusal }, launch_cli_login: ok(hint) };
    const { page } = await openPage(h, { host: { answers }, clock: true });
    await modal(page).waitFor();
    await button(page, 'Hire Claude Code').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'auth_failed');
    assert.equal(await modal(page).locator('[data-tool-said]').textContent(), refusal);

    await button(page, 'Log in & Hire').click();
    await modal(page).getByText(hint).waitFor();
    assert.equal(await step(page), 'auth_failed');
    await page.clock.fastForward(5000);
    assert.equal((await argsOf(page, 'check_cli_auth')).length, 1, 'a check followed a login that did not start');

    await page.evaluate(() => window.__fakeHost.setAnswer('check_cli_auth', { ok: true }));
    await button(page, 'Check again').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'customise');
    assert.equal((await argsOf(page, 'check_cli_auth')).length, 2);
  });

  it('times out a silent check after 15 s, drops its late answer on Retry, and skips the check', async () => {
    const answers = { ...emptyDb, detect_cli_agents: ok([aider]), check_cli_auth: { hold: true }, start_managed_agent: { err: 'Bridge runner not found' } };
    const { page } = await openPage(h, { host: { answers }, clock: true });
    await modal(page).waitFor();
    await button(page, 'Hire Aider').click();
    await until(page, () => window.__fakeHost.held('check_cli_auth') === 1);
    assert.match(await text(modal(page)), /Checking authentication\.\.\.Cancel$/);
    await page.clock.fastForward(15_000);
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'auth_timeout');
    assert.match(await text(modal(page)), /Authentication check timed out\. The tool may not be logged in\.RetrySkip — hire without auth checkI'll set up later$/);

    await button(page, 'Retry').click();
    await until(page, () => window.__fakeHost.held('check_cli_auth') === 2);
    await page.evaluate(() => window.__fakeHost.release('check_cli_auth', 0, { ok: true }));
    await nextFrames(page);
    assert.equal(await step(page), 'checking', 'the old check answered late and was dropped');
    await page.evaluate(() => window.__fakeHost.release('check_cli_auth', 1, { ok: false }));
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'auth_failed');

    // A login whose check times out, then skipped.
    await page.evaluate(() => window.__fakeHost.setAnswer('launch_cli_login', { ok: null }));
    await button(page, 'Log in & Hire').click();
    await page.clock.fastForward(3000);
    await until(page, () => window.__fakeHost.held('check_cli_auth') === 3);
    await page.clock.fastForward(15_000);
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'auth_timeout');
    await button(page, 'Skip — hire without auth check').click();
    assert.equal(await page.getByPlaceholder('Aider').inputValue(), 'Aider');
    await button(page, 'Hire Aider').click();
    await until(page, () => document.querySelector('[data-cli-hire-modal]')?.dataset.step === 'success');
    const [agent] = (await readStore(page)).agents;
    assert.deepEqual([agent.identity.name, agent.identity.avatar.color, agent.identity.provider], ['Aider', '#4A9BD9', 'various']);
    assert.deepEqual((await argsOf(page, 'start_managed_agent')).map((a) => a.agentSlug), ['aider']);
    await page.clock.fastForward(1200);
    await until(page, () => !document.querySelector('[data-cli-hire-modal]'));
  });

  it('offers only the install hint in web mode, where no tool is ever found', async () => {
    const { page } = await openPage(h);
    await showPage(page, 'Settings');
    await button(page, 'Hire a New Agent').click();
    await modal(page).waitFor();
    assert.equal(
      await text(modal(page)),
      "Hire a New AgentInstall a CLI agent to get started.Install a CLI agent:npm install -g @anthropic-ai/claude-codenpm install -g @openai/codexI'll set up later",
    );
    await button(page, "I'll set up later").click();
    assert.equal(await modal(page).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('quiskon_first_hire_dismissed')), null);
  });
});
