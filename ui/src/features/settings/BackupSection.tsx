import { type ReactNode, useEffect, useState } from 'react';
import { BACKUP_FILTER, backupFileName, chosenPath, DEFAULT_BACKUP_NAME, NOT_A_BACKUP, restoreErrorText } from './backup';
import { createBackup, getBackupInfo, restartApp, restoreBackup } from '../../host/commands';
import { hostMode } from '../../host/bridge';
import { openDialog, saveDialog } from '../../host/shell';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { Button, Heading, Notice, Text, useHover } from '../../kit';
import { Subheading } from './Subheading';
import { announceVaultChange } from '../vault/vaultChanges';
import { ExportBackupDialog, RestoreBackupDialog, RestoreCompleteDialog } from './BackupDialogs';

type BackupDialog =
  | { kind: 'none' }
  | { kind: 'export' }
  | { kind: 'import'; path: string; fileName: string }
  | { kind: 'restart' };

const NOTICE_MS = 3000;

// One thing the section does: what it is, a line on it, and its button.
function BackupAction({ title, text, children }: { title: string; text: string; children: ReactNode }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 6, alignItems: 'flex-start' }}>
      <Subheading>{title}</Subheading>
      <Text size={13} colour={PALETTE.inkSoft}>
        {text}
      </Text>
      {children}
    </div>
  );
}

export function BackupSection() {
  const [dialog, setDialog] = useState<BackupDialog>({ kind: 'none' });
  const [loading, setLoading] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A failed export or restore, shown in its dialog.
  const [failure, setFailure] = useState<string | null>(null);
  const [exportHot, exportHover] = useHover();
  const [importHot, importHover] = useHover();

  useEffect(() => {
    if (success === null) return;
    const timer = setTimeout(() => setSuccess(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [success]);

  const exportWith = async (passphrase: string) => {
    setLoading(true);
    setError(null);
    setFailure(null);
    try {
      const path = await saveDialog({ defaultPath: DEFAULT_BACKUP_NAME, filters: [BACKUP_FILTER] });
      // Cancelled: the dialog stays open with what was typed.
      if (!path) return;
      await createBackup(passphrase, path);
      setDialog({ kind: 'none' });
      setSuccess('Backup created successfully');
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const chooseImport = async () => {
    setError(null);
    try {
      const path = chosenPath(await openDialog({ multiple: false, filters: [BACKUP_FILTER] }));
      if (!path) return;
      if (!(await getBackupInfo(path)).valid) return setError(NOT_A_BACKUP);
      setFailure(null);
      setDialog({ kind: 'import', path, fileName: backupFileName(path) });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const restoreWith = async (passphrase: string) => {
    if (dialog.kind !== 'import') return;
    setLoading(true);
    setError(null);
    setFailure(null);
    try {
      await restoreBackup(dialog.path, passphrase);
      // The host closes the vault it replaced; the key list and the picker on this page follow.
      announceVaultChange();
      setDialog({ kind: 'restart' });
    } catch (e) {
      setFailure(restoreErrorText(errorText(e)));
    } finally {
      setLoading(false);
    }
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <Heading>Data Management</Heading>
      {error && (
        <Notice kind="note" colour={PALETTE.brick} role="alert" data-backup-error>
          {error}
        </Notice>
      )}
      {success && (
        <Notice kind="note" colour={PALETTE.forest} role="status" data-backup-success>
          {success}
        </Notice>
      )}
      <BackupAction title="Backup" text="Export your agents, configs, and history as an encrypted backup file.">
        <Button
          colour={exportHot ? PALETTE.forestLight : PALETTE.forest}
          {...exportHover}
          onClick={() => {
            setError(null);
            setFailure(null);
            setDialog({ kind: 'export' });
          }}
        >
          Export Backup
        </Button>
      </BackupAction>
      <BackupAction title="Restore" text="Import a .quiskon-backup file to restore your data on this or another machine.">
        <Button
          colour={importHot ? PALETTE.bark : PALETTE.cream}
          textColour={importHot ? PALETTE.cream : PALETTE.ink}
          style={{ border: `1px solid ${PALETTE.wood}` }}
          {...importHover}
          onClick={() => void chooseImport()}
        >
          Import Backup
        </Button>
      </BackupAction>
      <Notice kind="note">
        Your API keys and data are encrypted on your device. QuiskOn cannot recover them. Back up your data regularly.
      </Notice>
      {dialog.kind === 'export' && (
        <ExportBackupDialog
          loading={loading}
          failure={failure}
          onCancel={() => setDialog({ kind: 'none' })}
          onConfirm={(p) => void exportWith(p)}
        />
      )}
      {dialog.kind === 'import' && (
        <RestoreBackupDialog
          loading={loading}
          fileName={dialog.fileName}
          failure={failure}
          onCancel={() => setDialog({ kind: 'none' })}
          onConfirm={(p) => void restoreWith(p)}
        />
      )}
      {dialog.kind === 'restart' && (
        <RestoreCompleteDialog onConfirm={() => setDialog({ kind: 'none' })} onRestart={hostMode ? restartApp : undefined} />
      )}
    </div>
  );
}
