// Whether two builds of the interface show every screen alike, pixel for pixel: the office,
// the agent panel's tabs, the dashboard's tabs, the hire page and its dialogs, settings with
// its backup and vault dialogs, each onboarding step, the layout editor, the error strip and
// the update banner, each reached the way the browser tests reach it, against the fake host,
// at 1280x800 on playwright's stopped clock. Prints each screen, how many pixels differ and
// where; exits non-zero when any do. Pieces that follow the page's frame timing (the office's
// pulsing dots) differ between two runs of one build as well: run a build against itself for
// that baseline. A tool for changes that must not alter what is drawn, not a test.
// SCREENS_OUT=DIR keeps both images of each screen; SCREENS=name,name runs only those.
//
//   node bench/screens.mjs DIST_A DIST_B
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

const [a, b] = process.argv.slice(2).map((d) => resolve(d));
if (!a || !b) {
  console.error('usage: node bench/screens.mjs DIST_A DIST_B');
  process.exit(2);
}
process.env.QUISKON_UI_DIST = a;
const { startHarness } = await import('../e2e/harness.mjs');
const { fakeHostInitScript } = await import('../e2e/fakeHost.mjs');
const { startStaticServer } = await import('../e2e/server.mjs');
const { agentRow, ok, OFFICE_ANSWERS } = await import('../e2e/fixtures.mjs');

const START = Date.parse('2026-03-01T09:00:00.000Z');
// Every screen is drawn at this moment, however long reaching it took on the clock.
const SHOT_AT = START + 20_000;
const FRAME = 16;
const VIEWPORT = { width: 1280, height: 800 };
const LIMIT_MS = 120_000;

const claude = { binary_name: 'claude', binary_path: '/usr/local/bin/claude', display_name: 'Claude Code', provider: 'anthropic', available: true };
const key = (provider) => ({ provider, label: `My ${provider} key`, masked_key: 'sk-a...xyz', added_at: '2026-02-05T10:00:00Z' });
const taskRow = (id, agent_id, status, output, tokens_used, cost_usd, duration_ms, started_at) => ({
  id, agent_id, title: `Task ${id}`, description: null, status, output, output_type: 'text', tokens_used, cost_usd, duration_ms, started_at, completed_at: null,
});
// Two agents with a few finished tasks, so that the panel, the board and the charts have content.
const STAFFED = {
  ...OFFICE_ANSWERS,
  db_load_all_agents: ok([agentRow('a1', 'Zoe Writer'), agentRow('b2', 'Bo Writer')]),
  db_load_recent_tasks: ok([
    taskRow('t3', 'b2', 'failed', 'Rate limited', 1000, 0.2, 2000, '2026-02-28T10:00:00.000Z'),
    taskRow('t2', 'a1', 'completed', 'A short post', 800, 0.3, 30000, '2026-02-28T09:00:00.000Z'),
    taskRow('t1', 'a1', 'completed', 'Wrote "Intro", part 1', 1200, 0.6, 65000, '2026-02-27T10:00:00.000Z'),
  ]),
  load_agent_config: { err: 'Agent config not found: x' },
};
const FIRST_LAUNCH = { ...OFFICE_ANSWERS, is_onboarding_complete: ok(false), vault_exists: ok(false), vault_list_providers: ok([]) };
const BACKUP = { 'shell.open_dialog': ok('/home/me/old.quiskon-backup'), get_backup_info: ok({ valid: true, version: 1, size_bytes: 900 }), restore_backup: ok(null) };

// Steps that reach a screen; each gets the helpers of its page (below).
const sidebar = (ui, name) => ui.click(ui.page.locator('[data-panel=sidebar]').getByRole('button', { name, exact: true }));
const button = (ui, name, scope = ui.page) => ui.click(scope.getByRole('button', { name, exact: true }));
const office = async (ui) => {
  await ui.until(() => window.__fakeHost.listening('agent-message') === 1);
  await ui.see(ui.page.locator('[data-office-page] canvas'));
};
const agentPanel = async (ui, tab) => {
  await office(ui);
  await ui.click(ui.page.locator('[data-roster-agent="a1"]'));
  const panel = ui.page.locator('[data-panel="agent-panel"][data-agent-id="a1"]');
  await ui.see(panel);
  if (tab) await ui.click(panel.getByRole('tab', { name: tab }));
};
const dashboard = async (ui, tab) => {
  await office(ui);
  await sidebar(ui, 'Dashboard');
  await ui.see(ui.page.locator('[data-dashboard="page"]'));
  if (tab) await ui.click(ui.page.getByRole('tab', { name: tab, exact: true }));
  else await ui.see(ui.page.locator('[data-dashboard="chart-card"]').nth(3));
};
const settings = async (ui) => {
  await ui.see(ui.page.locator('[data-shell=main]'));
  await sidebar(ui, 'Settings');
  await ui.see(ui.page.locator('[data-settings-page]'));
};
const settingsSection = async (ui, name, text) => {
  await settings(ui);
  const section = ui.page.locator(`[data-settings-section=${name}]`);
  await ui.see(section.getByText(text, { exact: true }).first());
  await ui.settle();
  await section.evaluate((e) => e.scrollIntoView({ block: 'start' }));
  return section;
};
const wizard = async (ui, steps) => {
  await ui.see(ui.page.locator('[data-shell=main]'));
  await sidebar(ui, 'Hire');
  await button(ui, 'Build Custom Agent →');
  await ui.see(ui.page.locator('[data-hire-wizard]'));
  if (steps === 0) return;
  await ui.fill(ui.page.getByPlaceholder('e.g. Ada Lovelace'), 'Pixel Pat');
  for (let i = 0; i < steps; i++) {
    await button(ui, 'Next →');
    if (i === 0) {
      await ui.select(ui.page.getByLabel('Provider'), 'ollama');
      await ui.fill(ui.page.getByLabel('Model'), 'llama3');
    }
  }
};
const onboarding = async (ui, ...steps) => {
  await ui.see(ui.page.getByText('Welcome to QuiskOn!'));
  for (const name of steps) await button(ui, name);
};
const backupDialog = async (ui) => {
  const section = await settingsSection(ui, 'backup', 'Import Backup');
  await button(ui, 'Import Backup', section);
  const dialog = ui.page.getByRole('dialog', { name: 'RESTORE BACKUP' });
  await ui.see(dialog);
  return dialog;
};

const SCREENS = [
  ['office', STAFFED, office],
  ['office-empty', OFFICE_ANSWERS, office],
  ['panel-chat', STAFFED, (ui) => agentPanel(ui)],
  ['panel-tasks', STAFFED, (ui) => agentPanel(ui, 'Tasks')],
  ['panel-timesheet', STAFFED, (ui) => agentPanel(ui, 'Timesheet')],
  ['dashboard-charts', STAFFED, (ui) => dashboard(ui)],
  ['dashboard-agents', STAFFED, (ui) => dashboard(ui, 'Agents')],
  ['dashboard-tasks', STAFFED, (ui) => dashboard(ui, 'Tasks')],
  ['hire', { ...OFFICE_ANSWERS, vault_list_providers: ok([key('anthropic')]) }, async (ui) => {
    await ui.see(ui.page.locator('[data-shell=main]'));
    await sidebar(ui, 'Hire');
    await ui.see(ui.page.locator('[data-hire-page]'));
  }],
  ...['identity', 'model', 'prompt', 'review'].map((step, i) => [
    `hire-wizard-${step}`, { ...OFFICE_ANSWERS, vault_exists: ok(false), vault_is_unlocked: ok(false) }, (ui) => wizard(ui, i),
  ]),
  ['hire-vault-locked', { ...OFFICE_ANSWERS, vault_exists: ok(true), vault_is_unlocked: ok(false) }, async (ui) => {
    await ui.see(ui.page.locator('[data-shell=main]'));
    await sidebar(ui, 'Hire');
    await button(ui, 'Build Custom Agent →');
    await ui.see(ui.page.locator('[data-vault-locked-dialog]'));
  }],
  ['first-hire', { ...OFFICE_ANSWERS, detect_cli_agents: ok([claude]) }, async (ui) => {
    await office(ui);
    await ui.see(ui.page.locator('[data-cli-hire-modal]'));
  }],
  ['cli-hire', { ...STAFFED, detect_cli_agents: ok([claude]) }, async (ui) => {
    await settings(ui);
    await button(ui, 'Hire a New Agent');
    await ui.see(ui.page.locator('[data-cli-hire-modal]'));
  }],
  ['settings', STAFFED, settings],
  ['settings-backup-export', STAFFED, async (ui) => {
    const section = await settingsSection(ui, 'backup', 'Export Backup');
    await button(ui, 'Export Backup', section);
    await ui.see(ui.page.getByRole('dialog', { name: 'EXPORT BACKUP' }));
  }],
  ['settings-backup-restore', { ...STAFFED, ...BACKUP }, backupDialog],
  ['settings-backup-restored', { ...STAFFED, ...BACKUP }, async (ui) => {
    const dialog = await backupDialog(ui);
    await ui.fill(dialog.getByPlaceholder('Enter backup passphrase'), 'right one');
    await button(ui, 'Restore', dialog);
    await ui.see(ui.page.getByRole('dialog', { name: 'RESTORE COMPLETE' }));
  }],
  ['vault-setup', { ...STAFFED, vault_exists: ok(false) }, (ui) => settingsSection(ui, 'api-keys', 'Set Up Your Vault')],
  ['vault-unlock', { ...STAFFED, vault_exists: ok(true), vault_is_unlocked: ok(false) }, (ui) => settingsSection(ui, 'api-keys', 'Unlock Vault')],
  ['vault-keys', { ...STAFFED, vault_exists: ok(true), vault_is_unlocked: ok(true), vault_list_providers: ok([key('anthropic')]) }, async (ui) => {
    const section = await settingsSection(ui, 'api-keys', 'Lock Vault');
    await ui.see(section.locator('[data-key-row=anthropic]'));
  }],
  ['vault-add-key', { ...STAFFED, vault_exists: ok(true), vault_is_unlocked: ok(true), vault_list_providers: ok([]) }, async (ui) => {
    const section = await settingsSection(ui, 'api-keys', '+ Add API Key');
    await button(ui, '+ Add API Key', section);
    await ui.see(section.locator('[data-add-key]'));
  }],
  ['mapmaker', STAFFED, async (ui) => {
    await settings(ui);
    const heading = ui.page.getByRole('heading', { name: 'Office Mapmaker' });
    await ui.see(heading);
    await ui.settle();
    await heading.evaluate((e) => e.scrollIntoView({ block: 'start' }));
    await ui.see(ui.page.locator('[data-mapmaker-grid]'));
  }],
  ['onboarding-welcome', FIRST_LAUNCH, (ui) => onboarding(ui)],
  ['onboarding-key', FIRST_LAUNCH, async (ui) => {
    await onboarding(ui, 'Get Started →');
    await ui.see(ui.page.getByText('STEP 1: ADD YOUR API KEY'));
  }],
  ['onboarding-hire', FIRST_LAUNCH, async (ui) => {
    await onboarding(ui, 'Get Started →', 'Next →');
    await ui.see(ui.page.getByText('STEP 2: HIRE YOUR FIRST AGENT'));
  }],
  ['onboarding-task', FIRST_LAUNCH, async (ui) => {
    await onboarding(ui, 'Get Started →', 'Next →', 'Skip this step →');
    await ui.see(ui.page.getByText('Type a task for your agent:'));
  }],
  ['onboarding-done', FIRST_LAUNCH, async (ui) => {
    await onboarding(ui, 'Get Started →', 'Next →', 'Skip this step →', 'Skip →');
    await ui.see(ui.page.getByText('Your office is set up. Hire agents from the Hire page to get started.'));
  }],
  ['onboarding-restore', { ...FIRST_LAUNCH, ...BACKUP }, async (ui) => {
    await onboarding(ui, 'Restore from Backup →');
    await ui.see(ui.page.getByText('RESTORE FROM BACKUP'));
  }],
  ['error-strip', OFFICE_ANSWERS, async (ui) => {
    await office(ui);
    // Not on a timer: the clock would throw the error at the tool instead of the page.
    await ui.page.evaluate(() => {
      void Promise.reject('unexpected failure');
      queueMicrotask(() => {
        throw new Error('something broke');
      });
    });
    await ui.until(() => document.querySelectorAll('#error-overlay > div').length === 2);
  }],
  ['update-banner', OFFICE_ANSWERS, async (ui) => {
    await office(ui);
    await ui.until(() => window.__fakeHost.listening('update-installing') === 1);
    await ui.page.evaluate(() => window.__fakeHost.fire('update-available', { version: '0.2.0', body: 'Faster offices', date: null }));
    await ui.see(ui.page.locator('[data-update-banner]'));
  }],
];

// The page's clock stands still but for the frames this moves it on: while a step waits, the
// clock runs a frame at a time, so timers and frames fire as the step needs them. Before each
// action the fonts in use have arrived: a face that comes late (the emoji, the monospace)
// moves what follows it, and a click would then scroll the page by another amount.
const helpers = (page) => {
  const pump = async (action) => {
    let done = false;
    const result = action.finally(() => (done = true));
    result.catch(() => {});
    while (!done) await page.clock.runFor(FRAME);
    return result;
  };
  const settle = async () => {
    do {
      await page.clock.runFor(2 * FRAME);
      await page.evaluate(() => document.fonts.ready);
    } while (!(await page.evaluate(() => document.fonts.status === 'loaded')));
  };
  return {
    page,
    settle,
    see: (locator) => pump(locator.waitFor()),
    click: async (locator) => {
      await settle();
      await pump(locator.click());
    },
    fill: async (locator, text) => {
      await settle();
      await pump(locator.fill(text));
    },
    select: async (locator, value) => {
      await settle();
      await pump(locator.selectOption(value));
    },
    until: async (check) => {
      const limit = Date.now() + LIMIT_MS;
      while (!(await page.evaluate(check))) {
        if (Date.now() > limit) throw new Error(`timed out waiting for ${check}`);
        await page.clock.runFor(FRAME);
      }
    },
  };
};

const shoot = async (browser, url, [, answers, reach]) => {
  // A context per screen: no storage (such as a put-off first-hire offer) carries over.
  const context = await browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(LIMIT_MS);
  try {
    const page = await context.newPage();
    // Paused a little after the start, which the clock may already have passed when asked.
    await page.clock.install({ time: START });
    await page.clock.pauseAt(START + 1000);
    await page.addInitScript(fakeHostInitScript, { answers });
    await page.goto(`${url}/index.html`);
    const ui = helpers(page);
    await reach(ui);
    await ui.settle();
    const now = await page.evaluate(() => Date.now());
    if (now > SHOT_AT) throw new Error(`reaching the screen took ${now - START} ms of the clock`);
    await page.clock.runFor(SHOT_AT - now);
    await page.evaluate(() => document.fonts.ready);
    return await page.screenshot({ animations: 'disabled' });
  } finally {
    await context.close();
  }
};

// Pixels that differ between two PNG images, decoded and compared in the browser.
const compare = async (page, pa, pb) => {
  if (pa.equals(pb)) return { same: true, differ: 0 };
  return page.evaluate(
    async ([x, y]) => {
      const decode = async (b64) => {
        const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [ia, ib] = [await decode(x), await decode(y)];
      if (ia.width !== ib.width || ia.height !== ib.height) return { same: false, differ: -1, size: [ia.width, ia.height, ib.width, ib.height] };
      let differ = 0;
      let most = 0;
      const box = [Infinity, Infinity, -1, -1];
      for (let i = 0; i < ia.data.length; i += 4) {
        if (ia.data[i] !== ib.data[i] || ia.data[i + 1] !== ib.data[i + 1] || ia.data[i + 2] !== ib.data[i + 2] || ia.data[i + 3] !== ib.data[i + 3]) {
          differ++;
          for (let c = 0; c < 4; c++) most = Math.max(most, Math.abs(ia.data[i + c] - ib.data[i + c]));
          const p = i / 4;
          box[0] = Math.min(box[0], p % ia.width);
          box[1] = Math.min(box[1], Math.floor(p / ia.width));
          box[2] = Math.max(box[2], p % ia.width);
          box[3] = Math.max(box[3], Math.floor(p / ia.width));
        }
      }
      return { same: differ === 0, differ, box, most };
    },
    [pa.toString('base64'), pb.toString('base64')],
  );
};

const only = process.env.SCREENS?.split(',');
const h = await startHarness();
const other = await startStaticServer(b);
const scratch = await h.context.newPage();
let failed = 0;
try {
  for (const screen of SCREENS) {
    const [name] = screen;
    if (only && !only.includes(name)) continue;
    let shots;
    try {
      shots = [await shoot(h.browser, h.server.url, screen), await shoot(h.browser, other.url, screen)];
    } catch (e) {
      failed++;
      console.log(`${name}: not reached: ${String(e.message ?? e).split('\n')[0]}`);
      continue;
    }
    if (process.env.SCREENS_OUT) for (const [tag, png] of [['a', shots[0]], ['b', shots[1]]]) writeFileSync(`${process.env.SCREENS_OUT}/${name}-${tag}.png`, png);
    const r = await compare(scratch, ...shots);
    if (!r.same) failed++;
    if (r.differ === -1) console.log(`${name}: sizes differ ${r.size.join('/')}`);
    else if (r.differ === 0) console.log(`${name}: 0 pixels differ`);
    else console.log(`${name}: ${r.differ} pixels differ, within (${r.box[0]}, ${r.box[1]})-(${r.box[2]}, ${r.box[3]}), by up to ${r.most} in a channel`);
  }
} finally {
  await other.close();
  await h.close();
}
console.log(failed === 0 ? 'every screen is identical' : `${failed} screen(s) differ or were not reached`);
process.exit(failed === 0 ? 0 : 1);
