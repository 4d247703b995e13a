// A new user's first run: onboarding with a vault passphrase, an agent on the local Ollama, a task that writes a
// file in its workspace; then the application is quit and started again, and the office is as it was.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { agents, check, equal, row, scenario, untilAgents, waitUntil } from './harness.mjs';
import {
  agentDrawnAt,
  assignTask,
  button,
  dismissFirstHire,
  goTo,
  hireOllamaAgent,
  mainShell,
  openAgent,
  panelTotals,
  quiskOff,
  quiskOn,
  timesheet,
} from './flows.mjs';

const PASSPHRASE = 'correct horse battery';
const TASK_TITLE = 'Taste the sencha';
const TASK_TEXT = 'write notes/tea.md: Grassy and sweet.';

const deskOf = (totals) => totals.find((s) => s.startsWith('Desk: '));
const tokensOf = (totals) => totals.find((s) => s.endsWith(' tokens'));

scenario('first run: onboarding, an Ollama agent, a task that writes a file, then a restart', { ollama: true }, async (t, system) => {
  const page = await system.open();

  await page.getByRole('heading', { name: 'Welcome to QuiskOn!' }).waitFor();
  await button(page, 'Get Started →').click();
  await page.getByPlaceholder('Enter a strong passphrase').fill(PASSPHRASE);
  await page.getByPlaceholder('Confirm passphrase').fill(PASSPHRASE);
  await button(page, 'Create Vault').click();
  await page.getByText('Vault is unlocked').waitFor();
  await row(t, 'the vault passphrase creates the vault file', () =>
    check(existsSync(join(system.dataDir, 'keys', 'vault.enc')), 'keys/vault.enc is missing'),
  );
  await button(page, 'Next →').click();
  await page.getByRole('heading', { name: 'STEP 2: HIRE YOUR FIRST AGENT' }).waitFor();

  // The row proves that onboarding can hire an agent that needs no hosted provider's key; without such a choice
  // the user skips the step and hires from the Hire page instead.
  let agent = null;
  await row(t, 'onboarding hires an agent on the local Ollama and gives it the first task', async () => {
    const local = page.getByLabel('Run it on a local Ollama model (no API key needed)');
    check((await local.count()) > 0, 'no onboarding choice runs on Ollama');
    await local.check();
    await page.getByLabel('Ollama model', { exact: true }).fill('llama3');
    await page.locator('[data-template=blog-writer]').click();
    await page.getByRole('heading', { name: 'STEP 3: GIVE THEM WORK!' }).waitFor();
    agent = (await agents(page))[0];
    equal(agent?.identity.provider, 'ollama', 'the hired agent\'s provider');
    await page.getByPlaceholder('e.g. Write a blog post about AI trends...').fill(TASK_TEXT);
    await button(page, 'Assign Task →').click();
  });
  if (!agent) {
    await button(page, 'Skip this step →').click();
    await button(page, 'Skip →').click();
  }
  await button(page, 'Go to Office →').click();
  await mainShell(page);
  await dismissFirstHire(system);

  let title = TASK_TEXT;
  if (!agent) {
    agent = await hireOllamaAgent(system, { name: 'Tea Taster', department: 'Engineering' });
    await openAgent(page, agent.identity.name);
    await quiskOn(page);
    title = TASK_TITLE;
    await assignTask(page, TASK_TITLE, TASK_TEXT);
  } else {
    await openAgent(page, agent.identity.name);
  }
  const id = agent.identity.id;
  const name = agent.identity.name;
  const done = await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.taskHistory.find((x) => x.status === 'completed'), 'the task to complete');
  if (title === TASK_TEXT) {
    // The first task ran off shift; its end leaves the agent shown on shift with no shift punched, so the user
    // starts a real one.
    const shift = page.locator('[data-panel="agent-panel"]').getByRole('button', { name: /^Quisk (On|Off)$/ });
    if ((await shift.textContent()) === 'Quisk Off') await quiskOff(page);
    await quiskOn(page);
  }

  await row(t, 'the task wrote its file in the agent\'s workspace', () =>
    equal(system.file(`agents/${id}/workspace/notes/tea.md`), 'Grassy and sweet.', 'notes/tea.md'),
  );
  await row(t, 'the dashboard\'s task board shows the task under the title the user gave', async () => {
    await goTo(page, 'Dashboard');
    await page.getByRole('tab', { name: 'Tasks', exact: true }).click();
    const card = page.locator(`[data-dashboard="board-card"][data-task-id="${done.taskId}"]`);
    await card.waitFor();
    equal(await card.locator('[data-dashboard="card-title"]').textContent(), title, 'the card\'s title');
  });
  await goTo(page, 'Office');
  await openAgent(page, name);
  await row(t, 'the panel names the desk the agent is drawn at', async () => {
    const desk = deskOf(await panelTotals(page)).slice('Desk: '.length);
    check(await agentDrawnAt(page, id, desk), `the agent is not drawn at ${desk}`);
  });
  await openAgent(page, name);
  const before = {
    totals: await panelTotals(page),
    sheet: await timesheet(page),
    agent: (await agents(page)).find((a) => a.identity.id === id),
  };
  // The ledger row is written after the result arrives; the restart comes once it is in (the row on today's
  // tokens tells when it never is).
  await waitUntil(() => system.db('SELECT SUM(total_tokens) AS tokens FROM token_ledger')[0].tokens === before.agent.tokensUsedToday, 'the ledger row').catch(() => {});

  const openShifts = () => system.db(`SELECT id FROM timesheets WHERE agent_id = '${id}' AND quisked_off_at IS NULL`);
  const openBefore = openShifts().map((r) => r.id);
  await system.restart();
  await mainShell(page);
  await untilAgents(page, (list) => list.some((a) => a.identity.id === id && a.taskHistory.length > 0), 'the office to be restored');
  const after = (await agents(page)).find((a) => a.identity.id === id);

  await row(t, 'the agent is back as it was', () => {
    equal(
      [after.identity.name, after.identity.provider, after.identity.model, after.connectionType],
      [name, 'ollama', before.agent.identity.model, 'builtin'],
      'name, provider, model and kind',
    );
  });
  await openAgent(page, name);
  await row(t, 'the task is back under the title the user gave', () => {
    equal(after.taskHistory.map((x) => [x.taskId, x.title, x.status]), [[done.taskId, title, 'completed']], 'the agent\'s tasks');
    equal(system.db('SELECT id, title FROM task_history'), [{ id: done.taskId, title }], 'task_history');
  });
  await row(t, 'today\'s tokens are back', async () => {
    check(before.agent.tokensUsedToday > 0, 'the task used no tokens');
    equal(after.tokensUsedToday, before.agent.tokensUsedToday, 'tokens in the store');
    equal(tokensOf(await panelTotals(page)), tokensOf(before.totals), 'tokens in the panel');
  });
  await row(t, 'the ledger rows carry the agent\'s real model and provider', () =>
    equal(system.db('SELECT DISTINCT model, provider FROM token_ledger'), [{ model: before.agent.identity.model, provider: 'ollama' }], 'token_ledger'),
  );
  // The shift ended with the quit; the agent comes back on shift in a new one, whose start may fall in another
  // minute than the first one's.
  await row(t, 'the agent is back on shift in a new shift, shown on the Timesheet', async () => {
    check(before.sheet['Quisked On'] !== '—', 'the shift was not on the Timesheet before the restart');
    const openNow = () => openShifts().map((r) => r.id);
    await waitUntil(() => openNow().length === 1 && openNow()[0] !== openBefore[0], 'a new shift after the ended one').catch(() => {});
    check(openBefore.length === 1, `${openBefore.length} open shifts before the restart`);
    check(openNow().length === 1 && openNow()[0] !== openBefore[0], `open before: ${openBefore}; after: ${openNow()}`);
    check((await timesheet(page))['Quisked On'] !== '—', 'no shift on the Timesheet after the restart');
  });
  await row(t, 'the agent keeps its desk', async () =>
    equal(deskOf(await panelTotals(page)), deskOf(before.totals), 'the panel\'s desk'),
  );
});
