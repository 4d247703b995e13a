// A hundred quick tasks typed one after another into a built-in agent's chat: each task is listed once, and
// none stays "in progress" once its result is in.
import { agents, check, equal, row, scenario, untilAgents } from './harness.mjs';
import { chat, dismissFirstHire, hireOllamaAgent, openAgent, quiskOn, showTab, skipOnboarding } from './flows.mjs';

const COUNT = 100;

// Whether an agent message's payload is about the task `taskId` (its result, or a status naming it).
const mentions = (payload, taskId) => payload?.taskId === taskId || payload?.currentTask?.taskId === taskId;

scenario(`${COUNT} quick tasks to one built-in agent`, { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  const agent = await hireOllamaAgent(system, { name: 'Quick Clerk', fileTools: false });
  const id = agent.identity.id;
  await openAgent(page, 'Quick Clerk');
  await quiskOn(page);
  for (let i = 1; i <= COUNT; i++) await chat(page, `Count the beans in jar ${i}`);

  // Every result has come back once each id has a completed entry.
  await untilAgents(
    page,
    (list) => new Set(list.find((a) => a.identity.id === id).taskHistory.filter((x) => x.status === 'completed').map((x) => x.taskId)).size >= COUNT,
    `${COUNT} completed tasks`,
  );
  await system.quiet();
  const history = (await agents(page)).find((a) => a.identity.id === id).taskHistory;

  await row(t, 'the store lists each task exactly once', () => {
    const ids = history.map((x) => x.taskId);
    equal(ids.length, COUNT, 'entries in the agent\'s history');
    equal(new Set(ids).size, COUNT, 'distinct task ids');
  });
  await row(t, 'no task is left in progress', () =>
    equal(history.filter((x) => x.status !== 'completed').map((x) => [x.taskId, x.status]), [], 'unfinished entries'),
  );
  await row(t, 'task_history holds one completed row per task', () => {
    const rows = system.db(`SELECT id, status FROM task_history WHERE agent_id = '${id}'`);
    equal(rows.length, COUNT, 'rows');
    equal(new Set(rows.map((r) => r.id)).size, COUNT, 'distinct ids');
    equal([...new Set(rows.map((r) => r.status))], ['completed'], 'statuses');
    check(rows.every((r) => history.some((x) => x.taskId === r.id)), 'a stored task the store does not list');
  });
  await row(t, 'no event of a task comes before the answer to its execute_task', () => {
    const lines = system.host.lines.filter((l) => l.generation === system.host.generation).map((l) => l.msg);
    const early = [];
    for (const c of system.relay.commands.filter((x) => x.cmd === 'execute_task')) {
      const answered = lines.findIndex((m) => m.id === c.pipeId);
      const first = lines.findIndex((m) => m.event === 'agent-message' && mentions(JSON.parse(m.payload).payload, c.args.taskId));
      if (first >= 0 && (answered < 0 || first < answered)) early.push(c.args.taskId);
    }
    equal(early, [], 'tasks with an event before their answer');
  });
  await row(t, 'the Tasks tab counts the hundred tasks', async () => {
    await showTab(page, 'Tasks');
    equal(await page.locator('[data-panel="task-count"]').textContent(), `${COUNT} tasks`, 'the count');
  });
});
