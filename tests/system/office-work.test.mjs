// A day's work in the office as a user does it, quick hands included: a hire and a task pressed twice, the tasks
// of the day seen again after a restart, and a hire into an office with no free desk.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { agents, equal, row, scenario, untilAgents, waitUntil } from './harness.mjs';
import { button, dismissFirstHire, fillHireWizard, openAgent, quiskOn, showTab, skipOnboarding } from './flows.mjs';

const NAME = 'Quick Quill';
const commandsOf = (system, cmd) => system.relay.commands.filter((c) => c.cmd === cmd);
// By its id: the scenario goes on when a fault has hired the agent twice.
async function openAgentById(page, id) {
  const entry = page.locator(`[data-roster-agent="${id}"]`);
  if ((await entry.getAttribute('aria-pressed')) !== 'true') await entry.click();
  await page.locator(`[data-panel="agent-panel"][data-agent-id="${id}"]`).waitFor();
}
const taskTitles = (page) => page.locator('[data-panel="task-list"] [data-panel="task-title"]').allTextContents();

scenario('a day in the office with quick hands', { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);

  const wizard = page.locator('[data-hire-wizard]');
  await fillHireWizard(page, { name: NAME, fileTools: false });
  await button(page, 'Create Agent').dblclick();
  await untilAgents(page, (list) => list.some((a) => a.identity.name === NAME), 'the hire in the store');
  await system.quiet();
  await row(t, 'a double press on "Create Agent" hires one agent', async () => {
    equal((await agents(page)).map((a) => a.identity.name), [NAME], 'the office\'s agents');
    equal(system.db('SELECT name FROM agent_configs'), [{ name: NAME }], 'agent_configs');
    equal(readdirSync(join(system.dataDir, 'agents')).filter((f) => f.endsWith('.toml')).length, 1, 'agent files');
  });

  const [{ identity: { id } }] = await agents(page);
  const history = async () => (await agents(page)).find((a) => a.identity.id === id).taskHistory;
  await openAgentById(page, id);
  await quiskOn(page);

  await showTab(page, 'Tasks');
  await button(page, '+ New').click();
  const form = page.locator('[data-panel="assign-form"]');
  await form.getByPlaceholder('Enter task title').fill('Sharpen the pencils');
  await form.getByRole('button', { name: 'Assign', exact: true }).dblclick();
  await form.waitFor({ state: 'detached' });
  await waitUntil(async () => (await history()).some((x) => x.status === 'completed'), 'the task to complete');
  await system.quiet();
  await row(t, 'a double press on "Assign" assigns the task once', async () => {
    equal(commandsOf(system, 'execute_task').map((c) => c.args.taskTitle), ['Sharpen the pencils'], 'execute_task commands');
    equal((await history()).map((x) => x.title), ['Sharpen the pencils'], 'the agent\'s tasks');
  });

  await showTab(page, 'Chat');
  const input = page.locator('[data-panel="chat-input"]');
  // The engine stamps its results in whole seconds: quick tasks share their start time.
  for (const n of [1, 2, 3]) {
    await input.fill(`Stack tray ${n}`);
    await input.press('Enter');
    await page.waitForFunction(() => document.querySelector('[data-panel="chat-input"]')?.value === '');
  }
  await waitUntil(async () => (await history()).filter((x) => x.status === 'completed').length >= 4, 'the tray tasks to complete');
  await showTab(page, 'Tasks');
  await system.quiet();
  const before = await taskTitles(page);
  await system.restart();
  await openAgentById(page, id);
  await showTab(page, 'Tasks');
  await page.locator('[data-panel="task-count"]', { hasText: `${before.length} tasks` }).waitFor();
  await row(t, 'after a restart the Tasks tab lists the tasks in the order they had', async () => {
    equal(await taskTitles(page), before, 'task titles, newest first');
  });

  // An office of one desk, which the agent holds: the next hire has nowhere to sit.
  await page.evaluate(async (deskId) => {
    const layout = window.__QUISKON_TEST_HOOKS__.store.getState().mapmakerLayout;
    const text = JSON.stringify({ ...layout, desks: layout.desks.filter((d) => d.id === deskId) });
    await window.__quiskonHost.invoke('save_office_layout', { layout: text });
  }, (await agents(page))[0].deskId);
  await system.reload();
  await fillHireWizard(page, { name: 'Late Comer', fileTools: false });
  await button(page, 'Create Agent').click();
  await system.quiet();
  await row(t, 'a hire that finds no free desk says so in the wizard', async () => {
    equal(await wizard.locator('[data-action-error]').allTextContents(), ['No available desks. Remove an existing agent first.'], 'the wizard\'s error');
    equal((await agents(page)).length, 1, 'agents');
  });
});

scenario('a task for a cloud agent before any vault exists', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  await fillHireWizard(page, { name: 'Cloud Clerk', provider: 'anthropic', fileTools: false });
  await button(page, 'Create Agent').click();
  const panel = await openAgent(page, 'Cloud Clerk');
  await quiskOn(page);
  const input = page.locator('[data-panel="chat-input"]');
  await input.fill('Draft the memo');
  await input.press('Enter');
  const refusal = panel.locator('[data-action-error]');
  await refusal.getByText('Vault is locked. Please unlock the vault first.').waitFor();
  await system.quiet();
  await row(t, 'the refusal offers to make the vault, which the user then has', async () => {
    await refusal.getByPlaceholder('Enter a strong passphrase').fill('correct horse battery');
    await refusal.getByPlaceholder('Confirm passphrase').fill('correct horse battery');
    await button(page, 'Create Vault').click();
    await refusal.waitFor({ state: 'detached' });
    equal(system.file('keys/vault.enc') !== null, true, 'a vault file');
  });
  await row(t, 'a second try says what is still missing', async () => {
    await input.press('Enter');
    await refusal.getByText('Provider not found: anthropic').waitFor();
  });
});
