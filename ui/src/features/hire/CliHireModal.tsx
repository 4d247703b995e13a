// Hires a command-line coding agent found on this machine: checks its login (or starts it),
// lets the user name the agent, then registers it and starts its bridge runner.

import { type ReactNode, useEffect, useRef, useState } from 'react';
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
import { FONTS, PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { bodyText, button, displayHeading, dot, overlay } from '../../kit';

export interface CliHireModalProps {
  open: boolean;
  onClose: () => void;
  detectedAgents: DetectedCLIAgent[];
  mode: CliHireMode;
}

const LOGIN_WAIT_MS = 3000;
const SUCCESS_CLOSE_MS = 1200;

// Each opening mounts the body afresh, so no step, error or form outlives a closing.
export function CliHireModal({ open, ...rest }: CliHireModalProps) {
  return open ? <CliHireBody {...rest} /> : null;
}

function CliHireBody({ onClose, detectedAgents, mode }: Omit<CliHireModalProps, 'open'>) {
  const available = availableTools(detectedAgents);
  const [selected, setSelected] = useState<string | null>(() => available[0]?.binary_name ?? null);
  const [step, setStep] = useState<CliHireStep>('select');
  const [error, setError] = useState('');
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
    const outcome = await checkCliAuthWithTimeout(t.binary_name, CLI_AUTH_TIMEOUT_MS, handle.signal);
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
    try {
      await launchCliLogin(t.binary_name);
    } catch {
      if (run !== flow.current) return;
      setStep('auth_failed');
      setError('Failed to launch login. Please try again.');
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
  const dismissRef = useRef(dismiss);
  dismissRef.current = dismissable ? dismiss : () => {};
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dismissRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const customising = step === 'customise' || step === 'hiring';
  return (
    <div
      data-cli-hire-modal
      data-step={step}
      style={overlay('rgba(44, 36, 22, 0.6)')}
      onClick={(e) => {
        if (e.target === e.currentTarget) dismissRef.current();
      }}
    >
      <div
        role="dialog"
        aria-label="Hire a command-line agent"
        style={{
          background: PALETTE.parchment,
          border: `2px solid ${PALETTE.wood}`,
          borderRadius: 12,
          boxShadow: '0 12px 32px rgba(44, 36, 22, 0.35)',
          padding: 24,
          width: '100%',
          maxWidth: 448,
          boxSizing: 'border-box',
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
          textAlign: 'center',
        }}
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
            <h2 style={displayHeading(12)}>{selectionTitle(mode, available)}</h2>
            <p style={bodyText(14, PALETTE.inkSoft)}>{selectionText(mode, available)}</p>
            {available.length > 0 ? (
              <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
                {available.map((t) => (
                  <ToolButton key={t.binary_name} tool={t} selected={t.binary_name === selected} disabled={busy} onSelect={() => pick(t)} />
                ))}
              </div>
            ) : (
              <InstallHint />
            )}
            {error && <p style={bodyText(13, PALETTE.brick)}>{error}</p>}
            <StepStatus step={step} tool={tool} successName={hireName(form, tool)} onCancel={cancel} onRetry={() => tool && void runCheck(tool)} onSkip={() => tool && toCustomise(tool)} />
            {tool && step === 'select' && (
              <button type="button" style={{ ...button(PALETTE.gold, PALETTE.ink), width: '100%' }} onClick={() => void runCheck(tool)}>
                Hire {tool.display_name}
              </button>
            )}
            {tool && step === 'auth_failed' && (
              <button type="button" style={{ ...button(PALETTE.forest), width: '100%' }} onClick={() => void login(tool)}>
                Log in &amp; Hire
              </button>
            )}
            {step !== 'success' && step !== 'checking' && step !== 'logging_in' && (
              <button type="button" style={button('transparent', PALETTE.inkSoft)} onClick={dismiss}>
                I'll set up later
              </button>
            )}
          </>
        )}
      </div>
    </div>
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
    <button
      type="button"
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
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled && !selected ? 0.6 : 1,
        background: selected ? PALETTE.cream : 'transparent',
        border: `${selected ? 2 : 1}px solid ${selected ? PALETTE.forest : PALETTE.wood}`,
        textAlign: 'left',
      }}
    >
      <span style={dot(10, PALETTE.forest)} />
      <span style={{ ...bodyText(14), fontWeight: 600 }}>{tool.display_name}</span>
      <span style={{ marginLeft: 'auto', fontFamily: FONTS.terminal, fontSize: 11, color: PALETTE.inkSoft }}>{tool.binary_path}</span>
    </button>
  );
}

function InstallHint() {
  const line = { fontFamily: FONTS.terminal, fontSize: 12, color: '#00FF66', background: PALETTE.ink, padding: '6px 8px', borderRadius: 4, margin: 0 };
  return (
    <div style={{ background: PALETTE.cream, borderRadius: 8, padding: 12, display: 'flex', flexDirection: 'column', gap: 6, textAlign: 'left' }}>
      <p style={bodyText(13)}>Install a CLI agent:</p>
      <p style={line}>npm install -g @anthropic-ai/claude-code</p>
      <p style={line}>npm install -g @openai/codex</p>
    </div>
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
    <button type="button" style={button('transparent', PALETTE.inkSoft)} onClick={onCancel}>
      Cancel
    </button>
  );
  switch (step) {
    case 'checking':
    case 'logging_in':
      return (
        <div data-status={step}>
          <p style={bodyText(14, PALETTE.gold)}>{step === 'checking' ? 'Checking authentication...' : 'Waiting for login...'}</p>
          {cancelButton}
        </div>
      );
    case 'success':
      return (
        <p data-status={step} style={bodyText(14, PALETTE.forest)}>
          {successName} has been hired!
        </p>
      );
    case 'auth_timeout':
      return (
        <div data-status={step} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <p style={bodyText(14, PALETTE.brick)}>Authentication check timed out. The tool may not be logged in.</p>
          <button type="button" style={button(PALETTE.gold, PALETTE.ink)} onClick={onRetry}>
            Retry
          </button>
          <button type="button" style={button('transparent', PALETTE.inkSoft)} onClick={onSkip}>
            Skip — hire without auth check
          </button>
        </div>
      );
    case 'auth_failed':
      return (
        <p data-status={step} style={bodyText(14, PALETTE.brick)}>
          {tool?.display_name} is not logged in.
        </p>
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

function CustomiseLayout({ tool, form, setForm, error, hiring, onHire, onBack }: CustomiseProps) {
  const input = {
    width: '100%',
    boxSizing: 'border-box' as const,
    padding: '8px 10px',
    fontFamily: FONTS.body,
    fontSize: 14,
    color: PALETTE.ink,
    background: PALETTE.cream,
    border: `1.5px solid ${PALETTE.wood}`,
    borderRadius: 8,
  };
  const field = (label: string, control: ReactNode) => (
    <label style={{ display: 'block', textAlign: 'left' }}>
      <span style={{ ...bodyText(12, PALETTE.bark), fontWeight: 600, display: 'block', marginBottom: 4 }}>{label}</span>
      {control}
    </label>
  );
  return (
    <>
      <h2 style={displayHeading(12)}>Customise your hire</h2>
      <p style={bodyText(14, PALETTE.inkSoft)}>
        Your first hire reports directly to you as CEO. Give them a name and role that fits your office.
      </p>
      {field(
        'Name',
        <input
          style={{ ...input, fontFamily: FONTS.terminal }}
          placeholder={tool?.display_name}
          value={form.name}
          onChange={(e) => setForm({ ...form, name: e.target.value })}
        />,
      )}
      {field('Title', <input style={input} placeholder={CLI_TITLE} value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />)}
      {field(
        'Role',
        <select style={input} value={form.role} onChange={(e) => setForm({ ...form, role: e.target.value })}>
          {CLI_HIRE_ROLES.map((r) => (
            <option key={r.value} value={r.value}>
              {r.label}
            </option>
          ))}
        </select>,
      )}
      {field(
        'Department',
        <select style={input} value={form.department} onChange={(e) => setForm({ ...form, department: e.target.value })}>
          {CLI_HIRE_DEPARTMENTS.map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
        </select>,
      )}
      {error && <p style={bodyText(13, PALETTE.brick)}>{error}</p>}
      <button
        type="button"
        disabled={hiring || !tool}
        style={{ ...button(PALETTE.gold, PALETTE.ink, hiring), width: '100%' }}
        onClick={onHire}
      >
        {hiring ? 'Hiring...' : `Hire ${hireName(form, tool)}`}
      </button>
      <button type="button" style={button('transparent', PALETTE.inkSoft)} onClick={onBack}>
        Back
      </button>
    </>
  );
}
