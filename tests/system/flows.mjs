// What a user does in the interface, step by step, through what the screen offers (roles and texts).
import { agentNamed, LONG, waitUntil } from './harness.mjs';

export const button = (page, name) => page.getByRole('button', { name, exact: true });

// The main window (past onboarding) is on screen.
export const mainShell = (page) => page.locator('[data-shell="main"]').waitFor();

// Dismisses the first-hire dialog when it is offered, once the page has settled.
export async function dismissFirstHire(system) {
  await system.quiet();
  const later = button(system.page, "I'll set up later");
  if (await later.isVisible()) await later.click();
}

// The welcome step's "Skip": the office opens empty.
export async function skipOnboarding(system) {
  const { page } = system;
  await page.getByRole('heading', { name: 'Welcome to QuiskOn!' }).waitFor();
  await button(page, 'Skip').click();
  await mainShell(page);
}

export async function goTo(page, name) {
  await page.locator('[data-panel="sidebar"]').getByRole('button', { name, exact: true }).click();
}

// The custom wizard of the Hire page, with an Ollama model; answers the new agent as the store holds it.
export async function hireOllamaAgent(system, options) {
  const { page } = system;
  await fillHireWizard(page, options);
  await button(page, 'Create Agent').click();
  return waitUntil(() => agentNamed(page, options.name), `the agent ${options.name} in the store`);
}

// The custom wizard filled in up to its review, with "Create Agent" not yet pressed. A provider other than Ollama
// keeps the model that the wizard offers first.
export async function fillHireWizard(page, { name, department = 'Engineering', provider = 'ollama', model = 'llama3', prompt = '', fileTools = true }) {
  await goTo(page, 'Hire');
  await button(page, 'Build Custom Agent →').click();
  const wizard = page.locator('[data-hire-wizard]');
  await wizard.getByPlaceholder('e.g. Ada Lovelace').fill(name);
  await wizard.getByLabel('Department').selectOption(department);
  await button(page, 'Next →').click();
  await wizard.getByLabel('Provider').selectOption(provider);
  if (provider === 'ollama') await wizard.getByLabel('Model').fill(model);
  await button(page, 'Next →').click();
  await wizard.locator('[data-wizard-step="Prompt & Tools"]').waitFor();
  if (prompt) await wizard.getByPlaceholder('e.g. You are a helpful assistant that specialises in...').fill(prompt);
  if (fileTools) await wizard.locator('[data-tool="file_system"] input').check();
  await button(page, 'Next →').click();
  await wizard.locator('[data-review]').waitFor();
}

// Selects the agent in the roster, unless the right panel shows it already (a second press would close it).
export async function openAgent(page, name) {
  const panel = page.locator('[data-panel="agent-panel"]');
  const entry = page.locator('[data-panel="roster"]').getByRole('button', { name, exact: true });
  if ((await entry.getAttribute('aria-pressed')) !== 'true') await entry.click();
  await panel.locator('[data-panel="agent-name"]', { hasText: name }).waitFor();
  return panel;
}

export async function showTab(page, name) {
  await page.locator('[data-panel="agent-panel"]').getByRole('tab', { name, exact: true }).click();
}

export async function quiskOn(page) {
  const panel = page.locator('[data-panel="agent-panel"]');
  await panel.getByRole('button', { name: 'Quisk On', exact: true }).click();
  await panel.getByRole('button', { name: 'Quisk Off', exact: true }).waitFor();
}

export async function quiskOff(page) {
  const panel = page.locator('[data-panel="agent-panel"]');
  await panel.getByRole('button', { name: 'Quisk Off', exact: true }).click();
  await panel.getByRole('button', { name: 'Quisk On', exact: true }).waitFor();
}

// The Tasks tab's form.
export async function assignTask(page, title, description = '') {
  await showTab(page, 'Tasks');
  const panel = page.locator('[data-panel="agent-panel"]');
  await button(page, '+ New').click();
  const form = panel.locator('[data-panel="assign-form"]');
  await form.getByPlaceholder('Enter task title').fill(title);
  if (description) await form.getByPlaceholder('Optional description').fill(description);
  await form.getByRole('button', { name: 'Assign', exact: true }).click();
  await form.waitFor({ state: 'detached', timeout: LONG });
}

// One chat line, sent with Enter; waits until the input has been cleared (the line was taken).
export async function chat(page, text) {
  const input = page.locator('[data-panel="chat-input"]');
  if (!(await input.isVisible())) await showTab(page, 'Chat');
  await input.fill(text);
  await input.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-panel="chat-input"]')?.value === '', null, { timeout: LONG });
}

// The text of the agent panel's totals line, e.g. ["126 tokens", "$0.00", "Desk: desk-1"].
export const panelTotals = (page) => page.locator('[data-panel="agent-totals"] span').allTextContents();

// The Timesheet tab's rows, label -> value.
export async function timesheet(page) {
  await showTab(page, 'Timesheet');
  const sheet = page.locator('[data-panel="timesheet"]');
  await sheet.waitFor();
  return sheet.evaluate((el) => {
    const out = {};
    for (const row of el.querySelectorAll('div')) {
      const spans = row.querySelectorAll(':scope > span');
      if (spans.length === 2) out[spans[0].textContent.replace(/^\S+\s/, '').trim()] = spans[1].textContent.trim();
    }
    return out;
  });
}

const selectedAgent = (page) => page.evaluate(() => window.__QUISKON_TEST_HOOKS__.store.getState().selectedAgentId);

// Whether a press on the figure drawn at `deskId` of the office canvas selects the agent `agentId`. The agent is
// first deselected through its roster entry, so only a press on its own figure selects it again.
export async function agentDrawnAt(page, agentId, deskId) {
  if ((await selectedAgent(page)) === agentId) await page.locator(`[data-roster-agent="${agentId}"]`).click();
  await page.waitForFunction(() => window.__QUISKON_TEST_HOOKS__.store.getState().selectedAgentId === null);
  const canvas = page.locator('[data-office-page] canvas');
  await canvas.waitFor();
  const { desk, tileSize, gridWidth } = await page.evaluate((id) => {
    const layout = window.__QUISKON_TEST_HOOKS__.store.getState().mapmakerLayout;
    return { desk: layout.desks.find((d) => d.id === id), tileSize: layout.tileSize, gridWidth: layout.gridWidth };
  }, deskId);
  if (!desk) throw new Error(`the layout has no ${deskId}`);
  const box = await canvas.boundingBox();
  // The office is drawn scaled to fit the page area: layout pixels to screen pixels.
  const scale = box.width / (gridWidth * tileSize);
  // The figure sits behind the desk; its face shows above the desk's top row.
  const x = (desk.gridX + 0.5) * tileSize;
  const y = (desk.gridY - 0.375) * tileSize;
  await page.mouse.click(box.x + x * scale, box.y + y * scale);
  return (await selectedAgent(page)) === agentId;
}
