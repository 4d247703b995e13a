// The four-step form that composes a built-in agent. It writes nothing: the finished draft
// goes to the caller.

import { type CSSProperties, type ReactNode, useState } from 'react';
import {
  avatarLine,
  BUDGET_LIMITS,
  type BudgetKind,
  budgetOf,
  budgetPatch,
  budgetText,
  type DraftErrors,
  type DraftState,
  HIRE_DEPARTMENTS,
  HIRE_TOOL_CHOICES,
  type HireDraft,
  LAST_STEP,
  newHireDraft,
  reviewRows,
  switchBudget,
  toggleTool,
  typedBudget,
  updateDraft,
  validateStep,
  WIZARD_STEPS,
} from './draft';
import { HIRE_ROLE_OPTIONS } from './roles';
import { FONTS, PALETTE } from '../../theme';
import { bodyText, button, displayHeading, fieldLabel, textInput } from '../../kit';
import { ModelPicker } from '../vault/ModelPicker';
import { AvatarEditor } from './AvatarEditor';

export interface HireWizardProps {
  onComplete: (draft: HireDraft) => void;
  onCancel: () => void;
  ollamaOnly?: boolean;
}

const errorBorder = (error: string | undefined): CSSProperties => (error ? { border: `1px solid ${PALETTE.brick}` } : {});

function FieldError({ text }: { text: string | undefined }) {
  return text ? <p style={{ ...bodyText(12, PALETTE.brick), marginTop: 4 }}>{text}</p> : null;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ display: 'block' }}>
      <span style={fieldLabel}>{label}</span>
      {children}
    </label>
  );
}

export function HireWizard({ onComplete, onCancel, ollamaOnly = false }: HireWizardProps) {
  const [state, setState] = useState<DraftState>(() => ({ draft: newHireDraft(ollamaOnly), errors: {} }));
  const [step, setStep] = useState(0);
  const { draft, errors } = state;
  const update = (patch: Partial<HireDraft>) => setState((s) => updateDraft(s, patch));

  // The error map holds this step's errors alone.
  const validate = (): boolean => {
    const found: DraftErrors = validateStep(step, draft);
    setState((s) => ({ ...s, errors: found }));
    return Object.keys(found).length === 0;
  };
  const next = () => {
    if (!validate()) return;
    if (step < LAST_STEP) setStep(step + 1);
    else onComplete(draft);
  };

  return (
    <div
      data-hire-wizard
      style={{
        maxWidth: 560,
        margin: '0 auto',
        background: PALETTE.parchment,
        border: `2px solid ${PALETTE.bark}`,
        borderRadius: 8,
        padding: 20,
        display: 'flex',
        flexDirection: 'column',
        gap: 16,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <h2 style={displayHeading(12)}>BUILD CUSTOM AGENT</h2>
        <button type="button" style={{ ...button('transparent', PALETTE.inkSoft) }} onClick={onCancel}>
          Cancel
        </button>
      </div>
      <StepIndicator current={step} onJump={setStep} />
      <div data-wizard-step={WIZARD_STEPS[step]}>
        {step === 0 && <IdentityStep draft={draft} errors={errors} update={update} />}
        {step === 1 && (
          <div>
            <ModelPicker
              provider={draft.provider}
              model={draft.model}
              onSelect={(provider, model) => update({ provider, model })}
              showConnectionTest
              ollamaOnly={ollamaOnly}
            />
            <FieldError text={errors.model} />
          </div>
        )}
        {step === 2 && <PromptStep draft={draft} update={update} />}
        {step === 3 && <BudgetStep draft={draft} update={update} />}
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between' }}>
        <button
          type="button"
          disabled={step === 0}
          style={{ ...button(PALETTE.wood, PALETTE.ink), opacity: step === 0 ? 0.4 : 1, cursor: step === 0 ? 'default' : 'pointer' }}
          onClick={() => setStep(step - 1)}
        >
          Back
        </button>
        <button type="button" style={button(PALETTE.forest)} onClick={next}>
          {step === LAST_STEP ? 'Create Agent' : 'Next →'}
        </button>
      </div>
    </div>
  );
}

function StepIndicator({ current, onJump }: { current: number; onJump: (step: number) => void }) {
  return (
    <ol style={{ display: 'flex', alignItems: 'center', listStyle: 'none', margin: 0, padding: 0, gap: 6, flexWrap: 'wrap' }}>
      {WIZARD_STEPS.map((label, i) => {
        const done = i < current;
        const circle: CSSProperties = {
          width: 24,
          height: 24,
          borderRadius: '50%',
          border: 'none',
          padding: 0,
          color: PALETTE.cream,
          fontFamily: FONTS.body,
          fontSize: 12,
          background: done ? PALETTE.forestLight : i === current ? PALETTE.forest : PALETTE.wood,
          cursor: done ? 'pointer' : 'default',
        };
        return (
          <li key={label} data-step-state={done ? 'done' : i === current ? 'current' : 'later'} style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            {i > 0 && <span style={{ width: 24, height: 2, background: i <= current ? PALETTE.forest : PALETTE.wood }} />}
            <button type="button" disabled={!done} style={circle} onClick={() => onJump(i)}>
              {done ? '✓' : i + 1}
            </button>
            <span style={{ ...bodyText(12), fontWeight: i === current ? 600 : 400 }}>{label}</span>
          </li>
        );
      })}
    </ol>
  );
}

interface StepProps {
  draft: HireDraft;
  update: (patch: Partial<HireDraft>) => void;
}

function IdentityStep({ draft, errors, update }: StepProps & { errors: DraftErrors }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div>
        <Field label="Agent Name *">
          <input
            style={{ ...textInput, ...errorBorder(errors.name) }}
            placeholder="e.g. Ada Lovelace"
            value={draft.name}
            onChange={(e) => update({ name: e.target.value })}
          />
        </Field>
        <FieldError text={errors.name} />
      </div>
      <Field label="Role">
        <select style={textInput} value={draft.role} onChange={(e) => update({ role: e.target.value })}>
          {HIRE_ROLE_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Title (optional)">
        <input style={textInput} placeholder="e.g. Senior Data Analyst" value={draft.title} onChange={(e) => update({ title: e.target.value })} />
      </Field>
      <Field label="Department">
        <select style={textInput} value={draft.department} onChange={(e) => update({ department: e.target.value })}>
          {HIRE_DEPARTMENTS.map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
        </select>
      </Field>
      <div>
        <span style={fieldLabel}>Customise Avatar</span>
        <AvatarEditor look={draft.avatarConfig} onChange={(avatarConfig) => update({ avatarConfig })} />
      </div>
    </div>
  );
}

function PromptStep({ draft, update }: StepProps) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <Field label="System Prompt">
        <textarea
          rows={8}
          style={{ ...textInput, fontFamily: FONTS.terminal, resize: 'vertical' }}
          placeholder="e.g. You are a helpful assistant that specialises in..."
          value={draft.systemPrompt}
          onChange={(e) => update({ systemPrompt: e.target.value })}
        />
      </Field>
      <div>
        <span style={fieldLabel}>Tools</span>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          {HIRE_TOOL_CHOICES.map((tool) => {
            const on = draft.tools.includes(tool.id);
            return (
              <label
                key={tool.id}
                data-tool={tool.id}
                style={{
                  display: 'flex',
                  gap: 10,
                  alignItems: 'flex-start',
                  padding: 10,
                  borderRadius: 6,
                  cursor: 'pointer',
                  background: on ? PALETTE.cream : 'transparent',
                  border: `1px solid ${on ? PALETTE.forest : PALETTE.wood}`,
                }}
              >
                <input type="checkbox" checked={on} onChange={(e) => update({ tools: toggleTool(draft.tools, tool.id, e.target.checked) })} />
                <span>
                  <span style={{ ...bodyText(14), fontWeight: 600, display: 'block' }}>{tool.label}</span>
                  <span style={bodyText(12, PALETTE.inkSoft)}>{tool.description}</span>
                </span>
              </label>
            );
          })}
        </div>
      </div>
    </div>
  );
}

// Mounted afresh each time the step is entered, so the typed-value inputs start closed.
function BudgetStep({ draft, update }: StepProps) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <BudgetField kind="tokens" label="Daily Token Budget" draft={draft} update={update} />
      <BudgetField kind="cost" label="Daily Cost Budget" draft={draft} update={update} />
      <div>
        <span style={fieldLabel}>Working Hours (optional)</span>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <input
            type="time"
            aria-label="Working hours start"
            style={textInput}
            value={draft.workingHoursStart}
            onChange={(e) => update({ workingHoursStart: e.target.value })}
          />
          <span style={bodyText(13)}>to</span>
          <input
            type="time"
            aria-label="Working hours end"
            style={textInput}
            value={draft.workingHoursEnd}
            onChange={(e) => update({ workingHoursEnd: e.target.value })}
          />
        </div>
      </div>
      <div data-review style={{ background: PALETTE.cream, border: `1px solid ${PALETTE.wood}`, borderRadius: 6, padding: 12 }}>
        <h3 style={{ ...displayHeading(10), marginBottom: 8 }}>REVIEW</h3>
        <dl style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '4px 12px', margin: 0 }}>
          {reviewRows(draft).map(([label, value]) => (
            <div key={label} data-review-row={label} style={{ display: 'contents' }}>
              <dt style={bodyText(12, PALETTE.inkSoft)}>{label}</dt>
              <dd style={{ ...bodyText(12), margin: 0 }}>{value}</dd>
            </div>
          ))}
        </dl>
        <p data-review-avatar style={{ ...bodyText(12, PALETTE.inkSoft), marginTop: 8 }}>
          {avatarLine(draft.avatarConfig)}
        </p>
      </div>
    </div>
  );
}

function BudgetField({ kind, label, draft, update }: StepProps & { kind: BudgetKind; label: string }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const value = budgetOf(draft, kind);
  const limits = BUDGET_LIMITS[kind];
  const commit = () => {
    update(budgetPatch(kind, typedBudget(kind, text, value)));
    setEditing(false);
  };
  return (
    <div data-budget={kind}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span style={fieldLabel}>{label}</span>
        <label style={bodyText(12)}>
          <input type="checkbox" checked={value !== null} onChange={(e) => update(switchBudget(draft, kind, e.target.checked))} /> Set budget
        </label>
      </div>
      {value === null ? (
        <div style={{ ...textInput, color: PALETTE.inkSoft }}>Unlimited</div>
      ) : (
        // A fixed height, so that opening or closing the typed input does not move what lies
        // below it under the pointer (a press on "Back" would land elsewhere).
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, height: 40 }}>
          <input
            type="range"
            aria-label={`${label} slider`}
            min={limits.min}
            max={limits.max}
            step={limits.step}
            value={Math.min(value, limits.max)}
            onChange={(e) => update(budgetPatch(kind, Number(e.target.value)))}
            style={{ flex: 1 }}
          />
          {editing ? (
            <input
              type="number"
              aria-label={`${label} value`}
              autoFocus
              step={kind === 'cost' ? '0.01' : undefined}
              style={{ ...textInput, width: 120, fontFamily: FONTS.terminal }}
              value={text}
              onChange={(e) => setText(e.target.value)}
              onBlur={commit}
              onKeyDown={(e) => {
                if (e.key === 'Enter') commit();
              }}
            />
          ) : (
            <span
              role="button"
              tabIndex={0}
              data-budget-text
              title="Click to type a custom value"
              style={{ ...bodyText(13), fontFamily: FONTS.terminal, borderBottom: `1px dashed ${PALETTE.inkSoft}`, cursor: 'text' }}
              onClick={() => {
                setText(String(value));
                setEditing(true);
              }}
            >
              {budgetText(kind, value)}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
