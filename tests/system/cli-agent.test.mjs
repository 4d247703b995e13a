// A command-line agent hired through the first-launch dialog (a fake `claude` on the search path). Its bridge
// runner connects to the agent server; the hire then takes a chat line and a task as one agent, shows what its
// workspace produced, and stops its runner and watcher at "Quisk Off", also under a new name.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { agents, check, equal, LONG, row, scenario, untilAgents, waitUntil } from './harness.mjs';
import { assignTask, button, chat, openAgent, quiskOff, quiskOn, showTab, skipOnboarding } from './flows.mjs';

const NAME = 'Code Bot';
const SLUG = 'code-bot';
const REPORT = 'x'.repeat(1536);

// The host's word that a command for the agent found no connection: the command was dropped.
const dropped = (system, id) => system.host.stderrLines.find((l) => l.includes(`No connection found for agent ${id}`));

scenario('a command-line agent hired, then given a chat line and a task', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  const dialog = page.getByRole('dialog', { name: 'Hire a command-line agent' });
  await dialog.locator('[data-tool="claude"]').click();
  await button(page, 'Hire Claude Code').click();
  await dialog.getByPlaceholder('Claude Code').fill(NAME);
  await button(page, `Hire ${NAME}`).click();
  await dialog.getByText(`${NAME} has been hired!`).waitFor();
  await dialog.waitFor({ state: 'detached' });
  const hire = await untilAgents(page, (list) => list.find((a) => a.identity.name === NAME), 'the hire in the store');
  const id = hire.identity.id;
  await system.host.waitLog(' registered from ');
  await system.quiet();

  await row(t, 'the hire and its runner are one agent in the office', async () => {
    const list = await agents(page);
    equal(list.map((a) => [a.identity.id, a.identity.name, a.connectionType]), [[id, NAME, 'cli_agent']], 'the office\'s agents');
    equal(system.db('SELECT id, name, connection_type FROM agent_configs'), [{ id, name: NAME, connection_type: 'cli_agent' }], 'agent_configs');
  });

  await openAgent(page, NAME);
  await quiskOn(page);
  await chat(page, 'Are you there?');
  await row(t, 'a chat line reaches the agent and its answer shows', async () => {
    const answer = page.locator('[data-panel="chat-messages"] [data-chat-sender="agent"]', { hasText: 'Are you there?' });
    await waitUntil(async () => dropped(system, id) || (await answer.count()) > 0, 'an answer or a dropped command');
    check(!dropped(system, id), 'the host dropped the chat command: no connection for the hire\'s id');
  });

  await assignTask(page, 'Fix the login bug', 'The form forgets the user name.');
  await row(t, 'a task reaches the agent and its result is listed', async () => {
    const completed = (list) => list.find((a) => a.identity.id === id)?.taskHistory.some((x) => x.title === 'Fix the login bug' && x.status === 'completed');
    await waitUntil(async () => dropped(system, id) || completed(await agents(page)), 'a result or a dropped command');
    check(!dropped(system, id), 'the host dropped the task command: no connection for the hire\'s id');
    await waitUntil(() => system.db(`SELECT status FROM task_history WHERE agent_id = '${id}'`)[0]?.status === 'completed', 'the task row');
  });

  await showTab(page, 'Tasks');
  // The agent writes its report in two steps inside one burst of the watcher: the file appears empty, then
  // fills.
  const file = join(system.dataDir, 'agents', SLUG, 'workspace', 'report.md');
  writeFileSync(file, '');
  await new Promise((r) => setTimeout(r, 200));
  writeFileSync(file, REPORT);
  await row(t, 'a new work product shows its size, not "0 B"', async () => {
    const product = page.locator('[data-panel="work-product"]', { hasText: 'report.md' });
    await product.waitFor();
    await waitUntil(async () => (await product.textContent()).includes('1.5 KB'), 'the work product\'s size', LONG).catch(async () => {
      throw new Error(`the work product shows "${await product.textContent()}"`);
    });
  });

  // A new name does not part the agent from the runner and the workspace it was hired with.
  const panel = page.locator('[data-panel="agent-panel"]');
  await panel.getByRole('button', { name: 'Edit agent' }).click();
  await panel.locator('[data-panel="identity-edit"]').getByLabel('Name').fill('Code Robot');
  await panel.getByRole('button', { name: 'Save', exact: true }).click();
  await panel.locator('[data-panel="agent-name"]', { hasText: 'Code Robot' }).waitFor();
  await quiskOff(page);
  await system.quiet();
  await row(t, 'Quisk Off of a renamed agent stops the runner it was hired with', async () => {
    equal(system.relay.commands.filter((c) => c.cmd === 'stop_managed_agent').map((c) => c.args.agentSlug), [SLUG], 'stopped slugs');
    await system.host.waitLog(`Agent "${id}" disconnected`);
  });
  await row(t, 'after Quisk Off the Tasks tab does not start the watcher again', () => {
    const commands = system.relay.commands.map((c) => c.cmd);
    const stop = commands.lastIndexOf('stop_managed_agent');
    check(stop >= 0, 'Quisk Off did not stop the runner');
    equal(commands.slice(stop + 1).filter((c) => c === 'start_workspace_watcher').length, 0, 'watcher starts after Quisk Off');
  });
});
