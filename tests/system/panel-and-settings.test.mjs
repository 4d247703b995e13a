// Edits in the agent panel reach the engine, and a visit to Settings stores nothing the user did not choose.
import { check, equal, row, scenario, untilAgents, waitUntil } from './harness.mjs';
import { assignTask, button, dismissFirstHire, goTo, hireOllamaAgent, openAgent, quiskOn, skipOnboarding } from './flows.mjs';

const PROMPT = 'You only speak of oolong.';

scenario('panel edits reach the engine; opening Settings stores no default model', { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);

  await goTo(page, 'Settings');
  await page.locator('[data-settings-section="default-model"] [data-model-picker]').waitFor();
  await system.quiet();
  await row(t, 'opening Settings stores no default model', () => {
    check(!/^\[model\]/m.test(system.file('config.toml') ?? ''), 'config.toml has a [model] section');
    equal(system.relay.commands.filter((c) => c.cmd === 'save_default_model').length, 0, 'save_default_model commands');
  });

  const agent = await hireOllamaAgent(system, { name: 'Leaf Reader', prompt: 'You review tea leaves.', fileTools: false });
  const id = agent.identity.id;
  await openAgent(page, 'Leaf Reader');
  const panel = page.locator('[data-panel="agent-panel"]');
  await panel.getByRole('button', { name: 'Edit agent' }).click();
  const form = panel.locator('[data-panel="identity-edit"]');
  await form.getByLabel('Name').fill('Leaf Sage');
  await form.getByLabel('System Prompt').fill(PROMPT);
  await form.getByRole('button', { name: 'Save', exact: true }).click();
  await panel.locator('[data-panel="agent-name"]', { hasText: 'Leaf Sage' }).waitFor();
  await waitUntil(() => system.db(`SELECT name FROM agent_configs WHERE id = '${id}'`)[0]?.name === 'Leaf Sage', 'the edited row');

  await quiskOn(page);
  await assignTask(page, 'Describe the oolong');
  await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.taskHistory.some((x) => x.status === 'completed'), 'the task to complete');
  const request = system.ollama.requests().find((r) => r.messages?.some((m) => m.role === 'user' && m.content.includes('Describe the oolong')));

  await row(t, 'the engine works with the system prompt saved in the panel', () => {
    check(request, 'no request for the task reached the model');
    equal(request.messages.find((m) => m.role === 'system')?.content, PROMPT, 'the system prompt sent');
  });
  await row(t, 'the agent file carries the edited name and prompt', () => {
    const toml = system.file(`agents/${id}.toml`);
    check(/^name = "Leaf Sage"$/m.test(toml), `the agent file's name: ${toml}`);
    check(toml.includes(PROMPT), 'the agent file keeps the old system prompt');
  });
  await row(t, 'the database row carries the edits', () =>
    equal(system.db(`SELECT name, system_prompt FROM agent_configs WHERE id = '${id}'`), [{ name: 'Leaf Sage', system_prompt: PROMPT }], 'agent_configs'),
  );
});
