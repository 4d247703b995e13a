// Backup, then more work, then restore: after the restart the office is the one that was backed up, in the
// database, in the agents' files and workspaces, and on screen.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { agents, check, equal, row, scenario, untilAgents } from './harness.mjs';
import { assignTask, button, dismissFirstHire, goTo, hireOllamaAgent, mainShell, openAgent, quiskOn, skipOnboarding } from './flows.mjs';

const VAULT_PASSPHRASE = 'vault passphrase 1';
const BACKUP_PASSPHRASE = 'backup passphrase 2';
const TABLES = ['agent_configs', 'task_history', 'token_ledger', 'timesheets'];

// What the office is, on disk: every table's rows, and every file of the data directory but those that a start
// writes anew (the session token, the database's own files, logs).
function snapshot(system) {
  const files = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const rel = relative(system.dataDir, path);
      if (rel === '.session_token' || rel === 'db' || rel === 'logs') continue;
      if (statSync(path).isDirectory()) walk(path);
      else files[rel] = readFileSync(path).toString('base64');
    }
  };
  walk(system.dataDir);
  const tables = Object.fromEntries(TABLES.map((t) => [t, system.db(`SELECT * FROM ${t} ORDER BY id`)]));
  return { files, tables };
}

const withoutShift = (row) => {
  const { shift: _, ...extras } = JSON.parse(row.config_json ?? '{}');
  return { ...row, config_json: JSON.stringify(extras), updated_at: undefined };
};
const shiftStart = ({ id, agent_id, date, quisked_on_at }) => ({ id, agent_id, date, quisked_on_at });

async function doneTasks(page, id, n) {
  await untilAgents(page, (list) => list.find((a) => a.identity.id === id)?.taskHistory.filter((x) => x.status === 'completed').length >= n, `${n} completed tasks`);
}

scenario('backup, then restore: the restored office is what was backed up', { ollama: true }, async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  await goTo(page, 'Settings');
  await page.getByPlaceholder('Enter a strong passphrase').fill(VAULT_PASSPHRASE);
  await page.getByPlaceholder('Confirm passphrase').fill(VAULT_PASSPHRASE);
  await button(page, 'Create Vault').click();
  await page.getByText('Vault is unlocked').waitFor();

  const kept = await hireOllamaAgent(system, { name: 'Archivist' });
  await openAgent(page, 'Archivist');
  await quiskOn(page);
  await assignTask(page, 'File the letters', 'write letters/index.md: A to Z.');
  await doneTasks(page, kept.identity.id, 1);
  await system.quiet();
  const backedUp = snapshot(system);
  check(backedUp.files[`agents/${kept.identity.id}/workspace/letters/index.md`] !== undefined, 'the task wrote no file');

  const archive = join(system.root, 'office.quiskon-backup');
  await goTo(page, 'Settings');
  await button(page, 'Export Backup').click();
  const exportDialog = page.getByRole('dialog', { name: 'EXPORT BACKUP' });
  await exportDialog.getByPlaceholder('Enter passphrase (8+ characters)').fill(BACKUP_PASSPHRASE);
  await exportDialog.getByPlaceholder('Confirm passphrase').fill(BACKUP_PASSPHRASE);
  system.desktop.willSave(archive);
  await exportDialog.getByRole('button', { name: 'Create Backup' }).click();
  await page.getByText('Backup created successfully').waitFor();
  await row(t, 'the backup file is written', () => check(existsSync(archive) && statSync(archive).size > 0, 'no backup file'));

  // Work done after the backup, which the restore is to take back.
  const later = await hireOllamaAgent(system, { name: 'Latecomer' });
  await openAgent(page, 'Latecomer');
  await quiskOn(page);
  await assignTask(page, 'Scribble', 'write scribble.md: later work');
  await doneTasks(page, later.identity.id, 1);
  await openAgent(page, 'Archivist');
  await assignTask(page, 'Another letter', 'write letters/late.md: after the backup');
  await doneTasks(page, kept.identity.id, 2);

  await goTo(page, 'Settings');
  system.desktop.willOpen(archive);
  await button(page, 'Import Backup').click();
  const restoreDialog = page.getByRole('dialog', { name: 'RESTORE BACKUP' });
  await restoreDialog.getByPlaceholder('Enter backup passphrase').fill(BACKUP_PASSPHRASE);
  await restoreDialog.getByRole('button', { name: 'Restore', exact: true }).click();
  await page.getByRole('dialog', { name: 'RESTORE COMPLETE' }).getByRole('button', { name: 'OK' }).click();

  await system.restart();
  await mainShell(page);
  await untilAgents(page, (list) => list.length > 0, 'the restored office');
  await system.quiet();
  const restored = snapshot(system);

  await row(t, 'the office on screen is the one backed up', async () => {
    const list = await agents(page);
    equal(list.map((a) => a.identity.name), ['Archivist'], 'agents');
    equal(list[0].taskHistory.map((x) => x.status), ['completed'], 'Archivist\'s tasks');
    equal(await page.locator('[data-panel="roster"] button').allTextContents(), ['Archivist'], 'the roster');
  });
  for (const table of ['task_history', 'token_ledger'])
    await row(t, `${table} is as backed up`, () => equal(restored.tables[table], backedUp.tables[table], table));
  // A restart ends the shifts that were open and brings their agents back on shift in new ones: apart from that,
  // the agents and their shifts are as backed up.
  await row(t, 'agent_configs is as backed up, the shift it keeps a new one', () =>
    equal(restored.tables.agent_configs.map(withoutShift), backedUp.tables.agent_configs.map(withoutShift), 'agent_configs'),
  );
  await row(t, 'timesheets is as backed up, the open shifts ended and begun anew', () => {
    const backedIds = new Set(backedUp.tables.timesheets.map((s) => s.id));
    const kept = restored.tables.timesheets.filter((s) => backedIds.has(s.id));
    equal(kept.map(shiftStart), backedUp.tables.timesheets.map(shiftStart), 'the backed-up shifts');
    equal(kept.filter((s) => s.quisked_off_at === null).length, 0, 'backed-up shifts still open');
    const opened = restored.tables.timesheets.filter((s) => !backedIds.has(s.id)).map((s) => [s.agent_id, s.quisked_off_at]);
    const wereOpen = backedUp.tables.timesheets.filter((s) => s.quisked_off_at === null).map((s) => [s.agent_id, null]);
    equal(opened, wereOpen, 'the new shifts');
  });
  await row(t, 'the agents\' files, workspaces, vault and settings are as backed up', () => {
    equal(Object.keys(restored.files).sort(), Object.keys(backedUp.files).sort(), 'the files');
    for (const [name, body] of Object.entries(backedUp.files)) equal(restored.files[name], body, name);
  });
  await row(t, 'the restored vault opens with its passphrase', async () => {
    await goTo(page, 'Settings');
    await page.getByPlaceholder('Enter your passphrase').fill(VAULT_PASSPHRASE);
    await button(page, 'Unlock').click();
    await page.getByText('Vault is unlocked').waitFor();
  });
});
