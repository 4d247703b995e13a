import { type ReactNode, useRef, useState } from 'react';
import { BACKUP_FILTER, backupFileName, chosenPath, NOT_A_BACKUP, restoreErrorText } from '../settings/backup';
import { roleLabel } from '../hire/roles';
import { quiskOn } from '../panel/shift';
import { type AgentTemplate, templateAgentConfig, templateIdentity } from '../hire/templates';
import {
  completeOnboarding,
  executeTask,
  getBackupInfo,
  restoreBackup,
  saveAgentConfig,
  vaultListProviders,
} from '../../host/commands';
import { hostMode } from '../../host/bridge';
import { openDialog } from '../../host/shell';
import { writeThroughAgent } from '../../host/writeThrough';
import {
  canAssignTask,
  celebrateText,
  missingKeyError,
  MODEL_REQUIRED,
  nextStep,
  onOllama,
  ONBOARDING_STEPS,
  ONBOARDING_TEMPLATES,
  type OnboardingStep,
  previousStep,
  RESTORE_NEEDS_DESKTOP,
  taskPrompt,
} from './steps';
import { useAppStore } from '../../store/appStore';
import { deskForNewAgent } from '../../store/transitions';
import { loadStoredOffice } from '../shell/launch';
import { FONTS, PALETTE } from '../../theme';
import { OLLAMA } from '../vault/catalogue';
import { errorText } from '../../util/errors';
import { newId } from '../../util/id';
import { nowIso } from '../../util/time';
import { bodyText, Button, Card, FULL_WINDOW_LAYER, Heading, Notice, PAGE_HEIGHT, Text, TextInput, useHover } from '../../kit';
import { ApiKeyManager } from '../vault/ApiKeyManager';

export function OnboardingWizard({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState<OnboardingStep>('welcome');
  const [hiredId, setHiredId] = useState<string | null>(null);
  const [hiredName, setHiredName] = useState('');
  const [taskText, setTaskText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [showRestore, setShowRestore] = useState(false);
  const [passphrase, setPassphrase] = useState('');
  const [backupPath, setBackupPath] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [restored, setRestored] = useState(false);
  // A user with only a local Ollama runs the first agent on a model of their own, with no key.
  const [useOllama, setUseOllama] = useState(false);
  const [ollamaModel, setOllamaModel] = useState('');
  // A hire or a first task under way: a second press (a double click, or a press before the first
  // answer) would hire a second agent at the same desk, or run the task twice. The ref stops a
  // press that comes before the disabled state is drawn.
  const [busy, setBusy] = useState(false);
  const working = useRef(false);
  const oneAtATime = async (work: () => Promise<void>) => {
    if (working.current) return;
    working.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      working.current = false;
      setBusy(false);
    }
  };

  const go = (to: OnboardingStep) => {
    setError(null);
    setStep(to);
  };
  const next = () => go(nextStep(step));
  const back = () => go(previousStep(step));

  // The wizard stays, and says why, when the host cannot mark onboarding complete.
  const finish = async () => {
    setError(null);
    try {
      await completeOnboarding();
    } catch (e) {
      return setError(errorText(e));
    }
    onComplete();
  };

  const hire = (picked: AgentTemplate) => oneAtATime(async () => {
    setError(null);
    if (useOllama && ollamaModel.trim() === '') return setError(MODEL_REQUIRED);
    const t = useOllama ? onOllama(picked, ollamaModel) : picked;
    try {
      if (t.provider !== OLLAMA) {
        const keys = await vaultListProviders();
        if (!keys.some((k) => k.provider === t.provider)) return setError(missingKeyError(t.provider));
      }
      const id = newId();
      const { agents, mapmakerLayout, registerAgent, addActivity } = useAppStore.getState();
      const deskId = deskForNewAgent(agents, mapmakerLayout, t.department);
      await saveAgentConfig(templateAgentConfig(t, id));
      const now = nowIso();
      const identity = templateIdentity(t, id, now);
      registerAgent(identity, deskId, 'builtin');
      void writeThroughAgent(identity, 'builtin');
      addActivity({
        agentId: id,
        agentName: t.name,
        type: 'status_change',
        message: `${t.name} hired during onboarding`,
        timestamp: now,
      });
      // The first hire starts work at once, on a shift of its own like any other agent's.
      const hired = useAppStore.getState().getAgent(id);
      if (hired) await quiskOn(hired);
      setHiredId(id);
      setHiredName(t.name);
      next();
    } catch (e) {
      setError(errorText(e));
    }
  });

  const assignTask = () => oneAtATime(async () => {
    if (!canAssignTask(hiredId, taskText) || hiredId === null) return;
    const text = taskText.trim();
    try {
      setError(null);
      const taskId = newId();
      const { updateStatus, addActivity } = useAppStore.getState();
      updateStatus(hiredId, 'working', { taskId, title: text, progress: 0 });
      addActivity({ agentId: hiredId, agentName: hiredName, type: 'task_start', message: `${hiredName} started: ${text}`, timestamp: nowIso() });
      try {
        await executeTask(hiredId, taskId, text, text);
      } catch {
        // The agent stays working on its first task until a result arrives.
      }
      next();
    } catch (e) {
      setError(errorText(e));
    }
  });

  const chooseBackup = async () => {
    setError(null);
    try {
      const path = chosenPath(await openDialog({ multiple: false, filters: [BACKUP_FILTER] }));
      if (!path) return;
      if (!(await getBackupInfo(path)).valid) return setError(NOT_A_BACKUP);
      setBackupPath(path);
      setShowRestore(true);
    } catch (e) {
      // In the desktop the dialog and the command are there, and their failure says what went wrong
      // (a file that cannot be read); "only in desktop mode" would send the user looking elsewhere.
      setError(hostMode ? errorText(e) : RESTORE_NEEDS_DESKTOP);
    }
  };

  const restore = async () => {
    if (!backupPath || passphrase === '' || restoring) return;
    setRestoring(true);
    setError(null);
    try {
      await restoreBackup(backupPath, passphrase);
      await completeOnboarding();
      // The restored office is shown at once, not only after a relaunch.
      await loadStoredOffice();
      setRestored(true);
      setShowRestore(false);
      setError(null);
      setStep('celebrate');
    } catch (e) {
      setError(restoreErrorText(errorText(e)));
    } finally {
      setRestoring(false);
    }
  };

  const backFromRestore = () => {
    setShowRestore(false);
    setError(null);
    setPassphrase('');
    setBackupPath(null);
  };

  const errorView = error && <Notice>{error}</Notice>;
  const skip = (
    <Button variant="outline" onClick={() => void finish()}>
      Skip
    </Button>
  );
  const backButton = (
    <Button variant="outline" onClick={back}>
      Back
    </Button>
  );

  let screen: ReactNode;
  if (step === 'welcome' && showRestore) {
    const blocked = restoring || passphrase === '';
    screen = (
      <Screen heading="RESTORE FROM BACKUP" text="Enter the passphrase used when the backup was created.">
        {backupPath && (
          <Text data-backup-file size={13} style={{ fontFamily: FONTS.terminal, overflowWrap: 'anywhere' }}>
            {backupFileName(backupPath)}
          </Text>
        )}
        {errorView}
        <TextInput
          type="password"
          placeholder="Backup passphrase"
          value={passphrase}
          disabled={restoring}
          onChange={(e) => setPassphrase(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void restore()}
        />
        <Buttons>
          <Button variant="outline" disabled={restoring} onClick={backFromRestore}>
            Back
          </Button>
          <Button disabled={blocked} onClick={() => void restore()}>
            {restoring ? 'Restoring...' : 'Restore →'}
          </Button>
        </Buttons>
      </Screen>
    );
  } else if (step === 'welcome') {
    screen = (
      <Screen
        heading="Welcome to QuiskOn!"
        text={
          <>
            Your AI agents are about to quisk on for the first time.
            <br />
            Let&apos;s get your office set up.
          </>
        }
      >
        {errorView}
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, alignItems: 'center' }}>
          <Button onClick={next}>Get Started →</Button>
          <Button variant="outline" colour={PALETTE.ink} onClick={() => void chooseBackup()}>
            Restore from Backup →
          </Button>
          {skip}
        </div>
      </Screen>
    );
  } else if (step === 'api-key') {
    screen = (
      <Screen heading="STEP 1: ADD YOUR API KEY" text="Your agents need an LLM to think. Add your first API key.">
        <Card padding={12} style={{ background: PALETTE.cream, borderRadius: 4, maxHeight: 400, overflowY: 'auto' }}>
          <ApiKeyManager />
        </Card>
        <Text size={12} colour={PALETTE.inkSoft}>
          Only running Ollama on this machine? It needs no key: go on with Next.
        </Text>
        {errorView}
        <Buttons>
          {backButton}
          {skip}
          <Button onClick={next}>Next →</Button>
        </Buttons>
      </Screen>
    );
  } else if (step === 'create-agent') {
    screen = (
      <Screen heading="STEP 2: HIRE YOUR FIRST AGENT" text="Pick a template to get started quickly.">
        {errorView}
        {hiredName && (
          <Text size={13} colour={PALETTE.forest}>
            {hiredName} is hired.
          </Text>
        )}
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 10 }}>
          {ONBOARDING_TEMPLATES.map((t) => (
            <TemplateCard key={t.id} template={t} disabled={busy} onPick={() => void hire(t)} />
          ))}
        </div>
        <label style={{ ...bodyText(13), display: 'flex', gap: 8, alignItems: 'center', justifyContent: 'center' }}>
          <input type="checkbox" checked={useOllama} onChange={(e) => setUseOllama(e.target.checked)} />
          Run it on a local Ollama model (no API key needed)
        </label>
        {useOllama && (
          <TextInput
            aria-label="Ollama model"
            style={{ fontFamily: FONTS.terminal }}
            placeholder="e.g. llama3, codellama, mistral"
            value={ollamaModel}
            onChange={(e) => setOllamaModel(e.target.value)}
          />
        )}
        <Buttons>
          {backButton}
          {skip}
          <Button variant="outline" colour={PALETTE.ink} onClick={next}>
            {hiredId ? 'Next →' : 'Skip this step →'}
          </Button>
        </Buttons>
      </Screen>
    );
  } else if (step === 'assign-task') {
    const ready = canAssignTask(hiredId, taskText);
    screen = (
      <Screen heading="STEP 3: GIVE THEM WORK!" text={taskPrompt(hiredName)}>
        {errorView}
        <TextInput
          placeholder="e.g. Write a blog post about AI trends..."
          value={taskText}
          onChange={(e) => setTaskText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void assignTask()}
        />
        <Buttons>
          {backButton}
          {skip}
          {ready ? (
            <Button disabled={busy} onClick={() => void assignTask()}>
              Assign Task →
            </Button>
          ) : (
            <Button variant="outline" colour={PALETTE.ink} style={{ opacity: 0.6 }} onClick={next}>
              Skip →
            </Button>
          )}
        </Buttons>
      </Screen>
    );
  } else {
    screen = (
      <Screen heading="Your office is open!" text={celebrateText(hiredName, restored)}>
        {errorView}
        <Buttons>
          <Button onClick={() => void finish()}>Go to Office →</Button>
        </Buttons>
      </Screen>
    );
  }

  return (
    <div
      data-onboarding={step}
      style={{
        ...FULL_WINDOW_LAYER,
        zIndex: 9000,
        background: PALETTE.cream,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <Card
        padding={32}
        gap={16}
        style={{
          width: '100%',
          maxWidth: 520,
          maxHeight: `calc(0.9 * ${PAGE_HEIGHT})`,
          overflowY: 'auto',
          boxSizing: 'border-box',
          border: `2px solid ${PALETTE.bark}`,
        }}
      >
        <ProgressDots step={step} />
        {screen}
      </Card>
    </div>
  );
}

function ProgressDots({ step }: { step: OnboardingStep }) {
  const at = ONBOARDING_STEPS.indexOf(step);
  return (
    <div style={{ display: 'flex', gap: 6, justifyContent: 'center', alignItems: 'center' }}>
      {ONBOARDING_STEPS.map((s, i) => (
        <span
          key={s}
          data-step-dot={i === at ? 'current' : i < at ? 'done' : 'later'}
          style={{
            width: i === at ? 10 : 6,
            height: 6,
            borderRadius: 3,
            background: i <= at ? PALETTE.forest : PALETTE.wood,
          }}
        />
      ))}
    </div>
  );
}

function Screen({ heading, text, children }: { heading: string; text: ReactNode; children: ReactNode }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14, textAlign: 'center' }}>
      <Heading level={1} size={14}>
        {heading}
      </Heading>
      <Text colour={PALETTE.inkSoft}>{text}</Text>
      {children}
    </div>
  );
}

function Buttons({ children }: { children: ReactNode }) {
  return <div style={{ display: 'flex', gap: 8, justifyContent: 'center' }}>{children}</div>;
}

function TemplateCard({ template, disabled, onPick }: { template: AgentTemplate; disabled: boolean; onPick: () => void }) {
  const [hot, hover] = useHover();
  return (
    <Button
      variant="plain"
      data-template={template.id}
      disabled={disabled}
      onClick={onPick}
      {...hover}
      style={{
        background: PALETTE.cream,
        border: `1px solid ${hot ? PALETTE.forest : PALETTE.wood}`,
        borderRadius: 6,
        padding: 12,
        textAlign: 'left',
        fontWeight: 400,
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
      }}
    >
      <Text as="span" style={{ fontWeight: 600 }}>
        {template.name}
      </Text>
      <Text as="span" size={12} colour={PALETTE.inkSoft}>
        {roleLabel(template.role)} · {template.department}
      </Text>
    </Button>
  );
}
