// Work cut off and the application coming back: the window reloaded while the engine runs a task, the host killed
// (a crash) or terminated (ended as a quit ends it) in the middle of a task and a shift, and started again on the
// same HOME. Nothing may stay shown as working, no task may be listed twice or left in progress, the shift cut off
// ends (where the crash was last recorded, or at the termination) and comes back once as a new one that can be
// ended, and the files the user's office lives in are whole.
import { agents, check, equal, row, scenario, untilAgents, waitUntil } from './harness.mjs';
import { assignTask, dismissFirstHire, hireOllamaAgent, openAgent, quiskOff, quiskOn, skipOnboarding } from './flows.mjs';

const NAME = 'Slow Scribe';

const agentOf = async (page, id) => (await agents(page)).find((a) => a.identity.id === id);
const topBarWorking = (page) => page.getByText(/^Working: \d+$/).textContent();

// Assigns a task whose answer Ollama holds back, and waits until the engine has asked for it.
async function taskInFlight(system, title) {
  const asked = system.ollama.requests().length;
  system.ollama.hold();
  await openAgent(system.page, NAME);
  await assignTask(system.page, title);
  await waitUntil(() => system.ollama.requests().length > asked, `the task "${title}" to reach Ollama`);
}

scenario('a task and a shift cut off by a reload, a kill and a termination', { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  const { identity } = await hireOllamaAgent(system, { name: NAME, fileTools: false });
  const id = identity.id;
  await openAgent(page, NAME);
  await quiskOn(page);

  await taskInFlight(system, 'Summarise the minutes');
  await system.reload();
  system.ollama.release();
  await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.taskHistory.some((x) => x.status === 'completed'), 'the result after the reload');
  await system.quiet();
  await row(t, 'the result of a task that ran across a reload is listed and stored once', async () => {
    const history = (await agentOf(page, id)).taskHistory;
    equal(history.map((x) => x.status), ['completed'], 'the agent\'s tasks');
    equal(system.db(`SELECT status FROM task_history WHERE agent_id = '${id}'`), [{ status: 'completed' }], 'task_history');
  });
  await row(t, 'after the reload the agent is not left working', async () => {
    equal((await agentOf(page, id)).status, 'quisked_on', 'the agent\'s status');
    equal(await topBarWorking(page), 'Working: 0', 'the top bar');
  });

  const files = () => ({
    settings: system.file('config.toml'),
    agent: system.file(`agents/${id}.toml`),
  });
  const before = files();
  check(before.settings && before.agent, 'no settings or agent file to compare');
  const openShifts = () => system.db(`SELECT id FROM timesheets WHERE agent_id = '${id}' AND quisked_off_at IS NULL`);
  // Killed, the host writes nothing more and the next start ends the shift at the last moment recorded; terminated,
  // it ends the shift itself at that moment, as a quit does.
  const endedAsIt = {
    SIGKILL: (end, signalled) => end <= signalled,
    SIGTERM: (end, signalled) => end >= signalled,
  };
  for (const signal of ['SIGKILL', 'SIGTERM']) {
    await taskInFlight(system, `Cut off by ${signal}`);
    const [cut] = openShifts();
    const signalled = Date.now();
    await system.restart({ signal });
    system.ollama.release();
    await untilAgents(page, (list) => list.some((a) => a.identity.id === id), 'the agent after the restart');
    await system.quiet();

    await row(t, `after ${signal} nothing is shown working and no task is left in progress`, async () => {
      const agent = await agentOf(page, id);
      equal(agent.status, 'quisked_on', 'the agent\'s status');
      equal(agent.taskHistory.filter((x) => x.status !== 'completed').map((x) => x.title), [], 'unfinished tasks');
      equal(await topBarWorking(page), 'Working: 0', 'the top bar');
    });
    await row(t, `after ${signal} the settings and the agent's file are whole`, () => equal(files(), before, 'the files'));
    await row(t, `after ${signal} the shift is open once in the database`, () =>
      equal(system.db(`SELECT count(*) AS n FROM timesheets WHERE agent_id = '${id}' AND quisked_off_at IS NULL`), [{ n: 1 }], 'open timesheets'),
    );
    await row(t, `the shift cut off by ${signal} ended as the application did`, () => {
      const [{ off }] = system.db(`SELECT quisked_off_at AS off FROM timesheets WHERE id = '${cut.id}'`);
      check(off !== null && endedAsIt[signal](Date.parse(off), signalled), `the shift ended at ${off}; the ${signal} came at ${new Date(signalled).toISOString()}`);
    });
  }

  await openAgent(page, NAME);
  await quiskOff(page);
  await system.quiet();
  await row(t, 'Quisk Off after the restarts closes the shift that was cut off', () =>
    equal(system.db(`SELECT count(*) AS n FROM timesheets WHERE agent_id = '${id}' AND quisked_off_at IS NULL`), [{ n: 0 }], 'open timesheets'),
  );
});
