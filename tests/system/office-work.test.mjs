// A day's work in the office as a user does it, quick hands included.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { agents, equal, row, scenario, untilAgents } from './harness.mjs';
import { button, dismissFirstHire, goTo, skipOnboarding } from './flows.mjs';

const NAME = 'Quick Quill';

scenario('a day in the office with quick hands', { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);

  await goTo(page, 'Hire');
  await button(page, 'Build Custom Agent →').click();
  const wizard = page.locator('[data-hire-wizard]');
  await wizard.getByPlaceholder('e.g. Ada Lovelace').fill(NAME);
  await button(page, 'Next →').click();
  await wizard.getByLabel('Provider').selectOption('ollama');
  await wizard.getByLabel('Model').fill('llama3');
  await button(page, 'Next →').click();
  await button(page, 'Next →').click();
  await wizard.locator('[data-review]').waitFor();
  await button(page, 'Create Agent').dblclick();
  await untilAgents(page, (list) => list.some((a) => a.identity.name === NAME), 'the hire in the store');
  await system.quiet();
  await row(t, 'a double press on "Create Agent" hires one agent', async () => {
    equal((await agents(page)).map((a) => a.identity.name), [NAME], 'the office\'s agents');
    equal(system.db('SELECT name FROM agent_configs'), [{ name: NAME }], 'agent_configs');
    equal(readdirSync(join(system.dataDir, 'agents')).filter((f) => f.endsWith('.toml')).length, 1, 'agent files');
  });
});
