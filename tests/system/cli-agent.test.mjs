// A command-line agent hired through the first-launch dialog (a fake `claude` on the search path), run by the real
// bridge runner that the build puts beside the host. The runner connects to the agent server and punches on; the
// hire then takes a chat line and a task as one agent, shows what its workspace produced, and stops its runner and
// watcher at "Quisk Off", also under a new name. The runner and its tool never outlive the host, and an agent on
// shift gets its runner again at the next launch.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { agents, check, equal, LONG, row, scenario, untilAgents, waitUntil } from './harness.mjs';
import { assignTask, button, chat, goTo, openAgent, quiskOff, showTab, skipOnboarding } from './flows.mjs';

const NAME = 'Code Bot';
const SLUG = 'code-bot';
const REPORT = 'x'.repeat(1536);

// The host's word that a command for the agent found no connection: the command was dropped.
const dropped = (system, id) => system.host.stderrLines.find((l) => l.includes(`No connection found for agent ${id}`));

// A process that runs (not ended, not a zombie).
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// The bridge runners of `slug` that run now.
const runners = (slug) =>
  readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').endsWith(`agent start --name ${slug} `);
      } catch {
        return false;
      }
    })
    .map(Number)
    .filter(alive);

// Hires the fake Claude Code under `name` through the first-launch dialog; answers the hire's id.
async function hireClaude(page, name) {
  const dialog = page.getByRole('dialog', { name: 'Hire a command-line agent' });
  await dialog.locator('[data-tool="claude"]').click();
  await button(page, 'Hire Claude Code').click();
  await dialog.getByPlaceholder('Claude Code').fill(name);
  await button(page, `Hire ${name}`).click();
  await dialog.getByText(`${name} has been hired!`).waitFor();
  await dialog.waitFor({ state: 'detached' });
  const hire = await untilAgents(page, (list) => list.find((a) => a.identity.name === name), 'the hire in the store');
  return hire.identity.id;
}

// The chat line of the agent that holds `text`, once it shows.
const answerWith = (page, text) => page.locator('[data-panel="chat-messages"] [data-chat-sender="agent"]', { hasText: text });

// Sends a chat line that the fake tool works on until it is ended; answers the tool's process id once it runs.
async function busyTool(system, page) {
  const pidFile = join(system.bin, 'claude.pid');
  const before = existsSync(pidFile) ? readFileSync(pidFile, 'utf8') : '';
  await chat(page, 'Please take your time over this one.');
  const text = await waitUntil(() => {
    const now = existsSync(pidFile) ? readFileSync(pidFile, 'utf8') : '';
    return now !== before && now.endsWith('\n') && readFileSync(join(system.bin, 'claude.args'), 'utf8').includes('take your time') && now;
  }, 'the tool at work on the chat line');
  return Number(text);
}

scenario('a command-line agent hired, then given a chat line and a task', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  const id = await hireClaude(page, NAME);
  await system.host.waitLog(' registered from ');
  await system.quiet();

  await row(t, 'the hire and its runner are one agent in the office', async () => {
    const list = await agents(page);
    equal(list.map((a) => [a.identity.id, a.identity.name, a.connectionType]), [[id, NAME, 'cli_agent']], 'the office\'s agents');
    equal(system.db('SELECT id, name, connection_type FROM agent_configs'), [{ id, name: NAME, connection_type: 'cli_agent' }], 'agent_configs');
  });

  await openAgent(page, NAME);
  await row(t, 'the runner punches the hire on', async () => {
    await page.locator('[data-panel="agent-panel"]').getByRole('button', { name: 'Quisk Off', exact: true }).waitFor();
    equal(system.db(`SELECT count(*) AS n FROM timesheets WHERE agent_id = '${id}' AND quisked_off_at IS NULL`), [{ n: 1 }], 'open timesheets');
  });
  await chat(page, 'Are you there?');
  await row(t, 'a chat line reaches the agent and its answer shows', async () => {
    const answer = page.locator('[data-panel="chat-messages"] [data-chat-sender="agent"]', { hasText: 'Are you there?' });
    await waitUntil(async () => dropped(system, id) || (await answer.count()) > 0, 'an answer or a dropped command');
    check(!dropped(system, id), 'the host dropped the chat command: no connection for the hire\'s id');
    check((await answer.first().textContent()).includes('claude turn 1 of'), 'the answer is not the tool\'s');
  });
  await chat(page, 'And the next line?');
  await row(t, 'the next chat line continues the tool\'s conversation', async () => {
    await answerWith(page, 'claude turn 2 of').waitFor();
  });

  await assignTask(page, 'Fix the login bug', 'The form forgets the user name. Put the fix into fix.md');
  await row(t, 'a task reaches the agent and its result is listed', async () => {
    const completed = (list) => list.find((a) => a.identity.id === id)?.taskHistory.some((x) => x.title === 'Fix the login bug' && x.status === 'completed');
    await waitUntil(async () => dropped(system, id) || completed(await agents(page)), 'a result or a dropped command');
    check(!dropped(system, id), 'the host dropped the task command: no connection for the hire\'s id');
    await waitUntil(() => system.db(`SELECT status FROM task_history WHERE agent_id = '${id}'`)[0]?.status === 'completed', 'the task row');
  });
  await row(t, 'the task ran the tool in the workspace and reports its tokens and cost', async () => {
    const task = (await agents(page)).find((a) => a.identity.id === id).taskHistory.find((x) => x.title === 'Fix the login bug');
    equal([task.tokensUsed, task.cost], [150, 0.0123], 'tokens and cost');
    check(task.output.includes('claude turn 1 of'), `the output is "${task.output}"`);
    check(existsSync(join(system.dataDir, 'agents', SLUG, 'workspace', 'fix.md')), 'fix.md is not in the workspace');
    equal(system.db(`SELECT tokens_used, cost_usd FROM task_history WHERE agent_id = '${id}'`), [{ tokens_used: 150, cost_usd: 0.0123 }], 'the task row');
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
  const runner = runners(SLUG);
  const tool = await busyTool(system, page);
  await quiskOff(page);
  await system.quiet();
  await row(t, 'Quisk Off of a renamed agent stops the runner it was hired with, and its tool', async () => {
    equal(system.relay.commands.filter((c) => c.cmd === 'stop_managed_agent').map((c) => c.args.agentSlug), [SLUG], 'stopped slugs');
    await system.host.waitLog(`Agent "${id}" disconnected`);
    equal(runner.length, 1, 'runners before Quisk Off');
    await waitUntil(() => !alive(tool) && runners(SLUG).length === 0, 'the runner and its tool to end');
  });
  await row(t, 'after Quisk Off the Tasks tab does not start the watcher again', () => {
    const commands = system.relay.commands.map((c) => c.cmd);
    const stop = commands.lastIndexOf('stop_managed_agent');
    check(stop >= 0, 'Quisk Off did not stop the runner');
    equal(commands.slice(stop + 1).filter((c) => c === 'start_workspace_watcher').length, 0, 'watcher starts after Quisk Off');
  });
});

scenario('a command-line agent\'s runner ends with the host, and comes back with the shift', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  const id = await hireClaude(page, NAME);
  await openAgent(page, NAME);
  await page.locator('[data-panel="agent-panel"]').getByRole('button', { name: 'Quisk Off', exact: true }).waitFor();
  const tool = await busyTool(system, page);
  const runner = runners(SLUG);
  await row(t, 'a second hire whose name gives the same slug is refused', async () => {
    await goTo(page, 'Settings');
    await button(page, 'Hire a New Agent').click();
    const dialog = page.getByRole('dialog', { name: 'Hire a command-line agent' });
    await button(page, 'Hire Claude Code').click();
    await dialog.getByPlaceholder('Claude Code').fill('code bot');
    await button(page, 'Hire code bot').click();
    await dialog.getByText('An agent called "code-bot" already works here. Give code bot another name.').waitFor();
    await button(page, 'Back').click();
    await button(page, "I'll set up later").click();
    await dialog.waitFor({ state: 'detached' });
    equal((await agents(page)).length, 1, 'agents');
    equal(runner.length, 1, 'runners of the slug');
  });

  await system.host.signal('SIGKILL');
  await row(t, 'killing the host outright leaves no runner and no tool', async () => {
    await waitUntil(() => !alive(tool) && runners(SLUG).length === 0, 'the runner and its tool to end', 10_000);
  });

  await system.restart({ signal: 'SIGKILL' });
  await row(t, 'the agent restored on shift gets its runner, which answers the chat', async () => {
    await system.host.waitLog(' registered from ');
    await openAgent(page, NAME);
    await chat(page, 'Back again?');
    await waitUntil(async () => dropped(system, id) || (await answerWith(page, 'Back again?').count()) > 0, 'an answer or a dropped command');
    check(!dropped(system, id), 'the host dropped the chat command after the restart');
    equal(runners(SLUG).length, 1, 'runners after the restart');
  });

  writeFileSync(join(system.bin, 'claude.mode'), 'crash');
  await chat(page, 'Still there?');
  await row(t, 'a tool that fails is answered for, with what it said', async () => {
    await answerWith(page, 'Claude Code could not answer: Segmentation fault (core dumped)').waitFor();
    equal(runners(SLUG).length, 1, 'runners after the failed turn');
  });
});
