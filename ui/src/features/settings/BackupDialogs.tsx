import { type ReactNode, useState } from 'react';
import { exportPassphraseError, passphraseStrength } from './backup';
import { errorText } from '../../util/errors';
import { useVaultRequest } from '../vault/VaultPanel';
import { PALETTE } from '../../theme';
import { Button, Dialog, Notice, PassphraseField, Text } from '../../kit';

const STRENGTH_COLOURS = { 'Too short': PALETTE.brick, Okay: PALETTE.gold, Strong: PALETTE.forest } as const;

// What tells the two passphrase dialogs apart: the title, and the confirming button's colour, its
// text, and its text while the request runs.
interface DialogWords {
  title: string;
  colour: string;
  confirm: string;
  busy: string;
}

const EXPORT_WORDS: DialogWords = { title: 'EXPORT BACKUP', colour: PALETTE.forest, confirm: 'Create Backup', busy: 'Creating Backup...' };
const RESTORE_WORDS: DialogWords = { title: 'RESTORE BACKUP', colour: PALETTE.brick, confirm: 'Restore', busy: 'Restoring...' };

interface PassphraseDialogProps {
  words: DialogWords;
  intro: string;
  // What was refused or failed, over the fields.
  error: string | null | undefined;
  loading: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  children: ReactNode;
}

// A dialog that asks for a passphrase. While a request runs the fields and buttons are disabled
// and the confirming button dims; Escape and the shade cancel only while none runs, since a
// restore half done cannot be walked away from.
function PassphraseDialog({ words, intro, error, loading, onConfirm, onCancel, children }: PassphraseDialogProps) {
  return (
    <Dialog label={words.title} title={words.title} width={400} onDismiss={loading ? undefined : onCancel}>
      <Text size={13}>{intro}</Text>
      {error && <Notice>{error}</Notice>}
      {children}
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <Button variant="outline" disabled={loading} onClick={onCancel}>
          Cancel
        </Button>
        <Button colour={words.colour} disabled={loading} onClick={onConfirm}>
          {loading ? words.busy : words.confirm}
        </Button>
      </div>
    </Dialog>
  );
}

interface ExportProps {
  onConfirm: (passphrase: string) => void;
  onCancel: () => void;
  loading: boolean;
  // A failed request, shown in the dialog that stays open: the section's own error box lies
  // under the dialog's shade.
  failure?: string | null;
}

export function ExportBackupDialog({ onConfirm, onCancel, loading, failure }: ExportProps) {
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    const refused = exportPassphraseError(passphrase, confirmation);
    setError(refused);
    if (!refused) onConfirm(passphrase);
  };
  const strength = passphraseStrength(passphrase);
  return (
    <PassphraseDialog
      words={EXPORT_WORDS}
      intro="Choose a passphrase to encrypt your backup. You will need this to restore."
      error={error ?? failure}
      loading={loading}
      onConfirm={confirm}
      onCancel={onCancel}
    >
      <PassphraseField label="Backup passphrase" placeholder="Enter passphrase (8+ characters)" value={passphrase} onChange={setPassphrase} disabled={loading} />
      {passphrase !== '' && (
        <Text as="span" data-strength size={12} colour={STRENGTH_COLOURS[strength]}>
          {strength}
        </Text>
      )}
      <PassphraseField
        label="Confirm passphrase"
        placeholder="Confirm passphrase"
        value={confirmation} onChange={setConfirmation}
        disabled={loading}
        onEnter={confirm}
      />
    </PassphraseDialog>
  );
}

interface RestoreProps extends ExportProps {
  fileName?: string;
}

export function RestoreBackupDialog({ onConfirm, onCancel, loading, fileName, failure }: RestoreProps) {
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState<string | null>(null);
  const confirm = () => {
    if (passphrase === '') return setError('Please enter the backup passphrase');
    setError(null);
    onConfirm(passphrase);
  };
  return (
    <PassphraseDialog
      words={RESTORE_WORDS}
      intro={fileName ? `Enter the passphrase for "${fileName}"` : 'Enter the passphrase used when this backup was created.'}
      error={error ?? failure}
      loading={loading}
      onConfirm={confirm}
      onCancel={onCancel}
    >
      <PassphraseField label="Backup passphrase" placeholder="Enter backup passphrase" value={passphrase} onChange={setPassphrase} disabled={loading} onEnter={confirm} />
      <Notice kind="note">This will overwrite all current data. A restart will be required.</Notice>
    </PassphraseDialog>
  );
}

interface RestoreCompleteProps {
  onConfirm: () => void;
  // Restarts the application; absent where none can be restarted (web mode). A failure is its text.
  onRestart?: () => Promise<void>;
}

// Escape and the shade close it as "OK" does: the restored data waits for the next start either way.
export function RestoreCompleteDialog({ onConfirm, onRestart }: RestoreCompleteProps) {
  // The request's busy mark and failure, as the vault's forms keep them.
  const { error: failure, busy: restarting, run } = useVaultRequest();
  const restart = () => onRestart && run(onRestart, errorText);
  return (
    <Dialog label="RESTORE COMPLETE" title="RESTORE COMPLETE" width={380} centred onDismiss={restarting ? undefined : onConfirm}>
      <Text size={13}>Your data has been restored successfully. Please restart the app to load the restored data.</Text>
      {failure && <Notice>{failure}</Notice>}
      <div style={{ display: 'flex', gap: 8, justifyContent: 'center' }}>
        <Button variant={onRestart ? 'outline' : 'solid'} disabled={restarting} onClick={onConfirm}>
          OK
        </Button>
        {onRestart && (
          <Button autoFocus disabled={restarting} onClick={() => void restart()}>
            {restarting ? 'Restarting...' : 'Restart Now'}
          </Button>
        )}
      </div>
    </Dialog>
  );
}
