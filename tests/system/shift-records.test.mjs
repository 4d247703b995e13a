// The record of time and the word on failures: a shift ends when its agent disconnects and when the application
// quits (with that moment as its end and what was done in it), one left open by a crash ends at the next start at
// the last moment the application is known to have run, and the office comes back on shift in new shifts. Agents
// are told with a close frame 1001 when the application quits. A task that fails says why in the chat it was given.
import { writeFileSync } from 'node:fs';
import { check, equal, row, scenario, untilAgents, waitUntil, WsAgent } from './harness.mjs';
import { button, chat, dismissFirstHire, hireOllamaAgent, mainShell, openAgent, quiskOff, quiskOn } from './flows.mjs';

const NAME = 'Night Owl';
const EXTERNAL = { id: 'ext-lark', name: 'Lark', role: 'researcher', title: 'Scout', department: 'Research' };
const STAYING = { id: 'ext-wren', name: 'Wren', role: 'researcher', title: 'Scout', department: 'Research' };

const shiftsOf = (system, id) =>
  system.db(`SELECT id, quisked_on_at AS on_at, quisked_off_at AS off_at, tasks_completed AS tasks, tokens_used AS tokens, cost_usd AS cost FROM timesheets WHERE agent_id = '${id}' ORDER BY quisked_on_at`);
const openShiftsOf = (system, id) => shiftsOf(system, id).filter((s) => s.off_at === null);
const ms = (text) => Date.parse(text);

async function connect(system, identity) {
  const ws = await WsAgent.connect();
  ws.send({ type: 'auth', token: system.file('.session_token').trim() });
  ws.message(identity.id, 'register', identity);
  ws.message(identity.id, 'punch', { agentId: identity.id, type: 'quisk_on', timestamp: new Date().toISOString() });
  return ws;
}

// The office is open and past the first-hire dialog.
async function skipOnboardingOf(system) {
  await system.page.getByRole('heading', { name: 'Welcome to QuiskOn!' }).waitFor();
  await button(system.page, 'Skip').click();
  await mainShell(system.page);
  await dismissFirstHire(system);
}

scenario('shifts end with their agent, with the application and with a crash, and the office comes back on shift', { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboardingOf(system);
  const { identity } = await hireOllamaAgent(system, { name: NAME, fileTools: false });
  const id = identity.id;
  await openAgent(page, NAME);
  await quiskOn(page);
  await chat(page, 'Summarise the day');
  await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.taskHistory.some((x) => x.status === 'completed'), 'the task to complete');

  const lark = await connect(system, EXTERNAL);
  await waitUntil(() => openShiftsOf(system, EXTERNAL.id).length === 1, 'the external agent\'s shift');
  lark.message(EXTERNAL.id, 'task_result', {
    taskId: 'lark-1', agentId: EXTERNAL.id, title: 'Scout the hills', status: 'completed', output: 'Two hawks.',
    outputType: 'text', tokensUsed: 120, cost: 0.02, duration: 1500, timestamp: new Date().toISOString(),
  });
  await untilAgents(page, (list) => list.find((a) => a.identity.id === EXTERNAL.id)?.taskHistory.length === 1, 'the external result');
  const goneAt = Date.now();
  await lark.close();
  await row(t, 'a disconnect ends the agent\'s shift at that moment with what it did in it', async () => {
    const shift = await waitUntil(() => shiftsOf(system, EXTERNAL.id).find((s) => s.off_at !== null), 'the shift to close');
    check(ms(shift.off_at) >= goneAt - 1000 && ms(shift.off_at) <= Date.now(), `the shift ended at ${shift.off_at}, not when the agent went`);
    equal([shift.tasks, shift.tokens, shift.cost], [1, 120, 0.02], 'the shift\'s totals');
  });
  await row(t, 'Quisk On for the disconnected agent opens its one shift', async () => {
    await openAgent(page, EXTERNAL.name);
    await quiskOn(page);
    await system.quiet();
    equal(openShiftsOf(system, EXTERNAL.id).length, 1, 'open shifts of the agent');
    await quiskOff(page);
    await system.quiet();
    equal(openShiftsOf(system, EXTERNAL.id).length, 0, 'open shifts after Quisk Off');
  });

  const wren = await connect(system, STAYING);
  await waitUntil(() => openShiftsOf(system, STAYING.id).length === 1, 'the staying agent\'s shift');
  const [before] = openShiftsOf(system, id);
  const task = system.db(`SELECT tokens_used AS tokens, cost_usd AS cost FROM task_history WHERE agent_id = '${id}'`)[0];
  const quitAt = Date.now();
  await system.restart();
  const restartedAt = Date.now();
  await row(t, 'quitting says going away to a connected agent', async () => {
    await waitUntil(() => wren.closed, 'the agent\'s connection to end');
    check(wren.lines.includes('closed 1001'), `the agent saw ${wren.lines.filter((l) => l.startsWith('closed')).join(', ')}`);
  });
  await row(t, 'quitting ends every shift at that moment with what was done in it', async () => {
    const closed = shiftsOf(system, id).find((s) => s.id === before.id);
    check(ms(closed.off_at) >= quitAt - 1000 && ms(closed.off_at) <= restartedAt, `the shift ended at ${closed.off_at}, not at the quit`);
    equal([closed.tasks, closed.tokens, closed.cost], [1, task.tokens, task.cost], 'the shift\'s totals');
    const external = shiftsOf(system, STAYING.id);
    equal(external.map((s) => s.off_at !== null), [true], 'the external agent\'s shift closed');
  });
  await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.status === 'quisked_on', 'the agent back on shift');
  await row(t, 'the agent on shift at the quit comes back on shift in a new shift', async () => {
    const open = await waitUntil(() => openShiftsOf(system, id).length > 0 && openShiftsOf(system, id), 'a new shift');
    equal(open.length, 1, 'open shifts');
    check(open[0].id !== before.id && ms(open[0].on_at) >= quitAt, `the open shift ${JSON.stringify(open[0])} is not a new one`);
    const shown = (await untilAgents(page, (list) => list.find((a) => a.identity.id === id))).quiskedOnAt;
    check(ms(shown) >= quitAt, `the panel counts the shift from ${shown}`);
  });

  // Killed outright, the host writes nothing more; the next start knows only the last moment it recorded.
  const [cut] = openShiftsOf(system, id);
  await system.host.signal('SIGKILL');
  const recorded = system.file('db/last_seen');
  await row(t, 'a running application records when it last ran', () =>
    check(recorded !== null && ms(recorded.trim()) >= quitAt, `db/last_seen holds ${JSON.stringify(recorded)}`),
  );
  // The moment of the kill stands in for the last record, which a longer run would have moved there.
  const killedAt = new Date().toISOString();
  writeFileSync(`${system.dataDir}/db/last_seen`, `${killedAt}\n`);
  await system.host.startWhenFree();
  await system.reload();
  await row(t, 'a shift a crash left open ends at the next start at the last moment the application ran', async () => {
    const closed = shiftsOf(system, id).find((s) => s.id === cut.id);
    check(closed.off_at !== null && ms(closed.off_at) === ms(killedAt), `the shift ended at ${closed.off_at}, not at ${killedAt}`);
    equal([closed.tasks, closed.tokens], [0, 0], 'the shift\'s totals');
  });
  await row(t, 'after the crash the agent is on shift again, once', async () => {
    await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.status === 'quisked_on', 'the agent back on shift');
    const open = await waitUntil(() => openShiftsOf(system, id).length > 0 && openShiftsOf(system, id), 'a new shift');
    await system.quiet();
    equal(openShiftsOf(system, id).length, 1, 'open shifts');
    check(open[0].id !== cut.id, 'the shift cut off is still open');
  });
  await wren.close();
});

const PUNCHING = { id: 'ext-kite', name: 'Kite', role: 'researcher', title: 'Scout', department: 'Research' };

// The panel's shift of an agent that then punches in itself ends where the punch's shift begins; its disconnect
// used to end the panel's shift a second time, later, over the punch's.
scenario('a shift stays as it ended when its agent punches in and then goes', async (t, system) => {
  const page = await system.open();
  await skipOnboardingOf(system);
  const ws = await WsAgent.connect();
  ws.send({ type: 'auth', token: system.file('.session_token').trim() });
  ws.message(PUNCHING.id, 'register', PUNCHING);
  await untilAgents(page, (list) => list.some((a) => a.identity.id === PUNCHING.id), 'the agent to register');
  await openAgent(page, PUNCHING.name);
  await quiskOn(page);
  const [panel] = await waitUntil(() => openShiftsOf(system, PUNCHING.id).length === 1 && openShiftsOf(system, PUNCHING.id), 'the panel\'s shift');
  ws.message(PUNCHING.id, 'punch', { agentId: PUNCHING.id, type: 'quisk_on', timestamp: new Date().toISOString() });
  const punched = await waitUntil(() => shiftsOf(system, PUNCHING.id).find((s) => s.id !== panel.id), 'the punch\'s shift');
  const endedByPunch = shiftsOf(system, PUNCHING.id).find((s) => s.id === panel.id);
  await row(t, 'the punch ends the panel\'s shift where its own begins', () =>
    check(endedByPunch.off_at !== null && ms(endedByPunch.off_at) <= ms(punched.on_at), `the panel's shift ${JSON.stringify(endedByPunch)}, the punch's ${JSON.stringify(punched)}`),
  );
  await ws.close();
  await row(t, 'the disconnect ends the punch\'s shift and leaves the panel\'s as it ended', async () => {
    await waitUntil(() => shiftsOf(system, PUNCHING.id).every((s) => s.off_at !== null), 'the punch\'s shift to close');
    await system.quiet();
    const shifts = shiftsOf(system, PUNCHING.id);
    equal(shifts.find((s) => s.id === panel.id), endedByPunch, 'the panel\'s shift');
    const last = shifts.find((s) => s.id === punched.id);
    check(ms(last.off_at) >= ms(endedByPunch.off_at), `the punch's shift ${JSON.stringify(last)}`);
  });
});

// No fake Ollama runs here: the agent's provider is down.
scenario('the first hire gets a shift, and a task whose provider is down says why in the chat', async (t, system) => {
  const page = await system.open();
  await page.getByRole('heading', { name: 'Welcome to QuiskOn!' }).waitFor();
  await button(page, 'Get Started →').click();
  await page.getByPlaceholder('Enter a strong passphrase').fill('correct horse battery');
  await page.getByPlaceholder('Confirm passphrase').fill('correct horse battery');
  await button(page, 'Create Vault').click();
  await page.getByText('Vault is unlocked').waitFor();
  await button(page, 'Next →').click();
  await page.getByLabel('Run it on a local Ollama model (no API key needed)').check();
  await page.getByLabel('Ollama model', { exact: true }).fill('llama3');
  await page.locator('[data-template=blog-writer]').click();
  await page.getByRole('heading', { name: 'STEP 3: GIVE THEM WORK!' }).waitFor();
  const [hired] = await untilAgents(page, (list) => list.length === 1 && list, 'the first hire');
  const id = hired.identity.id;
  await row(t, 'the first hire is on a shift of its own', async () => {
    await waitUntil(() => openShiftsOf(system, id).length === 1, 'an open shift of the first hire');
    const a = await untilAgents(page, (list) => list.find((x) => x.identity.id === id));
    equal(a.status, 'quisked_on', 'the first hire\'s status');
    check(typeof a.quiskedOnAt === 'string', 'the first hire shows no shift start');
  });
  await button(page, 'Skip →').click();
  await button(page, 'Go to Office →').click();
  await mainShell(page);
  await dismissFirstHire(system);

  await openAgent(page, hired.identity.name);
  await chat(page, 'Write a haiku about tea');
  const failed = await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.taskHistory.find((x) => x.status === 'failed'), 'the task to fail');
  await row(t, 'the failed task shows in the chat as a card with its reason', async () => {
    const card = page.locator('[data-panel="chat-messages"] [data-panel="task-failed-card"]');
    await card.waitFor();
    const reason = (await card.locator('[data-panel="task-failed-reason"]').textContent()).trim();
    check(reason !== '', 'the card gives no reason');
    equal(reason, failed.output.trim(), 'the card\'s reason');
    check((await card.textContent()).includes('Task failed'), 'the card does not say the task failed');
  });
});
