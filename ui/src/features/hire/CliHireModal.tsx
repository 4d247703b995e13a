// Hires a command-line coding agent found on this machine: checks its login (or starts it),
// lets the user name the agent, then registers it and starts its bridge runner.

import { useEffect, useRef, useState } from 'react';
import {
  availableTools,
  CLI_HIRE_DEPARTMENTS,
  CLI_HIRE_ROLES,
  CLI_TITLE,
  type CliHireForm,
  type CliHireStep,
  hireName,
  initialCliForm,
  selectionText,
  selectionTitle,
  type CliHireMode,
} from './cliHire';
import { hireCliAgent } from './hireActions';
import { CLI_AUTH_TIMEOUT_MS, type CliAuthOutcome, checkCliAuthWithTimeout } from '../../host/cliAuth';
import { launchCliLogin } from '../../host/commands';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { STORAGE_KEYS } from '../../host/storageKeys';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { Button, Card, Dialog, Field, MONO, Notice, Select, Text, TextInput, dot } from '../../kit';

export interface CliHireModalProps {
  open: boolean;
  onClose: () => void;
  detectedAgents: DetectedCLIAgent[];
  mode: CliHireMode;
}

const LOGIN_WAIT_MS = 3000;
const SUCCESS_CLOSE_MS = 1200;
// The gold of the buttons that go on with a hire.
const HIRE_ACTION = { colour: PALETTE.gold, textColour: PALETTE.ink } as const;
const WIDE = { width: '100%' } as const;

// Each opening mounts the body afresh, so no step, error or form outlives a closing.
export function CliHireModal({ open, ...rest }: CliHireModalProps) {
  return open ? <CliHireBody {...rest} /> : null;
}

function CliHireBody({ onClose, detectedAgents, mode }: Omit<CliHireModalProps, 'open'>) {
  const available = availableTools(detectedAgents);
  const [selected, setSelected] = useState<string | null>(() => available[0]?.binary_name ?? null);
  const [step, setStep] = useState<CliHireStep>('select');
  const [error, setError] = useState('');
  // What the tool printed when its check failed, shown under "not logged in".
  const [toolSaid, setToolSaid] = useState('');
  const [form, setForm] = useState<CliHireForm>(initialCliForm);
  // The handle of the check whose answer may still be applied.
  const check = useRef<AbortController | null>(null);
  // Bumped by Cancel and on closing: a waiting login flow that sees another value stops.
  const flow = useRef(0);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tool = available.find((t) => t.binary_name === selected);
  // The tool whose check led to the customise step; the hire is of this one only.
  const [checked, setChecked] = useState<DetectedCLIAgent | null>(null);
  // While a check or a login runs, its answer is about the tool it started with.
  const busy = step === 'checking' || step === 'logging_in';

  useEffect(
    () => () => {
      check.current?.abort();
      flow.current += 1;
      clearTimeout(closeTimer.current);
    },
    [],
  );

  const toCustomise = (t: DetectedCLIAgent) => {
    setChecked(t);
    setForm(initialCliForm(t.display_name));
    setStep('customise');
  };

  // Another tool's pick drops what was found out about the previous one.
  const pick = (t: DetectedCLIAgent) => {
    if (busy) return;
    setSelected(t.binary_name);
    if (t.binary_name !== selected && step !== 'select') {
      setStep('select');
      setError('');
    }
  };

  const apply = (t: DetectedCLIAgent, outcome: CliAuthOutcome) => {
    if (outcome === 'authenticated') toCustomise(t);
    else setStep(outcome === 'timeout' ? 'auth_timeout' : 'auth_failed');
  };

  const runCheck = async (t: DetectedCLIAgent) => {
    check.current?.abort();
    const handle = new AbortController();
    check.current = handle;
    setStep('checking');
    setError('');
    setToolSaid('');
    const outcome = await checkCliAuthWithTimeout(t.binary_name, CLI_AUTH_TIMEOUT_MS, handle.signal, (text) => {
      if (!handle.signal.aborted) setToolSaid(text);
    });
    if (!handle.signal.aborted) apply(t, outcome);
  };

  const cancel = () => {
    check.current?.abort();
    check.current = null;
    flow.current += 1;
    setStep('select');
    setError('');
  };

  const login = async (t: DetectedCLIAgent) => {
    const run = ++flow.current;
    setStep('logging_in');
    let hint: string | null;
    try {
      hint = await launchCliLogin(t.binary_name);
    } catch {
      if (run !== flow.current) return;
      setStep('auth_failed');
      setError('Failed to launch login. Please try again.');
      return;
    }
    // No terminal here to log in with: the user is told what to run, and checks again after.
    if (hint) {
      if (run !== flow.current) return;
      setStep('auth_failed');
      setError(hint);
      return;
    }
    await new Promise((r) => setTimeout(r, LOGIN_WAIT_MS));
    if (run === flow.current) await runCheck(t);
  };

  const hire = async (t: DetectedCLIAgent) => {
    setStep('hiring');
    setError('');
    try {
      await hireCliAgent(t, form);
      setStep('success');
      closeTimer.current = setTimeout(onClose, SUCCESS_CLOSE_MS);
    } catch (e) {
      setError(errorText(e));
      setStep('customise');
    }
  };

  const dismiss = () => {
    if (mode === 'first_launch') localStorage.setItem(STORAGE_KEYS.firstHireDismissed, 'true');
    onClose();
  };

  // Escape and a click beside the box put the dialog off like "I'll set up later", while no
  // request of it is running.
  const dismissable = !busy && step !== 'hiring' && step !== 'success';

  const customising = step === 'customise' || step === 'hiring';
  return (
    <Dialog
      data-cli-hire-modal
      data-step={step}
      label="Hire a command-line agent"
      title={customising ? 'Customise your hire' : selectionTitle(mode, available)}
      titleSize={12}
      width={448}
      shade={0.6}
      edge={PALETTE.wood}
      padding={24}
      gap={14}
      centred
      onDismiss={dismissable ? dismiss : undefined}
      boxStyle={{ borderRadius: 12, boxShadow: '0 12px 32px rgba(44, 36, 22, 0.35)' }}
    >
      {customising ? (
        <CustomiseLayout
          tool={checked ?? undefined}
          form={form}
          setForm={setForm}
          error={error}
          hiring={step === 'hiring'}
          onHire={() => checked && void hire(checked)}
          onBack={() => {
            setStep('select');
            setError('');
          }}
        />
      ) : (
        <>
          <Text colour={PALETTE.inkSoft}>{selectionText(mode, available)}</Text>
          {available.length > 0 ? (
            <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
              {available.map((t) => (
                <ToolButton key={t.binary_name} tool={t} selected={t.binary_name === selected} disabled={busy} onSelect={() => pick(t)} />
              ))}
            </div>
          ) : (
            <InstallHint />
          )}
          {error && <Notice kind="line">{error}</Notice>}
          <StepStatus step={step} tool={tool} successName={hireName(form, tool)} onCancel={cancel} onRetry={() => tool && void runCheck(tool)} onSkip={() => tool && toCustomise(tool)} />
          {step === 'auth_failed' && toolSaid && <ToolSaid text={toolSaid} />}
          {tool && step === 'select' && (
            <Button {...HIRE_ACTION} style={WIDE} onClick={() => void runCheck(tool)}>
              Hire {tool.display_name}
            </Button>
          )}
          {tool && step === 'auth_failed' && (
            <Button style={WIDE} onClick={() => void login(tool)}>
              Log in &amp; Hire
            </Button>
          )}
          {/* After a login done elsewhere (a terminal of the user's own), the tool is asked again. */}
          {tool && step === 'auth_failed' && (
            <Button variant="plain" onClick={() => void runCheck(tool)}>
              Check again
            </Button>
          )}
          {step !== 'success' && step !== 'checking' && step !== 'logging_in' && (
            <Button variant="plain" onClick={dismiss}>
              I'll set up later
            </Button>
          )}
        </>
      )}
    </Dialog>
  );
}

interface ToolButtonProps {
  tool: DetectedCLIAgent;
  selected: boolean;
  disabled: boolean;
  onSelect: () => void;
}

function ToolButton({ tool, selected, disabled, onSelect }: ToolButtonProps) {
  return (
    <Button
      variant="plain"
      data-tool={tool.binary_name}
      aria-pressed={selected}
      disabled={disabled}
      onClick={onSelect}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px',
        borderRadius: 8,
        fontWeight: 400,
        opacity: disabled && !selected ? 0.6 : 1,
        background: selected ? PALETTE.cream : 'transparent',
        border: `${selected ? 2 : 1}px solid ${selected ? PALETTE.forest : PALETTE.wood}`,
        textAlign: 'left',
      }}
    >
      <span style={dot(10, PALETTE.forest)} />
      <Text as="span" style={{ fontWeight: 600 }}>
        {tool.display_name}
      </Text>
      <Text as="span" size={11} colour={PALETTE.inkSoft} style={{ ...MONO, marginLeft: 'auto' }}>
        {tool.binary_path}
      </Text>
    </Button>
  );
}

// The first lines the tool printed when its check failed, as it printed them.
function ToolSaid({ text }: { text: string }) {
  return (
    <pre data-tool-said style={{ ...MONO, fontSize: 12, whiteSpace: 'pre-wrap', textAlign: 'left', background: PALETTE.cream, padding: '6px 8px', borderRadius: 4, margin: 0 }}>
      {text}
    </pre>
  );
}

function InstallHint() {
  const line = { ...MONO, fontSize: 12, color: '#00FF66', background: PALETTE.ink, padding: '6px 8px', borderRadius: 4, margin: 0 };
  return (
    <Card padding={12} gap={6} style={{ background: PALETTE.cream, border: 'none', textAlign: 'left' }}>
      <Text size={13}>Install a CLI agent:</Text>
      <p style={line}>npm install -g @anthropic-ai/claude-code</p>
      <p style={line}>npm install -g @openai/codex</p>
    </Card>
  );
}

interface StepStatusProps {
  step: CliHireStep;
  tool: DetectedCLIAgent | undefined;
  successName: string;
  onCancel: () => void;
  onRetry: () => void;
  onSkip: () => void;
}

function StepStatus({ step, tool, successName, onCancel, onRetry, onSkip }: StepStatusProps) {
  const cancelButton = (
    <Button variant="plain" onClick={onCancel}>
      Cancel
    </Button>
  );
  switch (step) {
    case 'checking':
    case 'logging_in':
      return (
        <div data-status={step}>
          <Text colour={PALETTE.gold}>{step === 'checking' ? 'Checking authentication...' : 'Waiting for login...'}</Text>
          {cancelButton}
        </div>
      );
    case 'success':
      return (
        <Text data-status={step} colour={PALETTE.forest}>
          {successName} has been hired!
        </Text>
      );
    case 'auth_timeout':
      return (
        <div data-status={step} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <Text colour={PALETTE.brick}>Authentication check timed out. The tool may not be logged in.</Text>
          <Button {...HIRE_ACTION} onClick={onRetry}>
            Retry
          </Button>
          <Button variant="plain" onClick={onSkip}>
            Skip — hire without auth check
          </Button>
        </div>
      );
    case 'auth_failed':
      return (
        <Text data-status={step} colour={PALETTE.brick}>
          {tool?.display_name} is not logged in.
        </Text>
      );
    default:
      return null;
  }
}

interface CustomiseProps {
  tool: DetectedCLIAgent | undefined;
  form: CliHireForm;
  setForm: (form: CliHireForm) => void;
  error: string;
  hiring: boolean;
  onHire: () => void;
  onBack: () => void;
}

// The labels sit left in the centred dialog.
const LEFT = { display: 'block', textAlign: 'left' } as const;

function CustomiseLayout({ tool, form, setForm, error, hiring, onHire, onBack }: CustomiseProps) {
  return (
    <>
      <Text colour={PALETTE.inkSoft}>Your first hire reports directly to you as CEO. Give them a name and role that fits your office.</Text>
      <Field label="Name" style={LEFT}>
        <TextInput style={MONO} placeholder={tool?.display_name} value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
      </Field>
      <Field label="Title" style={LEFT}>
        <TextInput placeholder={CLI_TITLE} value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
      </Field>
      <Field label="Role" style={LEFT}>
        <Select value={form.role} onChange={(e) => setForm({ ...form, role: e.target.value })} options={CLI_HIRE_ROLES} />
      </Field>
      <Field label="Department" style={LEFT}>
        <Select value={form.department} onChange={(e) => setForm({ ...form, department: e.target.value })} options={CLI_HIRE_DEPARTMENTS} />
      </Field>
      {error && <Notice kind="line">{error}</Notice>}
      <Button {...HIRE_ACTION} disabled={hiring || !tool} style={WIDE} onClick={onHire}>
        {hiring ? 'Hiring...' : `Hire ${hireName(form, tool)}`}
      </Button>
      <Button variant="plain" onClick={onBack}>
        Back
      </Button>
    </>
  );
}
