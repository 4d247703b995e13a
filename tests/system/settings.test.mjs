// The application's own settings as a user keeps them: the vault and its keys, the default model and the session
// token, on one Settings page and across a restart on the same HOME.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { check, equal, row, scenario, waitUntil } from './harness.mjs';
import { button, dismissFirstHire, goTo, mainShell, skipOnboarding } from './flows.mjs';

const PASSPHRASE = 'settings passphrase';
const VAULT_PASSPHRASE = 'the vault passphrase';

const keyList = (page) => page.locator('[data-settings-section="api-keys"]');

// The Settings page's key list, on a machine with no vault yet: a new vault under `passphrase`.
async function createVault(page, passphrase) {
  const keys = keyList(page);
  await keys.getByPlaceholder('Enter a strong passphrase').fill(passphrase);
  await keys.getByPlaceholder('Confirm passphrase').fill(passphrase);
  await button(page, 'Create Vault').click();
  await keys.getByText('Vault is unlocked').waitFor();
}

async function addKey(page, choice, label, key) {
  const keys = keyList(page);
  await button(page, '+ Add API Key').click();
  await keys.locator('[data-add-key] select').selectOption(choice);
  await keys.getByPlaceholder('My Anthropic Key').fill(label);
  await keys.locator('[data-add-key] input[type=password]').fill(key);
  await button(page, 'Save Key').click();
  await keys.locator(`[data-key-row=${choice.toLowerCase()}]`).waitFor();
}

scenario('Settings: the vault, its keys and the default model, on one page and after a restart', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  await goTo(page, 'Settings');
  const keys = keyList(page);
  const picker = page.locator('[data-settings-section="default-model"]');
  const notice = picker.locator('[role=note]');
  const testButton = picker.getByRole('button', { name: 'Test Connection' });

  await createVault(page, PASSPHRASE);
  await addKey(page, 'OpenAI', 'Work key', 'sk-proj-settings-0123456789');
  await picker.getByLabel('Provider').selectOption('openai');
  await picker.getByLabel('Model').selectOption('gpt-4o-mini');

  await row(t, 'the picker beside the key list follows the vault opened and the key added there', async () => {
    await system.quiet();
    equal(await notice.allTextContents(), [], 'the picker\'s notices');
    check(await testButton.isEnabled(), 'Test Connection stays disabled');
  });
  await row(t, 'a test of the stored key reaches the host and shows its answer', async () => {
    await testButton.click();
    const result = picker.locator('[data-test-result=failure]');
    await result.waitFor();
    check((await result.textContent()).startsWith('❌ Failed: '), `the result: ${await result.textContent()}`);
  });
  await row(t, 'a key deleted in the list is missed at once by the picker', async () => {
    await keys.locator('[data-key-row=openai]').getByRole('button', { name: 'Delete' }).click();
    await keys.locator('[data-key-row=openai]').getByRole('button', { name: 'Confirm' }).click();
    await notice.getByText('No API key stored for OpenAI. Add one in Settings > API Keys.').waitFor();
    check(await testButton.isDisabled(), 'Test Connection is usable without a key');
  });
  await row(t, 'a locked vault is told by the picker', async () => {
    await button(page, 'Lock Vault').click();
    await notice.getByText('Vault is locked. Unlock it in Settings > API Keys to test connections.').waitFor();
  });
  await row(t, 'the vault file is the owner\'s alone', () =>
    equal((statSync(join(system.dataDir, 'keys', 'vault.enc')).mode & 0o777).toString(8), '600', 'keys/vault.enc mode'),
  );
  const tokenBefore = system.file('.session_token');

  await system.restart();
  await mainShell(page);
  await goTo(page, 'Settings');
  await row(t, 'the default model chosen is back in the picker', async () => {
    await system.quiet();
    equal([await picker.getByLabel('Provider').inputValue(), await picker.getByLabel('Model').inputValue()], ['openai', 'gpt-4o-mini'], 'the picker');
    check(/^\[model\]\nprovider = "openai"\nname = "gpt-4o-mini"$/m.test(system.file('config.toml')), system.file('config.toml'));
  });
  await row(t, 'the vault comes back locked, refuses a wrong passphrase and opens with the right one', async () => {
    await keys.getByPlaceholder('Enter your passphrase').fill('not the passphrase');
    await button(page, 'Unlock').click();
    await keys.getByText('Invalid passphrase. Try again.').waitFor();
    await keys.getByPlaceholder('Enter your passphrase').fill(PASSPHRASE);
    await keys.getByPlaceholder('Enter your passphrase').press('Enter');
    await keys.getByText('No API keys stored yet. Add one to get started.').waitFor();
    await notice.getByText('No API key stored for OpenAI. Add one in Settings > API Keys.').waitFor();
  });
  await row(t, 'a new session token after the restart, the one the page reveals', async () => {
    const token = system.file('.session_token');
    check(token.length === 43 && token !== tokenBefore, 'the token did not change');
    const box = page.locator('[data-session-token]');
    check(!(await box.textContent()).includes(token), 'the token is shown before it is revealed');
    await page.locator('[data-settings-section="agent-connection"]').getByRole('button', { name: 'Reveal' }).click();
    equal(await box.textContent(), token, 'the revealed token');
  });
});

scenario('Settings backups: a failed export says why in its dialog; a wrong passphrase restores nothing', async (t, system) => {
  const page = await system.open();
  await skipOnboarding(system);
  await dismissFirstHire(system);
  await goTo(page, 'Settings');
  const keys = keyList(page);
  await createVault(page, VAULT_PASSPHRASE);
  const exportDialog = page.getByRole('dialog', { name: 'EXPORT BACKUP' });
  await button(page, 'Export Backup').click();
  await exportDialog.getByPlaceholder('Enter passphrase (8+ characters)').fill(PASSPHRASE);
  await exportDialog.getByPlaceholder('Confirm passphrase').fill(PASSPHRASE);

  await row(t, 'an export into a folder that is not there says why in the dialog the user is in', async () => {
    system.desktop.willSave(join(system.root, 'gone', 'office.quiskon-backup'));
    await exportDialog.getByRole('button', { name: 'Create Backup' }).click();
    await exportDialog.getByText(/^IO error: No such file or directory/).waitFor();
  });
  const archive = join(system.root, 'office.quiskon-backup');
  system.desktop.willSave(archive);
  await exportDialog.getByRole('button', { name: 'Create Backup' }).click();
  await page.getByText('Backup created successfully').waitFor();

  // A change after the backup: a wrong passphrase must leave it, the right one take it back.
  const backedUp = system.file('config.toml');
  await page.locator('[data-settings-section="default-model"]').getByLabel('Provider').selectOption('google');
  await waitUntil(() => /^provider = "google"$/m.test(system.file('config.toml')), 'the default model to be saved');
  const changed = system.file('config.toml');

  system.desktop.willOpen(archive);
  await button(page, 'Import Backup').click();
  const restoreDialog = page.getByRole('dialog', { name: 'RESTORE BACKUP' });
  await restoreDialog.getByPlaceholder('Enter backup passphrase').fill('not the backup passphrase');
  await restoreDialog.getByRole('button', { name: 'Restore', exact: true }).click();
  await row(t, 'a wrong passphrase reads "Incorrect passphrase" in the restore dialog and replaces nothing', async () => {
    await restoreDialog.getByText('Incorrect passphrase', { exact: true }).waitFor();
    check(await restoreDialog.getByPlaceholder('Enter backup passphrase').isEnabled(), 'the dialog is not usable again');
    equal(system.file('config.toml'), changed, 'config.toml');
  });
  await row(t, 'the right passphrase then restores what was backed up, with no leftovers', async () => {
    await restoreDialog.getByPlaceholder('Enter backup passphrase').fill(PASSPHRASE);
    await restoreDialog.getByRole('button', { name: 'Restore', exact: true }).click();
    await page.getByRole('dialog', { name: 'RESTORE COMPLETE' }).getByRole('button', { name: 'OK' }).click();
    equal(system.file('config.toml'), backedUp, 'config.toml');
    equal(readdirSync(system.dataDir).filter((n) => n.startsWith('.restore')), [], 'leftovers');
  });
  // The vault open before the restore used to stay "unlocked" on screen and in the host, listing nothing of the
  // restored vault and refusing every key stored into it.
  await row(t, 'the key list then asks for the restored vault\'s passphrase, which opens it', async () => {
    await keys.getByPlaceholder('Enter your passphrase').fill(VAULT_PASSPHRASE);
    await button(page, 'Unlock').click();
    await keys.getByText('Vault is unlocked').waitFor();
    await addKey(page, 'Anthropic', 'After the restore', 'sk-ant-after-the-restore');
  });
  await row(t, 'the token file still holds the token Settings shows, the one the agent server takes', async () => {
    await page.locator('[data-settings-section="agent-connection"]').getByRole('button', { name: 'Reveal' }).click();
    equal(system.file('.session_token'), await page.locator('[data-session-token]').textContent(), '.session_token');
  });
});
